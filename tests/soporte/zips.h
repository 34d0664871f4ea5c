#pragma once

// Zip archives made by the tests, entry by entry, with libzip.

#include <cstdint>
#include <filesystem>
#include <optional>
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

} // namespace telv::pruebas
