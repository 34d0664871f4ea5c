// An installation of what the update server offers, as `telv-motor instalar` makes it, that ends
// the process at once, as a kill would, around the renames of its last step: with
// TELV_PRUEBAS_CAIDA_RENOMBRE=N right after the N-th rename has been made, or with 0 right before
// the first. For the engine's crash tests, which cannot time a kill between two renames.
//   instalar_con_caidas DATOS CLAVE

#include "caida.h"
#include "core/plataforma.h"
#include "launcher/actualizador.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    namespace plataforma = telv::plataforma;
    const auto argumentos = plataforma::argumentos_del_proceso(argc, argv);
    if (argumentos.size() != 2)
        return 2;
    const auto caida = plataforma::leer_entorno("TELV_PRUEBAS_CAIDA_RENOMBRE");
    const int en = caida ? std::atoi(caida->c_str()) : -1;
    int hechos = 0;
    const telv::OperacionesRenombrar operaciones{
        [&](const std::filesystem::path &origen, const std::filesystem::path &destino) {
            if (en == 0)
                telv::pruebas::morir_de_golpe();
            telv::operaciones_del_sistema().renombrar(origen, destino);
            if (++hechos == en)
                telv::pruebas::morir_de_golpe();
        },
        telv::operaciones_del_sistema().pausar};
    try {
        telv::Actualizador act(plataforma::ruta_de_texto(argumentos[0]), argumentos[1],
                               operaciones);
        const auto oferta = act.buscar(std::nullopt);
        if (!oferta)
            return 3;
        act.instalar(oferta->manifiesto);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
