#pragma once

// Reading a package: a zip archive opened with its consistency checked, its entries, the
// checks every package must pass before anything of it is written (declared size, paths), and
// its extraction into place. The installation extracts through it and the publishing tool
// checks with it, so a package that the tool publishes is one that the launcher accepts.

#include "launcher/renombrar.h"

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv {

inline constexpr std::uint64_t TAMANO_MAX_EXTRAIDO = 3221225472ULL; // 3 GiB

struct EntradaZip
{
    zip_uint64_t indice = 0;
    std::string nombre;      // as the archive has it
    std::uint64_t tamano = 0; // declared uncompressed size
    bool es_carpeta = false;
    bool es_enlace = false;   // a Unix symbolic link
    std::optional<std::uint32_t> modo_unix; // permission bits recorded by a Unix archiver
};

class ArchivoZip final
{
public:
    // Opens with ZIP_CHECKCONS, so that a central directory that disagrees with the local
    // headers is refused at once. A damaged archive fails with "El paquete descargado está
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
// "." and ".." collapsed; nothing when the name is absolute, names a drive or climbs out.
// An empty result is the folder itself.
std::optional<std::filesystem::path> ruta_relativa_dentro(std::string_view nombre);

// Before anything is written: the sum of declared sizes against TAMANO_MAX_EXTRAIDO ("El paquete
// descomprimido es demasiado grande"), then every entry's path ("El paquete trae rutas fuera de
// su carpeta").
void comprobar_entradas(const ArchivoZip &archivo);

// Whether a file entry lands exactly at the top as `ejecutable`.
bool tiene_ejecutable_en_la_cima(const ArchivoZip &archivo, std::string_view ejecutable);

// Extracts the package `archivo` into the folder `destino`, which must hold `ejecutable` at its
// top afterwards. The package is extracted into a hidden sibling .<destino>.<marca>.instalando
// of its own (core/archivos.h, TemporalPropio) under
// the checks above and an exact byte count per entry, and only then is `destino` removed and
// the sibling renamed into its place with the rename with retries; the sibling is gone in every
// case. A refusal is an ErrorActualizacion ("El paquete descargado está dañado", the messages of
// comprobar_entradas, "El paquete no contiene {ejecutable}"); a failure of the system reaches
// the caller as std::system_error.
void extraer_paquete(const std::filesystem::path &archivo, const std::filesystem::path &destino,
                     std::string_view ejecutable,
                     const OperacionesRenombrar &operaciones_renombrar = operaciones_del_sistema());

} // namespace telv
