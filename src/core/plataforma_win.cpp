#include "plataforma.h"
#include "plataforma_win_p.h"

#include <windows.h>

#include <dwmapi.h>

#include <shellapi.h>
#include <shlobj.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace telv::plataforma {

namespace {

std::wstring a_ancho(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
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

std::wstring linea_de_ordenes(const fs::path &ejecutable,
                              const std::vector<std::string> &argumentos)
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
                          FALSE /* bInheritHandles */, 0, nullptr, carpeta.c_str(), &inicio, &info))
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

bool es_enlace(const fs::path &ruta)
{
    // Symbolic links and junctions are both reparse points, and so is anything else that would
    // send a path elsewhere; std::filesystem of MinGW reports a junction as a plain folder.
    const DWORD atributos = ::GetFileAttributesW(ruta.c_str());
    return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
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
    // While one MoveFileExW replaces the file, it holds the old one open for deletion, and a
    // second replacement in that moment is refused with access denied or a sharing violation.
    constexpr int INTENTOS = 20;
    for (int intento = 1;; ++intento) {
        if (::MoveFileExW(origen.c_str(), destino.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        const std::error_code error = ultimo_error();
        if (intento == INTENTOS || !es_acceso_denegado(error))
            throw fs::filesystem_error("MoveFileExW", origen, destino, error);
        ::Sleep(50);
    }
}

bool crear_carpeta(const fs::path &ruta)
{
    // A folder takes the rights its parent passes on: in the user's profile, the user's own.
    if (::CreateDirectoryW(ruta.c_str(), nullptr))
        return true;
    const std::error_code error = ultimo_error();
    std::error_code ec;
    if (error.value() == ERROR_ALREADY_EXISTS && fs::is_directory(ruta, ec))
        return false;
    throw fs::filesystem_error("CreateDirectoryW", ruta, error);
}

void volcar_archivo(const fs::path &archivo)
{
    HANDLE h = ::CreateFileW(
        archivo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error("CreateFileW", archivo, ultimo_error());
    const bool volcado = ::FlushFileBuffers(h);
    const std::error_code error = ultimo_error();
    ::CloseHandle(h);
    if (!volcado)
        throw fs::filesystem_error("FlushFileBuffers", archivo, error);
}

std::optional<std::string> leer_archivo(const fs::path &archivo)
{
    HANDLE h = ::CreateFileW(archivo.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char bloque[64 * 1024];
    bool leido = true;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, bloque, sizeof bloque, &n, nullptr)) {
            leido = false;
            break;
        }
        if (n == 0)
            break;
        bytes.append(bloque, n);
    }
    ::CloseHandle(h);
    if (!leido)
        return std::nullopt;
    return bytes;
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

bool es_conexion_rechazada(int codigo_del_sistema)
{
    return codigo_del_sistema == WSAECONNREFUSED;
}

bool es_reintentable_al_renombrar(const std::error_code &codigo)
{
    if (codigo.category() == std::system_category() &&
        (codigo.value() == ERROR_ALREADY_EXISTS || codigo.value() == ERROR_FILE_EXISTS))
        return true;
    return es_acceso_denegado(codigo) || codigo == std::errc::file_exists;
}

namespace {

// The Windows error for a portable condition. The engine makes some itself (a time-out, a
// connection that the server reset) and the C++ library reports others in errno terms; for
// those the library has only an English text, while the system has one in the user's language.
std::optional<DWORD> _error_de_windows(const std::error_code &codigo)
{
    if (codigo.category() == std::system_category())
        return static_cast<DWORD>(codigo.value());
    struct Equivalencia
    {
        std::errc condicion;
        DWORD windows;
    };
    static constexpr Equivalencia equivalencias[] = {
        {std::errc::timed_out, WSAETIMEDOUT},
        {std::errc::connection_reset, WSAECONNRESET},
        {std::errc::connection_refused, WSAECONNREFUSED},
        {std::errc::connection_aborted, WSAECONNABORTED},
        {std::errc::network_unreachable, WSAENETUNREACH},
        {std::errc::host_unreachable, WSAEHOSTUNREACH},
        {std::errc::no_space_on_device, ERROR_DISK_FULL},
        {std::errc::permission_denied, ERROR_ACCESS_DENIED},
        {std::errc::no_such_file_or_directory, ERROR_FILE_NOT_FOUND},
        {std::errc::file_exists, ERROR_FILE_EXISTS},
        {std::errc::directory_not_empty, ERROR_DIR_NOT_EMPTY},
        {std::errc::device_or_resource_busy, ERROR_BUSY},
        {std::errc::filename_too_long, ERROR_FILENAME_EXCED_RANGE},
        {std::errc::read_only_file_system, ERROR_WRITE_PROTECT},
        {std::errc::not_enough_memory, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Equivalencia &e : equivalencias)
        if (codigo == e.condicion)
            return e.windows;
    return std::nullopt;
}

// The system's text for `error` in the language `idioma` (0: the first that Windows finds).
std::optional<std::string> _texto_del_sistema(DWORD error, DWORD idioma)
{
    LPWSTR texto = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, idioma, reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
    if (n == 0 || texto == nullptr)
        return std::nullopt;
    std::wstring ancho(texto, n);
    ::LocalFree(texto);
    while (!ancho.empty() &&
           (ancho.back() == L'\r' || ancho.back() == L'\n' || ancho.back() == L' '))
        ancho.pop_back();
    return a_utf8(ancho);
}

} // namespace

std::string describir_error(const std::error_code &codigo)
{
    const std::optional<DWORD> error = _error_de_windows(codigo);
    if (!error)
        return codigo.message();
    // In the language of the user's interface, which is the one the user reads; where Windows
    // has no text in it, in the first language it finds (neutral, the thread's, the user's, the
    // system's, English).
    if (std::optional<std::string> texto = _texto_del_sistema(*error, ::GetUserDefaultUILanguage()))
        return *texto;
    if (std::optional<std::string> texto = _texto_del_sistema(*error, 0))
        return *texto;
    return codigo.message();
}

namespace {

// A text that WinHTTP handed over, freed with GlobalFree as it asks.
class TextoDeWinHttp final
{
public:
    explicit TextoDeWinHttp(LPWSTR texto)
        : texto_(texto)
    {}
    ~TextoDeWinHttp()
    {
        if (texto_ != nullptr)
            ::GlobalFree(texto_);
    }
    TextoDeWinHttp(const TextoDeWinHttp &) = delete;
    TextoDeWinHttp &operator=(const TextoDeWinHttp &) = delete;

    const wchar_t *texto() const { return texto_; }

private:
    LPWSTR texto_;
};

std::wstring en_minusculas(std::wstring texto)
{
    for (auto &c : texto)
        c = static_cast<wchar_t>(std::towlower(c));
    return texto;
}

// The entries of a WinHTTP list, separated by semicolons, blanks or commas, in lower case.
std::vector<std::wstring> entradas_de(std::wstring_view lista)
{
    std::vector<std::wstring> entradas;
    std::wstring actual;
    for (const wchar_t c : lista) {
        if (c == L';' || c == L',' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!actual.empty())
                entradas.push_back(en_minusculas(actual));
            actual.clear();
        } else {
            actual += c;
        }
    }
    if (!actual.empty())
        entradas.push_back(en_minusculas(actual));
    return entradas;
}

// "*" stands for any run of characters, as in the exceptions of Windows' proxy settings.
bool encaja(std::wstring_view patron, std::wstring_view texto)
{
    std::size_t p = 0, t = 0, estrella = std::wstring_view::npos, desde = 0;
    while (t < texto.size()) {
        if (p < patron.size() && patron[p] == L'*') {
            estrella = p++;
            desde = t;
        } else if (p < patron.size() && patron[p] == texto[t]) {
            ++p;
            ++t;
        } else if (estrella != std::wstring_view::npos) {
            p = estrella + 1;
            t = ++desde;
        } else {
            return false;
        }
    }
    while (p < patron.size() && patron[p] == L'*')
        ++p;
    return p == patron.size();
}

struct PartesDeUrl
{
    std::wstring esquema;
    std::wstring anfitrion;
    INTERNET_PORT puerto = 0;
};

std::optional<PartesDeUrl> partes_de(const std::wstring &url)
{
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.dwSchemeLength = static_cast<DWORD>(-1);
    c.dwHostNameLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &c) || c.lpszHostName == nullptr)
        return std::nullopt;
    return PartesDeUrl{en_minusculas(std::wstring(c.lpszScheme, c.dwSchemeLength)),
                       en_minusculas(std::wstring(c.lpszHostName, c.dwHostNameLength)), c.nPort};
}

// Whether the URL is among the exceptions of the proxy settings: each entry a host name or
// address in which "*" stands for any run of characters, optionally with a scheme before it
// ("http://") and a port after it; "<local>" stands for every host name without a dot.
bool exceptuada(std::wstring_view excepciones, const PartesDeUrl &url)
{
    for (std::wstring patron : entradas_de(excepciones)) {
        if (patron == L"<local>") {
            if (url.anfitrion.find_first_of(L".:") == std::wstring::npos)
                return true;
            continue;
        }
        if (const auto separador = patron.find(L"://"); separador != std::wstring::npos) {
            if (patron.substr(0, separador) != url.esquema)
                continue;
            patron.erase(0, separador + 3);
        }
        // A port after the last colon, unless that colon belongs to an IPv6 address.
        const auto dos_puntos = patron.rfind(L':');
        if (dos_puntos != std::wstring::npos && patron.find(L':') == dos_puntos &&
            patron.find(L']', dos_puntos) == std::wstring::npos) {
            const std::wstring puerto = patron.substr(dos_puntos + 1);
            patron.erase(dos_puntos);
            if (puerto != L"*" && puerto != std::to_wstring(url.puerto))
                continue;
        }
        if (encaja(patron, url.anfitrion))
            return true;
    }
    return false;
}

// The proxy for `esquema` in a WinHTTP proxy list ("proxy:8080", "http=a:80;https=b:443", or a
// script's "a:80; b:80"): an entry for the scheme wins over one for every scheme, and among
// equals the first. As a URL for the HTTP client, with port 80 when the entry has none, as
// WinHTTP itself does. SOCKS entries are not used.
std::optional<std::string> proxy_de_la_lista(std::wstring_view lista, const std::wstring &esquema)
{
    std::optional<std::wstring> del_esquema, de_todos;
    for (const auto &entrada : entradas_de(lista)) {
        const auto igual = entrada.find(L'=');
        if (igual == std::wstring::npos) {
            if (!de_todos)
                de_todos = entrada;
        } else if (!del_esquema && entrada.substr(0, igual) == esquema) {
            del_esquema = entrada.substr(igual + 1);
        }
    }
    std::wstring proxy = del_esquema ? *del_esquema : de_todos.value_or(L"");
    while (!proxy.empty() && proxy.back() == L'/')
        proxy.pop_back();
    if (proxy.empty())
        return std::nullopt;
    const auto separador = proxy.find(L"://");
    const std::size_t anfitrion = separador == std::wstring::npos ? 0 : separador + 3;
    const auto cierre = proxy.find(L']', anfitrion);
    if (proxy.find(L':', cierre == std::wstring::npos ? anfitrion : cierre) == std::wstring::npos)
        proxy += L":80";
    if (separador == std::wstring::npos)
        proxy = L"http://" + proxy;
    return a_utf8(proxy);
}

// What the automatic configuration says for the URL: a proxy, or a direct connection (an empty
// inner value); nothing at all when neither detection nor the script gave an answer.
std::optional<std::optional<std::string>>
proxy_automatico(const std::wstring &url, const PartesDeUrl &partes,
                 const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG &ajustes,
                 std::chrono::milliseconds espera)
{
    HINTERNET sesion = ::WinHttpOpen(L"varuvavoduv-launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (sesion == nullptr)
        return std::nullopt;
    // The script's download and each of its steps.
    const int ms =
        static_cast<int>(std::min<long long>(espera.count(), std::numeric_limits<int>::max()));
    ::WinHttpSetTimeouts(sesion, ms, ms, ms, ms);
    WINHTTP_AUTOPROXY_OPTIONS opciones{};
    if (ajustes.lpszAutoConfigUrl != nullptr) {
        opciones.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        opciones.lpszAutoConfigUrl = ajustes.lpszAutoConfigUrl;
    }
    if (ajustes.fAutoDetect) {
        opciones.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        opciones.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    WINHTTP_PROXY_INFO info{};
    // First without the user's credentials; a script server that asks for them gets them on a
    // second try, as Microsoft recommends.
    BOOL bien = ::WinHttpGetProxyForUrl(sesion, url.c_str(), &opciones, &info);
    if (!bien && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        opciones.fAutoLogonIfChallenged = TRUE;
        bien = ::WinHttpGetProxyForUrl(sesion, url.c_str(), &opciones, &info);
    }
    ::WinHttpCloseHandle(sesion);
    if (!bien)
        return std::nullopt;
    const TextoDeWinHttp lista(info.lpszProxy), excepciones(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || lista.texto() == nullptr ||
        (excepciones.texto() != nullptr && exceptuada(excepciones.texto(), partes)))
        return std::optional<std::string>();
    return proxy_de_la_lista(lista.texto(), partes.esquema);
}

} // namespace

namespace {

// The SID of the user a process runs as, as its bytes; empty when it cannot be read.
std::vector<unsigned char> _usuario_de(HANDLE proceso)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(proceso, TOKEN_QUERY, &token))
        return {};
    DWORD largo = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &largo);
    std::vector<unsigned char> datos(largo);
    const bool leido =
        largo > 0 && ::GetTokenInformation(token, TokenUser, datos.data(), largo, &largo);
    ::CloseHandle(token);
    if (!leido)
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER *>(datos.data())->User.Sid;
    const auto *bytes = static_cast<const unsigned char *>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

} // namespace

