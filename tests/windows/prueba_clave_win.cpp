// telv-publicar's private key on Windows: a new file that only the user who made it may open,
// with nothing inherited from its folder, and never written over an existing one.

#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

namespace telv {
namespace {

using pruebas::CarpetaTemporal;
using ::testing::HasSubstr;

// The user this process runs as.
std::vector<unsigned char> usuario_actual()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD tamano = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &tamano);
    std::vector<unsigned char> usuario(tamano);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, usuario.data(), tamano, &tamano));
    ::CloseHandle(token);
    return usuario;
}

// The key made by the tool in a scratch folder: its text.
std::string crear_clave(const CarpetaTemporal &tmp)
{
    const auto r =
        pruebas::ejecutar(pruebas::programa_publicar(),
                          {"claves", "--privada", "clave.pem", "--sin-frase"}, tmp.ruta());
    EXPECT_EQ(r.codigo, 0) << r.errores;
    return pruebas::leer_archivo(tmp / "clave.pem");
}

TEST(ClavePrivada, SoloLaAbreQuienLaCreo)
{
    if (pruebas::bajo_wine())
        GTEST_SKIP()
            << "Wine no guarda la seguridad que se da a un archivo al crearlo: la deduce de sus "
               "permisos de Linux (SYSTEM y el dueño, sin protección frente a la carpeta)";
    CarpetaTemporal tmp;
    crear_clave(tmp);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW((tmp / "clave.pem").c_str(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                      &descriptor),
              ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder's entries are not inherited";
    ASSERT_NE(dacl, nullptr) << "a missing list would let everyone in";
    ASSERT_EQ(dacl->AceCount, 1);
    void *entrada = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &entrada));
    const auto *permitida = static_cast<ACCESS_ALLOWED_ACE *>(entrada);
    EXPECT_EQ(permitida->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    const auto usuario = usuario_actual();
    EXPECT_TRUE(::EqualSid(const_cast<DWORD *>(&permitida->SidStart),
                           reinterpret_cast<const TOKEN_USER *>(usuario.data())->User.Sid));
    ::LocalFree(descriptor);
}

TEST(ClavePrivada, NuncaSeEscribeSobreOtra)
{
    CarpetaTemporal tmp;
    const std::string clave = crear_clave(tmp);
    EXPECT_THAT(clave, HasSubstr("-----BEGIN PRIVATE KEY-----"));
    const auto otra =
        pruebas::ejecutar(pruebas::programa_publicar(),
                          {"claves", "--privada", "clave.pem", "--sin-frase"}, tmp.ruta());
    EXPECT_EQ(otra.codigo, 1);
    EXPECT_THAT(otra.errores, HasSubstr("no se sobrescribe una clave"));
    EXPECT_EQ(pruebas::leer_archivo(tmp / "clave.pem"), clave);
}

} // namespace
} // namespace telv
