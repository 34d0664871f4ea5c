#include "launcher/marca_launcher.h"

#include "launcher/marca_version.h"

// Read by version_de_la_marca at run time, so that no linker drops it and no compiler folds it
// away: the mark must stay whole among the executable's bytes.
extern "C" {
extern const char telv_marca_launcher[];
const char telv_marca_launcher[] =
    TELV_MARCA_DE_LAUNCHER(TELV_VERSION_LAUNCHER, TELV_ARCHIVO_MODULO);
}

namespace telv {

std::string_view version_de_la_marca()
{
    const std::string_view marca = telv_marca_launcher;
    const std::size_t inicio = marca.find('=') + 1;
    return marca.substr(inicio, marca.find(';') - inicio);
}

} // namespace telv
