// The programs of the builds that have the update engine: its command-line tools.

#include "soporte/soporte.h"

namespace telv::pruebas {

fs::path programa_publicar()
{
    return TELV_PROGRAMA_PUBLICAR;
}

fs::path programa_motor()
{
    return TELV_PROGRAMA_MOTOR;
}

} // namespace telv::pruebas
