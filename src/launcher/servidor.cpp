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

bool Respuesta::decodificada() const
{
    return t_->decodificada();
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
            std::string h(anfitrion);
            std::transform(h.begin(), h.end(), h.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            segura = h == "localhost" || h == "127.0.0.1";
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
                sin_conexion("El servidor no terminó de responder a tiempo");
            if (t->sin_avance_demasiado_tiempo())
                sin_respuesta("Sin respuesta del servidor en " +
                              std::to_string(config.tiempo_espera.count()) + " ms");
        }
        if (!t->cabeceras_completas())
            sin_respuesta(t->texto_del_cliente());

        const long codigo = t->codigo();
        if (codigo >= 200 && codigo <= 299) {
            t->elegir_decodificacion();
            return std::make_unique<Respuesta>(std::move(t));
        }
        const bool redireccion =
            codigo == 301 || codigo == 302 || codigo == 303 || codigo == 307 || codigo == 308;
        if (!redireccion)
            sin_conexion("El servidor respondió " + std::to_string(codigo));
        auto siguiente = t->destino_de_redireccion();
        if (!siguiente)
            sin_conexion("Redirección " + std::to_string(codigo) + " sin destino");
        // The redirect's body is never read: the transfer ends here, with its connection.
        t.reset();
        destino = std::move(*siguiente);
        _exigir_url_segura(destino);
        if (salto + 1 > SALTOS_MAX)
            sin_conexion("Demasiadas redirecciones");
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

std::string descargar_manifiesto(std::string_view canal)
{
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw ErrorActualizacion("Canal desconocido: " + std::string(canal));
    const auto plazo = Reloj::now() + detalle::configuracion_cliente().plazo_del_sobre;
    const auto respuesta =
        _abrir(_url_base() + std::string(canal) + ".json", LimitesDePeticion{{}, plazo});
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
