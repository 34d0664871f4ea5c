#include "launcher/transferencia.h"

#include "core/plataforma.h"
#include "launcher/cancelacion.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

namespace telv {

namespace {

using Reloj = std::chrono::steady_clock;

// The HTTP client hands the body over in pieces of at most this size.
constexpr long PIEZA_DE_RED = 256 * 1024;
// How long one wait on the sockets lasts before the time-out is looked at again.
constexpr std::chrono::milliseconds ESPERA_DE_SONDEO{100};

// libcurl must be set up once in the process before any handle exists; this is the client
// built "when the engine is first loaded".
void iniciar_curl()
{
    static const bool iniciado = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init");
        return true;
    }();
    (void)iniciado;
}

std::string _minusculas(std::string texto)
{
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return texto;
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a URL as the HTTP client reads it, or nothing when it has none or is no URL.
std::optional<std::string> _parte_de_url(const std::string &url, CURLUPart parte,
                                         unsigned int banderas)
{
    const Url u(curl_url(), &curl_url_cleanup);
    char *texto = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), banderas) != CURLUE_OK ||
        curl_url_get(u.get(), parte, &texto, 0) != CURLUE_OK)
        return std::nullopt;
    std::string r(texto);
    curl_free(texto);
    return r;
}

// This machine: never reached through a proxy, whatever the user's settings say. libcurl
// compares a numeric IPv6 host in its bare form (::1), not between brackets.
constexpr std::array<std::string_view, 3> ESTA_MAQUINA = {"localhost", "127.0.0.1", "::1"};

