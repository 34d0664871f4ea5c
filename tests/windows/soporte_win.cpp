#include "soporte/soporte.h"
#include "soporte/soporte_sistema.h"

#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <unordered_map>

namespace telv::pruebas::sistema {

namespace {

std::wstring ancho(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring texto(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), texto.data(), n);
    return texto;
}

// Wine replaces LOCALAPPDATA, like the profile's other folders, with its prefix's own when it
// starts a program from Linux, whatever the Linux side set; a Windows parent's value, on the
// other hand, reaches its children. So the data folder that CTest gives each test travels in a
// variable that Wine passes on, and is put in place here, before any test runs, for this
// program and every process it starts. The variable goes once used: a test program that a test
// starts (a check in a child process) inherits the LOCALAPPDATA that the test gave it.
[[maybe_unused]] const bool _datos_locales = [] {
    wchar_t valor[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"TELV_PRUEBAS_LOCALAPPDATA", valor, 32768);
    if (n > 0 && n < 32768)
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", valor);
    ::SetEnvironmentVariableW(L"TELV_PRUEBAS_LOCALAPPDATA", nullptr);
    return true;
}();

// How a test keeps hold of its processes: the test program puts itself into a job object that
// kills every process still in it once its last handle closes, which is when the test program
// ends, however it ends. A child of a process in a job is in that job from its start: the
// platform layer passes CreateProcessW no CREATE_BREAKAWAY_FROM_JOB, and the job does not allow
// one either (a child asking for it would fail to start rather than get away). A test program
// started by another one is in that one's job already and its processes go there too;
// VARIABLE_CONTENCION tells it so.

// The job of this test's processes; nullptr names the job of this process in the calls below.
HANDLE _trabajo = nullptr;

std::vector<DWORD> _procesos_del_trabajo()
{
    std::vector<unsigned char> memoria(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                       255 * sizeof(ULONG_PTR));
    for (;;) {
        auto *lista = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(memoria.data());
        if (::QueryInformationJobObject(_trabajo, JobObjectBasicProcessIdList, lista,
                                        static_cast<DWORD>(memoria.size()), nullptr) ||
            ::GetLastError() == ERROR_MORE_DATA) {
            if (lista->NumberOfProcessIdsInList < lista->NumberOfAssignedProcesses) {
                memoria.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                               lista->NumberOfAssignedProcesses * 2 * sizeof(ULONG_PTR));
                continue;
            }
            // This process is in the job: an empty list is a query that did not work.
            if (lista->NumberOfProcessIdsInList > 0 || _trabajo != nullptr)
                return {lista->ProcessIdList,
                        lista->ProcessIdList + lista->NumberOfProcessIdsInList};
        }
        break;
    }
    if (_trabajo != nullptr)
        return {};
    // Wine answers no query about "the job of this process" (a null handle), which is all that
    // a test program started by another one has: every process in some job stands in for it
    // (in the tests' Wine prefix, only test programs make jobs). Wine's IsProcessInJob needs
    // PROCESS_QUERY_INFORMATION, not the limited right.
    // The callers keep those whose program or working folder lies in a folder of the test's
    // own, which no other test's process has.
    std::vector<DWORD> ids;
    HANDLE foto = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (foto == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entrada{};
    entrada.dwSize = sizeof(entrada);
    for (BOOL hay = ::Process32FirstW(foto, &entrada); hay;
         hay = ::Process32NextW(foto, &entrada)) {
        HANDLE proceso = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entrada.th32ProcessID);
        if (proceso == nullptr)
            continue;
        BOOL en_un_trabajo = FALSE;
        if (::IsProcessInJob(proceso, nullptr, &en_un_trabajo) && en_un_trabajo)
            ids.push_back(entrada.th32ProcessID);
        ::CloseHandle(proceso);
    }
    ::CloseHandle(foto);
    return ids;
}

