#include "launcher/relevo.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "core/registro.h"
#include "core/rutas.h"
#include "launcher/renombrar.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

std::optional<fs::path> carpeta_launcher()
{
    if (!rutas::empaquetado())
        return std::nullopt;
    return plataforma::ejecutable_actual().parent_path();
}

void arrancar_relevo(const fs::path &dir_nuevo, const fs::path &dir_actual, bool iniciar_escaner)
{
    std::vector<std::string> argumentos{"--relevar",
                                        std::to_string(plataforma::id_proceso_actual()),
                                        plataforma::texto_de_ruta(dir_actual)};
    if (iniciar_escaner)
        argumentos.emplace_back("--iniciar");
    const auto relevo =
        plataforma::iniciar_proceso(dir_nuevo / EJECUTABLE_LAUNCHER, argumentos, dir_nuevo);
    registro::info("Se inicia el relevo del launcher desde " +
                   plataforma::texto_de_ruta(dir_nuevo) + " (proceso " +
                   std::to_string(relevo->pid()) + ")");
}

void esperar_cierre(std::int64_t pid, double segundos)
{
    const auto limite = std::chrono::milliseconds(static_cast<long long>(segundos * 1000));
    plataforma::esperar_fin_de_proceso(pid, limite);
}

namespace {

// Whether anything has the name, a link (of any kind) included.
bool existe(const fs::path &ruta)
{
    std::error_code ec;
    return fs::symlink_status(ruta, ec).type() != fs::file_type::not_found ||
           plataforma::es_enlace(ruta);
}

bool es_carpeta_real(const fs::path &ruta)
{
    std::error_code ec;
    return fs::symlink_status(ruta, ec).type() == fs::file_type::directory &&
           !plataforma::es_enlace(ruta);
}

// The new launcher's entries below `carpeta`, each folder before what it holds: its path
// relative to `carpeta` and whether it is a folder. A link counts as what it points to, as the
// copy takes it.
void entradas_de(const fs::path &carpeta, const fs::path &relativa,
                 std::vector<std::pair<fs::path, bool>> &entradas)
{
    for (const auto &entrada : fs::directory_iterator(carpeta / relativa)) {
        const fs::path ruta = relativa / entrada.path().filename();
        std::error_code ec;
        const bool es_carpeta = fs::is_directory(fs::status(entrada.path(), ec));
        entradas.emplace_back(ruta, es_carpeta);
        if (es_carpeta)
            entradas_de(carpeta, ruta, entradas);
    }
}

// Removes the folders below `carpeta` that are empty, and `carpeta` itself when it ends empty;
// files and links stay. Never fails.
void quitar_carpetas_vacias(const fs::path &carpeta)
{
    if (!es_carpeta_real(carpeta))
        return;
    std::error_code ec;
    std::vector<fs::path> hijas;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
        hijas.push_back(it->path());
    for (const auto &hija : hijas)
        quitar_carpetas_vacias(hija);
    if (fs::is_empty(carpeta, ec) && !ec)
        fs::remove(carpeta, ec);
}

// Removes every file and link below `viejo` that has a counterpart of its kind (anything but a
// folder) at the same path below `actual`; true when nothing else was there.
bool quitar_reemplazados(const fs::path &viejo, const fs::path &actual)
{
    bool solo_del_launcher = true;
    std::error_code ec;
    std::vector<fs::path> hijas;
    for (fs::directory_iterator it(viejo, ec), fin; !ec && it != fin; it.increment(ec))
        hijas.push_back(it->path());
    for (const auto &hija : hijas) {
        const fs::path homologa = actual / hija.filename();
        if (es_carpeta_real(hija)) {
            solo_del_launcher = quitar_reemplazados(hija, homologa) && solo_del_launcher;
        } else if (existe(homologa) && !es_carpeta_real(homologa)) {
            archivos::borrar_lo_posible(hija);
        } else {
            solo_del_launcher = false;
        }
    }
    return solo_del_launcher;
}

// The swap's steps in the order taken, so that a roll-back undoes exactly them.
class Intercambio final
{
public:
    Intercambio(fs::path nuevo, fs::path actual, fs::path viejo)
        : nuevo_(std::move(nuevo))
        , actual_(std::move(actual))
        , viejo_(std::move(viejo))
    {}

    void carpeta(const fs::path &relativa)
    {
        const fs::path destino = actual_ / relativa;
        if (es_carpeta_real(destino))
            return;
        if (existe(destino))
            apartar(relativa);
        fs::create_directory(destino);
        pasos_.push_back({Paso::carpeta_creada, relativa});
    }

    void archivo(const fs::path &relativa)
    {
        const fs::path origen = nuevo_ / relativa;
        const fs::path destino = actual_ / relativa;
        if (existe(destino))
            apartar(relativa);
        // Noted before the copy: one that fails half-way leaves part of a file to remove.
        pasos_.push_back({Paso::archivo_copiado, relativa});
        const auto estado = fs::status(origen);
        fs::copy_file(origen, destino);
        fs::permissions(destino, estado.permissions());
        fs::last_write_time(destino, fs::last_write_time(origen));
    }