// The user's proxy for a URL of `esquema`, from the environment, picked as libcurl itself picks
// it: <esquema>_proxy, then the same name in capitals (except HTTP_PROXY, which a web server's
// CGI environment sets from a request's "Proxy:" header), then all_proxy and ALL_PROXY. A
// variable set to the empty text counts as unset.
std::optional<std::string> _proxy_del_entorno(const std::string &esquema)
{
    std::vector<std::string> nombres{esquema + "_proxy"};
    if (esquema != "http") {
        std::string mayusculas = nombres.front();
        std::transform(mayusculas.begin(), mayusculas.end(), mayusculas.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        nombres.push_back(mayusculas);
    }
    nombres.insert(nombres.end(), {"all_proxy", "ALL_PROXY"});
    for (const auto &nombre : nombres) {
        auto valor = plataforma::leer_entorno(nombre.c_str());
        if (valor && !valor->empty())
            return valor;
    }
    return std::nullopt;
}

// The hosts reached without a proxy, in libcurl's syntax: the user's list (no_proxy, else
// NO_PROXY, as libcurl reads them), kept, and this machine added to it. The option replaces
// the user's variable inside libcurl, so the user's list must be part of it.
std::string _sin_proxy()
{
    std::optional<std::string> del_usuario = plataforma::leer_entorno("no_proxy");
    if (!del_usuario || del_usuario->empty())
        del_usuario = plataforma::leer_entorno("NO_PROXY");
    if (del_usuario && *del_usuario == "*")
        return "*";
    std::string lista = del_usuario && !del_usuario->empty() ? *del_usuario : std::string();
    for (const auto anfitrion : ESTA_MAQUINA)
        lista += (lista.empty() ? "" : ",") + std::string(anfitrion);
    return lista;
}

// The proxy of one request, and how it may authenticate. Without a proxy in the environment the
// system's settings count (Windows' Internet settings; none elsewhere). Credentials written in
// the proxy's URL (http://usuario:clave@proxy:3128) go to the proxy in the safest scheme that it
// offers, Basic included, since that is what named accounts on most proxies use. Without them
// only Negotiate and NTLM are allowed, with the signed-in user's own credentials (SSPI on
// Windows, a Kerberos ticket elsewhere): never Basic, which would hand a secret in the clear to
// any proxy that asked. The proxy's URL is never written anywhere, since it may hold a password:
// what is returned, the proxy in use, is its host and port alone.
std::optional<std::string> _configurar_proxy(CURL *easy, const std::string &url,
                                             std::chrono::milliseconds espera)
{
    const std::string esquema =
        _minusculas(_parte_de_url(url, CURLUPART_SCHEME, CURLU_NON_SUPPORT_SCHEME).value_or(""));
    const std::string anfitrion =
        _minusculas(_parte_de_url(url, CURLUPART_HOST, CURLU_NON_SUPPORT_SCHEME).value_or(""));
    // Plain http goes only to this machine, and never through a proxy, whose own loopback is
    // another machine's.
    const bool local =
        anfitrion == "[::1]" ||
        std::find(ESTA_MAQUINA.begin(), ESTA_MAQUINA.end(), anfitrion) != ESTA_MAQUINA.end() ||
        (esquema == "http" && _es_esta_maquina(anfitrion));
    std::optional<std::string> proxy;
    if (!(esquema == "http" && local))
        proxy = _proxy_del_entorno(esquema);
    if (!proxy && !local)
        proxy = plataforma::proxy_del_sistema(url, espera);
    // The empty text keeps libcurl from looking at the environment again.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, _sin_proxy().c_str());
    if (!proxy)
        return std::nullopt;
    const unsigned int banderas = CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME;
    const bool credenciales = _parte_de_url(*proxy, CURLUPART_USER, banderas).has_value() ||
                              _parte_de_url(*proxy, CURLUPART_PASSWORD, banderas).has_value();
    if (credenciales) {
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                         static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST |
                                                    CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
    } else {
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                         static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        // An empty name and password: the signed-in user's own.
        curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
    }
    const auto anfitrion_proxy = _parte_de_url(*proxy, CURLUPART_HOST, banderas);
    const Url u(curl_url(), &curl_url_cleanup);
    char *puerto = nullptr;
    std::string p = "?";
    if (u && curl_url_set(u.get(), CURLUPART_URL, proxy->c_str(), banderas) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_PORT, &puerto, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        p = puerto;
        curl_free(puerto);
    }
    return anfitrion_proxy.value_or("?") + ":" + p;
}

// Undoes the gzip or deflate coding of a body as the reader pulls it, into the reader's block
// and never ahead of it: what a few compressed bytes grow into is produced only as fast as it is
// read, so a compressed bomb costs no memory and meets the readers' size limits, which count
// the bytes that come out.
class Descompresor final
{
public:
    enum class Formato { gzip, deflate };

    explicit Descompresor(Formato formato)
        : formato_(formato)
    {}
    ~Descompresor()
    {
        if (iniciado_)
            inflateEnd(&z_);
    }
    Descompresor(const Descompresor &) = delete;
    Descompresor &operator=(const Descompresor &) = delete;

    // Decodes the `largo` bytes of `entrada` past `usados` into `destino`; returns how many
    // bytes it wrote and moves `usados` on. It stops when the input is used up, the block is
    // full, or the content has ended. A stream that is damaged ends the content where the
    // damage begins, as a body cut short ends it: what was decoded stays, and the signature or
    // the digest judges.
    std::size_t descomprimir(const char *entrada, std::size_t largo, std::size_t &usados,
                             char *destino, std::size_t maximo)
    {
        if (terminado_) {
            usados = largo;
            return 0;
        }
        if (usados == largo)
            return 0;
        if (!iniciado_)
            iniciar(entrada + usados, largo - usados);
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(entrada + usados));
        z_.avail_in = static_cast<uInt>(largo - usados);
        z_.next_out = reinterpret_cast<Bytef *>(destino);
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(maximo, UINT_MAX));
        while (z_.avail_in > 0 && z_.avail_out > 0) {
            if (fin_de_miembro_) {
                // gzip allows several members, one after the other, as one content.
                inflateReset(&z_);
                fin_de_miembro_ = false;
            }
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                if (formato_ == Formato::gzip) {
                    fin_de_miembro_ = true;
                    continue;
                }
                terminado_ = true;
                break;
            }
            if (r == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (r != Z_OK) { // a damaged stream, or bytes after the last member that are none
                terminado_ = true;
                break;
            }
        }
        const std::size_t escritos = std::min<std::size_t>(maximo, UINT_MAX) - z_.avail_out;
        usados = terminado_ ? largo : largo - z_.avail_in;
        return escritos;
    }

    // Nothing more of the content comes: the stream has ended or broke.
    bool terminado() const { return terminado_; }

