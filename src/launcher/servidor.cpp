#include "launcher/servidor_p.h"

#include "core/plataforma.h"
#include "launcher/manifiesto.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace telv {

const std::string_view URL_ACTUALIZACIONES = TELV_URL_ACTUALIZACIONES;

namespace {

using Reloj = std::chrono::steady_clock;

const char *const DEBE_USAR_HTTPS = "El servidor de actualizaciones debe usar HTTPS";
const char *const SIN_CONEXION = "No se pudo conectar con el servidor de actualizaciones";

// Redirects followed before a chain counts as a loop.
constexpr int SALTOS_MAX = 10;
// The HTTP client hands the body over in pieces of at most this size.
constexpr long PIEZA_DE_RED = 256 * 1024;
// How long one wait on the sockets lasts before the time-out is looked at again.
constexpr std::chrono::milliseconds ESPERA_DE_SONDEO{100};

std::mutex cerrojo_configuracion;
detalle::ConfiguracionCliente configuracion;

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

[[noreturn]] void sin_conexion(const std::string &causa)
{
    try {
        throw std::runtime_error(causa);
    } catch (...) {
        std::throw_with_nested(ErrorActualizacion(SIN_CONEXION));
    }
}

} // namespace

ErrorDeLectura::ErrorDeLectura(std::error_code codigo, std::string texto)
    : std::system_error(codigo)
    , texto_(std::move(texto))
{}

// One request: an easy handle driven through a multi handle, so that the body is pulled by the
// caller. The write callback copies into the caller's block; what does not fit of one piece is
// kept aside, and a further piece pauses the transfer until the next read.
struct Respuesta::Transferencia
{
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *cabeceras_pedidas = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    std::chrono::milliseconds tiempo_espera;

    char *destino = nullptr;
    std::size_t capacidad = 0;
    std::size_t entregados = 0;
    std::vector<char> aparte;
    std::size_t aparte_leido = 0;
    bool en_pausa = false;

    bool cabeceras_completas = false;
    bool terminada = false;
    CURLcode resultado = CURLE_OK;
    Reloj::time_point ultimo_avance = Reloj::now();
    LimitesDePeticion limites;

    Transferencia(const std::string &url, const detalle::ConfiguracionCliente &config,
                  LimitesDePeticion limites_ = {})
        : tiempo_espera(config.tiempo_espera)
        , limites(std::move(limites_))
    {
        iniciar_curl();
        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi == nullptr || easy == nullptr)
            throw std::runtime_error("curl_easy_init");
        const std::string agente = "User-Agent: " + std::string(AGENTE_DE_USUARIO);
        cabeceras_pedidas = curl_slist_append(nullptr, agente.c_str());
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
        if (config.autoridades_pem) {
            curl_blob autoridades{const_cast<char *>(config.autoridades_pem->data()),
                                  config.autoridades_pem->size(), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &autoridades);
        }
        // The machine itself is never reached through a proxy.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1");
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, PIEZA_DE_RED);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transferencia::al_escribir);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transferencia::al_recibir_cabecera);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_multi_add_handle(multi, easy);
    }

    ~Transferencia()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        curl_slist_free_all(cabeceras_pedidas);
    }

    Transferencia(const Transferencia &) = delete;
    Transferencia &operator=(const Transferencia &) = delete;

    static size_t al_escribir(char *datos, size_t, size_t n, void *propia)
    {
        auto *t = static_cast<Transferencia *>(propia);
        if (t->aparte_leido < t->aparte.size()) {
            t->en_pausa = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t->ultimo_avance = Reloj::now();
        const std::size_t cabe = std::min(n, t->capacidad - t->entregados);
        if (cabe > 0)
            std::memcpy(t->destino + t->entregados, datos, cabe);
        t->entregados += cabe;
        t->aparte.assign(datos + cabe, datos + n);
        t->aparte_leido = 0;
        return n;
    }

    static size_t al_recibir_cabecera(char *datos, size_t, size_t n, void *propia)
    {
        auto *t = static_cast<Transferencia *>(propia);
        t->ultimo_avance = Reloj::now();
        const std::string_view linea(datos, n);
        if (linea == "\r\n" || linea == "\n") {
            long codigo = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &codigo);
            // An interim response (100 Continue) is followed by the real one.
            if (codigo >= 200)
                t->cabeceras_completas = true;
        }
        return n;
    }

    long codigo() const
    {
        long c = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &c);
        return c;
    }

    // One turn of the transfer: whatever the sockets have, then a short wait for more.
    void avanzar()
    {
        int activas = 0;
        curl_multi_perform(multi, &activas);
        int pendientes = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &pendientes)) {
            if (m->msg == CURLMSG_DONE) {
                terminada = true;
                resultado = m->data.result;
            }
        }
        if (!terminada && activas > 0 && !(destino != nullptr && entregados >= capacidad))
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(ESPERA_DE_SONDEO.count()), nullptr);
        if (!terminada)
            comprobar_limites();
    }

    // Between two turns, whatever the server does: a byte now and then keeps each wait short,
    // and only these end the request then.
    void comprobar_limites() const
    {
        if (limites.cancelado && limites.cancelado())
            throw ErrorActualizacion("Descarga cancelada");
        if (limites.plazo && Reloj::now() >= *limites.plazo) {
            if (!cabeceras_completas)
                sin_conexion("El servidor no terminó de responder a tiempo");
            const auto codigo = std::make_error_code(std::errc::timed_out);
            throw ErrorDeLectura(codigo, plataforma::describir_error(codigo));
        }
    }

    bool sin_avance_demasiado_tiempo() const { return Reloj::now() - ultimo_avance > tiempo_espera; }

    std::string texto_del_cliente() const
    {
        return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(resultado));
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

