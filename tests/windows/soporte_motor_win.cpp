// The Windows side of what the engine's tests ask of the system: running a program to its end
// with its output captured, this process's peak memory, and folders that resist removal.

#include "core/plataforma_win_p.h"
#include "soporte/soporte.h"

#include <windows.h>

#include <psapi.h>

#include <stdexcept>
#include <system_error>

namespace telv::pruebas {

namespace {

std::system_error fallo_del_sistema(const std::string &que)
{
    return {static_cast<int>(::GetLastError()), std::system_category(), que};
}

// A handle that the child inherits: its standard input or one of its outputs.
HANDLE heredable(const fs::path &ruta, DWORD acceso, DWORD creacion)
{
    SECURITY_ATTRIBUTES atributos{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE h = ::CreateFileW(ruta.c_str(), acceso, FILE_SHARE_READ | FILE_SHARE_WRITE, &atributos,
                             creacion, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fallo_del_sistema("CreateFileW " + plataforma::texto_de_ruta(ruta));
    return h;
}

// A program's text output with its lines ended by LF alone: the C runtime of a Windows program
// writes CR LF to standard output and error, and the tests compare texts, not line ends.
std::string sin_retornos(const std::string &texto)
{
    std::string resultado;
    resultado.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i)
        if (!(texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n'))
            resultado += texto[i];
    return resultado;
}

} // namespace

Salida ejecutar(const fs::path &programa, const std::vector<std::string> &argumentos,
                const fs::path &directorio, std::chrono::milliseconds limite)
{
    CarpetaTemporal capturas;
    const fs::path salida = capturas / "salida";
    const fs::path errores = capturas / "errores";
    HANDLE manejadores[3] = {heredable(L"NUL", GENERIC_READ, OPEN_EXISTING),
                             heredable(salida, GENERIC_WRITE, CREATE_ALWAYS),
                             heredable(errores, GENERIC_WRITE, CREATE_ALWAYS)};

    // Only these three reach the child: whatever else of this process is inheritable stays.
    SIZE_T tamano = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tamano);
    std::vector<unsigned char> atributos(tamano);
    auto *lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(atributos.data());
    STARTUPINFOEXW inicio{};
    inicio.StartupInfo.cb = sizeof(inicio);
    inicio.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    inicio.StartupInfo.hStdInput = manejadores[0];
    inicio.StartupInfo.hStdOutput = manejadores[1];
    inicio.StartupInfo.hStdError = manejadores[2];
    if (::InitializeProcThreadAttributeList(lista, 1, 0, &tamano) &&
        ::UpdateProcThreadAttribute(lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, manejadores,
                                    sizeof(manejadores), nullptr, nullptr))
        inicio.lpAttributeList = lista;

    std::wstring linea = plataforma::detalle::linea_de_ordenes(programa, argumentos);
    const std::wstring carpeta = directorio.wstring();
    PROCESS_INFORMATION info{};
    const BOOL creado =
        ::CreateProcessW(programa.c_str(), linea.data(), nullptr, nullptr, TRUE,
                         EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                         carpeta.empty() ? nullptr : carpeta.c_str(), &inicio.StartupInfo, &info);
    const DWORD error = ::GetLastError();
    if (inicio.lpAttributeList != nullptr)
        ::DeleteProcThreadAttributeList(lista);
    for (HANDLE h : manejadores)
        ::CloseHandle(h);
    if (!creado)
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                plataforma::texto_de_ruta(programa));
    ::CloseHandle(info.hThread);

    Salida resultado;
    const auto espera = static_cast<DWORD>(std::min<long long>(limite.count(), INFINITE - 1));
    if (::WaitForSingleObject(info.hProcess, espera) == WAIT_OBJECT_0) {
        DWORD codigo = 0;
        if (::GetExitCodeProcess(info.hProcess, &codigo))
            resultado.codigo = static_cast<int>(codigo);
    } else {
        ::TerminateProcess(info.hProcess, 1);
        ::WaitForSingleObject(info.hProcess, 10000);
    }
    ::CloseHandle(info.hProcess);
    resultado.salida = sin_retornos(leer_archivo(salida));
    resultado.errores = sin_retornos(leer_archivo(errores));
    return resultado;
}

long pico_residente_kib()
{
    PROCESS_MEMORY_COUNTERS memoria{};
    memoria.cb = sizeof(memoria);
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &memoria, sizeof(memoria)))
        throw fallo_del_sistema("GetProcessMemoryInfo");
    return static_cast<long>(memoria.PeakWorkingSetSize / 1024);
}

DiscoPequeno::DiscoPequeno(const fs::path &carpeta, std::size_t)
    : carpeta_(carpeta)
    , falta_("Windows no deja montar un disco pequeño sin ser administrador (un VHD lo exige), "
             "ni Wine lo ofrece: el disco lleno se prueba en Linux")
{}

DiscoPequeno::~DiscoPequeno() = default;

CarpetaRetenida::CarpetaRetenida(const fs::path &carpeta)
    : carpeta_(carpeta)
{
    // Opened without FILE_SHARE_DELETE, as a running program's own files are: neither the file
    // nor, with it, the folder can be removed while the handle lives.
    HANDLE h = ::CreateFileW((carpeta / "en-uso.dll").c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        falta_ = "no se pudo abrir un archivo en " + plataforma::texto_de_ruta(carpeta) + ": " +
                 plataforma::describir_error(
                     {static_cast<int>(::GetLastError()), std::system_category()});
    else
        manejador_ = reinterpret_cast<std::intptr_t>(h);
}

CarpetaRetenida::~CarpetaRetenida()
{
    if (!falta_)
        ::CloseHandle(reinterpret_cast<HANDLE>(manejador_));
}

std::optional<std::string> una_lectura_impide_reemplazar()
{
    return "en Windows un archivo que otro programa tiene abierto no se puede reemplazar "
           "(MoveFileExW da acceso denegado, bajo Wine aunque lo comparta para borrarlo): quien "
           "lee "
           "estado.json mientras cambia hace fallar la escritura en lugar de ver el estado "
           "anterior";
}

bool bajo_wine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> sin_permisos_posix()
{
    return "Windows no tiene permisos POSIX: el modo de una entrada no se aplica ni se puede leer";
}

void hacer_no_ejecutable(const fs::path &) {}

} // namespace telv::pruebas