private:
    void iniciar(const char *entrada, std::size_t largo)
    {
        // deflate is the zlib format, though some servers send the bare stream; the zlib
        // header's own check, on the first two bytes, tells the two apart. A first piece of one
        // byte counts as zlib.
        int bits = 16 + MAX_WBITS;
        if (formato_ == Formato::deflate) {
            bits = MAX_WBITS;
            if (largo >= 2) {
                const auto b0 = static_cast<unsigned char>(entrada[0]);
                const auto b1 = static_cast<unsigned char>(entrada[1]);
                if ((b0 & 0x0F) != Z_DEFLATED || ((b0 << 8) | b1) % 31 != 0)
                    bits = -MAX_WBITS;
            }
        }
        if (inflateInit2(&z_, bits) != Z_OK)
            throw std::bad_alloc();
        iniciado_ = true;
    }

    z_stream z_{};
    Formato formato_;
    bool iniciado_ = false;
    bool fin_de_miembro_ = false;
    bool terminado_ = false;
};

// The response headers a resumed download and a busy server's wait need; each kept up to this
// length.
constexpr std::array<std::string_view, 4> CABECERAS_GUARDADAS = {"etag", "last-modified",
                                                                 "content-range", "retry-after"};
constexpr std::size_t LARGO_MAX_CABECERA = 1024;
// The status line kept for a failure's report: printable ASCII only, up to this length.
constexpr std::size_t LARGO_MAX_LINEA_DE_ESTADO = 200;

