#pragma once

// Publishing a release into a folder that any static web server can serve: the packages, and
// the channel's envelope with a manifest signed for the next sequence number.

#include "firma.h"

#include "core/plataforma.h"
#include "launcher/manifiesto.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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

// Days a publication stays valid unless told otherwise.
inline constexpr int VIGENCIA_DIAS = 30;

struct Publicacion
{
    std::filesystem::path destino;
    // The destination may be created: without it, a folder that does not exist is refused (a
    // mistyped one would start the channel again at sequence 1, which every launcher that has
    // seen it refuses as a replay).
    bool nueva = false;
    std::string canal;
    PaqueteLocal escaner;
    std::optional<PaqueteLocal> launcher;
    // A scanner version not later than the channel's published one, or a launcher earlier than
    // its published one, is refused without it: launchers that have the published one never
    // install it.
    bool permitir_anterior = false;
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
// the envelope, signed with every key of `claves`, replaced in one rename. The folder is held
// (CarpetaDePublicacion) from before its envelope is read until the new one is in place.
// Returns the new envelope's manifest. Fails with Rechazo or ErrorActualizacion and leaves the
// folder as it was.
Manifiesto publicar(std::span<const ClavePrivada> claves, const Publicacion &publicacion,
                    std::chrono::system_clock::time_point ahora);

// How long a renewed publication stays valid.
struct VigenciaRenovada
{
    std::optional<int> dias; // from now; nothing: as it was (VIGENCIA_DIAS if it expired at all)
    bool nunca = false;      // it never expires
};

// The channel's envelope in `destino` signed again, its manifest unchanged but for the next
// sequence number, "publicado" (now) and "caduca" (by `vigencia`): for a scheduled job that
// keeps a publication from expiring. An expired envelope is renewed too. The folder is held as
// by publicar.
Manifiesto renovar(std::span<const ClavePrivada> claves, const std::filesystem::path &destino,
                   const std::string &canal, const VigenciaRenovada &vigencia,
                   std::chrono::system_clock::time_point ahora);

// The file whose lock holds a publication folder, in the folder itself. It stays there, empty;
// it is no part of what the server must serve.
inline constexpr std::string_view NOMBRE_CERROJO_PUBLICACION = ".telv-publicar.cerrojo";

// A publication folder held by this process alone for the life of the object: a second
// publicar, renovar or firmar on it is refused meanwhile, instead of signing a second envelope
// with the same sequence number. `crear`: the folder does not exist yet and is created; it is
// removed again unless confirmar() was called. Fails with Rechazo.
class CarpetaDePublicacion final
{
public:
    CarpetaDePublicacion(const std::filesystem::path &carpeta, bool crear);
    ~CarpetaDePublicacion();
    CarpetaDePublicacion(const CarpetaDePublicacion &) = delete;
    CarpetaDePublicacion &operator=(const CarpetaDePublicacion &) = delete;

    void confirmar() { confirmada_ = true; }

private:
    void deshacer();

    std::filesystem::path carpeta_;
    bool creada_ = false;
    bool confirmada_ = false;
    std::unique_ptr<plataforma::Cerrojo> cerrojo_;
};

// Refuses, with Rechazo, a sequence number that launchers refuse or after which no later one
// can be signed: below 0, or the largest 64-bit number. `donde` says where it comes from.
void exigir_secuencia_valida(std::int64_t secuencia, const std::string &donde);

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
