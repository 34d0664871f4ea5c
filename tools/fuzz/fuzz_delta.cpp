// libFuzzer entry: delta bytes through the reader and the building of a version from an
// installed one (the package of TELV_FUZZ_ANTERIOR, extracted once as a launcher extracts it).
// Whatever the delta holds, nothing is written outside the folder being built, the installed
// version stays as it was, and a refusal is one of the engine's (or a failure of the system).

#include "launcher/constantes.h"
#include "launcher/delta.h"
#include "launcher/error_actualizacion.h"
#include "launcher/paquete_zip.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path raiz;
fs::path anterior;
std::vector<telv::ArchivoDeOrigen> instalados;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *paquete = std::getenv("TELV_FUZZ_ANTERIOR");
    if (paquete == nullptr)
        std::abort();
    // On a memory file system when there is one: every input writes files.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    raiz = base / ("telv-fuzz-delta-" + std::to_string(::getpid()));
    fs::remove_all(raiz);
    fs::create_directories(raiz / "vecina");
    anterior = raiz / "versiones" / "1.0.0";
    telv::extraer_paquete(paquete, anterior, telv::EJECUTABLE);
    instalados = telv::arbol_instalado(anterior, "1.0.0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t tamano)
{
    const fs::path delta = raiz / "d.delta";
    std::ofstream(delta, std::ios::binary)
        .write(reinterpret_cast<const char *>(datos), static_cast<std::streamsize>(tamano));
    const fs::path nueva = raiz / "versiones" / "nueva";
    fs::create_directories(nueva);
    try {
        const telv::LecturaDelta lectura(delta);
        telv::construir_desde_delta(lectura, anterior, instalados, nueva);
    } catch (const telv::ErrorActualizacion &) {
    } catch (const std::system_error &) {
    }
    for (const auto &e : fs::directory_iterator(raiz / "versiones"))
        if (e.path() != anterior && e.path() != nueva)
            std::abort();
    if (!fs::is_empty(raiz / "vecina") || telv::arbol_instalado(anterior, "1.0.0") != instalados)
        std::abort();
    fs::remove_all(nueva);
    return 0;
}
