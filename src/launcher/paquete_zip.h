#pragma once

// Reading a package: a zip archive, its entries, the checks every package must pass before
// anything of it is written (declared size, paths, names as Windows reads them, methods), and
// its extraction into place. The installation extracts through it and the publishing tool
// checks with it, so a package that the tool publishes is one that every launcher accepts.
//
// A refusal is an ErrorActualizacion with the user's sentence; chained to it
// (std::throw_with_nested) is its cause, a sentence that names the entry and what is wrong
// with it, for the log and for the person publishing.

#include "core/archivos.h"
#include "launcher/renombrar.h"

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv {

inline constexpr std::uint64_t TAMANO_MAX_EXTRAIDO = 3221225472ULL; // 3 GiB

struct EntradaZip
{
    zip_uint64_t indice = 0;
    std::string nombre;       // as the archive has it
    std::uint64_t tamano = 0; // declared uncompressed size
    bool es_carpeta = false;
    bool es_enlace = false;                 // a Unix symbolic link
    std::optional<std::uint32_t> modo_unix; // permission bits recorded by a Unix archiver
    std::uint16_t metodo = ZIP_CM_STORE;    // compression method
    bool cifrada = false;
};

class ArchivoZip final
{
public:
    // Opens the central directory. A damaged archive fails with "El paquete descargado está
    // dañado"; a file that cannot be read fails with std::system_error.
    explicit ArchivoZip(const std::filesystem::path &ruta);
    ~ArchivoZip();
    ArchivoZip(const ArchivoZip &) = delete;
    ArchivoZip &operator=(const ArchivoZip &) = delete;

    const std::vector<EntradaZip> &entradas() const { return entradas_; }
    zip_t *zip() const { return zip_; }

private:
    zip_t *zip_ = nullptr;
    std::vector<EntradaZip> entradas_;
};

// The path of an entry relative to its folder, with "/" and "\" both separating folders and
// "." and ".." collapsed; nothing when the name is absolute, climbs out, or has a ':' in any
// component (a drive, or a data stream on Windows). An empty result is the folder itself.
std::optional<std::filesystem::path> ruta_relativa_dentro(std::string_view nombre);

// Before anything is written, in this order: the sum of declared sizes against
// TAMANO_MAX_EXTRAIDO ("El paquete descomprimido es demasiado grande"); every entry's path
// ("El paquete trae rutas fuera de su carpeta") and its names as Windows reads them: devices,
// endings Windows strips, characters it refuses, and two entries that are one file or folder
// on Windows ("El paquete trae nombres que Windows no admite"); every entry's method and
// encryption ("El paquete descargado está dañado").
void comprobar_entradas(const ArchivoZip &archivo);

// The checks of comprobar_entradas on names alone, for any list of entries (a delta's files
// and folders, folders ending in "/"): every path, what Windows makes of it, and two entries that
// are one file or folder on Windows. Only `nombre`, `es_carpeta` and `indice` (the order in which
// a refusal names two entries) are looked at.
void comprobar_nombres(const std::vector<EntradaZip> &entradas);

// Whether a file entry lands exactly at the top as `ejecutable`.
bool tiene_ejecutable_en_la_cima(const ArchivoZip &archivo, std::string_view ejecutable);

// Reads every file entry to its end as the extraction does (exact byte count, CRC), writing
// nothing: what the publishing tool does before it signs. Fails as the extraction does.
void leer_entradas(const ArchivoZip &archivo);

// Reads the file entry `e` to its end into `salida`, as the extraction does (exact byte count,
// CRC), in pieces of bounded size. Fails as the extraction does.
void leer_entrada(const ArchivoZip &archivo, const EntradaZip &e,
                  const std::function<void(std::string_view)> &salida);

// Reads the file entry that lands exactly at the top as `nombre` to its end into `destino`, as
// the extraction does; false when there is none.
bool leer_de_la_cima(const ArchivoZip &archivo, std::string_view nombre,
                     const std::function<void(std::string_view)> &destino);

// Extracts the package `archivo` into the folder `destino`, which must hold `ejecutable` at its
// top afterwards. The package is extracted into a hidden sibling .<destino>.<marca>.instalando
// of its own (core/archivos.h, TemporalPropio) under the checks above and an exact byte count per
// entry, and only then does the sibling take the place of `destino` (poner_carpeta_en_su_sitio:
// an old `destino` goes back when the new one cannot go in); the sibling is gone in every case.
// `comprobar`, when given, judges the extracted sibling before `destino` is touched, and its
// refusal ends the extraction there. A refusal is an ErrorActualizacion ("El paquete descargado
// está dañado", the messages of comprobar_entradas, "El paquete no contiene {ejecutable}"); a
// failure of the system reaches the caller as std::system_error.
void extraer_paquete(
    const std::filesystem::path &archivo, const std::filesystem::path &destino,
    std::string_view ejecutable,
    const OperacionesRenombrar &operaciones_renombrar = operaciones_del_sistema(),
    const std::function<void(const std::filesystem::path &extraida)> &comprobar = {});

// The hidden folder beside `destino` where a version is made, .<destino>.<marca>.instalando,
// created empty (with `destino`'s parent); removed with what it holds when the object goes.
std::unique_ptr<archivos::TemporalPropio>
carpeta_de_instalacion(const std::filesystem::path &destino);

// Gives `archivo` the right to run to whoever may read it.
void hacer_ejecutable(const std::filesystem::path &archivo);

// A refusal with the user's sentence `mensaje` and, chained to it, `causa`: how every refusal of
// this unit is made, for the units that read what packages are made into (launcher/delta.h).
[[noreturn]] void rechazar_con_causa(const char *mensaje, const std::string &causa);

// An entry's name between single quotes, with control characters as \xNN: how refusals name
// entries.
std::string citar(std::string_view nombre);

// The cause chained to a refusal of this unit, or nothing.
std::optional<std::string> causa_del_rechazo(const std::exception &rechazo);

} // namespace telv
