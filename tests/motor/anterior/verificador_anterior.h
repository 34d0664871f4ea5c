/*
 * Checks a published update the way an installed launcher does. verificar_manifiesto splits the
 * envelope with leer_sobre, checks the signature over the manifest's exact text, and only then has
 * manifiesto_firmado parse that text and check its product, channel and packages.
 */
#pragma once

// The envelope and manifest reading of launcher 1.0.2, frozen (see verificador_anterior.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::anterior {

inline constexpr std::string_view PRODUCTO = "varuvavoduv";
inline constexpr std::int64_t TAMANO_MAX_PAQUETE = 1073741824;

struct Paquete
{
    std::string version;
    std::string archivo;
    std::string sha256;
    std::int64_t tamano = 0;
};

struct Manifiesto
{
    std::string version;
    std::string canal;
    std::int64_t secuencia = 0;
    std::string archivo;
    std::string sha256;
    std::int64_t tamano = 0;
    bool obligatoria = false;
    std::vector<std::string> notas;
    std::string publicado;
    std::optional<Paquete> launcher;

    Paquete escaner() const { return {version, archivo, sha256, tamano}; }
};

struct Sobre
{
    std::string manifiesto;
    std::string firma;
    // Set when the manifest text held an unpaired surrogate escape; verificar_manifiesto then
    // rejects the signature.
    bool sin_forma_utf8 = false;
};

std::optional<Sobre> leer_sobre(std::string_view bytes);
// Does not look at the signature: verificar_manifiesto calls it once that has passed.
Manifiesto manifiesto_firmado(std::string_view texto, std::string_view canal);
// Fails with telv::ErrorActualizacion, with the messages of that launcher.
Manifiesto verificar_manifiesto(std::string_view contenido, std::string_view canal,
                                std::string_view clave_publica_b64);

} // namespace telv::anterior
