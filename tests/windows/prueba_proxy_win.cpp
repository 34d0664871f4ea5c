// The system's proxy for a URL, from the user's Internet settings through WinHTTP: the manual
// proxy with its per-scheme entries and its exceptions, and a configuration script served by the
// test on 127.0.0.1. The settings are the registry value that Windows' own settings page writes;
// the tests rewrite it, so they run only under Wine, whose prefix belongs to the build folder,
// never on a Windows user's own settings.

#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace telv::plataforma {
namespace {

using namespace std::chrono_literals;

// The key is relative to HKEY_CURRENT_USER, where AjustesDeInternet creates it if it does not
// exist yet.
const wchar_t *const CONEXIONES =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t *const AJUSTES = L"DefaultConnectionSettings";

// The flags of the settings' header.
constexpr DWORD DIRECTO = 0x1;
constexpr DWORD PROXY = 0x2;
// The flags combine as bits: DIRECTO | PROXY is 3, and adding SCRIPT makes 7.
constexpr DWORD SCRIPT = 0x4;

// Tells Wine from Windows by an export that only Wine's ntdll has. The module is already loaded in
// every process, so GetModuleHandleW takes no reference and there is nothing to free.
bool bajo_wine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The user's Internet settings for the life of the object, restored afterwards: the binary
// value of the settings page, a header (version 0x46, a counter, the flags) followed by the
// proxy list, its exceptions and the script's URL, each as a length and its ANSI characters.
class AjustesDeInternet final
{
public:
    // The previous value is read before the new one is written, since the destructor can only put
    // back what was saved here. The new settings hold until the object is destroyed, so it must
    // outlive the lookups that depend on them.
    AjustesDeInternet(DWORD banderas, const std::string &proxy, const std::string &excepciones,
                      const std::string &script = "")
    {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, CONEXIONES, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                          nullptr, &clave_, nullptr);
        DWORD tipo = 0, tamano = 0;
        // The first query passes no buffer and only yields the size; the second fills the buffer
        // made to that size.
        if (::RegQueryValueExW(clave_, AJUSTES, nullptr, &tipo, nullptr, &tamano) ==
            ERROR_SUCCESS) {
            anterior_.resize(tamano);
            ::RegQueryValueExW(clave_, AJUSTES, nullptr, &tipo, anterior_.data(), &tamano);
            // Kept apart from anterior_ because an empty value that existed must be written back,
            // while an absent one must be deleted again.
            habia_ = true;
        }
        std::vector<BYTE> valor;
        // Appends the four bytes as they lie in memory, low byte first: 0x46 becomes 46 00 00 00.
        const auto dword = [&](DWORD d) {
            const auto *b = reinterpret_cast<const BYTE *>(&d);
            valor.insert(valor.end(), b, b + sizeof d);
        };
        // The length counts bytes and no terminator follows the characters. An empty text is still
        // written, as a zero length, because the fields are found by their order.
        const auto texto = [&](const std::string &t) {
            dword(static_cast<DWORD>(t.size()));
            valor.insert(valor.end(), t.begin(), t.end());
        };
        dword(0x46);
        dword(1);
        dword(banderas);
        texto(proxy);
        texto(excepciones);
        texto(script);
        // These zeros belong to no length field. With the proxy "proxy.telv.example:3128" (23
        // bytes) and no exceptions or script, the value takes 12 bytes of header, 4 + 23, 4, 4 and
        // these 32: 79 in all.
        valor.resize(valor.size() + 32, 0);
        ::RegSetValueExW(clave_, AJUSTES, 0, REG_BINARY, valor.data(),
                         static_cast<DWORD>(valor.size()));
    }
    ~AjustesDeInternet()
    {
        if (habia_)
            ::RegSetValueExW(clave_, AJUSTES, 0, REG_BINARY, anterior_.data(),
                             static_cast<DWORD>(anterior_.size()));
        else
            ::RegDeleteValueW(clave_, AJUSTES);
        ::RegCloseKey(clave_);
    }
    // A copy would restore the settings twice and close the same key twice.
    AjustesDeInternet(const AjustesDeInternet &) = delete;
    AjustesDeInternet &operator=(const AjustesDeInternet &) = delete;

private:
    // Stays open from the constructor to the destructor, which restores through it.
    HKEY clave_ = nullptr;
    bool habia_ = false;
    std::vector<BYTE> anterior_;
};

class ProxyDelSistema : public ::testing::Test
{
protected:
    // A skip in SetUp keeps GoogleTest from running the test body. The settings are rewritten only
    // in the bodies, so no test that uses this fixture may touch them earlier.
    void SetUp() override
    {
        if (!bajo_wine())
            GTEST_SKIP()
                << "solo bajo Wine: la prueba reescribe los ajustes de Internet del usuario";
    }
};

