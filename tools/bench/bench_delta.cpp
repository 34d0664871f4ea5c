// Delta updates against the full package, in one run, on packages served by nginx on 127.0.0.1:
//
//   (a) the demo scanner's folder with the Qt DLLs of its Windows build (the ones that
//       scripts/bibliotecas_windows.sh --qt makes), two releases where the program and
//       Qt6Widgets.dll are built again after a small change of their code (made up: bytes
//       inserted and addresses moved), or, with --programa and --dll, where the program and one
//       library are two real builds given;
//   (b) 200 MiB in 40 files, 4 of which change by 5 % each.
//
// For each: the size of the full package and of the delta (made by telv-publicar's own code),
// the installation from each over the same installed earlier version (each run a child process
// of its own over a fresh copy of that version's data folder, the two taking turns at going
// first), and their peak resident memory beside the largest earlier file a patch starts from.
// Times are medians.
//
//   build/bin/bench_delta [--carpeta DIR] [--veces N] [--qt CARPETA]
//                         [--programa ANTES DESPUES] [--dll ANTES DESPUES]
//
// Needs nginx (scripts/dependencias.sh bench).

#include "comun_instalacion.h"

#include "core/plataforma.h"
#include "deltas.h"
#include "launcher/actualizador.h"
#include "launcher/delta.h"
#include "launcher/servidor.h"
#include "publicacion.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace telv;
using namespace telv::bench;