bool igual_sin_mayusculas(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A text from the server as a log line may hold it: printable ASCII only, each other byte a "?".
std::string imprimible(std::string_view texto, std::size_t maximo)
{
    std::string r;
    for (const unsigned char c : texto.substr(0, maximo))
        r += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return r;
}

std::string_view sin_blancos(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

} // namespace

ErrorDeLectura::ErrorDeLectura(std::error_code codigo, std::string texto)
    : std::system_error(codigo)
    , texto_(std::move(texto))
{}

// One hop of a request: an easy handle driven through a multi handle, so that the body is
// pulled by the caller. While the caller waits in leer(), the write callback moves each piece of
// the body into the caller's block, decoded on the way when the server sent it in a content
// coding; what does not fit of one piece is kept aside, and a further piece pauses the transfer
// until the next read.
struct Transferencia::Estado
{
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *cabeceras_pedidas = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    std::string url;
    std::chrono::milliseconds tiempo_espera;

    char *destino = nullptr;
    std::size_t capacidad = 0;
    std::size_t entregados = 0;
    std::vector<char> pieza;
    std::size_t tomados = 0;
    bool en_pausa = false;
    // Something came (a piece of the body, the end of the head) during the current turn.
    bool novedad = false;
    // A failure inside the write callback, which must not cross libcurl; raised again by the
    // reader.
    std::exception_ptr fallo_al_escribir;
    std::unique_ptr<Descompresor> descompresor;

    bool cabeceras_completas = false;
    std::array<std::optional<std::string>, CABECERAS_GUARDADAS.size()> guardadas;
    bool terminada = false;
    CURLcode resultado = CURLE_OK;
    Reloj::time_point ultimo_avance = Reloj::now();
    LimitesDePeticion limites;
    // The body's bytes as they crossed the network, before any decoding.
    std::int64_t crudos = 0;
    std::string linea_de_estado;
    // The proxy the request may go through, as host:port.
    std::optional<std::string> proxy;

    Estado(const std::string &direccion, const detalle::ConfiguracionCliente &config,
           const std::optional<Reanudacion> &reanudacion, LimitesDePeticion limites_)
        : url(direccion)
        , tiempo_espera(config.tiempo_espera)
        , limites(std::move(limites_))
    {
        iniciar_curl();
        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi == nullptr || easy == nullptr)
            throw std::runtime_error("curl_easy_init");
        const std::string agente = "User-Agent: " + std::string(AGENTE_DE_USUARIO);
        cabeceras_pedidas = curl_slist_append(nullptr, agente.c_str());
        // No content coding is asked for: the body's limits and digests are about the file's own
        // bytes. A server that codes the body all the same gets it decoded (elegir_decodificacion).
        cabeceras_pedidas = curl_slist_append(cabeceras_pedidas, "Accept-Encoding: identity");
        if (reanudacion) {
            const std::string rango = "Range: bytes=" + std::to_string(reanudacion->desde) + "-";
            const std::string si = "If-Range: " + reanudacion->validador;
            cabeceras_pedidas = curl_slist_append(cabeceras_pedidas, rango.c_str());
            cabeceras_pedidas = curl_slist_append(cabeceras_pedidas, si.c_str());
        }
        const auto espera_ms = static_cast<long>(tiempo_espera.count());

        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, cabeceras_pedidas);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
        // Redirects are followed one hop at a time by _abrir, each target checked first.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Connecting and each TLS handshake; the reads are bounded by leer().
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, espera_ms);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // On Windows with the OpenSSL back end, the system's own certificate store; elsewhere
        // libcurl ignores it and uses the system's bundle.
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        // The same for a proxy spoken to over https.
        curl_easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        if (config.autoridades_pem) {
            curl_blob autoridades{const_cast<char *>(config.autoridades_pem->data()),
                                  config.autoridades_pem->size(), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &autoridades);
        }
        proxy = _configurar_proxy(easy, url, tiempo_espera);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, PIEZA_DE_RED);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Estado::al_escribir);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Estado::al_recibir_cabecera);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_multi_add_handle(multi, easy);
    }

    ~Estado()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        curl_slist_free_all(cabeceras_pedidas);
    }

    Estado(const Estado &) = delete;
    Estado &operator=(const Estado &) = delete;

    static size_t al_escribir(char *datos, size_t, size_t n, void *propia)
    {
        auto *t = static_cast<Estado *>(propia);
        if (t->queda_pieza()) {
            t->en_pausa = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t->ultimo_avance = Reloj::now();
        t->novedad = true;
        try {
            t->crudos += static_cast<std::int64_t>(n);
            if (t->limites.bytes_del_cuerpo && t->crudos > t->limites.bytes_del_cuerpo->maximo)
                throw ErrorActualizacion(t->limites.bytes_del_cuerpo->mensaje);
            std::size_t usados = 0;
            if (t->destino != nullptr)
                t->entregados += t->tomar(datos, n, usados, t->destino + t->entregados,
                                          t->capacidad - t->entregados);
            t->pieza.assign(datos + usados, datos + n);
            t->tomados = 0;
        } catch (...) {
            t->fallo_al_escribir = std::current_exception();
            return 0; // ends the transfer
        }
        return n;
    }

    static size_t al_recibir_cabecera(char *datos, size_t, size_t n, void *propia)
    {
        auto *t = static_cast<Estado *>(propia);
        t->ultimo_avance = Reloj::now();
        const std::string_view linea(datos, n);
        // Each response of the hop (an interim one first, perhaps) starts with its status line.
        if (linea.substr(0, 5) == "HTTP/") {
            t->guardadas = {};
            t->linea_de_estado = imprimible(sin_blancos(linea), LARGO_MAX_LINEA_DE_ESTADO);
        }
        if (const auto dos_puntos = linea.find(':'); dos_puntos != std::string_view::npos) {
            for (std::size_t i = 0; i < CABECERAS_GUARDADAS.size(); ++i) {
                const std::string_view valor = sin_blancos(linea.substr(dos_puntos + 1));
                if (igual_sin_mayusculas(linea.substr(0, dos_puntos), CABECERAS_GUARDADAS[i]) &&
                    valor.size() <= LARGO_MAX_CABECERA)
                    t->guardadas[i] = std::string(valor);
            }
        }
        if (linea == "\r\n" || linea == "\n") {
            long codigo = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &codigo);
            // An interim response (100 Continue) is followed by the real one.
            if (codigo >= 200) {
                t->cabeceras_completas = true;
                t->novedad = true;
            }
        }
        return n;
    }

    long codigo() const
    {
        long c = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &c);
        return c;
    }

    bool queda_pieza() const { return tomados < pieza.size(); }

    // The values of every header line `nombre` of the response, in order.
    std::vector<std::string> cabeceras(const char *nombre) const
    {
        std::vector<std::string> valores;
        curl_header *h = nullptr;
        for (std::size_t i = 0;
             curl_easy_header(easy, nombre, i, CURLH_HEADER, -1, &h) == CURLHE_OK; ++i) {
            valores.emplace_back(h->value);
            if (i + 1 >= h->amount)
                break;
        }
        return valores;
    }

    // A redirect's target: its Location as received, resolved against this request's URL. With
    // FOLLOWLOCATION off libcurl works the target out only once the whole transfer is over,
    // after a body that may be large, come late, or travel in frames of its own (HTTP/2); the
    // header is there as soon as the head is.
    std::optional<std::string> destino_de_redireccion() const
    {
        const auto ubicacion = cabeceras("Location");
        if (ubicacion.empty() || ubicacion.front().empty())
            return std::nullopt;
        const Url u(curl_url(), &curl_url_cleanup);
        char *texto = nullptr;
        // A relative reference set on a handle that holds the request's URL is resolved against
        // it; the flags are the ones libcurl follows a redirect with, and any scheme is parsed so
        // that the HTTPS rule, not the parser, refuses a foreign one.
        if (!u ||
            curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK ||
            curl_url_set(u.get(), CURLUPART_URL, ubicacion.front().c_str(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
                CURLUE_OK ||
            curl_url_get(u.get(), CURLUPART_URL, &texto, 0) != CURLUE_OK)
            return std::nullopt;
        std::string destino(texto);
        curl_free(texto);
        return destino;
    }

    // The decoder for the body's content coding. gzip (x-gzip) and deflate are undone; any other
    // coding, or several stacked, is left as it came, and the signature or the digest refuses
    // those bytes as they refuse any others that are not the published file.
    void elegir_decodificacion()
    {
        std::vector<std::string> codificaciones;
        for (const auto &valor : cabeceras("Content-Encoding")) {
            std::size_t inicio = 0;
            while (inicio <= valor.size()) {
                const std::size_t coma = std::min(valor.find(',', inicio), valor.size());
                std::string c = valor.substr(inicio, coma - inicio);
                c.erase(0, c.find_first_not_of(" \t"));
                c.erase(c.find_last_not_of(" \t") + 1);
                c = _minusculas(c);
                if (!c.empty() && c != "identity")
                    codificaciones.push_back(c);
                inicio = coma + 1;
            }
        }
        if (codificaciones.size() != 1)
            return;
        if (codificaciones.front() == "gzip" || codificaciones.front() == "x-gzip")
            descompresor = std::make_unique<Descompresor>(Descompresor::Formato::gzip);
        else if (codificaciones.front() == "deflate")
            descompresor = std::make_unique<Descompresor>(Descompresor::Formato::deflate);
    }

    // The content has ended although the transfer may go on: the coding's stream is over.
    bool contenido_terminado() const { return descompresor && descompresor->terminado(); }

    // Moves the bytes of `datos` past `usados` into `hacia`, decoding them when they are coded.
    // This fills the block, ends the content, or takes every byte.
    std::size_t tomar(const char *datos, std::size_t largo, std::size_t &usados, char *hacia,
                      std::size_t maximo)
    {
        if (descompresor)
            return descompresor->descomprimir(datos, largo, usados, hacia, maximo);
        const std::size_t n = std::min(maximo, largo - usados);
        if (n > 0) // an empty vector's data() may be null, and memcpy must not see it
            std::memcpy(hacia, datos + usados, n);
        usados += n;
        return n;
    }

    bool bloque_lleno() const { return destino != nullptr && entregados >= capacidad; }

    void relanzar_fallo_al_escribir() const
    {
        if (fallo_al_escribir)
            std::rethrow_exception(fallo_al_escribir);
    }

    // One turn of the transfer: whatever the sockets have, then a short wait for more when
    // nothing came.
    void avanzar()
    {
        int activas = 0;
        novedad = false;
        curl_multi_perform(multi, &activas);
        int pendientes = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &pendientes)) {
            if (m->msg == CURLMSG_DONE) {
                terminada = true;
                resultado = m->data.result;
            }
        }
        if (!terminada && activas > 0 && !novedad && !en_pausa)
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(ESPERA_DE_SONDEO.count()), nullptr);
        if (!terminada)
            comprobar_limites();
    }

    // Between two turns, whatever the server does: a byte now and then keeps each wait short,
    // and only these end the request then.
    void comprobar_limites() const
    {
        exigir_no_cancelado(limites.cancelado);
        if (cabeceras_completas && plazo_vencido()) {
            const auto codigo = std::make_error_code(std::errc::timed_out);
            throw ErrorDeLectura(codigo, plataforma::describir_error(codigo));
        }
    }

    bool plazo_vencido() const { return limites.plazo && Reloj::now() >= *limites.plazo; }

    bool sin_avance_demasiado_tiempo() const
    {
        return Reloj::now() - ultimo_avance > tiempo_espera;
    }

    std::string texto_del_cliente() const
    {
        return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(resultado));
    }

    // host:port of the hop's URL.
    std::string servidor() const
    {
        const std::string anfitrion =
            _parte_de_url(url, CURLUPART_HOST, CURLU_NON_SUPPORT_SCHEME).value_or("?");
        const Url u(curl_url(), &curl_url_cleanup);
        char *puerto = nullptr;
        std::string p = "?";
        if (u &&
            curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
                CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_PORT, &puerto, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            p = puerto;
            curl_free(puerto);
        }
        return anfitrion + ":" + p;
    }

    // What went wrong before any answer, in words, by the client's result: the kinds that an
    // administrator acts on differently (a name, a firewall, a certificate) each its own.
    std::string que_fallo() const
    {
        long numero = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &numero);
        switch (resultado) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "no se encontró ese nombre";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "no se encontró el proxy";
        case CURLE_COULDNT_CONNECT:
            return plataforma::es_conexion_rechazada(static_cast<int>(numero))
                       ? "rechazó la conexión"
                       : "no se pudo conectar";
        case CURLE_OPERATION_TIMEDOUT:
            return "no respondió a tiempo";
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verificacion = X509_V_OK;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verificacion);
            // libcurl checks the name itself once the chain is good, and then records its own
            // failure as an unspecified one (or none at all): the chain's errors have codes of
            // their own.
            if (verificacion < 0)
                return "su certificado no es para ese nombre";
            switch (verificacion) {
            case X509_V_OK:
            case X509_V_ERR_UNSPECIFIED:
            case X509_V_ERR_HOSTNAME_MISMATCH:
                return "su certificado no es para ese nombre";
            case X509_V_ERR_CERT_HAS_EXPIRED:
                return "su certificado ha caducado";
            case X509_V_ERR_CERT_NOT_YET_VALID:
                return "su certificado aún no es válido";
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            case X509_V_ERR_CERT_UNTRUSTED:
                return "su certificado no es de una autoridad de confianza";
            default:
                return "su certificado no es válido";
            }
        }
        case CURLE_SSL_CONNECT_ERROR:
            return "falló la negociación TLS";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return "cortó la conexión sin responder";
        default:
            return "no respondió";
        }
    }

    ErrorDeLectura fallo_de_lectura() const
    {
        long numero = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &numero);
        if (numero != 0) {
            const std::error_code codigo(static_cast<int>(numero), std::system_category());
            return ErrorDeLectura(codigo, plataforma::describir_error(codigo));
        }
        if (resultado == CURLE_OPERATION_TIMEDOUT) {
            const auto codigo = std::make_error_code(std::errc::timed_out);
            return ErrorDeLectura(codigo, plataforma::describir_error(codigo));
        }
        return ErrorDeLectura(std::make_error_code(std::errc::protocol_error), texto_del_cliente());
    }
};

