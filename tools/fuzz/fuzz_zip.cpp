// libFuzzer entry: zip bytes through the extraction of a package. Whatever the archive holds,
// nothing is written outside the folder the extraction was given, the hidden temporary folder
// is gone afterwards, and a refusal is one of the engine's (or a failure of the system).

#include "launcher/constantes.h"
#include "launcher/error_actualizacion.h"
#include "launcher/paquete_zip.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path raiz;

std::set<fs::path> contenido(const fs::path &carpeta)
{
    std::set<fs::path> todo;
    for (const auto &e : fs::recursive_directory_iterator(carpeta))
        todo.insert(e.path());
    return todo;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // On a memory file system when there is one: every input writes files.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    raiz = base / ("telv-fuzz-zip-" + std::to_string(::getpid()));
    fs::remove_all(raiz);
    fs::create_directories(raiz / "datos");
    fs::create_directories(raiz / "vecina");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t tamano)
{
    const fs::path paquete = raiz / "paquete.zip";
    std::ofstream(paquete, std::ios::binary)
        .write(reinterpret_cast<const char *>(datos), static_cast<std::streamsize>(tamano));
    const fs::path destino = raiz / "datos" / "versiones" / "1.0.0";
    try {
        telv::extraer_paquete(paquete, destino, telv::EJECUTABLE);
        if (!fs::is_regular_file(destino / telv::EJECUTABLE))
            std::abort();
    } catch (const telv::ErrorActualizacion &) {
    } catch (const std::system_error &) {
    }
    // Only the target may have appeared below datos/, and nothing beside it.
    for (const auto &p : contenido(raiz / "datos")) {
        const auto relativa = fs::relative(p, raiz / "datos").string();
        if (relativa != "versiones" && relativa != "versiones/1.0.0" &&
            relativa.rfind("versiones/1.0.0/", 0) != 0)
            std::abort();
    }
    if (!fs::is_empty(raiz / "vecina") ||
        fs::exists(raiz / "datos" / "versiones" / ".1.0.0.instalando"))
        std::abort();
    fs::remove_all(destino);
    return 0;
}