std::optional<fs::path> carpeta_de_sockets()
{
    return std::nullopt;
}

bool el_servidor_es_del_usuario(std::intptr_t conexion)
{
    // A pipe's name is anybody's to create first, whatever the security of the instances that
    // come after it: what answers is believed only when its process is the user's own.
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(conexion), &pid))
        return false;
    HANDLE proceso = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!proceso)
        return false;
    const std::vector<unsigned char> suyo = _usuario_de(proceso);
    ::CloseHandle(proceso);
    const std::vector<unsigned char> mio = _usuario_de(::GetCurrentProcess());
    return !mio.empty() && suyo == mio;
}

std::optional<std::string> proxy_del_sistema(const std::string &url,
                                             std::chrono::milliseconds espera)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ajustes{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&ajustes))
        return std::nullopt;
    const TextoDeWinHttp script(ajustes.lpszAutoConfigUrl), lista(ajustes.lpszProxy),
        excepciones(ajustes.lpszProxyBypass);
    const std::wstring ancho = a_ancho(url);
    const auto partes = partes_de(ancho);
    if (!partes)
        return std::nullopt;
    // Browsers fall back on the manual proxy when automatic configuration gives no answer.
    if (ajustes.fAutoDetect || ajustes.lpszAutoConfigUrl != nullptr) {
        if (auto automatico = proxy_automatico(ancho, *partes, ajustes, espera))
            return *automatico;
    }
    if (lista.texto() == nullptr ||
        (excepciones.texto() != nullptr && exceptuada(excepciones.texto(), *partes)))
        return std::nullopt;
    return proxy_de_la_lista(lista.texto(), partes->esquema);
}

