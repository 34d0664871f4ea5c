/*
 * Creates a file that only the current user is granted access to, and refuses a secret whose
 * access list lets others read it. Creation first builds a security descriptor from the SID of the
 * process's user and hands it to the call that creates the file, so no later step has to narrow
 * the rights. The check fetches the owner and the access list of a file and walks its entries. It
 * is the wider of the two: it also accepts SYSTEM and the administrators, whom the files created
 * here do not list.
 */
#include "archivo_propio.h"

#include "firma.h"

#include "core/plataforma.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace telv::publicar {

namespace {

std::string texto_del_error(DWORD codigo)
{
    return plataforma::describir_error({static_cast<int>(codigo), std::system_category()});
}

// The security of a file that only the user running this process may open: one entry for that
// user, and none inherited from the folder (a profile folder's own entries also let SYSTEM and
// the administrators in, and a shared folder's anyone).
struct SoloElPropietario
{
    // Its descriptor pointer is filled in at the end of the constructor and refers to memory that
    // `descriptor` owns, so the object must live until CreateFileW has returned.
    SECURITY_ATTRIBUTES atributos{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    std::unique_ptr<void, decltype(&::LocalFree)> descriptor{nullptr, &::LocalFree};

    SoloElPropietario()
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            throw Rechazo("No se puede saber quién es el usuario: " +
                          texto_del_error(::GetLastError()));
        // The first call has no buffer and only reports the size needed; the second one fills a
        // buffer of that size.
        DWORD tamano = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &tamano);
        std::vector<unsigned char> usuario(tamano);
        const bool leido = ::GetTokenInformation(token, TokenUser, usuario.data(), tamano, &tamano);
        // Kept before CloseHandle, which may change the last error and so spoil the message.
        const DWORD error = ::GetLastError();
        ::CloseHandle(token);
        LPWSTR sid = nullptr;
        if (!leido || !::ConvertSidToStringSidW(
                          reinterpret_cast<TOKEN_USER *>(usuario.data())->User.Sid, &sid))
            throw Rechazo("No se puede saber quién es el usuario: " +
                          texto_del_error(leido ? ::GetLastError() : error));
        // P: protected, nothing inherited; FA: every file right, for that user alone.
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        ::LocalFree(sid);
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    &sd, nullptr))
            throw Rechazo("No se pueden preparar los permisos de la clave: " +
                          texto_del_error(::GetLastError()));
        descriptor.reset(sd);
        atributos.lpSecurityDescriptor = sd;
    }
};

} // namespace

void crear_archivo_propio(const std::filesystem::path &archivo, std::string_view bytes)
{
    const std::string nombre = plataforma::texto_de_ruta(archivo);
    SoloElPropietario seguridad;
    // CREATE_NEW fails when the file exists, and the security applies from the moment of creation.
    // The share mode of 0 keeps other opens out until the handle is closed.
    HANDLE h = ::CreateFileW(archivo.c_str(), GENERIC_WRITE, 0, &seguridad.atributos, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            throw Rechazo("Ya existe " + nombre + ": no se sobrescribe una clave");
        throw Rechazo("No se puede crear " + nombre + ": " + texto_del_error(error));
    }
    DWORD escritos = 0;
    // WriteFile takes a 32-bit length, so the count is compared with the full size: a length cut
    // by the cast ends as a failure, not as a shortened key.
    const bool escrito =
        ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &escritos, nullptr) &&
        escritos == bytes.size();
    const bool cerrado = ::CloseHandle(h) != FALSE;
    if (!escrito || !cerrado) {
        ::DeleteFileW(archivo.c_str());
        throw Rechazo("No se pudo escribir " + nombre);
    }
}

namespace {

// Whether the access list `dacl` lets someone other than the file's owner, SYSTEM or the
// administrators read the file. No list at all lets everyone in.
bool otros_pueden_leer(PACL dacl, PSID propietario)
{
    if (dacl == nullptr)
        return true;
    // The generic rights are tested beside the specific one because an entry may carry them as
    // they were written, without FILE_READ_DATA.
    constexpr ACCESS_MASK LECTURA = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *entrada = nullptr;
        if (!::GetAce(dacl, i, &entrada))
            continue;
        const auto *cabecera = static_cast<ACE_HEADER *>(entrada);
        // A denial grants nothing, and an inherit-only entry does not apply to the object that
        // carries it.
        if (cabecera->AceType != ACCESS_ALLOWED_ACE_TYPE || (cabecera->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *ace = static_cast<ACCESS_ALLOWED_ACE *>(entrada);
        if ((ace->Mask & LECTURA) == 0)
            continue;
        // The SID is stored inside the entry and begins at SidStart, so the address of that field
        // is the SID.
        PSID sid = const_cast<DWORD *>(&ace->SidStart);
        if ((propietario != nullptr && ::EqualSid(sid, propietario)) ||
            ::IsWellKnownSid(sid, WinLocalSystemSid) ||
            ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
            ::IsWellKnownSid(sid, WinCreatorOwnerSid))
            continue;
        return true;
    }
    return false;
}

} // namespace

void exigir_archivo_propio(const std::filesystem::path &archivo, Secreto secreto)
{
    PSID propietario = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(
            archivo.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &propietario, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    // The owner and the list both point into `descriptor`, which is therefore freed only after the
    // walk.
    const bool abierta = otros_pueden_leer(dacl, propietario);
    ::LocalFree(descriptor);
    if (!abierta)
        return;
    const std::string nombre = plataforma::texto_de_ruta(archivo);
    if (secreto == Secreto::frase_de_paso)
        throw Rechazo("El archivo de la frase de paso " + nombre +
                      " no está protegido: otros usuarios pueden acceder a él; déjelo solo para "
                      "su dueño (Propiedades, Seguridad)");
    throw Rechazo("La clave privada " + nombre +
                  " no está protegida: otros usuarios pueden acceder a ella; déjela solo "
                  "para su dueño (Propiedades, Seguridad) o créela de nuevo con telv-publicar");
}

} // namespace telv::publicar
