#include "launcher/sin_escritura.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/constantes.h"

namespace telv {

namespace fs = std::filesystem;

std::optional<SinEscritura> carpeta_sin_escritura(const fs::path &dir_launcher)
{
    if (const std::error_code causa = plataforma::probar_creacion_de_archivo(dir_launcher))
        return SinEscritura{dir_launcher, causa};
    // Named as the engine names the extraction folder of a launcher package, so that what a
    // process killed meanwhile leaves is a leftover that the next launcher installation
    // removes.
    const fs::path nuevo = archivos::hermana(dir_launcher, SUFIJO_NUEVO);
    const archivos::TemporalPropio prueba(
        nuevo.parent_path(), "." + plataforma::texto_de_ruta(nuevo.filename()), ".instalando");
    std::error_code causa;
    if (!fs::create_directory(prueba.ruta(), causa) && !causa)
        causa = std::make_error_code(std::errc::file_exists);
    if (causa)
        return SinEscritura{nuevo.parent_path(), causa};
    return std::nullopt;
}

std::string explicar(const SinEscritura &sin_escritura)
{
    return "No se ofrecen actualizaciones del launcher: este usuario no puede escribir en " +
           plataforma::texto_de_ruta(sin_escritura.carpeta) + " (" +
           plataforma::describir_error(sin_escritura.causa) + ")";
}

} // namespace telv