std::string leer(const fs::path &archivo)
{
    std::ifstream f(archivo, std::ios::binary);
    if (!f)
        throw std::runtime_error("no se puede leer " + archivo.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program or library built again after a small change of its code: bytes inserted where the
// change is, and from there on a few words of every page different, as addresses that moved.
std::string recompilado(std::string b, std::size_t insertados, std::uint64_t semilla)
{
    const std::size_t donde = b.size() * 2 / 5;
    std::string nuevos(insertados, '\0');
    llenar_ruido(nuevos, semilla);
    b.insert(donde, nuevos);
    std::mt19937_64 azar(semilla);
    for (std::size_t pagina = donde + insertados; pagina + 4096 <= b.size(); pagina += 4096)
        for (int k = 0; k < 4; ++k) {
            const std::size_t i = pagina + (azar() % 1023) * 4;
            std::uint32_t v = 0;
            std::memcpy(&v, &b[i], 4);
            v += 16;
            std::memcpy(&b[i], &v, 4);
        }
    return b;
}

struct Escenario
{
    std::string nombre;
    std::vector<Entrada> anterior;
    std::vector<Entrada> nueva;
};

// The demo scanner as its Windows build deploys it: the program with the Qt DLLs and the MinGW
// runtime beside it, the plug-ins in their folders, and the assets.
struct Pareja
{
    fs::path antes, despues;
};

std::optional<Escenario> escaner_demo(const fs::path &qt,
                                      const std::optional<Pareja> &programa_real,
                                      const std::optional<Pareja> &dll_real)
{
    if (!fs::is_regular_file(qt / "bin" / "Qt6Widgets.dll"))
        return std::nullopt;
    const fs::path programa = plataforma::ejecutable_actual().parent_path() / "varuvavoduv.exe";
    Escenario e;
    e.nombre = "(a) escáner de demostración con Qt";
    e.anterior.push_back(
        {"varuvavoduv.exe",
         leer(fs::is_regular_file(programa) ? programa : plataforma::ejecutable_actual()), true});
    for (const char *dll :
         {"Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Svg.dll", "Qt6Network.dll",
          "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"})
        e.anterior.push_back({dll, leer(qt / "bin" / dll), true});
    for (const char *plugin :
         {"platforms/qwindows.dll", "imageformats/qwebp.dll", "imageformats/qico.dll",
          "imageformats/qsvg.dll", "iconengines/qsvgicon.dll", "styles/qwindowsvistastyle.dll"})
        if (fs::is_regular_file(qt / "plugins" / plugin))
            e.anterior.push_back({plugin, leer(qt / "plugins" / plugin), true});
    for (const auto &a : fs::recursive_directory_iterator(TELV_DIR_ASSETS))
        if (a.is_regular_file())
            e.anterior.push_back(
                {"assets/" + a.path().lexically_relative(TELV_DIR_ASSETS).generic_string(),
                 leer(a.path()), true});
    if (programa_real)
        e.anterior[0].datos = leer(programa_real->antes);
    if (dll_real)
        e.anterior.push_back({dll_real->despues.filename().string(), leer(dll_real->antes), true});
    e.nueva = e.anterior;
    for (auto &f : e.nueva) {
        if (f.nombre == "varuvavoduv.exe")
            f.datos = programa_real ? leer(programa_real->despues) : recompilado(f.datos, 512, 1);
        if (f.nombre == "Qt6Widgets.dll" && !dll_real)
            f.datos = recompilado(f.datos, 4096, 2);
        if (dll_real && f.nombre == dll_real->despues.filename().string())
            f.datos = leer(dll_real->despues);
    }
    if (programa_real || dll_real)
        e.nombre += " (builds reales)";
    return e;
}

// 200 MiB in 40 files of 5 MiB, half of them like text and half that do not compress; four of
// them with 5 % of their bytes new, in ten places each.
Escenario carpeta_grande()
{
    Escenario e;
    e.nombre = "(b) 200 MiB en 40 archivos, 4 cambian un 5 %";
    e.anterior.push_back({"varuvavoduv.exe", std::string(300000, 'p'), true});
    for (int i = 0; i < 40; ++i) {
        Entrada f{"datos/archivo-" + std::to_string(i) + ".bin", std::string(5 * MiB, '\0'), true};
        if (i % 2)
            llenar_ruido(f.datos, static_cast<std::uint64_t>(i) + 1);
        else
            llenar_texto(f.datos, static_cast<std::uint64_t>(i) + 1);
        e.anterior.push_back(std::move(f));
    }
    e.nueva = e.anterior;
    for (int i : {1, 10, 21, 30}) {
        std::string &d = e.nueva[static_cast<std::size_t>(i) + 1].datos;
        const std::size_t trozo = d.size() / 200;
        for (int k = 0; k < 10; ++k) {
            std::string nuevos(trozo, '\0');
            llenar_ruido(nuevos, static_cast<std::uint64_t>(100 * i + k));
            d.replace(static_cast<std::size_t>(k) * (d.size() / 10), trozo, nuevos);
        }
    }
    return e;
}

// The child: one installation by the engine, timed from the call to its return, with its peak
// memory. With a delta, a run that fell back to the full package is a failure of the benchmark.
int hijo(const std::vector<std::string> &a)
{
    // a: salida datos version archivo sha256 tamano [desde huella_desde archivo sha256 tamano]
    Actualizador act(a[1], "no-hace-falta");
    Manifiesto m;
    m.version = a[2];
    m.canal = "estable";
    m.archivo = a[3];
    m.sha256 = a[4];
    m.tamano = std::stoll(a[5]);
    if (a.size() > 6)
        m.deltas.push_back({a[6], a[7], a[8], a[9], std::stoll(a[10])});
    const auto inicio = Reloj::now();
    act.instalar(m);
    const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    if (!m.deltas.empty() &&
        leer(fs::path(a[1]) / "launcher.log").find("con el delta") == std::string::npos)
        return 3;
    std::ofstream(a[0]) << segundos << ' ' << pico_propio_kib() << '\n';
    return 0;
}

struct Resultado
{
    std::vector<double> completo, delta;
    long pico_completo = 0, pico_delta = 0;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--hijo")
        return hijo({args.begin() + 1, args.end()});

    fs::path carpeta = fs::temp_directory_path() / "telv-bench-delta";
    int veces = 5;
    std::optional<fs::path> qt;
    std::optional<Pareja> programa_real, dll_real;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--programa" || args[i] == "--dll") && i + 2 < args.size()) {
            (args[i] == "--programa" ? programa_real : dll_real) = Pareja{args[i + 1], args[i + 2]};
            i += 2;
            continue;
        }
        if (args[i] == "--carpeta" && i + 1 < args.size())
            carpeta = args[++i];
        else if (args[i] == "--veces" && i + 1 < args.size())
            veces = std::stoi(args[++i]);
        else if (args[i] == "--qt" && i + 1 < args.size())
            qt = args[++i];
    }
    if (!qt) {
        // The folder of scripts/bibliotecas_windows.sh --qt, when it has been made.
        const char *xdg = std::getenv("XDG_CACHE_HOME");
        const fs::path cache =
            xdg && *xdg ? fs::path(xdg) / "telv" : plataforma::carpeta_personal() / ".cache/telv";
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(cache, ec))
            if (e.path().filename().string().rfind("mingw-qt-", 0) == 0)
                qt = e.path();
    }
    const std::string yo = plataforma::ejecutable_actual().string();
    std::vector<Escenario> escenarios;
    if (auto a = escaner_demo(qt.value_or(fs::path()), programa_real, dll_real))
        escenarios.push_back(std::move(*a));
    else
        std::cerr << "Sin Qt para Windows (scripts/bibliotecas_windows.sh --qt, o --qt CARPETA): "
                     "no se mide (a)\n";
    escenarios.push_back(carpeta_grande());

    std::printf("%-46s %11s %10s %7s %12s %12s %10s %10s %10s %10s\n", "", "paquete", "delta",
                "razón", "completo (s)", "delta (s)", "pico comp.", "pico delta", "mayor ref.",
                "delta-ref.");
    for (const Escenario &e : escenarios) {
        const fs::path paquetes = carpeta / "paquetes";
        fs::remove_all(carpeta);
        fs::create_directories(paquetes);
        escribir_zip(paquetes / "escaner-1.0.0.zip", e.anterior);
        escribir_zip(paquetes / "escaner-1.1.0.zip", e.nueva);
        const auto t0 = Reloj::now();
        const Delta d = *publicar::hacer_delta(paquetes / "escaner-1.0.0.zip", "1.0.0",
                                               paquetes / "escaner-1.1.0.zip", "1.1.0",
                                               paquetes / "escaner-1.1.0-desde-1.0.0.delta");
        const double hacer = std::chrono::duration<double>(Reloj::now() - t0).count();
        std::uint64_t referencia = 0;
        const LecturaDelta lectura(paquetes / d.archivo);
        for (const ArchivoDelta &f : lectura.indice().archivos)
            if (f.de == Procedencia::parche)
                for (const ArchivoDeOrigen &o : lectura.indice().origen)
                    if (o.ruta == f.base)
                        referencia = std::max(referencia, o.tamano);

        Nginx nginx(paquetes, carpeta);
        ::setenv(TELV_ACTUALIZACIONES, nginx.base().c_str(), 1);
        const fs::path base = carpeta / "base";
        {
            Actualizador act(base, "no-hace-falta");
            Manifiesto m;
            m.version = "1.0.0";
            m.canal = "estable";
            m.archivo = "escaner-1.0.0.zip";
            m.sha256 = publicar::sha256_de_archivo(paquetes / m.archivo);
            m.tamano = static_cast<std::int64_t>(fs::file_size(paquetes / m.archivo));
            act.instalar(m);
        }
        const std::string zip = "escaner-1.1.0.zip";
        const std::vector<std::string> completo{zip, publicar::sha256_de_archivo(paquetes / zip),
                                                std::to_string(fs::file_size(paquetes / zip))};
        Resultado r;
        const auto instalar = [&](bool con_delta) {
            const fs::path datos = carpeta / "datos";
            const fs::path salida = carpeta / "hijo.txt";
            fs::remove_all(datos);
            fs::copy(base, datos, fs::copy_options::recursive);
            // What the copy left to write reaches the disk before the clock starts.
            ::sync();
            std::vector<std::string> orden{yo, "--hijo", salida.string(), datos.string(), "1.1.0"};
            orden.insert(orden.end(), completo.begin(), completo.end());
            if (con_delta)
                orden.insert(orden.end(), {d.desde, d.huella_desde, d.archivo, d.sha256,
                                           std::to_string(d.tamano)});
            const Medida m = medir(orden);
            if (m.codigo != 0)
                throw std::runtime_error(con_delta ? "la instalación con el delta falló o no lo usó"
                                                   : "la instalación completa falló");
            double segundos = 0;
            long pico = 0;
            std::ifstream(salida) >> segundos >> pico;
            (con_delta ? r.delta : r.completo).push_back(segundos);
            long &maximo = con_delta ? r.pico_delta : r.pico_completo;
            maximo = std::max(maximo, pico);
        };
        for (int i = 0; i < veces; ++i) {
            instalar(i % 2 == 1);
            instalar(i % 2 == 0);
        }
        const auto mib = [](double kib) { return kib / 1024.0; };
        const auto tamano_zip = fs::file_size(paquetes / zip);
        std::printf("%-46s %8.1f MiB %6.2f MiB %6.2f %% %12.3f %12.3f %6.1f MiB %6.1f MiB "
                    "%6.1f MiB %6.1f MiB\n",
                    e.nombre.c_str(), static_cast<double>(tamano_zip) / MiB,
                    static_cast<double>(d.tamano) / MiB,
                    100.0 * static_cast<double>(d.tamano) / static_cast<double>(tamano_zip),
                    mediana(r.completo), mediana(r.delta),
                    mib(static_cast<double>(r.pico_completo)),
                    mib(static_cast<double>(r.pico_delta)), static_cast<double>(referencia) / MiB,
                    mib(static_cast<double>(r.pico_delta)) - static_cast<double>(referencia) / MiB);
        std::printf("%-46s hacer el delta: %.1f s\n", "", hacer);
    }
    fs::remove_all(carpeta);
    return 0;
}
