#include "plataforma.h"
#include "plataforma_win_p.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace telv::plataforma {

namespace {

std::wstring a_ancho(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    std::wstring ancho(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), ancho.data(), n);
    return ancho;
}

std::string a_utf8(std::wstring_view ancho)
{
    if (ancho.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, ancho.data(), static_cast<int>(ancho.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, ancho.data(), static_cast<int>(ancho.size()), utf8.data(), n,
                          nullptr, nullptr);
    return utf8;
}

std::error_code ultimo_error()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

/*
 * Quoting one argument for CreateProcessW.
 *
 * Windows hands a child one command-line string; the child's C runtime (and
 * CommandLineToArgvW) splits it again by these rules:
 *   - blanks and tabs separate arguments, except inside double quotes;
 *   - 2n backslashes followed by a quote give n backslashes, and the quote opens or closes a
 *     quoted part;
 *   - 2n+1 backslashes followed by a quote give n backslashes and a literal quote;
 *   - backslashes not followed by a quote are literal.
 * So an argument is written bare when it has no blank, tab, newline or quote (and is not
 * empty); otherwise it is put in quotes, every quote inside is preceded by a backslash, and
 * every run of backslashes that ends before a quote (or before the closing quote) is doubled.
 * cmd.exe's own metacharacters do not matter: no shell is involved.
 */
void anadir_argumento(std::wstring &linea, const std::wstring &argumento)
{
    if (!argumento.empty() && argumento.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        linea += argumento;
        return;
    }
    linea += L'"';
    for (auto it = argumento.begin();; ++it) {
        std::size_t barras = 0;
        while (it != argumento.end() && *it == L'\\') {
            ++it;
            ++barras;
        }
        if (it == argumento.end()) {
            linea.append(barras * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            linea.append(barras * 2 + 1, L'\\');
            linea += L'"';
        } else {
            linea.append(barras, L'\\');
            linea += *it;
        }
    }
    linea += L'"';
}

} // namespace

namespace detalle {

std::wstring linea_de_ordenes(const fs::path &ejecutable, const std::vector<std::string> &argumentos)
{
    // The program's own name is parsed by different rules (no backslash escapes); a path never
    // holds a quote, so plain quotes around it are always right.
    std::wstring linea = L"\"" + ejecutable.wstring() + L"\"";
    for (const auto &argumento : argumentos) {
        linea += L' ';
        anadir_argumento(linea, a_ancho(argumento));
    }
    return linea;
}

} // namespace detalle

std::string_view fin_de_linea()
{
    return "\r\n";
}

std::vector<std::string> argumentos_del_proceso(int, char **)
{
    // argv of main() is in the ANSI code page and loses characters outside it; the wide
    // command line holds them all.
    int n = 0;
    LPWSTR *lista = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    std::vector<std::string> argumentos;
    if (lista == nullptr)
        return argumentos;
    for (int i = 1; i < n; ++i)
        argumentos.push_back(a_utf8(lista[i]));
    ::LocalFree(lista);
    return argumentos;
}

fs::path ejecutable_actual()
{
    std::wstring ruta(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size()));
        if (n == 0)
            throw std::system_error(ultimo_error());
        if (n < ruta.size()) {
            ruta.resize(n);
            break;
        }
        ruta.resize(ruta.size() * 2);
    }
    std::error_code ec;
    fs::path resuelta = fs::weakly_canonical(fs::path(ruta), ec);
    return ec ? fs::path(ruta) : resuelta;
}

std::int64_t id_proceso_actual()
{
    return static_cast<std::int64_t>(::GetCurrentProcessId());
}

std::optional<std::string> leer_entorno(const char *nombre)
{
    const std::wstring ancho = a_ancho(nombre);
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(ancho.c_str(), nullptr, 0);
    if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::string();
    }
    std::wstring valor(n, L'\0');
    n = ::GetEnvironmentVariableW(ancho.c_str(), valor.data(), n);
    valor.resize(n);
    return a_utf8(valor);
}

fs::path carpeta_personal()
{
    PWSTR ruta = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &ruta))) {
        fs::path perfil(ruta);
        ::CoTaskMemFree(ruta);
        return perfil;
    }
    ::CoTaskMemFree(ruta);
    if (auto perfil = leer_entorno("USERPROFILE"); perfil && !perfil->empty())
        return ruta_de_texto(*perfil);
    return fs::path(L"C:\\");
}

std::tm hora_local(std::time_t momento)
{
    std::tm hora{};
    ::localtime_s(&hora, &momento);
    return hora;
}

struct Proceso::Datos
{
    HANDLE proceso = nullptr;
    DWORD pid = 0;
};

Proceso::Proceso(std::unique_ptr<Datos> datos)
    : datos_(std::move(datos))
{}

Proceso::~Proceso()
{
    if (datos_ && datos_->proceso != nullptr)
        ::CloseHandle(datos_->proceso);
}

std::int64_t Proceso::pid() const
{
    return datos_->pid;
}