namespace {

// Where Group Policy writes the launcher's managed settings, under each of the two roots.
constexpr const wchar_t *CLAVE_POLITICAS = L"SOFTWARE\\Policies\\TELV\\Scanner";

std::string _tipo_de_registro(DWORD tipo)
{
    switch (tipo) {
    case REG_NONE:
        return "un valor REG_NONE";
    case REG_BINARY:
        return "un valor REG_BINARY";
    case REG_DWORD_BIG_ENDIAN:
        return "un valor REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "un valor REG_LINK";
    case REG_MULTI_SZ:
        return "un valor REG_MULTI_SZ";
    case REG_QWORD:
        return "un valor REG_QWORD";
    default:
        return "un valor de tipo " + std::to_string(tipo);
    }
}

// A registry text as stored: UTF-16, up to its first NUL (a value need not end in one).
std::wstring _texto_de_registro(const std::vector<BYTE> &datos)
{
    std::wstring texto(datos.size() / sizeof(wchar_t), L'\0');
    std::memcpy(texto.data(), datos.data(), texto.size() * sizeof(wchar_t));
    if (const auto nul = texto.find(L'\0'); nul != std::wstring::npos)
        texto.resize(nul);
    return texto;
}

std::wstring _expandido(const std::wstring &texto)
{
    DWORD n = ::ExpandEnvironmentStringsW(texto.c_str(), nullptr, 0);
    for (;;) {
        if (n == 0)
            return texto;
        std::wstring expandido(n, L'\0');
        const DWORD escrito = ::ExpandEnvironmentStringsW(texto.c_str(), expandido.data(), n);
        if (escrito == 0)
            return texto;
        if (escrito <= n) {
            expandido.resize(escrito - 1);
            return expandido;
        }
        // A variable changed between the two calls.
        n = escrito;
    }
}

// The type and bytes of one value of an open key.
LSTATUS _leer_valor(HKEY clave, const std::wstring &nombre, DWORD &tipo, std::vector<BYTE> &datos)
{
    DWORD tamano = 0;
    LSTATUS r = ::RegQueryValueExW(clave, nombre.c_str(), nullptr, &tipo, nullptr, &tamano);
    // The value may grow between the call that measures it and the one that reads it.
    while (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
        datos.resize(tamano);
        r = ::RegQueryValueExW(clave, nombre.c_str(), nullptr, &tipo, datos.data(), &tamano);
        if (r == ERROR_SUCCESS) {
            datos.resize(tamano);
            break;
        }
    }
    return r;
}

// The machine's own environment, as the system keeps it for every user: what a machine value's
// variables mean. The process's environment would not do: the user sets it.
constexpr const wchar_t *CLAVE_ENTORNO_MAQUINA =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// A machine variable may name others; a loop among them ends here.
constexpr int PROFUNDIDAD_MAXIMA = 8;

std::wstring _expandido_con_la_maquina(const std::wstring &texto, int profundidad);

std::optional<std::wstring> _variable_de_la_maquina(const std::wstring &nombre, int profundidad)
{
    HKEY clave = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, CLAVE_ENTORNO_MAQUINA, 0,
                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, &clave) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD tipo = 0;
    std::vector<BYTE> datos;
    const LSTATUS r = _leer_valor(clave, nombre, tipo, datos);
    ::RegCloseKey(clave);
    if (r != ERROR_SUCCESS || (tipo != REG_SZ && tipo != REG_EXPAND_SZ))
        return std::nullopt;
    std::wstring valor = _texto_de_registro(datos);
    if (tipo == REG_EXPAND_SZ)
        valor = _expandido_con_la_maquina(valor, profundidad + 1);
    return valor;
}

