#pragma once

// Zip archives made by the tests, entry by entry, with libzip.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace telv::pruebas {

struct EntradaDePrueba
{
    EntradaDePrueba(std::string nombre_, std::string contenido_ = {}, bool comprimir_ = true,
                    std::optional<std::uint32_t> modo_unix_ = std::nullopt)
        : nombre(std::move(nombre_))
        , contenido(std::move(contenido_))
        , comprimir(comprimir_)
        , modo_unix(modo_unix_)
    {}

    std::string nombre;
    std::string contenido;
    bool comprimir = true;                  // deflate; stored otherwise
    std::optional<std::uint32_t> modo_unix; // e.g. 0100755, or 0120777 for a symbolic link
};

void crear_zip(const std::filesystem::path &archivo, const std::vector<EntradaDePrueba> &entradas);

} // namespace telv::pruebas

namespace telv::pruebas {

// Rewrites, in both the local header and the central directory, the declared uncompressed size
// and/or the CRC-32 of entry `nombre`: archives that lie about their entries.
void cambiar_cabeceras(const std::filesystem::path &archivo, const std::string &nombre,
                       std::optional<std::uint32_t> tamano, std::optional<std::uint32_t> crc);

// Renames entry `de` to `a`, of the same length, in both the local header and the central
// directory: two entries of one name, which libzip itself never writes.
void cambiar_nombre(const std::filesystem::path &archivo, const std::string &de,
                    const std::string &a);

} // namespace telv::pruebas

namespace telv::pruebas {

// An entry of a zip written byte by byte, stored. With `tamano_zip64` it declares that
// uncompressed size in a zip64 extra field, in its local header and in the central directory,
// whatever its content: a lie of any 64-bit size, which libzip never writes for a small entry.
struct EntradaCruda
{
    std::string nombre;
    std::string contenido;
    std::optional<std::uint64_t> tamano_zip64 = std::nullopt;
};

void crear_zip_crudo(const std::filesystem::path &archivo,
                     const std::vector<EntradaCruda> &entradas);

} // namespace telv::pruebas

namespace telv::pruebas {

inline const char *const RUTAS_FUERA = "El paquete trae rutas fuera de su carpeta";
inline const char *const NOMBRES_DE_WINDOWS = "El paquete trae nombres que Windows no admite";

// Entry names that Windows reads otherwise than the archive says, each beside a good
// varuvavoduv.exe: the engine and the publishing tool refuse them all, on every system. In an
// entry, "{fuera}" stands for a folder outside the package's, written with a drive (its own on
// Windows, Z: elsewhere) and "/"; "{fuera_invertida}" for the same with "\\". A name given twice is
// written as two entries of exactly that name.
struct NombreHostil
{
    const char *caso;
    std::vector<std::string> entradas;
    const char *mensaje;
    std::string nombrada; // the entry that a refusal names
};
const std::vector<NombreHostil> &nombres_hostiles();
void PrintTo(const NombreHostil &fila, std::ostream *os);

// A name of a row with {fuera} and {fuera_invertida} in place.
std::string con_fuera(std::string nombre, const std::filesystem::path &fuera);
std::vector<std::string> con_fuera(const std::vector<std::string> &nombres,
                                   const std::filesystem::path &fuera);

// The zip of a row: varuvavoduv.exe first, then each name with a content of its own.
void crear_zip_de(const std::filesystem::path &archivo, const std::vector<std::string> &nombres);

} // namespace telv::pruebas

namespace telv::pruebas {

// The version marks that a launcher's build writes into its executable and into the engine's
// module (src/launcher/marca_version.h), written out here as the format they follow.
std::string marca_de_launcher(const std::string &version, const std::string &modulo);
std::string marca_de_modulo(const std::string &version);

// The module file that a launcher of this system loads beside it (telv_motor.dll on Windows).
std::string modulo_de_este_sistema();

// The two files of a launcher package as its build makes them: zevuderudado.exe holding
// `ejecutable` with launcher `version`'s mark after it, and beside it the module of this system
// with its own mark. A program stays a program with bytes after its end.
std::vector<EntradaDePrueba> entradas_de_launcher(const std::string &version,
                                                  const std::string &ejecutable = "launcher");

} // namespace telv::pruebas
