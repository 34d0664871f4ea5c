#include "plataforma.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <stdexcept>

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
    // The program's own name is parsed by different rules (no backslash escapes); a path never
    // holds a quote, so plain quotes around it are always right.
    std::wstring linea = L"\"" + ejecutable.wstring() + L"\"";
    for (const auto &argumento : argumentos) {
        linea += L' ';
        anadir_argumento(linea, a_ancho(argumento));
    }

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

std::string describir_error(const std::error_code &codigo)
{
    if (codigo.category() != std::system_category())
        return codigo.message();
    LPWSTR texto = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(codigo.value()), 0,
                                     reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
    if (n == 0 || texto == nullptr)
        return codigo.message();
    std::wstring ancho(texto, n);
    ::LocalFree(texto);
    while (!ancho.empty() && (ancho.back() == L'\r' || ancho.back() == L'\n' || ancho.back() == L' '))
        ancho.pop_back();
    return a_utf8(ancho);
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
        if (dos_puntos != std::wstring::npos && patron.find(L':') == dos_puntos
            && patron.find(L']', dos_puntos) == std::wstring::npos) {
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
std::optional<std::optional<std::string>> proxy_automatico(const std::wstring &url, const PartesDeUrl &partes,
                                                           const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG &ajustes,
                                                           std::chrono::milliseconds espera)
{
    HINTERNET sesion = ::WinHttpOpen(L"varuvavoduv-launcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0);
    if (sesion == nullptr)
        return std::nullopt;
    // The script's download and each of its steps.
    const int ms = static_cast<int>(std::min<long long>(espera.count(), std::numeric_limits<int>::max()));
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
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || lista.texto() == nullptr
        || (excepciones.texto() != nullptr && exceptuada(excepciones.texto(), partes)))
        return std::optional<std::string>();
    return proxy_de_la_lista(lista.texto(), partes.esquema);
}

} // namespace

std::optional<std::string> proxy_del_sistema(const std::string &url, std::chrono::milliseconds espera)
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
    if (lista.texto() == nullptr || (excepciones.texto() != nullptr && exceptuada(excepciones.texto(), *partes)))
        return std::nullopt;
    return proxy_de_la_lista(lista.texto(), partes->esquema);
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

Modulo::Modulo(const fs::path &ruta)
    : ruta_(ruta)
    // The libraries the module needs are looked for beside it first, where the installation
    // puts them, not in the folder of whoever started the launcher.
    , manejador_(::LoadLibraryExW(ruta.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
{
    if (!manejador_)
        throw std::runtime_error(a_utf8(ruta.native()) + ": " + describir_error(ultimo_error()));
}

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

} // namespace telv::plataforma
