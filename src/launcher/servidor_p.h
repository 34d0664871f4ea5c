#pragma once

// The engine's own requests to the update server: the base URL, the HTTPS rule and an open
// response read in blocks. For the engine's units (the envelope, the package download) and its
// tests; callers outside the engine fetch through servidor.h.

#include "launcher/servidor.h"

#include "launcher/error_actualizacion.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace telv {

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

class Transferencia;

// An open response whose body the caller reads in blocks of its choice. Nothing is read ahead
// beyond one block of the HTTP client, so memory stays bounded whatever the server sends.
class Respuesta final
{
public:
    explicit Respuesta(std::unique_ptr<Transferencia> t);
    ~Respuesta();
    Respuesta(const Respuesta &) = delete;
    Respuesta &operator=(const Respuesta &) = delete;

    // Reads until `maximo` bytes are in `destino` or the body ends; returns how many, 0 at the
    // end. Each wait for the network is bounded by the time-out. Fails with ErrorDeLectura.
    std::size_t leer(char *destino, std::size_t maximo);

    // The final response's status, from 200 to 299.
    long estado() const;
    // The final response's ETag, Last-Modified or Content-Range (the only ones kept; `nombre` in
    // any case) as sent, without the white space around it; nothing when it sent none.
    std::optional<std::string> cabecera(std::string_view nombre) const;
    // Whether the body ended before the length the server announced: the connection closed
    // early. leer() then ends as at the end of the body.
    bool cortada() const;
    // Whether the body is being decoded from a content coding the server applied unasked: the
    // bytes read are then not the bytes a range of the server counts.
    bool decodificada() const;

private:
    std::unique_ptr<Transferencia> t_;
};

// The base URL, ending in "/": the organisation's UrlActualizaciones when managed, else
// TELV_ACTUALIZACIONES when set (even to the empty text), else URL_ACTUALIZACIONES. Fails with
// the HTTPS message.
std::string _url_base();

// https passes; http only towards localhost or 127.0.0.1; everything else fails with
// "El servidor de actualizaciones debe usar HTTPS".
void _exigir_url_segura(std::string_view url);

// What ends a request besides the time-out of each wait, looked at every time a wait on the
// network returns (at least every 100 ms), from the request to the body's last read: the user's
// cancel ("Descarga cancelada"), and a deadline for the whole request, so that a server that
// trickles, whose every wait is short, cannot hold it for ever (before the headers are complete
// it ends as a failure to connect, in the body as a time-out ErrorDeLectura).
struct LimitesDePeticion
{
    std::function<bool()> cancelado;
    std::optional<std::chrono::steady_clock::time_point> plazo;
};

// A GET request with the launcher's user agent, its redirects followed hop by hop under the
// HTTPS rule. Fails with ErrorActualizacion: the HTTPS message, or "No se pudo conectar con el
// servidor de actualizaciones" for every other failure to open (a final status outside 200 to
// 299 included); when no server answered at all, that failure is an ErrorSinRespuesta.
std::unique_ptr<Respuesta> _abrir(const std::string &url, const LimitesDePeticion &limites = {});

// The refusal of _abrir when it got no answer: the connection, the TLS handshake or the wait for
// the response's headers failed. A download that was cut off tries again after it; any answer
// of the server ends the download instead.
class ErrorSinRespuesta final : public ErrorActualizacion
{
public:
    using ErrorActualizacion::ErrorActualizacion;
};

// What a download asks for again after its body broke off: "Range: bytes=<desde>-" with
// "If-Range: <validador>", which a server whose file has changed since answers with the whole
// new file (200) instead of the rest (206).
struct Reanudacion
{
    std::int64_t desde = 0;
    std::string validador; // the first response's ETag, or else its Last-Modified
};

// _abrir asking for the rest of the body, on every hop.
std::unique_ptr<Respuesta> _abrir(const std::string &url, const Reanudacion &reanudacion,
                                  const LimitesDePeticion &limites = {});

} // namespace telv
