// The update server's rules and the engine's requests to it: the base URL, the HTTPS rule on it
// and on every redirect, the request that follows redirects one hop at a time, and the channel's
// envelope with its limits. Each hop is one Transferencia (launcher/transferencia).

#include "launcher/servidor_p.h"

#include "launcher/manifiesto.h"
#include "launcher/transferencia.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace telv {

const std::string_view URL_ACTUALIZACIONES = TELV_URL_ACTUALIZACIONES;

namespace {

using Reloj = std::chrono::steady_clock;

const char *const DEBE_USAR_HTTPS = "El servidor de actualizaciones debe usar HTTPS";
const char *const SIN_CONEXION = "No se pudo conectar con el servidor de actualizaciones";

// Redirects followed before a chain counts as a loop.
constexpr int SALTOS_MAX = 10;

std::mutex cerrojo_configuracion;
detalle::ConfiguracionCliente configuracion;

// Envelopes are small: a body that brings more than this many bytes over the network, whatever
// it decodes to, is no envelope.
constexpr std::int64_t CRUDOS_MAX_MANIFIESTO = 4 * static_cast<std::int64_t>(TAMANO_MAX_MANIFIESTO);

[[noreturn]] void sin_conexion(const std::string &causa)
{
    try {
        throw std::runtime_error(causa);
    } catch (...) {
        std::throw_with_nested(ErrorActualizacion(SIN_CONEXION));
    }
}

// The same refusal when no server answered.
[[noreturn]] void sin_respuesta(const std::string &causa)
{
    try {
        throw std::runtime_error(causa);
    } catch (...) {
        std::throw_with_nested(ErrorSinRespuesta(SIN_CONEXION));
    }
}

} // namespace

Respuesta::Respuesta(std::unique_ptr<Transferencia> t)
    : t_(std::move(t))
{}

Respuesta::~Respuesta() = default;

std::size_t Respuesta::leer(char *destino, std::size_t maximo)
{
    return t_->leer(destino, maximo);
}

std::size_t Respuesta::leer(char *destino, std::size_t maximo, std::chrono::milliseconds pronto)
{
    return t_->leer(destino, maximo, pronto);
}

long Respuesta::estado() const
{
    return t_->codigo();
}

std::optional<std::string> Respuesta::cabecera(std::string_view nombre) const
{
    return t_->cabecera(nombre);
}

bool Respuesta::cortada() const
{
    return t_->cortada();
}

ErrorDeLectura Respuesta::corte() const
{
    return t_->corte();
}

bool Respuesta::decodificada() const
{
    return t_->decodificada();
}

ErrorDeEstado::ErrorDeEstado(long codigo, const std::string &url,
                             std::optional<std::chrono::seconds> reintentar_tras)
    : ErrorActualizacion("El servidor de actualizaciones respondió " + std::to_string(codigo) +
                         " para " + _url_para_mostrar(url))
    , codigo_(codigo)
    , reintentar_tras_(reintentar_tras)
{}

bool ErrorDeEstado::ocupado() const
{
    // 502 and 504 are a gateway's or a cache's words for a server behind it that did not answer
    // in time: worth asking again, as a server that says it is busy.
    return codigo_ == 429 || codigo_ == 502 || codigo_ == 503 || codigo_ == 504;
}

