// A copy of the relay leftovers' clean-up of the launchers built before the swap kept a
// journal, kept as it was: those launchers are out there, and one of them may be the launcher
// folder's executable at the start after a relay died. It knows nothing of <carpeta>.relevo.
// Never change it to follow the current code.

#include "limpieza_anterior.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/constantes.h"

#include <string>
#include <system_error>
#include <vector>

namespace telv::anterior {

namespace fs = std::filesystem;

namespace {

// Whether anything has the name, a link (of any kind) included.
bool existe(const fs::path &ruta)
{
    std::error_code ec;
    return fs::symlink_status(ruta, ec).type() != fs::file_type::not_found ||
           plataforma::es_enlace(ruta);
}

bool es_carpeta_real(const fs::path &ruta)
{
    std::error_code ec;
    return fs::symlink_status(ruta, ec).type() == fs::file_type::directory &&
           !plataforma::es_enlace(ruta);
}

// Removes the folders below `carpeta` that are empty, and `carpeta` itself when it ends empty;
// files and links stay. Never fails.
void quitar_carpetas_vacias(const fs::path &carpeta)
{
    if (!es_carpeta_real(carpeta))
        return;
    std::error_code ec;
    std::vector<fs::path> hijas;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
        hijas.push_back(it->path());
    for (const auto &hija : hijas)
        quitar_carpetas_vacias(hija);
    if (fs::is_empty(carpeta, ec) && !ec)
        fs::remove(carpeta, ec);
}

// Removes every file and link below `viejo` that has a counterpart of its kind (anything but a
// folder) at the same path below `actual`; true when nothing else was there.
bool quitar_reemplazados(const fs::path &viejo, const fs::path &actual)
{
    bool solo_del_launcher = true;
    std::error_code ec;
    std::vector<fs::path> hijas;
    for (fs::directory_iterator it(viejo, ec), fin; !ec && it != fin; it.increment(ec))
        hijas.push_back(it->path());
    for (const auto &hija : hijas) {
        const fs::path homologa = actual / hija.filename();
        if (es_carpeta_real(hija)) {
            solo_del_launcher = quitar_reemplazados(hija, homologa) && solo_del_launcher;
        } else if (existe(homologa) && !es_carpeta_real(homologa)) {
            archivos::borrar_lo_posible(hija);
        } else {
            solo_del_launcher = false;
        }
    }
    return solo_del_launcher;
}

} // namespace

void limpiar_restos(const fs::path &dir_actual)
{
    const fs::path viejo = archivos::hermana(dir_actual, SUFIJO_VIEJO);
    if (existe(viejo)) {
        const bool solo_del_launcher =
            es_carpeta_real(viejo) && quitar_reemplazados(viejo, dir_actual);
        quitar_carpetas_vacias(viejo);
        if (!solo_del_launcher && existe(viejo))
            registro::aviso("Se conserva " + plataforma::texto_de_ruta(viejo) +
                            ": guarda archivos que no son del launcher");
    }
    archivos::borrar_lo_posible(archivos::hermana(dir_actual, SUFIJO_NUEVO));
}

} // namespace telv::anterior
