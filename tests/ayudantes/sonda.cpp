// A stand-in process for the tests: it records how it was started and then does what its
// arguments ask. Every start appends one JSON line to the file named by SONDA_SALIDA:
//   {"evento":"inicio","pid":…,"exe":…,"cwd":…,"args":[…],"fds":[…]}
// and, on leaving, {"evento":"fin","pid":…}.
//   --dormir MS     sleep before leaving
//   --salir N       leave with status N
//   --lanzar MS     start another sonda with --dormir MS through the platform layer and leave
// When its first argument is --relevar it records its start and becomes lanzador-real.exe from
// its own folder with the same arguments: so a relay test runs the real launcher from a
// folder whose zevuderudado.exe, once copied into place, is again a sonda that records how the
// relay started it.

#include "core/plataforma.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<int> descriptores_abiertos()
{
    std::vector<int> fds;
    DIR *d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return fds;
    const int propio = ::dirfd(d);
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = std::atoi(e->d_name);
        if (fd != propio)
            fds.push_back(fd);
    }
    ::closedir(d);
    return fds;
}

void anotar(const nlohmann::json &registro)
{
    const char *salida = std::getenv("SONDA_SALIDA");
    if (salida == nullptr)
        return;
    std::ofstream(salida, std::ios::app) << registro.dump() << '\n';
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    const fs::path propio = telv::plataforma::ejecutable_actual();
    std::vector<std::string> argumentos(argv + 1, argv + argc);
    anotar({{"evento", "inicio"},
            {"pid", ::getpid()},
            {"exe", propio.string()},
            {"cwd", fs::current_path().string()},
            {"args", argumentos},
            {"fds", descriptores_abiertos()}});

    if (!argumentos.empty() && argumentos[0] == "--relevar") {
        const fs::path real = propio.parent_path() / "lanzador-real.exe";
        std::vector<char *> args(argv, argv + argc);
        const std::string ruta = real.string();
        args[0] = const_cast<char *>(ruta.c_str());
        args.push_back(nullptr);
        ::execv(ruta.c_str(), args.data());
        return 127;
    }

    int codigo = 0;
    for (std::size_t i = 0; i + 1 < argumentos.size(); ++i) {
        const std::string &op = argumentos[i];
        const int valor = std::atoi(argumentos[i + 1].c_str());
        if (op == "--dormir") {
            std::this_thread::sleep_for(std::chrono::milliseconds(valor));
        } else if (op == "--salir") {
            codigo = valor;
        } else if (op == "--lanzar") {
            telv::plataforma::iniciar_proceso(propio, {"--dormir", std::to_string(valor)},
                                              fs::current_path());
        }
    }
    anotar({{"evento", "fin"}, {"pid", ::getpid()}});
    return codigo;
}