// This process and the ones that started it, by their parents' ids at this moment.
std::set<DWORD> _esta_y_sus_antepasadas()
{
    std::set<DWORD> ids{::GetCurrentProcessId()};
    std::unordered_map<DWORD, DWORD> padres;
    HANDLE foto = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (foto == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entrada{};
    entrada.dwSize = sizeof(entrada);
    for (BOOL hay = ::Process32FirstW(foto, &entrada); hay; hay = ::Process32NextW(foto, &entrada))
        padres[entrada.th32ProcessID] = entrada.th32ParentProcessID;
    ::CloseHandle(foto);
    for (DWORD id = ::GetCurrentProcessId(); ids.size() < 4096;) {
        const auto padre = padres.find(id);
        if (padre == padres.end() || padre->second == 0 || !ids.insert(padre->second).second)
            break;
        id = padre->second;
    }
    return ids;
}

template<typename T> bool _leer(HANDLE proceso, const void *direccion, T &valor)
{
    SIZE_T leidos = 0;
    return ::ReadProcessMemory(proceso, direccion, &valor, sizeof(valor), &leidos) &&
           leidos == sizeof(valor);
}

// The working folder of another process, as its own parameters block holds it; empty when it
// cannot be read.
std::wstring _carpeta_de_trabajo(HANDLE proceso)
{
    using Consulta = NTSTATUS(NTAPI *)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    static const Consulta consultar = [] {
        Consulta funcion = nullptr;
        const FARPROC direccion =
            ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
        static_assert(sizeof(funcion) == sizeof(direccion));
        std::memcpy(&funcion, &direccion, sizeof(funcion));
        return funcion;
    }();
    PROCESS_BASIC_INFORMATION basica{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parametros{};
    if (consultar == nullptr ||
        consultar(proceso, ProcessBasicInformation, &basica, sizeof(basica), nullptr) != 0 ||
        !_leer(proceso, basica.PebBaseAddress, peb) ||
        !_leer(proceso, peb.ProcessParameters, parametros))
        return {};
    // winternl.h keeps the working folder (CurrentDirectory.DosPath, right after the standard
    // handles) among the reserved fields.
    UNICODE_STRING dos{};
    static_assert(sizeof(dos) == 2 * sizeof(PVOID));
    std::memcpy(&dos, &parametros.Reserved2[5], sizeof(dos));
    std::wstring texto(dos.Length / sizeof(wchar_t), L'\0');
    SIZE_T leidos = 0;
    if (texto.empty() ||
        !::ReadProcessMemory(proceso, dos.Buffer, texto.data(), dos.Length, &leidos) ||
        leidos != dos.Length)
        return {};
    return texto;
}

// Whether `ruta` is `carpeta` or lies in it, as Windows compares names: without regard to case.
bool _dentro_de(std::wstring ruta, const std::wstring &carpeta)
{
    while (ruta.size() > 3 && (ruta.back() == L'\\' || ruta.back() == L'/'))
        ruta.pop_back();
    if (ruta.size() < carpeta.size() ||
        ::CompareStringOrdinal(ruta.data(), static_cast<int>(carpeta.size()), carpeta.data(),
                               static_cast<int>(carpeta.size()), TRUE) != CSTR_EQUAL)
        return false;
    return ruta.size() == carpeta.size() || ruta[carpeta.size()] == L'\\' ||
           ruta[carpeta.size()] == L'/';
}

} // namespace

void contener_procesos()
{
    BOOL en_un_trabajo = FALSE;
    const std::wstring variable = ancho(VARIABLE_CONTENCION);
    if (::GetEnvironmentVariableW(variable.c_str(), nullptr, 0) > 0 &&
        ::IsProcessInJob(::GetCurrentProcess(), nullptr, &en_un_trabajo) && en_un_trabajo)
        return;
    HANDLE trabajo = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (trabajo == nullptr ||
        !::SetInformationJobObject(trabajo, JobObjectExtendedLimitInformation, &limites,
                                   sizeof(limites)) ||
        !::AssignProcessToJobObject(trabajo, ::GetCurrentProcess())) {
        std::fprintf(stderr,
                     "Sin objeto de trabajo (error %lu): los procesos de las pruebas "
                     "pueden sobrevivirlas.\n",
                     ::GetLastError());
        if (trabajo != nullptr)
            ::CloseHandle(trabajo);
        return;
    }
    // Never closed: its end is the program's.
    _trabajo = trabajo;
    ::SetEnvironmentVariableW(variable.c_str(), L"1");
}

std::vector<std::int64_t> procesos_en(const std::filesystem::path &carpeta)
{
    std::error_code ec;
    std::filesystem::path absoluta = std::filesystem::weakly_canonical(carpeta, ec);
    if (ec)
        absoluta = std::filesystem::absolute(carpeta);
    std::wstring texto = absoluta.make_preferred().wstring();
    while (texto.size() > 3 && texto.back() == L'\\')
        texto.pop_back();

    const std::set<DWORD> propias = _esta_y_sus_antepasadas();
    std::vector<std::int64_t> ids;
    for (const DWORD id : _procesos_del_trabajo()) {
        if (propias.contains(id))
            continue;
        HANDLE proceso = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        if (proceso == nullptr)
            continue;
        std::wstring imagen(MAX_PATH * 4, L'\0');
        DWORD largo = static_cast<DWORD>(imagen.size());
        if (::QueryFullProcessImageNameW(proceso, 0, imagen.data(), &largo))
            imagen.resize(largo);
        else
            imagen.clear();
        if ((!imagen.empty() && _dentro_de(imagen, texto)) ||
            _dentro_de(_carpeta_de_trabajo(proceso), texto))
            ids.push_back(id);
        ::CloseHandle(proceso);
    }
    return ids;
}

std::filesystem::path crear_carpeta_temporal()
{
    static std::atomic<unsigned> contador{0};
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        const auto ruta =
            base / ("telv-pruebas-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(::GetTickCount64()) + "-" + std::to_string(contador++));
        if (::CreateDirectoryW(ruta.c_str(), nullptr))
            return std::filesystem::canonical(ruta);
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "CreateDirectoryW");
    }
}