std::optional<int> Proceso::sondear()
{
    if (::WaitForSingleObject(datos_->proceso, 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD codigo = 0;
    if (!::GetExitCodeProcess(datos_->proceso, &codigo))
        return -1;
    // Exit codes are DWORDs; crash codes such as 0xC0000005 come out negative, as the system
    // reports them to a signed reader.
    return static_cast<int>(codigo);
}

std::unique_ptr<Proceso> iniciar_proceso(const fs::path &ejecutable,
                                         const std::vector<std::string> &argumentos,
                                         const fs::path &directorio)
{
    std::wstring linea = detalle::linea_de_ordenes(ejecutable, argumentos);

    STARTUPINFOW inicio{};
    inicio.cb = sizeof(inicio);
    PROCESS_INFORMATION info{};
    const std::wstring programa = ejecutable.wstring();
    const std::wstring carpeta = directorio.wstring();
    if (!::CreateProcessW(programa.c_str(), linea.data(), nullptr, nullptr,
                          FALSE /* bInheritHandles */, 0, nullptr,
                          carpeta.c_str(), &inicio, &info))
        throw std::system_error(ultimo_error());
    ::CloseHandle(info.hThread);

    auto datos = std::make_unique<Proceso::Datos>();
    datos->proceso = info.hProcess;
    datos->pid = info.dwProcessId;
    return std::make_unique<Proceso>(std::move(datos));
}

bool esperar_fin_de_proceso(std::int64_t pid, std::chrono::milliseconds limite)
{
    if (pid <= 0 || pid > std::numeric_limits<DWORD>::max())
        return false;
    // SYNCHRONIZE (0x100000) is all that waiting needs, and it is granted for processes of
    // the same user that refuse wider rights.
    HANDLE proceso = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (proceso == nullptr) {
        // An id that names no process (ERROR_INVALID_PARAMETER) belongs to one that has ended
        // and whose last handle is gone, as ESRCH on POSIX; a process that refuses even this
        // right is still there.
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const auto ms = std::max<long long>(0, limite.count());
    const DWORD espera = static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
    const DWORD r = ::WaitForSingleObject(proceso, espera);
    ::CloseHandle(proceso);
    return r == WAIT_OBJECT_0;
}

void renombrar_sin_reemplazar(const fs::path &origen, const fs::path &destino)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused with
    // ERROR_ALREADY_EXISTS. A target that was removed while something still held it open
    // lingers until that handle closes, and Windows refuses it with ERROR_ACCESS_DENIED
    // meanwhile; the rename with retries waits out both (es_reintentable_al_renombrar).
    if (!::MoveFileExW(origen.c_str(), destino.c_str(), 0))
        throw fs::filesystem_error("MoveFileExW", origen, destino, ultimo_error());
}

void reemplazar_archivo(const fs::path &origen, const fs::path &destino)
{
    if (!::MoveFileExW(origen.c_str(), destino.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw fs::filesystem_error("MoveFileExW", origen, destino, ultimo_error());
}

bool es_acceso_denegado(const std::error_code &codigo)
{
    if (codigo.category() == std::system_category()) {
        switch (codigo.value()) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return true;
        default:
            return false;
        }
    }
    return codigo == std::errc::permission_denied;
}

bool es_reintentable_al_renombrar(const std::error_code &codigo)
{
    if (codigo.category() == std::system_category() &&
        (codigo.value() == ERROR_ALREADY_EXISTS || codigo.value() == ERROR_FILE_EXISTS))
        return true;
    return es_acceso_denegado(codigo) || codigo == std::errc::file_exists;
}

namespace {

// The Windows error that says what a condition of the C library says. The engine names some
// failures by their condition (a read that timed out, a connection reset); the C runtime's own
// text for them is English or, for conditions it does not know, "Unknown error", while the
// user is owed the system's text in the system's language.
std::optional<DWORD> error_de_windows(const std::error_code &codigo)
{
    if (codigo.category() == std::system_category())
        return static_cast<DWORD>(codigo.value());
    if (codigo.category() != std::generic_category())
        return std::nullopt;
    switch (static_cast<std::errc>(codigo.value())) {
    case std::errc::timed_out:
        return ERROR_TIMEOUT;
    case std::errc::connection_reset:
        return WSAECONNRESET;
    case std::errc::no_space_on_device:
        return ERROR_DISK_FULL;
    case std::errc::permission_denied:
        return ERROR_ACCESS_DENIED;
    default:
        return std::nullopt;
    }
}

} // namespace

std::string describir_error(const std::error_code &codigo)
{
    const std::optional<DWORD> error = error_de_windows(codigo);
    if (!error)
        return codigo.message();
    LPWSTR texto = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, *error, 0,
                                     reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
    if (n == 0 || texto == nullptr)
        return codigo.message();
    std::wstring ancho(texto, n);
    ::LocalFree(texto);
    while (!ancho.empty() && (ancho.back() == L'\r' || ancho.back() == L'\n' || ancho.back() == L' '))
        ancho.pop_back();
    return a_utf8(ancho);
}

ArchivoCompartido::ArchivoCompartido(const fs::path &ruta)
{
    // FILE_APPEND_DATA alone makes every write land at the end, also when other processes
    // append to the same file; the sharing flags let them open it meanwhile.
    HANDLE h = ::CreateFileW(ruta.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::system_error(ultimo_error(), texto_de_ruta(ruta));
    manejador_ = reinterpret_cast<std::intptr_t>(h);
}

ArchivoCompartido::~ArchivoCompartido()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(manejador_));
}

void ArchivoCompartido::escribir(std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD escritos = 0;
        const DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(reinterpret_cast<HANDLE>(manejador_), bytes.data(), pedido, &escritos,
                         nullptr))
            throw std::system_error(ultimo_error());
        bytes.remove_prefix(escritos);
    }
}

} // namespace telv::plataforma
