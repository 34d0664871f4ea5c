// bench_arranque: the launcher's start-up against a minimal Qt Widgets program, in one run.
// Both are started alternately, offscreen, as installed copies in a scratch folder, and timed
// from just before the process is created to their first painted frame (a byte on a pipe,
// written by primer_pintado.cpp linked into both); their peak resident memory up to that
// moment comes from wait4. The launcher is the real start-up (launcher_main and its window
// role) with nothing installed and its search aimed at a local port where nothing listens.
//
//   bench_arranque [--veces N]        N measured starts of each (20), after 3 of warm-up
//
// Goal: at most 1.3 times the minimal program's time and 1.5 times its peak memory. For
// reference it also measures the minimal program with one line of text, the first thing that
// makes Qt load its font database, and the launcher on until its first search has loaded the
// engine's module and its libraries, after the first frame.

#include "opciones.h"

#include "core/plataforma.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace telv;
using namespace telv::herramientas;

const char *const AYUDA = R"(Uso: bench_arranque [--veces N]

Mide el arranque del launcher (hasta su primer cuadro pintado, offscreen, sin nada instalado y
buscando en un puerto local donde nadie escucha) frente a un programa mínimo de Qt Widgets, N
veces cada uno (20 por omisión), y su memoria residente máxima. Como referencia mide también
el programa mínimo con una línea de texto y el launcher hasta que su primera búsqueda ha
cargado el motor.
)";

struct Medida
{
    double ms;
    double mib;
};

// A port of 127.0.0.1 on which nothing listens: taken free from the system, then let go.
int puerto_sin_nadie()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof d;
    ::bind(s, reinterpret_cast<sockaddr *>(&d), largo);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&d), &largo);
    ::close(s);
    return ntohs(d.sin_port);
}

// `bytes`: what the program writes before the moment measured, one at its first frame (and a
// second one, for the launcher with TELV_BENCH_HASTA_EL_MOTOR, once its engine is loaded).
Medida medir(const fs::path &programa, const char *argumento = nullptr, int bytes = 1)
{
    int tubo[2];
    if (::pipe(tubo) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acciones;
    ::posix_spawn_file_actions_init(&acciones);
    ::posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&acciones, tubo[0]);
    ::posix_spawn_file_actions_addopen(&acciones, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addchdir_np(&acciones, programa.parent_path().c_str());
    const std::string ruta = programa.string();
    char *argv[] = {const_cast<char *>(ruta.c_str()), const_cast<char *>(argumento), nullptr};

    const auto inicio = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, ruta.c_str(), &acciones, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&acciones);
    ::close(tubo[1]);
    if (r != 0)
        throw std::runtime_error("no se pudo iniciar " + ruta);
    char listo = 0;
    bool pinto = true;
    for (int i = 0; i < bytes && pinto; ++i)
        pinto = ::read(tubo[0], &listo, 1) == 1;
    const auto fin = std::chrono::steady_clock::now();
    ::close(tubo[0]);
    int estado = 0;
    rusage uso{};
    ::wait4(pid, &estado, 0, &uso);
    if (!pinto)
        throw std::runtime_error(ruta + " terminó sin pintar nada");
    return {std::chrono::duration<double, std::milli>(fin - inicio).count(),
            uso.ru_maxrss / 1024.0};
}

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Resumen
{
    double ms_mediana;
    double ms_minimo;
    double mib_mediana;
};

Resumen resumir(const std::vector<Medida> &medidas)
{
    std::vector<double> ms;
    std::vector<double> mib;
    for (const Medida &m : medidas) {
        ms.push_back(m.ms);
        mib.push_back(m.mib);
    }
    return {mediana(ms), *std::min_element(ms.begin(), ms.end()), mediana(mib)};
}

} // namespace