    // Puts back what was moved aside and removes what was copied in, in reverse order. Goes on
    // after a failure, so that as much as possible is back; the first one is then passed on.
    void deshacer()
    {
        std::exception_ptr primer_fallo;
        for (auto paso = pasos_.rbegin(); paso != pasos_.rend(); ++paso) {
            std::error_code ec;
            switch (paso->tipo) {
            case Paso::archivo_copiado:
            case Paso::carpeta_creada:
                // A folder that is not empty (something else came into it) stays.
                fs::remove(actual_ / paso->relativa, ec);
                break;
            case Paso::apartado:
                try {
                    _renombrar_con_reintentos(viejo_ / paso->relativa, actual_ / paso->relativa);
                } catch (...) {
                    if (!primer_fallo)
                        primer_fallo = std::current_exception();
                }
                break;
            }
        }
        quitar_carpetas_vacias(viejo_);
        if (primer_fallo)
            std::rethrow_exception(primer_fallo);
    }

private:
    struct Paso
    {
        enum Tipo { apartado, carpeta_creada, archivo_copiado } tipo;
        fs::path relativa;
    };

    // Whatever has the path in the launcher folder goes to the same path in .viejo. What an
    // earlier swap left at that path there is an older launcher's, and gives way.
    void apartar(const fs::path &relativa)
    {
        archivos::crear_carpetas_sin_enlaces(viejo_, relativa.parent_path());
        const fs::path destino = viejo_ / relativa;
        if (es_carpeta_real(destino))
            throw ErrorRelevo("No se puede apartar " +
                              plataforma::texto_de_ruta(actual_ / relativa) + ": " +
                              plataforma::texto_de_ruta(destino) + " ya es una carpeta");
        if (existe(destino))
            fs::remove(destino);
        _renombrar_con_reintentos(actual_ / relativa, destino);
        pasos_.push_back({Paso::apartado, relativa});
    }

    fs::path nuevo_;
    fs::path actual_;
    fs::path viejo_;
    std::vector<Paso> pasos_;
};

} // namespace

void completar_relevo(const fs::path &dir_nuevo, const fs::path &dir_actual)
{
    const fs::path ejecutable = dir_nuevo / EJECUTABLE_LAUNCHER;
    std::error_code ec;
    if (!fs::is_regular_file(ejecutable, ec))
        throw ErrorNoEncontrado("No hay " + std::string(EJECUTABLE_LAUNCHER) + " en " +
                                plataforma::texto_de_ruta(dir_nuevo));
    // Only the launcher writes the relay's command line, but nothing else may make it replace a
    // folder: it runs from the sibling that the engine filled, onto a launcher folder.
    const fs::path esperada = archivos::hermana(dir_actual, SUFIJO_NUEVO);
    if (!fs::equivalent(dir_nuevo, esperada, ec))
        throw ErrorRelevo("El relevo solo se hace desde " + plataforma::texto_de_ruta(esperada) +
                          ", no desde " + plataforma::texto_de_ruta(dir_nuevo));
    if (!fs::is_regular_file(dir_actual / EJECUTABLE_LAUNCHER, ec))
        throw ErrorRelevo(plataforma::texto_de_ruta(dir_actual) +
                          " no es una carpeta del launcher: no tiene " +
                          std::string(EJECUTABLE_LAUNCHER));

    std::vector<std::pair<fs::path, bool>> entradas;
    entradas_de(dir_nuevo, {}, entradas);

    const fs::path viejo = archivos::hermana(dir_actual, SUFIJO_VIEJO);
    fs::create_directory(viejo);
    if (plataforma::es_enlace(viejo))
        throw ErrorRelevo(plataforma::texto_de_ruta(viejo) + " es un enlace");
    Intercambio intercambio(dir_nuevo, dir_actual, viejo);
    try {
        for (const auto &[relativa, es_carpeta] : entradas) {
            if (es_carpeta)
                intercambio.carpeta(relativa);
            else
                intercambio.archivo(relativa);
        }
    } catch (...) {
        const std::exception_ptr fallo = std::current_exception();
        intercambio.deshacer();
        std::rethrow_exception(fallo);
    }
}

void limpiar_restos(const fs::path &dir_actual)
{
    const fs::path viejo = archivos::hermana(dir_actual, SUFIJO_VIEJO);
    if (existe(viejo)) {
        const bool solo_del_launcher =
            es_carpeta_real(viejo) && quitar_reemplazados(viejo, dir_actual);
        quitar_carpetas_vacias(viejo);
        if (!solo_del_launcher && existe(viejo))
            registro::aviso("Se conserva " + plataforma::texto_de_ruta(viejo) +
                            ": guarda archivos que no son del launcher");
    }
    archivos::borrar_lo_posible(archivos::hermana(dir_actual, SUFIJO_NUEVO));
}

} // namespace telv