Transferencia::Transferencia(const std::string &url,
                             const detalle::ConfiguracionCliente &configuracion,
                             const std::optional<Reanudacion> &reanudacion,
                             LimitesDePeticion limites)
    : e_(std::make_unique<Estado>(url, configuracion, reanudacion, std::move(limites)))
{}

Transferencia::~Transferencia() = default;

void Transferencia::avanzar()
{
    e_->avanzar();
}

bool Transferencia::cabeceras_completas() const
{
    return e_->cabeceras_completas;
}

bool Transferencia::terminada() const
{
    return e_->terminada;
}

bool Transferencia::plazo_vencido() const
{
    return e_->plazo_vencido();
}

bool Transferencia::sin_avance_demasiado_tiempo() const
{
    return e_->sin_avance_demasiado_tiempo();
}

std::string Transferencia::texto_del_cliente() const
{
    return e_->texto_del_cliente();
}

std::string Transferencia::servidor() const
{
    return e_->servidor();
}

std::string Transferencia::causa_sin_respuesta() const
{
    // Whether the request went through it is libcurl's to decide (NO_PROXY), and this libcurl
    // does not tell: the proxy is named as what may have been in the way.
    const std::string proxy =
        e_->proxy ? " (proxy configurado: " + *e_->proxy + ")" : std::string();
    return e_->servidor() + proxy + ": " + e_->que_fallo() + " (" + e_->texto_del_cliente() + ")";
}

