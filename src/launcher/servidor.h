#pragma once

// The update engine's only way to the network: the base URL, the HTTPS rule on it and on every
// redirect, one HTTP client for the whole process, and the channel's envelope with its size
// limit. The server is not trusted: what is accepted is decided by the signature and the
// digests; this adds the transport rules.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace telv {

// The default update server (a build setting, TELV_URL_ACTUALIZACIONES).
extern const std::string_view URL_ACTUALIZACIONES;
// The environment variable that replaces it, for example with a server on this machine.
inline constexpr const char *TELV_ACTUALIZACIONES = "TELV_ACTUALIZACIONES";
inline constexpr int TIEMPO_ESPERA_S = 20;
inline constexpr std::size_t TAMANO_MAX_MANIFIESTO = 65536;
inline constexpr std::string_view AGENTE_DE_USUARIO = "varuvavoduv-launcher";

// A failure while a response's body is read: a time-out, a reset connection, a broken
// transfer. It is no refusal of the engine: it carries the system's error code, and its text
// is the system's own description (or the HTTP client's, when the system gave none).
class ErrorDeLectura final : public std::system_error
{
public:
    ErrorDeLectura(std::error_code codigo, std::string texto);
    const char *what() const noexcept override { return texto_.c_str(); }

private:
    std::string texto_;
};

// An open response whose body the caller reads in blocks of its choice. Nothing is read ahead
// beyond one block of the HTTP client, so memory stays bounded whatever the server sends.
class Respuesta final
{
public:
    struct Transferencia;
    explicit Respuesta(std::unique_ptr<Transferencia> t);
    ~Respuesta();
    Respuesta(const Respuesta &) = delete;
    Respuesta &operator=(const Respuesta &) = delete;

    // Reads until `maximo` bytes are in `destino` or the body ends; returns how many, 0 at the
    // end. Each wait for the network is bounded by the time-out. Fails with ErrorDeLectura.
    std::size_t leer(char *destino, std::size_t maximo);

private:
    std::unique_ptr<Transferencia> t_;
};

// The base URL, ending in "/": TELV_ACTUALIZACIONES when set (even to the empty text), else
// URL_ACTUALIZACIONES. Fails with the HTTPS message.
std::string _url_base();

// https passes; http only towards localhost or 127.0.0.1; everything else fails with
// "El servidor de actualizaciones debe usar HTTPS".
void _exigir_url_segura(std::string_view url);

// A GET request with the launcher's user agent, its redirects followed hop by hop under the
// HTTPS rule. Fails with ErrorActualizacion: the HTTPS message, or "No se pudo conectar con el
// servidor de actualizaciones" for every other failure to open (a final status outside 200 to
// 299 included).
std::unique_ptr<Respuesta> _abrir(const std::string &url);

// The envelope of channel `canal`, at most TAMANO_MAX_MANIFIESTO bytes.
std::string descargar_manifiesto(std::string_view canal);

namespace detalle {

// The one client configuration of the process. Only code linked into the program can change
// it, and the launcher never does: the tests shorten the time-out, and trust their own
// certificate authority instead of the system's.
struct ConfiguracionCliente
{
    std::chrono::milliseconds tiempo_espera{TIEMPO_ESPERA_S * 1000};
    std::optional<std::string> autoridades_pem;
};

void configurar_cliente(const ConfiguracionCliente &configuracion);
ConfiguracionCliente configuracion_cliente();

} // namespace detalle

} // namespace telv
