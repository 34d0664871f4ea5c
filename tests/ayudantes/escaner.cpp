// A stand-in for the scanner, copied into versiones/<version>/ as varuvavoduv.exe. The launcher
// starts it without arguments, so it takes its orders from `escaner.txt` in its own folder:
// "<exit status> <milliseconds to wait>". When ESCANER_SALIDA names a file it appends
// "inicio <version folder> <pid>" there on starting and "fin <version folder> <pid>" before
// leaving.

#include "core/plataforma.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace plataforma = telv::plataforma;

void anotar(const std::string &evento, const std::string &carpeta)
{
    const auto salida = plataforma::leer_entorno("ESCANER_SALIDA");
    if (!salida)
        return;
    try {
        plataforma::ArchivoCompartido(plataforma::ruta_de_texto(*salida))
            .escribir(evento + " " + carpeta + " " +
                      std::to_string(plataforma::id_proceso_actual()) + "\n");
    } catch (const std::exception &) {
        // The test that started it is over and its folder gone.
    }
}

} // namespace

int main()
{
    const auto carpeta = plataforma::ejecutable_actual().parent_path();
    const std::string version = plataforma::texto_de_ruta(carpeta.filename());
    anotar("inicio", version);
    int codigo = 0;
    int espera_ms = 0;
    std::ifstream ordenes(carpeta / "escaner.txt");
    ordenes >> codigo >> espera_ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(espera_ms));
    anotar("fin", version);
    return codigo;
}
