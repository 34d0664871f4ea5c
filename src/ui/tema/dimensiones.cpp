/*
 * Converts a density to its text and back, using the same two words both ways; "Compacta" with a
 * capital gives nullopt.
 */
#include "dimensiones.h"

namespace telv::tema::dimensiones {

std::string_view valor(Densidad densidad)
{
    return densidad == Densidad::COMPACTA ? "compacta" : "normal";
}

std::optional<Densidad> densidad_de_valor(std::string_view texto)
{
    if (texto == "normal")
        return Densidad::NORMAL;
    if (texto == "compacta")
        return Densidad::COMPACTA;
    return std::nullopt;
}

} // namespace telv::tema::dimensiones
