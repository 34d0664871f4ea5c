#pragma once

// The signed manifest. The update server is not trusted: each channel publishes an envelope
// (<canal>.json) that carries a manifest text and an Ed25519 signature over its exact UTF-8
// bytes. Nothing of a manifest is used before its signature has been verified with the key
// built into the launcher; the manifest then pins name, SHA-256 digest and size of each package
// and carries a sequence number that grows with every publication of the channel.

#include "launcher/canales.h"
#include "launcher/error_actualizacion.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv {

inline constexpr std::string_view PRODUCTO = "varuvavoduv";
inline constexpr std::int64_t TAMANO_MAX_PAQUETE = 1073741824; // 1 GiB

// One published zip package.
struct Paquete
{
    std::string version; // version text of what it holds
    std::string archivo; // file name on the server
    std::string sha256;  // digest of the whole zip, 64 lower-case hexadecimal digits
    std::int64_t tamano = 0;

    bool operator==(const Paquete &) const = default;
};

// The delta file format this launcher reads (launcher/delta.h). A manifest may list deltas of
// other formats beside these, for launchers that read them: this one passes them over.
inline constexpr std::int64_t FORMATO_DELTA = 1;

// One delta of a publication: the scanner version of the manifest made from the files of the
// installed version `desde`, downloading only what changed.
struct Delta
{
    std::string desde;        // the version it starts from
    std::string huella_desde; // digest of that version's files as published (huella_de_arbol)
    std::string archivo;      // file name on the server, ending in ".delta"
    std::string sha256;       // digest of the whole delta file, lower case
    std::int64_t tamano = 0;  // its exact size, 1 to TAMANO_MAX_PAQUETE

    bool operator==(const Delta &) const = default;
};

// A verified manifest.
struct Manifiesto
{
    std::string version;
    std::string canal;
    std::int64_t secuencia = 0;
    std::string archivo;
    std::string sha256;
    std::int64_t tamano = 0;
    bool obligatoria = false;
    std::vector<std::string> notas; // at most 20
    std::string publicado;
    std::optional<Paquete> launcher;
    // The moment the publication stops being valid: a server that keeps serving it after that
    // (a frozen mirror, a replay) holds no launcher on an old version for long.
    std::optional<std::chrono::sys_seconds> caduca;
    // The deltas of FORMATO_DELTA towards this version, in the manifest's order.
    std::vector<Delta> deltas;

    // The scanner package: version, archivo, sha256 and tamano of the manifest.
    Paquete escaner() const { return {version, archivo, sha256, tamano}; }

    bool operator==(const Manifiesto &) const = default;
};

// The bytes of an envelope into a verified manifest of channel `canal`, or one
// ErrorActualizacion. `clave_publica_b64` holds the trusted keys, each a 32-byte Ed25519 key in
// Base64, separated by ";": the manifest verifies when one of them verifies the envelope's
// "firma", or one of its "firmas" made with that key. Whether the manifest has expired is not
// looked at here (exigir_vigente): the publishing tool reads expired envelopes too.
Manifiesto verificar_manifiesto(std::string_view contenido, std::string_view canal,
                                std::string_view clave_publica_b64);
Manifiesto verificar_manifiesto(std::string_view contenido, std::string_view canal);

// Refuses a manifest whose "caduca" is `ahora` or earlier: "La publicación del servidor ha
// caducado: se descarta". One without "caduca" never expires.
void exigir_vigente(const Manifiesto &m, std::chrono::system_clock::time_point ahora);

// The UTC time of a text of the form YYYY-MM-DDTHH:MM:SSZ, with a real date and time of day;
// nothing for any other text.
std::optional<std::chrono::sys_seconds> leer_hora_utc(std::string_view texto);
// The same form written from a time (years 0 to 9999), cut to whole seconds.
std::string escribir_hora_utc(std::chrono::sys_seconds hora);
std::string escribir_hora_utc(std::chrono::system_clock::time_point hora);

// Checks version form, file name, digest and size of a package, in that order.
void _validar_paquete(const Paquete &p);
// The same for a delta: its version `desde`, a name like a package's ending in ".delta", both
// digests and its size; with the package's messages.
void _validar_delta(const Delta &d);

} // namespace telv