void fijar_entorno(const std::string &nombre, const std::optional<std::string> &valor)
{
    // The process environment itself, which children inherit and GetEnvironmentVariableW reads;
    // the C runtime's copy (getenv) is left alone, and nothing of ours reads it.
    const std::wstring texto = valor ? ancho(*valor) : std::wstring();
    ::SetEnvironmentVariableW(ancho(nombre).c_str(), valor ? texto.c_str() : nullptr);
}

void terminar_proceso(std::int64_t pid)
{
    HANDLE proceso = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (proceso == nullptr)
        return;
    ::TerminateProcess(proceso, 1);
    ::CloseHandle(proceso);
}

} // namespace telv::pruebas::sistema

namespace telv::pruebas {

// On Windows a file marked read-only cannot be written, replaced or removed; a folder's
// read-only mark, on the other hand, keeps nothing from being made in it, so a folder is not
// protected here and its tests skip (the Linux suite has them).
Intocable::Intocable(fs::path ruta)
    : ruta_(std::move(ruta))
{
    const DWORD atributos = ::GetFileAttributesW(ruta_.c_str());
    if (atributos == INVALID_FILE_ATTRIBUTES || (atributos & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (!::SetFileAttributesW(ruta_.c_str(), atributos | FILE_ATTRIBUTE_READONLY))
        return;
    // Only when writing is really refused does the file count as protected.
    HANDLE h = ::CreateFileW(ruta_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    solo_lectura_ = true;
    inmutable_ = h == INVALID_HANDLE_VALUE;
    if (!inmutable_) {
        ::SetFileAttributesW(ruta_.c_str(), atributos);
        solo_lectura_ = false;
    }
}

Intocable::~Intocable()
{
    if (solo_lectura_) {
        const DWORD atributos = ::GetFileAttributesW(ruta_.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES)
            ::SetFileAttributesW(ruta_.c_str(),
                                 atributos & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
}

} // namespace telv::pruebas