struct CasoManual
{
    // Becomes the last part of the test's name, so it must be unique and hold only ASCII letters,
    // digits and underscores.
    const char *nombre;
    DWORD banderas;
    const char *proxy;
    const char *excepciones;
    const char *url;
    // nullopt means that no proxy applies to the URL.
    std::optional<std::string> esperado;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of CasoManual.
// Failures then show the case's name.
void PrintTo(const CasoManual &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one from ProxyDelSistema.
class ProxyManual : public ProxyDelSistema, public ::testing::WithParamInterface<CasoManual>
{
};

TEST_P(ProxyManual, DaElProxyDelEsquemaSalvoEnLasExcepciones)
{
    const auto &caso = GetParam();
    // A named object, so that the settings last until the end of the body; a temporary would
    // restore them before the lookup.
    AjustesDeInternet ajustes(caso.banderas, caso.proxy, caso.excepciones);
    EXPECT_EQ(proxy_del_sistema(caso.url, 5s), caso.esperado);
}

// An https URL without a port. The cases rely on both: it takes the "https=" entry of a list, and
// an exception for port 8443 does not cover it.
const char *const URL = "https://actualizaciones.telv.example/descargas/escaner/estable.json";

// The list "http=a.telv.example:81;https=b.telv.example:82" gives b on port 82 for the https URL
// and a on port 81 for an http one; with the http entry alone, https gets no proxy. The expected
// result is always a full URL with a lower-case host, with port 80 when the setting names none.
// "<local>" exempts the host "intranet", which has no dot, but not a dotted name.
INSTANTIATE_TEST_SUITE_P(
    Casos, ProxyManual,
    ::testing::Values(
        CasoManual{"para_todo", DIRECTO | PROXY, "proxy.telv.example:3128", "", URL,
                   "http://proxy.telv.example:3128"},
        CasoManual{"sin_puerto_el_80", DIRECTO | PROXY, "proxy.telv.example", "", URL,
                   "http://proxy.telv.example:80"},
        CasoManual{"en_mayusculas", DIRECTO | PROXY, "PROXY.TELV.EXAMPLE:3128", "", URL,
                   "http://proxy.telv.example:3128"},
        CasoManual{"por_esquema_https", DIRECTO | PROXY,
                   "http=a.telv.example:81;https=b.telv.example:82", "", URL,
                   "http://b.telv.example:82"},
        CasoManual{"por_esquema_http", DIRECTO | PROXY,
                   "http=a.telv.example:81;https=b.telv.example:82", "", "http://localhost:8080/x",
                   "http://a.telv.example:81"},
        CasoManual{"ninguno_para_el_esquema", DIRECTO | PROXY, "http=a.telv.example:81", "", URL,
                   std::nullopt},
        CasoManual{"el_del_esquema_gana", DIRECTO | PROXY,
                   "todos.telv.example:80 https=b.telv.example:82", "", URL,
                   "http://b.telv.example:82"},
        CasoManual{"con_esquema_propio", DIRECTO | PROXY, "https=https://b.telv.example:8443", "",
                   URL, "https://b.telv.example:8443"},
        CasoManual{"proxy_desactivado", DIRECTO, "proxy.telv.example:3128", "", URL, std::nullopt},
        CasoManual{"excepcion_exacta", DIRECTO | PROXY, "proxy.telv.example:3128",
                   "actualizaciones.telv.example", URL, std::nullopt},
        CasoManual{"excepcion_con_comodin", DIRECTO | PROXY, "proxy.telv.example:3128",
                   "intranet; *.TELV.example", URL, std::nullopt},
        CasoManual{"excepcion_de_otros", DIRECTO | PROXY, "proxy.telv.example:3128",
                   "*.otro.example;intranet", URL, "http://proxy.telv.example:3128"},
        CasoManual{"local_sin_punto", DIRECTO | PROXY, "proxy.telv.example:3128", "<local>",
                   "https://intranet/descargas/escaner/estable.json", std::nullopt},
        CasoManual{"local_con_punto", DIRECTO | PROXY, "proxy.telv.example:3128", "<local>", URL,
                   "http://proxy.telv.example:3128"},
        CasoManual{"excepcion_de_su_puerto", DIRECTO | PROXY, "proxy.telv.example:3128",
                   "actualizaciones.telv.example:8443",
                   "https://actualizaciones.telv.example:8443/descargas/escaner/estable.json",
                   std::nullopt},
        CasoManual{"excepcion_de_otro_puerto", DIRECTO | PROXY, "proxy.telv.example:3128",
                   "actualizaciones.telv.example:8443", URL, "http://proxy.telv.example:3128"},
        CasoManual{"excepcion_de_otro_esquema", DIRECTO | PROXY, "proxy.telv.example:3128",
                   "http://actualizaciones.telv.example", URL, "http://proxy.telv.example:3128"},
        CasoManual{"excepcion_de_su_esquema", DIRECTO | PROXY, "proxy.telv.example:3128",
                   "https://actualizaciones.telv.example", URL, std::nullopt}),
    [](const auto &info) { return std::string(info.param.nombre); });

// A configuration script served over HTTP on 127.0.0.1 by a thread of the test.
class ServidorDeScript final
{
public:
    explicit ServidorDeScript(std::string script)
        : script_(std::move(script))
    {
        WSADATA datos;
        ::WSAStartup(MAKEWORD(2, 2), &datos);
        escucha_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays zero, so the system picks a free one at bind and getsockname reads it
        // back. Tests running side by side cannot clash over a fixed port.
        sockaddr_in d{};
        d.sin_family = AF_INET;
        d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int largo = sizeof d;
        ::bind(escucha_, reinterpret_cast<sockaddr *>(&d), sizeof d);
        ::listen(escucha_, 8);
        ::getsockname(escucha_, reinterpret_cast<sockaddr *>(&d), &largo);
        puerto_ = ntohs(d.sin_port);
        // Started last, because the thread uses the listening socket at once.
        hilo_ = std::thread([this] { servir(); });
    }
    ~ServidorDeScript()
    {
        ::closesocket(escucha_); // ends the accept of the thread
        // The join has to follow the closing of the socket, or it would wait on a blocked accept,
        // and precede WSACleanup, as the thread may still be answering a request.
        hilo_.join();
        ::WSACleanup();
    }
    ServidorDeScript(const ServidorDeScript &) = delete;
    ServidorDeScript &operator=(const ServidorDeScript &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/proxy.pac"; }
    int pedidos() const { return pedidos_; }

private:
    void servir()
    {
        for (;;) {
            const SOCKET c = ::accept(escucha_, nullptr, nullptr);
            if (c == INVALID_SOCKET)
                return;
            std::string pedido;
            char bloque[1024];
            int n;
            // Reads up to the blank line that ends the request's headers. The search covers all
            // the text so far, so a terminator split between two reads is still found. A closed or
            // failed connection also ends the loop.
            while (pedido.find("\r\n\r\n") == std::string::npos &&
                   (n = ::recv(c, bloque, sizeof bloque, 0)) > 0)
                pedido.append(bloque, static_cast<std::size_t>(n));
            ++pedidos_;
            // The same answer goes to every request, whatever its path. Content-Length is the
            // script's size in bytes, 0 for an empty script.
            const std::string respuesta =
                "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                "Content-Length: " +
                std::to_string(script_.size()) + "\r\nConnection: close\r\n\r\n" + script_;
            ::send(c, respuesta.data(), static_cast<int>(respuesta.size()), 0);
            ::shutdown(c, SD_SEND);
            ::closesocket(c);
        }
    }

    std::string script_;
    SOCKET escucha_ = INVALID_SOCKET;
    int puerto_ = 0;
    // Atomic because the server's thread increments it while the test's thread reads it.
    std::atomic<int> pedidos_{0};
    std::thread hilo_;
};

// One branch for each kind of answer: no proxy, a single proxy, and a list, from which the test
// expects the first entry.
const char *const SCRIPT_DE_PRUEBA =
    "function FindProxyForURL(url, host) {\n"
    "  if (host == \"directo.telv.example\") return \"DIRECT\";\n"
    "  if (shExpMatch(host, \"*.por-b.example\")) return \"PROXY b.telv.example:82\";\n"
    "  return \"PROXY a.telv.example:81; DIRECT\";\n"
    "}\n";

TEST_F(ProxyDelSistema, ElScriptDeConfiguracionDecidePorCadaUrl)
{
    ServidorDeScript script(SCRIPT_DE_PRUEBA);
    // The manual proxy is left empty, so a proxy in the result can only come from the script.
    // Declared after the server, the settings are restored before the server stops.
    AjustesDeInternet ajustes(DIRECTO | SCRIPT, "", "", script.url());
    EXPECT_EQ(proxy_del_sistema(URL, 5s), "http://a.telv.example:81");
    EXPECT_EQ(proxy_del_sistema("https://descargas.por-b.example/x.zip", 5s),
              "http://b.telv.example:82");
    EXPECT_EQ(proxy_del_sistema("https://directo.telv.example/x.zip", 5s), std::nullopt);
    // The three lookups may share one download, so only a minimum is required.
    EXPECT_GE(script.pedidos(), 1);
}

TEST_F(ProxyDelSistema, SinScriptQueLeerQuedaElProxyManual)
{
    // A script that cannot be fetched: as browsers do, the manual proxy is used.
    int puerto;
    {
        // Lives just long enough to obtain a port number. Once the block ends its socket is
        // closed, and this test no longer listens there.
        ServidorDeScript efimero("");
        // stoi stops at the first character that is no digit: "50000/proxy.pac" gives 50000.
        puerto = std::stoi(efimero.url().substr(std::strlen("http://127.0.0.1:")));
    }
    AjustesDeInternet ajustes(DIRECTO | PROXY | SCRIPT, "respaldo.telv.example:8080", "",
                              "http://127.0.0.1:" + std::to_string(puerto) + "/proxy.pac");
    EXPECT_EQ(proxy_del_sistema(URL, 5s), "http://respaldo.telv.example:8080");
}

} // namespace
} // namespace telv::plataforma