std::optional<std::chrono::seconds> _retry_after(std::string_view valor,
                                                 std::chrono::system_clock::time_point ahora)
{
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t'))
        valor.remove_prefix(1);
    while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t'))
        valor.remove_suffix(1);
    if (valor.empty() || valor.size() > 64)
        return std::nullopt;
    if (std::all_of(valor.begin(), valor.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Any number of digits: beyond three it is more than the bound anyway.
        if (valor.size() > 3)
            return ESPERA_MAXIMA_SERVIDOR;
        return std::min(std::chrono::seconds(std::stoi(std::string(valor))),
                        ESPERA_MAXIMA_SERVIDOR);
    }
    // An HTTP date, in any of the three forms HTTP allows, as the HTTP client reads them.
    const std::string texto(valor);
    const time_t fecha = curl_getdate(texto.c_str(), nullptr);
    if (fecha == -1)
        return std::nullopt;
    const auto falta = std::chrono::system_clock::from_time_t(fecha) - ahora;
    if (falta <= std::chrono::system_clock::duration::zero())
        return std::chrono::seconds(0);
    return std::min(std::chrono::ceil<std::chrono::seconds>(falta),
                    std::chrono::duration_cast<std::chrono::seconds>(ESPERA_MAXIMA_SERVIDOR));
}

bool _es_esta_maquina(std::string_view anfitrion)
{
    std::string h(anfitrion);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (h == "localhost" || h == "[::1]")
        return true;
    // The parser gives an IPv4 address in its four-part decimal form, however it was written.
    if (h.rfind("127.", 0) != 0)
        return false;
    int partes = 0;
    for (std::size_t inicio = 0; inicio <= h.size();) {
        const std::size_t punto = std::min(h.find('.', inicio), h.size());
        const std::string_view parte = std::string_view(h).substr(inicio, punto - inicio);
        if (parte.empty() || parte.size() > 3 ||
            !std::all_of(parte.begin(), parte.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(std::string(parte)) > 255)
            return false;
        ++partes;
        inicio = punto + 1;
    }
    return partes == 4;
}

std::string _url_para_mostrar(std::string_view url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    const std::string texto(url);
    char *limpia = nullptr;
    if (!u ||
        curl_url_set(u.get(), CURLUPART_URL, texto.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return "(una dirección no válida)";
    for (const CURLUPart parte : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                  CURLUPART_QUERY, CURLUPART_FRAGMENT})
        curl_url_set(u.get(), parte, nullptr, 0);
    if (curl_url_get(u.get(), CURLUPART_URL, &limpia, 0) != CURLUE_OK)
        return "(una dirección no válida)";
    std::string r(limpia);
    curl_free(limpia);
    return r;
}

std::string _url_base()
{
    std::string base = url_actualizaciones(URL_ACTUALIZACIONES);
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
    if (partes &&
        curl_url_set(partes.get(), CURLUPART_URL, texto.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK &&
        curl_url_get(partes.get(), CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK) {
        std::string e(esquema);
        std::transform(e.begin(), e.end(), e.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (e == "https") {
            segura = true;
        } else if (e == "http" &&
                   curl_url_get(partes.get(), CURLUPART_HOST, &anfitrion, 0) == CURLUE_OK) {
            segura = _es_esta_maquina(anfitrion);
        }
    }
    curl_free(esquema);
    curl_free(anfitrion);
    if (!segura)
        throw ErrorActualizacion(DEBE_USAR_HTTPS);
}

namespace {

std::unique_ptr<Respuesta> abrir(const std::string &url,
                                 const std::optional<Reanudacion> &reanudacion,
                                 const LimitesDePeticion &limites)
{
    const detalle::ConfiguracionCliente config = detalle::configuracion_cliente();
    std::string destino = url;
    for (int salto = 0;; ++salto) {
        auto t = std::make_unique<Transferencia>(destino, config, reanudacion, limites);
        while (!t->cabeceras_completas() && !t->terminada()) {
            t->avanzar();
            if (t->cabeceras_completas() || t->terminada())
                break;
            // A server that trickles a header line now and then keeps every wait short.
            if (t->plazo_vencido())
                sin_conexion(t->servidor() + ": no terminó de responder a tiempo");
            if (t->sin_avance_demasiado_tiempo())
                sin_respuesta(t->servidor() + ": no respondió en " +
                              (config.tiempo_espera.count() % 1000 == 0
                                   ? std::to_string(config.tiempo_espera.count() / 1000) + " s"
                                   : std::to_string(config.tiempo_espera.count()) + " ms"));
        }
        if (!t->cabeceras_completas())
            sin_respuesta(t->causa_sin_respuesta());

        const long codigo = t->codigo();
        if (codigo >= 200 && codigo <= 299) {
            t->elegir_decodificacion();
            return std::make_unique<Respuesta>(std::move(t));
        }
        const bool redireccion =
            codigo == 301 || codigo == 302 || codigo == 303 || codigo == 307 || codigo == 308;
        if (!redireccion) {
            const std::optional<std::string> tras = t->cabecera("Retry-After");
            const std::string linea = t->linea_de_estado();
            try {
                throw std::runtime_error(t->servidor() + ": " + linea);
            } catch (...) {
                std::throw_with_nested(ErrorDeEstado(
                    codigo, destino,
                    tras ? _retry_after(*tras, std::chrono::system_clock::now()) : std::nullopt));
            }
        }
        auto siguiente = t->destino_de_redireccion();
        if (!siguiente)
            sin_conexion(_url_para_mostrar(destino) + ": redirección " + std::to_string(codigo) +
                         " sin destino");
        // The redirect's body is never read: the transfer ends here, with its connection.
        t.reset();
        destino = std::move(*siguiente);
        _exigir_url_segura(destino);
        if (salto + 1 > SALTOS_MAX)
            sin_conexion(_url_para_mostrar(destino) + ": demasiadas redirecciones");
    }
}

} // namespace

std::unique_ptr<Respuesta> _abrir(const std::string &url, const LimitesDePeticion &limites)
{
    return abrir(url, std::nullopt, limites);
}

std::unique_ptr<Respuesta> _abrir(const std::string &url, const Reanudacion &reanudacion,
                                  const LimitesDePeticion &limites)
{
    return abrir(url, reanudacion, limites);
}

std::string descargar_manifiesto(std::string_view canal, const std::function<bool()> &cancelado)
{
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw ErrorActualizacion("Canal desconocido: " + std::string(canal));
    const auto plazo = Reloj::now() + detalle::configuracion_cliente().plazo_del_sobre;
    const auto respuesta =
        _abrir(_url_base() + std::string(canal) + ".json",
               LimitesDePeticion{cancelado, plazo,
                                 LimiteDeBytes{CRUDOS_MAX_MANIFIESTO,
                                               "El manifiesto del servidor es demasiado grande"}});
    // Read until that count or the end of the body: a failure after some bytes comes at the
    // read after them, and reaches the caller as a failure, not as a short envelope.
    std::string contenido(TAMANO_MAX_MANIFIESTO + 1, '\0');
    std::size_t leidos = 0;
    while (leidos < contenido.size()) {
        const std::size_t n = respuesta->leer(contenido.data() + leidos, contenido.size() - leidos);
        if (n == 0)
            break;
        leidos += n;
    }
    contenido.resize(leidos);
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
