#pragma once

// The drive of one HTTP exchange with libcurl: the request's set-up (user agent, TLS, proxy, a
// range to resume from), the turns of the transfer with their bounded waits, the headers a
// download needs, the decoding of a body coded unasked, and the body handed to the reader in
// blocks of its choice. It knows nothing of redirects or of the update server's rules: one
// Transferencia is one hop, and the request of servidor_p.h strings the hops together.

#include "launcher/servidor_p.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telv {

class Transferencia final
{
public:
    // Sets the request up; nothing is sent before the first turn.
    Transferencia(const std::string &url, const detalle::ConfiguracionCliente &configuracion,
                  const std::optional<Reanudacion> &reanudacion, LimitesDePeticion limites);
    ~Transferencia();
    Transferencia(const Transferencia &) = delete;
    Transferencia &operator=(const Transferencia &) = delete;

    // One turn: whatever the sockets have, then a short wait for more when nothing came. Fails
    // with "Descarga cancelada" once the request's cancel says so, and with a time-out
    // ErrorDeLectura when the request's deadline passes after the head has come.
    void avanzar();

    // The final response's head has arrived (an interim 100 Continue does not count).
    bool cabeceras_completas() const;
    // The transfer is over, well or not.
    bool terminada() const;
    // The request's deadline has passed; before the head, the caller decides what that is.
    bool plazo_vencido() const;
    // Nothing has arrived for longer than the time-out of one wait.
    bool sin_avance_demasiado_tiempo() const;
    // The client's own words for how the transfer ended.
    std::string texto_del_cliente() const;
    // The hop's server as "host:port" (the port the scheme implies when the URL names none).
    std::string servidor() const;
    // Why no answer came, for a person: the server, what went wrong in words (a refused
    // connection, a name that does not resolve, the certificate's problem) and the client's own
    // text.
    std::string causa_sin_respuesta() const;
    // The final response's status line as received, without what no log line may hold.
    std::string linea_de_estado() const;

    long codigo() const;
    // A redirect's target: its Location as received, resolved against this request's URL.
    std::optional<std::string> destino_de_redireccion() const;
    // Chooses the decoder for the body's content coding, once the head has come.
    void elegir_decodificacion();

    // What Respuesta offers: see servidor_p.h.
    std::size_t leer(char *destino, std::size_t maximo,
                     std::optional<std::chrono::milliseconds> pronto = std::nullopt);
    std::optional<std::string> cabecera(std::string_view nombre) const;
    bool cortada() const;
    ErrorDeLectura corte() const;
    bool decodificada() const;

private:
    struct Estado;
    std::unique_ptr<Estado> e_;
};

} // namespace telv