Respuesta::Respuesta(std::unique_ptr<Transferencia> t)
    : t_(std::move(t))
{}

Respuesta::~Respuesta() = default;

std::size_t Respuesta::leer(char *destino, std::size_t maximo)
{
    Transferencia &t = *t_;
    std::size_t leidos = std::min(maximo, t.aparte.size() - t.aparte_leido);
    if (leidos > 0) // an empty vector's data() may be null, and memcpy must not see it
        std::memcpy(destino, t.aparte.data() + t.aparte_leido, leidos);
    t.aparte_leido += leidos;
    if (leidos == maximo)
        return leidos;

    t.destino = destino;
    t.capacidad = maximo;
    t.entregados = leidos;
    t.ultimo_avance = Reloj::now();
    if (t.en_pausa) {
        // Unpausing hands over the piece that was held back, into the block just set.
        t.en_pausa = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    while (t.entregados < t.capacidad && !t.terminada) {
        t.avanzar();
        if (!t.terminada && t.entregados < t.capacidad && t.sin_avance_demasiado_tiempo()) {
            const auto codigo = std::make_error_code(std::errc::timed_out);
            throw ErrorDeLectura(codigo, plataforma::describir_error(codigo));
        }
    }
    leidos = t.entregados;
    t.destino = nullptr;
    t.capacidad = 0;
    t.entregados = 0;
    // A body that ends before its announced length is a short body, not a failure: the
    // digest check that follows refuses it.
    if (t.terminada && t.resultado != CURLE_OK && t.resultado != CURLE_PARTIAL_FILE)
        throw t.fallo_de_lectura();
    return leidos;
}

std::string _url_base()
{
    const auto entorno = plataforma::leer_entorno(TELV_ACTUALIZACIONES);
    std::string base = entorno ? *entorno : std::string(URL_ACTUALIZACIONES);
    if (base.empty() || base.back() != '/')
        base += '/';
    _exigir_url_segura(base);
    return base;
}

void _exigir_url_segura(std::string_view url)
{
    // The URL is split by the same parser that will connect to it, so that no text can mean one
    // host here and another there.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> partes(curl_url(), &curl_url_cleanup);
    const std::string texto(url);
    char *esquema = nullptr;
    char *anfitrion = nullptr;
    bool segura = false;
    if (partes && curl_url_set(partes.get(), CURLUPART_URL, texto.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK
        && curl_url_get(partes.get(), CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK) {
        std::string e(esquema);
        std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e == "https") {
            segura = true;
        } else if (e == "http" && curl_url_get(partes.get(), CURLUPART_HOST, &anfitrion, 0) == CURLUE_OK) {
            std::string h(anfitrion);
            std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
            segura = h == "localhost" || h == "127.0.0.1";
        }
    }
    curl_free(esquema);
    curl_free(anfitrion);
    if (!segura)
        throw ErrorActualizacion(DEBE_USAR_HTTPS);
}

std::unique_ptr<Respuesta> _abrir(const std::string &url, const LimitesDePeticion &limites)
{
    const detalle::ConfiguracionCliente config = detalle::configuracion_cliente();
    std::string destino = url;
    for (int salto = 0;; ++salto) {
        auto t = std::make_unique<Respuesta::Transferencia>(destino, config, limites);
        while (!t->cabeceras_completas && !t->terminada) {
            t->avanzar();
            if (!t->cabeceras_completas && !t->terminada && t->sin_avance_demasiado_tiempo())
                sin_conexion("Sin respuesta del servidor en " + std::to_string(config.tiempo_espera.count()) + " ms");
        }
        if (!t->cabeceras_completas)
            sin_conexion(t->texto_del_cliente());

        const long codigo = t->codigo();
        if (codigo >= 200 && codigo <= 299)
            return std::make_unique<Respuesta>(std::move(t));
        const bool redireccion = codigo == 301 || codigo == 302 || codigo == 303 || codigo == 307 || codigo == 308;
        if (!redireccion)
            sin_conexion("El servidor respondió " + std::to_string(codigo));
        char *siguiente = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &siguiente);
        if (siguiente == nullptr)
            sin_conexion("Redirección " + std::to_string(codigo) + " sin destino");
        destino = siguiente;
        _exigir_url_segura(destino);
        if (salto + 1 > SALTOS_MAX)
            sin_conexion("Demasiadas redirecciones");
    }
}

std::string descargar_manifiesto(std::string_view canal)
{
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw ErrorActualizacion("Canal desconocido: " + std::string(canal));
    const auto plazo = Reloj::now() + detalle::configuracion_cliente().plazo_del_sobre;
    const auto respuesta = _abrir(_url_base() + std::string(canal) + ".json", LimitesDePeticion{{}, plazo});
    std::string contenido(TAMANO_MAX_MANIFIESTO + 1, '\0');
    contenido.resize(respuesta->leer(contenido.data(), contenido.size()));
    if (contenido.size() > TAMANO_MAX_MANIFIESTO)
        throw ErrorActualizacion("El manifiesto del servidor es demasiado grande");
    return contenido;
}

namespace detalle {

void configurar_cliente(const ConfiguracionCliente &nueva)
{
    const std::lock_guard bloqueo(cerrojo_configuracion);
    configuracion = nueva;
}

ConfiguracionCliente configuracion_cliente()
{
    const std::lock_guard bloqueo(cerrojo_configuracion);
    return configuracion;
}

} // namespace detalle

} // namespace telv
