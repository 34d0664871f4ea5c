// Built with the launcher's own entry point (src/launcher_main.cpp and its window role without
// Qt) into a launcher for the relay's crash tests, which differs from the real one in this unit
// alone: every step that a swap takes on disk is appended, one name a line, to the file that
// TELV_PRUEBAS_PASOS names, and at the step that TELV_PRUEBAS_CAIDA names the process ends at
// once, as a kill or a power cut would end it: nothing unwinds, nothing more is written.

#include "caida.h"
#include "core/plataforma.h"
#include "launcher/relevo_p.h"

#include <string>

namespace {

namespace plataforma = telv::plataforma;

void al_dar_paso(const std::string &paso)
{
    if (const auto pasos = plataforma::leer_entorno("TELV_PRUEBAS_PASOS"))
        plataforma::ArchivoCompartido(plataforma::ruta_de_texto(*pasos)).escribir(paso + "\n");
    if (plataforma::leer_entorno("TELV_PRUEBAS_CAIDA") == paso)
        telv::pruebas::morir_de_golpe();
}

[[maybe_unused]] const bool instalado = (telv::detalle::al_dar_paso(al_dar_paso), true);

} // namespace