std::string Transferencia::linea_de_estado() const
{
    return e_->linea_de_estado;
}

long Transferencia::codigo() const
{
    return e_->codigo();
}

std::optional<std::string> Transferencia::destino_de_redireccion() const
{
    return e_->destino_de_redireccion();
}

void Transferencia::elegir_decodificacion()
{
    e_->elegir_decodificacion();
}

std::optional<std::string> Transferencia::cabecera(std::string_view nombre) const
{
    for (std::size_t i = 0; i < CABECERAS_GUARDADAS.size(); ++i)
        if (igual_sin_mayusculas(nombre, CABECERAS_GUARDADAS[i]))
            return e_->guardadas[i];
    return std::nullopt;
}

bool Transferencia::decodificada() const
{
    return e_->descompresor != nullptr;
}

bool Transferencia::cortada() const
{
    return e_->terminada && e_->resultado == CURLE_PARTIAL_FILE;
}

ErrorDeLectura Transferencia::corte() const
{
    return ErrorDeLectura(std::make_error_code(std::errc::connection_aborted),
                          e_->texto_del_cliente());
}

std::size_t Transferencia::leer(char *destino, std::size_t maximo,
                                std::optional<std::chrono::milliseconds> pronto)
{
    Estado &t = *e_;
    // The block is the callback's only while this call lasts, however it ends.
    struct Bloque
    {
        Estado &t;
        ~Bloque()
        {
            t.destino = nullptr;
            t.capacidad = 0;
            t.entregados = 0;
        }
    } bloque{t};
    t.destino = destino;
    t.capacidad = maximo;
    t.entregados = t.tomar(t.pieza.data(), t.pieza.size(), t.tomados, destino, maximo);
    t.ultimo_avance = Reloj::now();
    const std::optional<Reloj::time_point> entrega =
        pronto ? std::optional(t.ultimo_avance + *pronto) : std::nullopt;
    while (!t.bloque_lleno() && !t.contenido_terminado()) {
        t.relanzar_fallo_al_escribir();
        if (entrega && t.entregados > 0 && Reloj::now() >= *entrega)
            break;
        if (t.en_pausa) {
            // Unpausing hands over the piece that was held back, into the block just set.
            t.en_pausa = false;
            curl_easy_pause(t.easy, CURLPAUSE_CONT);
            continue;
        }
        if (t.terminada)
            break;
        t.avanzar();
        if (!t.terminada && !t.bloque_lleno() && !t.en_pausa && t.sin_avance_demasiado_tiempo()) {
            const auto codigo = std::make_error_code(std::errc::timed_out);
            throw ErrorDeLectura(codigo, plataforma::describir_error(codigo));
        }
    }
    t.relanzar_fallo_al_escribir();
    // A body that ends before its announced length is a short body, not a failure: the
    // digest check that follows refuses it. What came before a failure is handed over first,
    // and the next read fails: a download that goes on from there need not fetch it again.
    if (t.entregados == 0 && t.terminada && !t.queda_pieza() && !t.contenido_terminado() &&
        t.resultado != CURLE_OK && t.resultado != CURLE_PARTIAL_FILE)
        throw t.fallo_de_lectura();
    return t.entregados;
}

} // namespace telv
