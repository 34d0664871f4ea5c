// The launcher's one executable. It runs in one of two roles, chosen from its command line:
// `--relevar <pid> <carpeta> [--iniciar] [--sin-iniciar-launcher]` finishes a replacement of the
// launcher and ends without showing anything, and without creating any Qt object, with status 0
// when the new launcher is in place and 1 when it is not; every other start shows the launcher
// window (launcher_main_ventana.cpp).

#include "core/linea_de_ordenes.h"
#include "core/plataforma.h"
#include "core/registro.h"
#include "core/rutas.h"
#include "launcher/constantes.h"
#include "launcher/marca_launcher.h"
#include "launcher/relevo.h"
#include "launcher_main_ventana.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace telv;

void _configurar_registro()
{
    try {
        registro::configurar(rutas::directorio_datos() / "launcher.log");
    } catch (const std::exception &e) {
        // No log yet to report it in: say it where a developer can see it and go on without
        // one. The relay must still finish its swap and start a launcher.
        std::fprintf(stderr, "launcher.log: %s\n", e.what());
    }
}

std::optional<std::int64_t> leer_pid(const std::string &texto)
{
    std::int64_t pid = 0;
    const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), pid);
    if (error != std::errc() || fin != texto.data() + texto.size() || texto.empty())
        return std::nullopt;
    return pid;
}

void iniciar_launcher(const fs::path &dir_actual, bool iniciar)
{
    std::vector<std::string> argumentos;
    if (iniciar)
        argumentos.emplace_back("--iniciar");
    plataforma::iniciar_proceso(dir_actual / EJECUTABLE_LAUNCHER, argumentos, dir_actual);
}

// The installer's relay has no launcher of its own to wait for: whatever holds the data folder
// then is a window that stays open, so it is not waited for long.
constexpr double ESPERA_CERROJO_SIN_PROCESO_S = 5;

// 0 when the new launcher is in place; the installer that waits for the relay reads it.
int _relevar(const std::string &texto_pid, const std::string &carpeta, bool iniciar,
             bool con_launcher)
{
    const fs::path dir_actual = plataforma::ruta_de_texto(carpeta);
    int estado = 1;
    try {
        const fs::path dir_nuevo = plataforma::ejecutable_actual().parent_path();
        // Only the launcher and its installer write this command line; an id that is no number,
        // or names no single process, means that we cannot know when the old launcher has gone,
        // and a swap under its feet is not worth the risk. The old launcher stays and is started
        // as always. 0, the installer's, names none: there is nothing to wait for.
        const std::optional<std::int64_t> pid = leer_pid(texto_pid);
        if (!pid || *pid < 0)
            throw std::invalid_argument("Identificador de proceso no válido: " + texto_pid);
        if (*pid != 0)
            esperar_cierre(*pid);
        // No launcher window nor telv-motor may use the data folder while its launcher changes;
        // the old window releases it as its process ends. Given up before the launcher is
        // started, which takes it itself.
        const double espera_s = *pid != 0 ? ESPERA_CIERRE_S : ESPERA_CERROJO_SIN_PROCESO_S;
        const auto cerrojo = plataforma::tomar_cerrojo(
            rutas::directorio_datos() / NOMBRE_CERROJO_DATOS,
            std::chrono::milliseconds(static_cast<long long>(espera_s * 1000)));
        if (!cerrojo)
            throw ErrorRelevo("La carpeta de datos sigue en uso por otro launcher");
        completar_relevo(dir_nuevo, dir_actual);
        registro::info("Launcher reemplazado desde " + plataforma::texto_de_ruta(dir_nuevo));
        estado = 0;
    } catch (...) {
        registro::error("Falló el relevo del launcher", std::current_exception());
    }
    // A folder that holds no launcher (a refused command line) gets none started.
    std::error_code ec;
    if (!con_launcher || !fs::exists(dir_actual / EJECUTABLE_LAUNCHER, ec))
        return estado;
    try {
        iniciar_launcher(dir_actual, iniciar);
    } catch (...) {
        // After a roll-back that itself failed there may be no launcher left in the folder.
        registro::error("No se pudo iniciar el launcher reemplazado", std::current_exception());
    }
    return estado;
}

} // namespace

int main(int argc, char **argv)
{
    _configurar_registro();
    const Orden orden = interpretar_argumentos(plataforma::argumentos_del_proceso(argc, argv));
    // Before any role: no window toolkit, so that it prints without a display too.
    if (orden.version) {
        const std::string texto =
            std::string(EJECUTABLE_LAUNCHER) + " " + std::string(version_de_la_marca()) + "\n";
        std::fputs(texto.c_str(), stdout);
        return 0;
    }
    if (orden.relevar) {
        return _relevar(orden.pid, orden.carpeta, orden.iniciar, !orden.sin_iniciar_launcher);
    }
    // Before anything uses the launcher folder: one that a relay left half swapped is the
    // relay's to finish.
    if (const std::optional<fs::path> carpeta = carpeta_launcher())
        if (retomar_relevo(*carpeta, orden.iniciar))
            return 0;
    return rol_ventana(argc, argv, orden.iniciar);
}
