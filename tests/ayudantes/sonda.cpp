// A stand-in process for the tests: it records how it was started and then does what its
// arguments ask. Every start appends one JSON line to the file named by SONDA_SALIDA:
//   {"evento":"inicio","pid":…,"exe":…,"cwd":…,"args":[…],…what it inherited}
// and, on leaving, {"evento":"fin","pid":…}.
//   --dormir MS     sleep before leaving
//   --salir N       leave with status N
//   --lanzar MS     start another sonda with --dormir MS through the platform layer and leave
//   --cerrojo RUTA  try the lock of the file RUTA once, record {"evento":"cerrojo","tomado":…}
//                   and hold it, when taken, until leaving
// When its first argument is --relevar it records its start and becomes lanzador-real.exe from
// its own folder with the same arguments: so a relay test runs the real launcher from a
// folder whose zevuderudado.exe, once copied into place, is again a sonda that records how the
// relay started it.

#include "core/plataforma.h"
#include "sonda_sistema.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace plataforma = telv::plataforma;

void anotar(const nlohmann::json &registro)
{
    const auto salida = plataforma::leer_entorno("SONDA_SALIDA");
    if (!salida)
        return;
    // Appends that land whole at the end also when several sondas record at once.
    plataforma::ArchivoCompartido(plataforma::ruta_de_texto(*salida))
        .escribir(registro.dump() + "\n");
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    const fs::path propio = plataforma::ejecutable_actual();
    const std::vector<std::string> argumentos = plataforma::argumentos_del_proceso(argc, argv);
    nlohmann::json inicio{{"evento", "inicio"},
                          {"pid", plataforma::id_proceso_actual()},
                          {"exe", plataforma::texto_de_ruta(propio)},
                          {"cwd", plataforma::texto_de_ruta(fs::current_path())},
                          {"args", argumentos}};
    telv::sonda::anotar_lo_heredado(inicio, argumentos);
    anotar(inicio);

    if (!argumentos.empty() && argumentos[0] == "--relevar")
        return telv::sonda::convertirse_en(propio.parent_path() / "lanzador-real.exe", argv,
                                           argumentos);

    int codigo = 0;
    std::unique_ptr<plataforma::Cerrojo> cerrojo;
    for (std::size_t i = 0; i + 1 < argumentos.size(); ++i) {
        const std::string &op = argumentos[i];
        const int valor = std::atoi(argumentos[i + 1].c_str());
        if (op == "--cerrojo") {
            cerrojo = plataforma::tomar_cerrojo(plataforma::ruta_de_texto(argumentos[i + 1]),
                                                std::chrono::milliseconds(0));
            anotar({{"evento", "cerrojo"},
                    {"pid", plataforma::id_proceso_actual()},
                    {"tomado", cerrojo != nullptr}});
        } else if (op == "--dormir") {
            std::this_thread::sleep_for(std::chrono::milliseconds(valor));
        } else if (op == "--salir") {
            codigo = valor;
        } else if (op == "--lanzar") {
            plataforma::iniciar_proceso(propio, {"--dormir", std::to_string(valor)},
                                        fs::current_path());
        }
    }
    anotar({{"evento", "fin"}, {"pid", plataforma::id_proceso_actual()}});
    return codigo;
}
