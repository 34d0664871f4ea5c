/*
 * Chooses the folder where the program keeps its data, logs and recordings, and creates it on
 * request. The choice hangs on whether the running executable sits in the build's own bin folder:
 * if so the data goes to the source tree, otherwise under the user's local application data. The
 * log and recording folders are built on that choice.
 */
#include "rutas.h"

#include "plataforma.h"

namespace telv::rutas {

namespace {

fs::path raiz_de_fuentes()
{
    // This file is src/core/rutas.cpp: the tree's root is three levels up.
    return fs::absolute(fs::path(__FILE__)).parent_path().parent_path().parent_path();
}

fs::path crear(const fs::path &carpeta)
{
    plataforma::crear_carpetas(carpeta);
    return carpeta;
}

fs::path _subcarpeta(std::string_view nombre)
{
    return crear(directorio_datos() / nombre);
}

} // namespace

// Set during static initialization, so another unit's static initializer must not rely on it.
const fs::path _RAIZ_DESARROLLO = raiz_de_fuentes();

namespace detalle {

fs::path carpeta_datos_instalada(const std::optional<std::string> &localappdata,
                                 const fs::path &carpeta_personal)
{
    const fs::path base = (localappdata && !localappdata->empty())
                              ? plataforma::ruta_de_texto(*localappdata)
                              : carpeta_personal / "AppData" / "Local";
    return base / NOMBRE_CARPETA_DATOS;
}

bool es_desarrollo(const fs::path &carpeta_ejecutable, const fs::path &carpeta_binarios)
{
    std::error_code ec;
    // With `ec` a missing folder gives false instead of throwing, and the comparison falls through
    // to the normalized paths.
    if (fs::equivalent(carpeta_ejecutable, carpeta_binarios, ec))
        return true;
    return fs::weakly_canonical(carpeta_ejecutable, ec) ==
           fs::weakly_canonical(carpeta_binarios, ec);
}

} // namespace detalle

bool empaquetado()
{
    // Worked out on the first call and kept for the whole process.
    static const bool instalado = [] {
        try {
            return !detalle::es_desarrollo(plataforma::ejecutable_actual().parent_path(),
                                           fs::path(TELV_DIR_BINARIOS));
        } catch (const std::exception &) {
            // When the executable's path can't be obtained, the run counts as installed and the
            // source tree is not used.
            return true;
        }
    }();
    return instalado;
}

fs::path directorio_datos()
{
    if (!empaquetado())
        return crear(_RAIZ_DESARROLLO);
    return crear(detalle::carpeta_datos_instalada(plataforma::leer_entorno("LOCALAPPDATA"),
                                                  plataforma::carpeta_personal()));
}

fs::path directorio_logs()
{
    return _subcarpeta("logs");
}

fs::path directorio_grabaciones()
{
    return _subcarpeta("grabaciones");
}

fs::path ruta_crash_log()
{
    return directorio_datos() / "crash.log";
}

} // namespace telv::rutas
