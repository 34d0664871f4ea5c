#pragma once

// Delta files: a scanner version described file by file against an earlier published version
// that is installed, so that only what changed crosses the network. Each file of the new
// version is the same bytes as a file of the earlier one, that file patched, or new bytes; its
// size, SHA-256 and executable bit come with it, and so does the list of the earlier version's
// files with theirs. Patches and new bytes are zstd frames (the earlier file as a prefix of the
// frame, as `zstd --patch-from` makes them), made by the publishing tool.
//
// The file, format 1 (FORMATO_DELTA), all numbers little-endian:
//
//   offset  size
//   0       8     MAGIA_DELTA
//   8       4     the format, 1
//   12      4     0 (a reader of format 1 refuses anything else here)
//   16      8     the size of the stored index: one zstd frame
//   24      8     the size of the index's text once decompressed, at most TAMANO_MAX_INDICE
//   32            the stored index, then the pieces of every file's frames back to back, in the
//                 order of the index's "archivos", up to the end of the file
//
// The index is a JSON object with exactly the members "desde" and "hacia" (the versions),
// "origen" (the earlier version's files: {"ruta", "tamano", "sha256"}, sorted by path),
// "carpetas" (the new version's folders, as the package has them) and "archivos" (the new
// version's files: {"ruta", "tamano", "sha256", "ejecutable", "de"} with "de" one of "igual" and
// "base", "parche" with "base" and "piezas", or "nuevo" with "piezas"). "base" names a file of
// "origen"; "piezas" lists the stored size of each frame of the file, one frame for each
// PIEZA_DELTA bytes of it (the last one for what remains). Paths are relative, "/"-separated,
// without "." or ".." and without anything Windows reads otherwise. Anything else (another
// member, another kind, a size over a limit, bytes after the last frame) is refused: a later
// format gets another number, and launchers that read only this one refuse it whole.

#include "launcher/actualizador.h"
#include "launcher/manifiesto.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telv {

inline constexpr std::string_view MAGIA_DELTA{"\x89TELVD\r\n", 8};
inline constexpr std::size_t CABECERA_DELTA = 32;
// The new bytes of one frame: what a frame's decoder holds of its output, whatever the file.
inline constexpr std::uint64_t PIEZA_DELTA = 16777216; // 16 MiB
inline constexpr std::uint64_t TAMANO_MAX_INDICE = 16777216;
// Files of each list, and folders: what the index may hold.
inline constexpr std::size_t ENTRADAS_MAX_DELTA = 65535;
// The largest earlier file a patch starts from: it is held in memory while the patch is made.
inline constexpr std::uint64_t TAMANO_MAX_REFERENCIA = 2147483648ULL; // 2 GiB

// One file of the earlier version.
struct ArchivoDeOrigen
{
    std::string ruta; // relative, "/"-separated
    std::uint64_t tamano = 0;
    std::string sha256;

    bool operator==(const ArchivoDeOrigen &) const = default;
};

enum class Procedencia { igual, parche, nuevo };

// One file of the new version.
struct ArchivoDelta
{
    std::string ruta;
    std::uint64_t tamano = 0;
    std::string sha256;
    bool ejecutable = false;
    Procedencia de = Procedencia::nuevo;
    std::string base;                  // the file of "origen" it is or is patched from
    std::vector<std::uint64_t> piezas; // the stored size of each of its frames
};

struct IndiceDelta
{
    std::string desde;
    std::string hacia;
    std::vector<ArchivoDeOrigen> origen;
    std::vector<std::string> carpetas;
    std::vector<ArchivoDelta> archivos;
};

// The frames of a file of `tamano` bytes.
std::uint64_t piezas_de(std::uint64_t tamano);

// The window of a frame whose output is `pieza` bytes after a prefix of `referencia` bytes: what
// the publishing tool makes it with (so that a match may reach the whole prefix) and the most
// the launcher's decoder accepts.
int ventana_de_pieza(std::uint64_t referencia, std::uint64_t pieza);

// The digest of a version's files as published ("huella_desde" of the manifest's delta): SHA-256
// over each file's path, size and SHA-256, in the order of their paths' bytes.
std::string huella_de_origen(const std::vector<ArchivoDeOrigen> &origen);

// Every file below the installed version folder `carpeta` of version `version`, with its size
// and SHA-256, sorted by path, asking `cancelado` between files. Fails with "La versión
// {version} instalada no coincide con la publicada" when it holds a link or junction, a file of
// another kind, or more files or bytes than a version may have.
std::vector<ArchivoDeOrigen> arbol_instalado(const std::filesystem::path &carpeta,
                                             std::string_view version,
                                             const Cancelado &cancelado = {});

// The header and the stored index of a delta file: its first bytes, before the frames.
std::string cabecera_e_indice(const IndiceDelta &indice);

// A delta file read and checked as far as it can be without the earlier version: header,
// format, index, limits, names as Windows reads them, and that its frames fill the file exactly.
// Fails with "El delta descargado está dañado", the cause chained to it.
class LecturaDelta final
{
public:
    explicit LecturaDelta(const std::filesystem::path &archivo);

    const IndiceDelta &indice() const { return indice_; }
    const std::filesystem::path &archivo() const { return archivo_; }
    // Where the first frame begins.
    std::uint64_t inicio_de_piezas() const { return inicio_; }

private:
    std::filesystem::path archivo_;
    IndiceDelta indice_;
    std::uint64_t inicio_ = 0;
};

// Builds into the empty folder `nueva` the files of the delta's version from the installed
// folder `origen`, whose files `instalados` are (arbol_instalado): each file is written, its
// size and SHA-256 checked against the index, and made executable when the index says so. The
// earlier version is only read. Fails with an ErrorActualizacion: "El delta descargado está
// dañado" (a frame that does not decode), "La versión {desde} instalada no coincide con la
// publicada" (a file that changed since it was listed), "El delta no reproduce la versión
// publicada" (a result that does not match its digest); failures of the system as
// std::system_error.
void construir_desde_delta(const LecturaDelta &delta, const std::filesystem::path &origen,
                           const std::vector<ArchivoDeOrigen> &instalados,
                           const std::filesystem::path &nueva);

// A downloaded delta `archivo` of the manifest's entry `d` towards version `version`, applied to
// the installed folder `origen` of the version it starts from (its files `instalados`), into
// `destino`, with `ejecutable` at its top: the delta is read and checked against the entry and
// against `instalados` before anything is written, built in a hidden sibling of `destino`
// (carpeta_de_instalacion), and only then put in its place as an extraction is
// (poner_carpeta_en_su_sitio). Refused with "El delta no corresponde a esta actualización" when
// its versions or its earlier files are not the entry's, and as construir_desde_delta.
void instalar_delta(const std::filesystem::path &archivo, const Delta &d, std::string_view version,
                    const std::filesystem::path &origen,
                    const std::vector<ArchivoDeOrigen> &instalados,
                    const std::filesystem::path &destino, std::string_view ejecutable,
                    const OperacionesRenombrar &operaciones_renombrar = operaciones_del_sistema());

// The failure and every cause chained to it, joined by ": ", on one line.
std::string fallo_en_una_linea(const std::exception &fallo);

} // namespace telv