// %NAME% replaced by the machine's variable of that name; one the machine does not have stays
// as it is, as ExpandEnvironmentStringsW leaves a variable that is not set.
std::wstring _expandido_con_la_maquina(const std::wstring &texto, int profundidad)
{
    std::wstring expandido;
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto abre = texto.find(L'%', i);
        const auto cierra = abre == std::wstring::npos ? abre : texto.find(L'%', abre + 1);
        if (cierra == std::wstring::npos) {
            expandido += texto.substr(i);
            break;
        }
        expandido += texto.substr(i, abre - i);
        const std::wstring nombre = texto.substr(abre + 1, cierra - abre - 1);
        std::optional<std::wstring> valor;
        if (!nombre.empty() && profundidad < PROFUNDIDAD_MAXIMA)
            valor = _variable_de_la_maquina(nombre, profundidad);
        expandido += valor ? *valor : texto.substr(abre, cierra - abre + 1);
        i = cierra + 1;
    }
    return expandido;
}

// One value of an open key; nothing when the key has no value of that name. A REG_EXPAND_SZ of
// the machine's key is expanded with the machine's variables only.
std::optional<std::variant<std::string, std::uint32_t, bool, ValorAdministrado::Otro>>
_valor_de_registro(HKEY clave, const std::wstring &nombre, bool de_la_maquina)
{
    DWORD tipo = 0;
    std::vector<BYTE> datos;
    const LSTATUS r = _leer_valor(clave, nombre, tipo, datos);
    if (r == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (r != ERROR_SUCCESS)
        return ValorAdministrado::Otro{
            describir_error({static_cast<int>(r), std::system_category()})};
    switch (tipo) {
    case REG_SZ:
        return a_utf8(_texto_de_registro(datos));
    case REG_EXPAND_SZ:
        return a_utf8(de_la_maquina ? _expandido_con_la_maquina(_texto_de_registro(datos), 0)
                                    : _expandido(_texto_de_registro(datos)));
    case REG_DWORD:
        if (datos.size() == sizeof(DWORD)) {
            DWORD numero = 0;
            std::memcpy(&numero, datos.data(), sizeof numero);
            return static_cast<std::uint32_t>(numero);
        }
        return ValorAdministrado::Otro{"un valor REG_DWORD de " + std::to_string(datos.size()) +
                                       " bytes"};
    default:
        return ValorAdministrado::Otro{_tipo_de_registro(tipo)};
    }
}

} // namespace

