#pragma once

// Publishing a release into a folder that any static web server can serve: the packages, and
// the channel's envelope with a manifest signed for the next sequence number.

#include "firma.h"

#include "launcher/manifiesto.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telv::publicar {

struct PaqueteLocal
{
    std::filesystem::path zip;
    std::string version;
};

struct Publicacion
{
    std::filesystem::path destino;
    std::string canal;
    PaqueteLocal escaner;
    std::optional<PaqueteLocal> launcher;
    bool obligatoria = false;
    std::vector<std::string> notas;
    // A sequence number to publish with instead of the next one: for a new publication folder
    // whose channel launchers have already seen higher numbers. Never below the next one.
    std::optional<std::int64_t> secuencia;
    // Days until the publication expires ("caduca"); none: it never does.
    std::optional<int> dias_de_vigencia;
    // Deltas from this many of the last versions published on the channel (deltas.h); 0 for
    // none. `al_informar` is told what was made and what was not.
    int deltas = 2;
    std::function<void(const std::string &)> al_informar;
};

// Checks everything first (channel, versions, packages, the envelope already published, which
// one of `claves` must verify) and changes the folder only then: the packages are copied in and
// the envelope, signed with every key of `claves`, replaced in one rename. Returns the new
// envelope's manifest. Fails with Rechazo or ErrorActualizacion and leaves the folder as it was.
Manifiesto publicar(std::span<const ClavePrivada> claves, const Publicacion &publicacion,
                    std::chrono::system_clock::time_point ahora);

// The channel's envelope in `destino` signed again, its manifest unchanged but for the next
// sequence number, "publicado" (now) and "caduca" (`dias_de_vigencia` from now, or none): for a
// scheduled job that keeps a publication from expiring. An expired envelope is renewed too.
Manifiesto renovar(std::span<const ClavePrivada> claves, const std::filesystem::path &destino,
                   const std::string &canal, std::optional<int> dias_de_vigencia,
                   std::chrono::system_clock::time_point ahora);

// The envelope of a manifest text: {"manifiesto": text, "firma": the first key's Base64
// signature}, and with more than one key also "firmas": [{"clave", "firma"}] of every key, for
// the launchers that trust only one of the later keys.
std::string sobre_firmado(std::span<const ClavePrivada> claves, const std::string &manifiesto);
std::string sobre_firmado(const ClavePrivada &clave, const std::string &manifiesto);

// The public keys of `claves` as a launcher's key text: separated by ";".
std::string claves_publicas(std::span<const ClavePrivada> claves);

// The fields of a verified manifest as JSON, in the record's order.
std::string manifiesto_como_json(const Manifiesto &m);

// The whole content of a file; Rechazo when it cannot be read.
std::string leer_archivo(const std::filesystem::path &archivo);

// SHA-256 of a file in lower-case hexadecimal, read in blocks.
std::string sha256_de_archivo(const std::filesystem::path &archivo);

// A file replaced in one rename, through a temporary sibling.
void escribir_de_una_vez(const std::filesystem::path &archivo, std::string_view contenido);

} // namespace telv::publicar