int main(int argc, char **argv)
{
    int veces = 20;
    try {
        const Opciones opciones = leer_opciones(plataforma::argumentos_del_proceso(argc, argv),
                                                {"--veces"}, {"--help"}, 0);
        if (opciones.banderas.contains("--help")) {
            std::cout << AYUDA;
            return HECHO;
        }
        if (const auto n = opciones.opcional("--veces"))
            veces = std::max(1, std::atoi(n->c_str()));
    } catch (const MalUso &e) {
        std::cerr << "bench_arranque: " << e.what() << "\n\n" << AYUDA;
        return MAL_USO;
    }

    const fs::path bin = plataforma::ejecutable_actual().parent_path();
    char plantilla[] = "/tmp/telv-bench-XXXXXX";
    const fs::path trabajo = ::mkdtemp(plantilla);
    const fs::path launcher = trabajo / "Launcher" / "zevuderudado.exe";
    const fs::path minimo = trabajo / "Minimo" / "qt_minimo";
    fs::create_directories(launcher.parent_path());
    fs::create_directories(minimo.parent_path());
    fs::copy_file(bin / "bench_launcher_medido", launcher);
    // The engine's module, which the launcher's first search loads from beside it.
    fs::copy_file(bin / "telv_motor.so", launcher.parent_path() / "telv_motor.so");
    fs::copy(TELV_DIR_ASSETS, launcher.parent_path() / "assets", fs::copy_options::recursive);
    fs::copy_file(bin / "bench_qt_minimo", minimo);

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LOCALAPPDATA", (trabajo / "datos").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (trabajo / "ajustes").c_str(), 1);
    ::setenv("TELV_ACTUALIZACIONES",
             ("http://127.0.0.1:" + std::to_string(puerto_sin_nadie()) + "/").c_str(), 1);

    std::vector<Medida> del_launcher;
    std::vector<Medida> del_minimo;
    std::vector<Medida> del_minimo_con_texto;
    std::vector<Medida> del_launcher_con_motor;
    int estado = HECHO;
    try {
        for (int i = 0; i < 3; ++i) {
            medir(minimo);
            medir(launcher);
        }
        for (int i = 0; i < veces; ++i) {
            del_minimo.push_back(medir(minimo));
            del_launcher.push_back(medir(launcher));
            del_minimo_con_texto.push_back(medir(minimo, "--texto"));
            ::setenv("TELV_BENCH_HASTA_EL_MOTOR", "1", 1);
            del_launcher_con_motor.push_back(medir(launcher, nullptr, 2));
            ::unsetenv("TELV_BENCH_HASTA_EL_MOTOR");
        }
    } catch (const std::exception &e) {
        std::cerr << "bench_arranque: " << e.what() << "\n";
        estado = RECHAZADO;
    }
    fs::remove_all(trabajo);
    if (estado != HECHO)
        return estado;

    const Resumen l = resumir(del_launcher);
    const Resumen m = resumir(del_minimo);
    const Resumen t = resumir(del_minimo_con_texto);
    const Resumen b = resumir(del_launcher_con_motor);
    const double tiempo = l.ms_mediana / m.ms_mediana;
    const double memoria = l.mib_mediana / m.mib_mediana;
    std::printf("%d arranques de cada uno, hasta el primer cuadro pintado (offscreen)\n", veces);
    std::printf("%-22s %12s %12s %14s\n", "", "mediana ms", "mínimo ms", "memoria MiB");
    std::printf("%-22s %12.1f %12.1f %14.1f\n", "Qt Widgets mínimo", m.ms_mediana, m.ms_minimo,
                m.mib_mediana);
    std::printf("%-22s %12.1f %12.1f %14.1f\n", "launcher", l.ms_mediana, l.ms_minimo,
                l.mib_mediana);
    std::printf("%-22s %12.1f %12.1f %14.1f   (referencia: carga las fuentes)\n",
                "mínimo con un texto", t.ms_mediana, t.ms_minimo, t.mib_mediana);
    std::printf("%-22s %12.1f %12.1f %14.1f   (referencia: con el motor cargado, %.2f× y %.2f×)\n",
                "launcher con su motor", b.ms_mediana, b.ms_minimo, b.mib_mediana,
                b.ms_mediana / m.ms_mediana, b.mib_mediana / m.mib_mediana);
    std::printf("tiempo  %.2f× (objetivo ≤ 1.30×): %s\n", tiempo,
                tiempo <= 1.3 ? "cumplido" : "no cumplido");
    std::printf("memoria %.2f× (objetivo ≤ 1.50×): %s\n", memoria,
                memoria <= 1.5 ? "cumplido" : "no cumplido");
    return HECHO;
}