std::vector<ValorAdministrado> valores_administrados(const std::vector<std::string_view> &nombres)
{
    struct Raiz
    {
        HKEY raiz;
        const char *nombre;
    };
    std::vector<ValorAdministrado> valores;
    for (const Raiz &r : {Raiz{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                          Raiz{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}}) {
        const std::string lugar = std::string(r.nombre) + "\\" + a_utf8(CLAVE_POLITICAS);
        HKEY clave = nullptr;
        // Software\Policies is one key for 32-bit and 64-bit programs alike (WOW6432Node\Policies
        // links to it); asking for the 64-bit view says which key is meant whatever the build.
        const LSTATUS abierta =
            ::RegOpenKeyExW(r.raiz, CLAVE_POLITICAS, 0, KEY_READ | KEY_WOW64_64KEY, &clave);
        if (abierta == ERROR_FILE_NOT_FOUND || abierta == ERROR_PATH_NOT_FOUND)
            continue;
        if (abierta != ERROR_SUCCESS) {
            valores.push_back({lugar, "",
                               ValorAdministrado::Otro{describir_error(
                                   {static_cast<int>(abierta), std::system_category()})}});
            continue;
        }
        for (const std::string_view nombre : nombres) {
            if (auto valor =
                    _valor_de_registro(clave, a_ancho(nombre), r.raiz == HKEY_LOCAL_MACHINE))
                valores.push_back({lugar, std::string(nombre), std::move(*valor)});
        }
        ::RegCloseKey(clave);
    }
    return valores;
}

std::error_code probar_creacion_de_archivo(const fs::path &carpeta)
{
    // A name of this process's own, another one should something have it already; the system
    // deletes the file when its one handle closes, also when the process is killed first.
    static std::atomic<unsigned> cuenta{0};
    std::error_code error;
    for (int intento = 0; intento < 10; ++intento) {
        const fs::path prueba =
            carpeta / (L".telv-escritura." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++cuenta));
        HANDLE h = ::CreateFileW(prueba.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return {};
        }
        error = ultimo_error();
        if (error.value() != ERROR_FILE_EXISTS && error.value() != ERROR_ALREADY_EXISTS)
            break;
    }
    return error;
}

