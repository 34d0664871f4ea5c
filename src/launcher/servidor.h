#pragma once

// The update engine's only way to the network: the base URL, the HTTPS rule on it and on every
// redirect, one HTTP client for the whole process, and the channel's envelope with its size
// limit. The server is not trusted: what is accepted is decided by the signature and the
// digests; this adds the transport rules. The requests themselves are the engine's own
// (servidor_p.h).

#include "launcher/politicas.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telv {

// The default update server (a build setting, TELV_URL_ACTUALIZACIONES). The environment
// variable TELV_ACTUALIZACIONES replaces it, and the organisation's UrlActualizaciones both
// (launcher/politicas.h).
extern const std::string_view URL_ACTUALIZACIONES;
inline constexpr int TIEMPO_ESPERA_S = 20;
// The whole fetch of a channel's envelope, headers and body, however the server paces it.
inline constexpr int PLAZO_SOBRE_S = 60;
inline constexpr std::size_t TAMANO_MAX_MANIFIESTO = 65536;
inline constexpr std::string_view AGENTE_DE_USUARIO = "varuvavoduv-launcher";

// The envelope of channel `canal`, at most TAMANO_MAX_MANIFIESTO bytes, ended with "Descarga
// cancelada" once `cancelado` says so. A failure while its body is read is no refusal of the
// engine: it reaches the caller as a std::system_error with the system's text.
std::string descargar_manifiesto(std::string_view canal,
                                 const std::function<bool()> &cancelado = {});

namespace detalle {

// The one client configuration of the process. Only code linked into the program can change
// it, and the launcher never does: the tests shorten the time-out and trust their own
// certificate authority instead of the system's, and telv-capturas lengthens the time-out so
// that a server that never answers holds the window in the state being pictured.
struct ConfiguracionCliente
{
    std::chrono::milliseconds tiempo_espera{TIEMPO_ESPERA_S * 1000};
    std::optional<std::string> autoridades_pem;
    std::chrono::milliseconds plazo_del_sobre{PLAZO_SOBRE_S * 1000};
};

void configurar_cliente(const ConfiguracionCliente &configuracion);
ConfiguracionCliente configuracion_cliente();

} // namespace detalle

} // namespace telv
