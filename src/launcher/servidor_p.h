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
    // The same, but once some bytes are in and `pronto` has passed since the call, it returns
    // with what it has: a slow link still reports its progress often, whatever the block size.
    std::size_t leer(char *destino, std::size_t maximo, std::chrono::milliseconds pronto);

    // The final response's status, from 200 to 299.
    long estado() const;
    // The final response's ETag, Last-Modified or Content-Range (the only ones kept; `nombre` in
    // any case) as sent, without the white space around it; nothing when it sent none.
    std::optional<std::string> cabecera(std::string_view nombre) const;
    // Whether the body ended before the length the server announced: the connection closed
    // early. leer() then ends as at the end of the body.
    bool cortada() const;
    // The failure that a body cut short stands for, in the HTTP client's words.
    ErrorDeLectura corte() const;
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

// https passes; http only towards this machine (_es_esta_maquina); everything else fails with
// "El servidor de actualizaciones debe usar HTTPS".
void _exigir_url_segura(std::string_view url);

// Whether a URL's host, as the HTTP client's parser gives it (lower-case or not, IPv4 and IPv6
// addresses in their canonical form, IPv6 between brackets), is this machine: localhost, an
// address of 127.0.0.0/8, or [::1].
bool _es_esta_maquina(std::string_view anfitrion);

// `url` as it may be shown and logged: scheme, host, port and path, without the user's name
// and password, the query or the fragment, which may carry secrets (credentials written in a
// URL, an object store's signed link).
std::string _url_para_mostrar(std::string_view url);

// The most bytes of a response's body that may cross the network, counted as they arrive,
// before a coding the server applied is undone: the readers' limits count the decoded bytes,
// which a stream of empty gzip members never makes grow. Past it the request fails with the
// reader's own refusal, `mensaje`.
struct LimiteDeBytes
{
    std::int64_t maximo = 0;
    std::string mensaje;
};

// What ends a request besides the time-out of each wait, looked at every time a wait on the
// network returns (at least every 100 ms), from the request to the body's last read: the user's
// cancel ("Descarga cancelada"), and a deadline for the whole request, so that a server that
// trickles, whose every wait is short, cannot hold it for ever (before the headers are complete
// it ends as a failure to connect, in the body as a time-out ErrorDeLectura); and the bytes the
// body may bring.
struct LimitesDePeticion
{
    std::function<bool()> cancelado;
    std::optional<std::chrono::steady_clock::time_point> plazo;
    std::optional<LimiteDeBytes> bytes_del_cuerpo;
};

// A GET request with the launcher's user agent, its redirects followed hop by hop under the
// HTTPS rule. Fails with ErrorActualizacion: the HTTPS message; a final status outside 200 to
// 299 as ErrorDeEstado; "No se pudo conectar con el servidor de actualizaciones" for every
// other failure to open, as an ErrorSinRespuesta when no server answered at all. Each failure
// but the HTTPS rule's has its cause chained: what the HTTP client said, with the server's name
// and port.
std::unique_ptr<Respuesta> _abrir(const std::string &url, const LimitesDePeticion &limites = {});

// The refusal of _abrir when it got no answer: the connection, the TLS handshake or the wait for
// the response's headers failed. A download that was cut off tries again after it; any answer
// of the server ends the download instead. Not final: std::throw_with_nested chains the cause
// to a class it can derive from, and throws a final one bare, without it.
class ErrorSinRespuesta : public ErrorActualizacion
{
public:
    using ErrorActualizacion::ErrorActualizacion;
};

// A final status outside 200 to 299 that is no redirect followed: "El servidor de
// actualizaciones respondió {codigo} para {url}", the URL as _url_para_mostrar gives it. A
// server that is busy (429, 503, and 502 or 504 from a gateway or cache in front of it) may say
// when to come back (Retry-After).
class ErrorDeEstado : public ErrorActualizacion
{
public:
    ErrorDeEstado(long codigo, const std::string &url,
                  std::optional<std::chrono::seconds> reintentar_tras);

    long codigo() const { return codigo_; }
    // Whether the status asks the client to come back later.
    bool ocupado() const;
    // The server's Retry-After, in seconds from now (a date already past gives 0), bounded by
    // ESPERA_MAXIMA_SERVIDOR; nothing when it sent none or no valid one.
    std::optional<std::chrono::seconds> reintentar_tras() const { return reintentar_tras_; }

private:
    long codigo_;
    std::optional<std::chrono::seconds> reintentar_tras_;
};

// The longest wait the engine grants a busy server, whatever its Retry-After says.
inline constexpr std::chrono::seconds ESPERA_MAXIMA_SERVIDOR{60};

// A Retry-After value (a number of seconds, or an HTTP date compared with `ahora`) in seconds,
// bounded to 0..ESPERA_MAXIMA_SERVIDOR; nothing for anything else.
std::optional<std::chrono::seconds> _retry_after(std::string_view valor,
                                                 std::chrono::system_clock::time_point ahora);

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
