/*
 * Turns the arguments into an Orden by exact text comparison, ignoring unknown ones.
 */
#include "linea_de_ordenes.h"

#include <algorithm>

namespace telv {

Orden interpretar_argumentos(const std::vector<std::string> &argumentos)
{
    Orden orden;
    orden.iniciar =
        std::find(argumentos.begin(), argumentos.end(), "--iniciar") != argumentos.end();
    if (argumentos.size() >= 3 && argumentos[0] == "--relevar") {
        orden.relevar = true;
        orden.pid = argumentos[1];
        orden.carpeta = argumentos[2];
        // Searched after the folder, so a folder of that name is not taken for the option; the
        // size check keeps + 3 in range.
        orden.sin_iniciar_launcher = std::find(argumentos.begin() + 3, argumentos.end(),
                                               "--sin-iniciar-launcher") != argumentos.end();
    }
    orden.version = !argumentos.empty() && argumentos[0] == "--version";
    return orden;
}

} // namespace telv
