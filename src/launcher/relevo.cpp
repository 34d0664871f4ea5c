#include "launcher/relevo.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "core/rutas.h"
#include "launcher/renombrar.h"

#include <chrono>
#include <string>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

std::optional<fs::path> carpeta_launcher()
{
    if (!rutas::empaquetado())
        return std::nullopt;
    return plataforma::ejecutable_actual().parent_path();
}

void arrancar_relevo(const fs::path &dir_nuevo, const fs::path &dir_actual, bool iniciar_escaner)
{
    std::vector<std::string> argumentos{"--relevar", std::to_string(plataforma::id_proceso_actual()),
                                        plataforma::texto_de_ruta(dir_actual)};
    if (iniciar_escaner)
        argumentos.emplace_back("--iniciar");
    plataforma::iniciar_proceso(dir_nuevo / EJECUTABLE_LAUNCHER, argumentos, dir_nuevo);
}

void esperar_cierre(std::int64_t pid, double segundos)
{
    const auto limite = std::chrono::milliseconds(static_cast<long long>(segundos * 1000));
    plataforma::esperar_fin_de_proceso(pid, limite);
}

void completar_relevo(const fs::path &dir_nuevo, const fs::path &dir_actual)
{
    const fs::path ejecutable = dir_nuevo / EJECUTABLE_LAUNCHER;
    std::error_code ec;
    if (!fs::is_regular_file(ejecutable, ec))
        throw ErrorNoEncontrado("No hay " + std::string(EJECUTABLE_LAUNCHER) + " en "
                                + plataforma::texto_de_ruta(dir_nuevo));

    const fs::path viejo = archivos::hermana(dir_actual, SUFIJO_VIEJO);
    archivos::borrar_lo_posible(viejo);
    _renombrar_con_reintentos(dir_actual, viejo);

    try {
        archivos::copiar_arbol(dir_nuevo, dir_actual);
    } catch (...) {
        archivos::borrar_lo_posible(dir_actual);
        _renombrar_con_reintentos(viejo, dir_actual);
        throw;
    }
}

void limpiar_restos(const fs::path &dir_actual)
{
    archivos::borrar_lo_posible(archivos::hermana(dir_actual, SUFIJO_VIEJO));
    archivos::borrar_lo_posible(archivos::hermana(dir_actual, SUFIJO_NUEVO));
}

} // namespace telv