namespace detalle {

FijarAtributoDeVentana fijar_atributo_de_ventana = [](std::uintptr_t ventana,
                                                      unsigned long atributo, const void *valor,
                                                      unsigned long tamano) -> long {
    return ::DwmSetWindowAttribute(reinterpret_cast<HWND>(ventana), atributo, valor, tamano);
};

} // namespace detalle

bool marco_oscuro(std::uintptr_t ventana, bool oscuro)
{
    const BOOL valor = oscuro ? TRUE : FALSE;
    // DWMWA_USE_IMMERSIVE_DARK_MODE is 20 from Windows 10 build 18985 on; the builds from 17763
    // took it as 19, which later ones refuse.
    constexpr DWORD MODO_OSCURO = 20;
    constexpr DWORD MODO_OSCURO_ANTES_DE_18985 = 19;
    bool hecho =
        SUCCEEDED(detalle::fijar_atributo_de_ventana(ventana, MODO_OSCURO, &valor, sizeof valor));
    if (!hecho)
        hecho = SUCCEEDED(detalle::fijar_atributo_de_ventana(ventana, MODO_OSCURO_ANTES_DE_18985,
                                                             &valor, sizeof valor));
    // The frame of a window already on the screen is drawn again only when it changes.
    if (hecho)
        ::SetWindowPos(reinterpret_cast<HWND>(ventana), nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return hecho;
}

namespace {

// A REG_SZ value of a registry key that is open, as the installer writes them; nothing when it is
// missing or of another type.
std::optional<std::wstring> _texto_de_clave(HKEY clave, const wchar_t *nombre)
{
    DWORD bytes = 0;
    constexpr DWORD TEXTOS = RRF_RT_REG_SZ;
    if (::RegGetValueW(clave, nullptr, nombre, TEXTOS, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring texto(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(texto.size() * sizeof(wchar_t));
    if (::RegGetValueW(clave, nullptr, nombre, TEXTOS, nullptr, texto.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    texto.resize(bytes / sizeof(wchar_t));
    while (!texto.empty() && texto.back() == L'\0')
        texto.pop_back();
    return texto;
}

// Whether both paths name the same file or folder, however each is written (case, a trailing
// separator, a short name): the volume and the file index that Windows gives each. The standard
// library's fs::equivalent answers no for a folder written with a trailing separator.
bool _mismo_archivo(const fs::path &a, const fs::path &b)
{
    const auto identidad = [](const fs::path &ruta) -> std::optional<std::array<DWORD, 3>> {
        HANDLE h = ::CreateFileW(ruta.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool leida = ::GetFileInformationByHandle(h, &info);
        ::CloseHandle(h);
        if (!leida)
            return std::nullopt;
        return std::array<DWORD, 3>{info.dwVolumeSerialNumber, info.nFileIndexHigh,
                                    info.nFileIndexLow};
    };
    const auto uno = identidad(a);
    return uno && uno == identidad(b);
}

} // namespace

bool anotar_version_instalada(std::string_view clave, const fs::path &carpeta,
                              std::string_view version)
{
    const std::wstring ruta =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + a_ancho(clave);
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, ruta.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &h) !=
        ERROR_SUCCESS)
        return false;
    bool cambiada = false;
    const std::optional<std::wstring> lugar = _texto_de_clave(h, L"InstallLocation");
    if (lugar && !lugar->empty() && _mismo_archivo(fs::path(*lugar), carpeta)) {
        const std::wstring nueva = a_ancho(version);
        if (_texto_de_clave(h, L"DisplayVersion") != nueva)
            cambiada = ::RegSetValueExW(h, L"DisplayVersion", 0, REG_SZ,
                                        reinterpret_cast<const BYTE *>(nueva.c_str()),
                                        static_cast<DWORD>((nueva.size() + 1) * sizeof(wchar_t))) ==
                       ERROR_SUCCESS;
    }
    ::RegCloseKey(h);
    return cambiada;
}

ArchivoNuevo::ArchivoNuevo(const fs::path &ruta)
    : ruta_(ruta)
{
    // CREATE_NEW refuses any existing name, a link or junction included; with
    // FILE_FLAG_OPEN_REPARSE_POINT the last component is never resolved either. FILE_SHARE_DELETE
    // lets the file be removed while it is being written, which then happens at the close.
    HANDLE h =
        ::CreateFileW(ruta.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error("CreateFileW", ruta, ultimo_error());
    manejador_ = reinterpret_cast<std::intptr_t>(h);
}

ArchivoNuevo::~ArchivoNuevo()
{
    if (abierto_)
        ::CloseHandle(reinterpret_cast<HANDLE>(manejador_));
}

void ArchivoNuevo::escribir(std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD escritos = 0;
        const DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(reinterpret_cast<HANDLE>(manejador_), bytes.data(), pedido, &escritos,
                         nullptr))
            throw fs::filesystem_error("WriteFile", ruta_, ultimo_error());
        bytes.remove_prefix(escritos);
    }
}

void ArchivoNuevo::cerrar()
{
    if (!abierto_)
        return;
    abierto_ = false;
    if (!::CloseHandle(reinterpret_cast<HANDLE>(manejador_)))
        throw fs::filesystem_error("CloseHandle", ruta_, ultimo_error());
}

struct Cerrojo::Datos
{
    HANDLE archivo = INVALID_HANDLE_VALUE;
};

Cerrojo::Cerrojo(std::unique_ptr<Datos> datos)
    : datos_(std::move(datos))
{}

Cerrojo::~Cerrojo()
{
    // Closing the handle releases the lock; so does the end of the process.
    ::CloseHandle(datos_->archivo);
}

std::unique_ptr<Cerrojo> tomar_cerrojo(const fs::path &archivo, std::chrono::milliseconds espera)
{
    // Every call opens the file anew: LockFileEx locks belong to the handle, so two holders in
    // one process exclude each other as two processes do. The handle is not inheritable.
    HANDLE h =
        ::CreateFileW(archivo.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::system_error(ultimo_error(), texto_de_ruta(archivo));
    const auto fin = std::chrono::steady_clock::now() + espera;
    for (;;) {
        OVERLAPPED region{};
        if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &region)) {
            auto datos = std::make_unique<Cerrojo::Datos>();
            datos->archivo = h;
            return std::make_unique<Cerrojo>(std::move(datos));
        }
        const DWORD codigo = ::GetLastError();
        if (codigo != ERROR_LOCK_VIOLATION && codigo != ERROR_IO_PENDING) {
            ::CloseHandle(h);
            throw std::system_error(static_cast<int>(codigo), std::system_category(),
                                    texto_de_ruta(archivo));
        }
        if (std::chrono::steady_clock::now() >= fin) {
            ::CloseHandle(h);
            return nullptr;
        }
        ::Sleep(50);
    }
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

namespace {

HMODULE _cargar_modulo(const fs::path &ruta)
{
    // By full path only, and its own libraries (libcurl, OpenSSL, libzip and theirs) only from
    // its folder and System32: a DLL of the same name in the folder the launcher was started
    // from, or anywhere on PATH, is never loaded into it. LOAD_WITH_ALTERED_SEARCH_PATH would
    // still fall back on both for a library missing beside it.
    if (!ruta.is_absolute())
        throw std::runtime_error(a_utf8(ruta.native()) + ": no es una ruta completa");
    const HMODULE manejador = ::LoadLibraryExW(
        ruta.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!manejador)
        throw std::runtime_error(a_utf8(ruta.native()) + ": " + describir_error(ultimo_error()));
    return manejador;
}

} // namespace

Modulo::Modulo(const fs::path &ruta)
    : ruta_(ruta)
    , manejador_(_cargar_modulo(ruta))
{}

void *Modulo::simbolo(const char *nombre) const
{
    const FARPROC direccion = ::GetProcAddress(static_cast<HMODULE>(manejador_), nombre);
    if (!direccion)
        throw std::runtime_error(a_utf8(ruta_.native()) + ": " + nombre + ": " +
                                 describir_error(ultimo_error()));
    return reinterpret_cast<void *>(direccion);
}

std::string nombre_de_modulo(std::string_view nombre)
{
    return std::string(nombre) + ".dll";
}

bool error_estandar_es_terminal()
{
    // Only a console has a console mode; a pipe, a file or the NUL device fail the call.
    DWORD modo = 0;
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &modo);
}

} // namespace telv::plataforma
