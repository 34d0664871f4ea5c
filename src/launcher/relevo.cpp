#include "launcher/relevo.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "core/registro.h"
#include "core/rutas.h"
#include "launcher/relevo_p.h"
#include "launcher/renombrar.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <string>
#include <tuple>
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

bool es_archivo_real(const fs::path &ruta)
{
    std::error_code ec;
    return fs::symlink_status(ruta, ec).type() == fs::file_type::regular &&
           !plataforma::es_enlace(ruta);
}

std::string texto(const fs::path &ruta)
{
    return plataforma::texto_de_ruta(ruta);
}

// ---- The journal ---------------------------------------------------------------------------
//
// A swap changes the launcher folder file by file, so a relay that dies half-way (killed, a
// power cut) leaves it part old and part new. Before its first change it writes, beside the
// launcher folder, what it is going to do: <carpeta>.relevo/diario lists every entry of the new
// launcher with what stood at its path before. Whoever comes next (the launcher started from its
// shortcut, old or new, or a relay) finds the journal and finishes the swap from <carpeta>.nuevo,
// or puts the old launcher back from <carpeta>.viejo; while it is there, neither sibling is
// cleaned up. Launchers built before it never look at <carpeta>.relevo.
//
// The format, lines ending in LF:
//   telv-relevo 1
//   intentos N                        relays that began this swap so far
//   archivo|carpeta ANTES TAMANO RUTA one line per entry, in the order the swap takes them
//   fin K                             the number of entries: a journal cut short is no journal
// ANTES is what stood at RUTA in the launcher folder: nada, archivo (a regular file, its copy in
// .viejo), carpeta (a real folder, kept) or otro (anything else, moved to .viejo). TAMANO is the
// new file's size, RUTA the path relative to the folder with / between its parts and every byte
// up to the blank, 0x7F and % written as %XX. A journal that does not read as this whole is never
// acted on by a clean-up.

constexpr std::string_view SUFIJO_RELEVO = ".relevo";
constexpr std::string_view NOMBRE_DIARIO = "diario";
constexpr std::string_view CABECERA_DIARIO = "telv-relevo 1";
constexpr std::size_t TAMANO_MAX_DIARIO = std::size_t(1) << 20;
// Relays that a launcher's start hands a half-done swap to, the first one included: a swap that
// can be neither finished nor undone must not start launchers and relays for ever.
constexpr int INTENTOS_AL_ARRANCAR = 3;

enum class Antes { nada, archivo, carpeta, otro };

struct Entrada
{
    fs::path relativa;
    bool carpeta = false;
    Antes antes = Antes::nada;
    std::uintmax_t tamano = 0;
};

struct Diario
{
    int intentos = 1;
    std::vector<Entrada> entradas;
};

constexpr std::array<std::string_view, 4> NOMBRES_ANTES = {"nada", "archivo", "carpeta", "otro"};

std::string ruta_en_diario(const fs::path &relativa)
{
    const std::u8string utf8 = relativa.generic_u8string();
    std::string r;
    for (const char8_t c8 : utf8) {
        const auto c = static_cast<unsigned char>(c8);
        if (c <= 0x20 || c == 0x7F || c == '%') {
            constexpr char hex[] = "0123456789ABCDEF";
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 0xF];
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

std::optional<fs::path> ruta_de_diario(std::string_view texto_ruta)
{
    std::string bytes;
    for (std::size_t i = 0; i < texto_ruta.size(); ++i) {
        if (texto_ruta[i] != '%') {
            bytes += texto_ruta[i];
            continue;
        }
        unsigned valor = 0;
        if (i + 2 >= texto_ruta.size())
            return std::nullopt;
        const auto [fin, error] =
            std::from_chars(texto_ruta.data() + i + 1, texto_ruta.data() + i + 3, valor, 16);
        if (error != std::errc() || fin != texto_ruta.data() + i + 3)
            return std::nullopt;
        bytes += static_cast<char>(valor);
        i += 2;
    }
    // Below the folder and nowhere else: no root, no empty part, no step up.
    if (bytes.empty() || bytes.find('\0') != std::string::npos || bytes.front() == '/' ||
        bytes.back() == '/' || bytes.find('\\') != std::string::npos)
        return std::nullopt;
    fs::path ruta;
    std::size_t desde = 0;
    while (desde <= bytes.size()) {
        const std::size_t hasta = std::min(bytes.find('/', desde), bytes.size());
        const std::string parte = bytes.substr(desde, hasta - desde);
        if (parte.empty() || parte == "." || parte == ".." || parte.find(':') != std::string::npos)
            return std::nullopt;
        ruta /= plataforma::ruta_de_texto(parte);
        desde = hasta + 1;
    }
    return ruta;
}

std::string texto_de_diario(const Diario &diario)
{
    std::string t(CABECERA_DIARIO);
    t += "\nintentos " + std::to_string(diario.intentos) + "\n";
    for (const Entrada &e : diario.entradas) {
        t += e.carpeta ? "carpeta " : "archivo ";
        t += NOMBRES_ANTES[static_cast<std::size_t>(e.antes)];
        t += " " + std::to_string(e.tamano) + " " + ruta_en_diario(e.relativa) + "\n";
    }
    t += "fin " + std::to_string(diario.entradas.size()) + "\n";
    return t;
}

template<typename Numero> std::optional<Numero> numero_de(std::string_view texto_numero)
{
    Numero n{};
    const auto [fin, error] =
        std::from_chars(texto_numero.data(), texto_numero.data() + texto_numero.size(), n);
    if (texto_numero.empty() || error != std::errc() ||
        fin != texto_numero.data() + texto_numero.size())
        return std::nullopt;
    return n;
}

std::optional<Diario> diario_de_texto(std::string_view t)
{
    if (t.empty() || t.back() != '\n')
        return std::nullopt;
    std::vector<std::string_view> lineas;
    for (std::size_t desde = 0; desde < t.size();) {
        const std::size_t fin = t.find('\n', desde);
        lineas.push_back(t.substr(desde, fin - desde));
        desde = fin + 1;
    }
    if (lineas.size() < 3 || lineas[0] != CABECERA_DIARIO || lineas[1].substr(0, 9) != "intentos ")
        return std::nullopt;
    Diario diario;
    const auto intentos = numero_de<int>(lineas[1].substr(9));
    if (!intentos || *intentos < 1)
        return std::nullopt;
    diario.intentos = *intentos;
    for (std::size_t i = 2; i + 1 < lineas.size(); ++i) {
        // archivo|carpeta ANTES TAMANO RUTA
        std::array<std::string_view, 4> campos;
        std::string_view resto = lineas[i];
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t blanco = resto.find(' ');
            if (blanco == std::string_view::npos)
                return std::nullopt;
            campos[c] = resto.substr(0, blanco);
            resto.remove_prefix(blanco + 1);
        }
        campos[3] = resto;
        Entrada e;
        if (campos[0] != "archivo" && campos[0] != "carpeta")
            return std::nullopt;
        e.carpeta = campos[0] == "carpeta";
        const auto antes = std::find(NOMBRES_ANTES.begin(), NOMBRES_ANTES.end(), campos[1]);
        const auto tamano = numero_de<std::uintmax_t>(campos[2]);
        const auto ruta = ruta_de_diario(campos[3]);
        if (antes == NOMBRES_ANTES.end() || !tamano || !ruta)
            return std::nullopt;
        e.antes = static_cast<Antes>(antes - NOMBRES_ANTES.begin());
        if ((e.carpeta && e.antes == Antes::archivo) || (!e.carpeta && e.antes == Antes::carpeta))
            return std::nullopt;
        e.tamano = *tamano;
        e.relativa = *ruta;
        diario.entradas.push_back(std::move(e));
    }
    if (lineas.back() != "fin " + std::to_string(diario.entradas.size()))
        return std::nullopt;
    return diario;
}

// Whether a swap is under way or may be: anything has the journal's name, or its state cannot
// be told.
bool relevo_a_medias(const fs::path &trabajo)
{
    std::error_code ec;
    const fs::file_type tipo = fs::symlink_status(trabajo / NOMBRE_DIARIO, ec).type();
    return tipo != fs::file_type::not_found || plataforma::es_enlace(trabajo / NOMBRE_DIARIO);
}

std::optional<Diario> leer_diario(const fs::path &trabajo)
{
    const fs::path archivo = trabajo / NOMBRE_DIARIO;
    if (!es_archivo_real(archivo))
        return std::nullopt;
    std::error_code ec;
    const auto tamano = fs::file_size(archivo, ec);
    if (ec || tamano > TAMANO_MAX_DIARIO)
        return std::nullopt;
    const auto bytes = archivos::leer_entero(archivo);
    if (!bytes)
        return std::nullopt;
    try {
        return diario_de_texto(*bytes);
    } catch (const std::exception &) {
        // A path that is no UTF-8, which Windows cannot take as a name: no journal either.
        return std::nullopt;
    }
}

// ---- The swap ------------------------------------------------------------------------------

std::atomic<detalle::AlDarPaso> al_dar_paso_{nullptr};

void paso(std::string_view nombre, const fs::path &relativa = {})
{
    if (const detalle::AlDarPaso funcion = al_dar_paso_.load()) {
        std::string texto_paso(nombre);
        if (!relativa.empty()) {
            const std::u8string generica = relativa.generic_u8string();
            texto_paso += " " + std::string(generica.begin(), generica.end());
        }
        funcion(texto_paso);
    }
}

// The new launcher's entries with what stands at each one's path in the launcher folder now,
// in the order the swap takes them: each folder before what it holds, and the executable and
// then the engine's module last. A launcher folder that dies half-way then still has the old
// executable, which loads the old module and libraries that a newer Qt still serves, until the
// new executable has everything it loads at its start; the new module comes after it, so that
// an old executable is never left beside a module of another release, which it refuses.
std::vector<Entrada> planear(const fs::path &nuevo, const fs::path &actual)
{
    std::vector<std::pair<fs::path, bool>> entradas;
    entradas_de(nuevo, {}, entradas);
    const fs::path ejecutable = plataforma::ruta_de_texto(EJECUTABLE_LAUNCHER);
    const fs::path modulo = plataforma::ruta_de_texto(plataforma::nombre_de_modulo(MODULO_MOTOR));
    std::vector<Entrada> plan;
    std::vector<Entrada> al_final;
    std::vector<fs::path> carpetas_nuevas;
    for (const auto &[relativa, es_carpeta] : entradas) {
        Entrada e;
        e.relativa = relativa;
        e.carpeta = es_carpeta;
        // Below a folder that the swap makes, nothing of the launcher folder's stands.
        const bool bajo_nueva = std::find(carpetas_nuevas.begin(), carpetas_nuevas.end(),
                                          relativa.parent_path()) != carpetas_nuevas.end();
        const fs::path destino = actual / relativa;
        if (bajo_nueva || !existe(destino))
            e.antes = Antes::nada;
        else if (es_carpeta && es_carpeta_real(destino))
            e.antes = Antes::carpeta;
        else if (!es_carpeta && es_archivo_real(destino))
            e.antes = Antes::archivo;
        else
            e.antes = Antes::otro;
        if (es_carpeta && e.antes != Antes::carpeta)
            carpetas_nuevas.push_back(relativa);
        if (!es_carpeta)
            e.tamano = fs::file_size(nuevo / relativa);
        if (relativa == ejecutable)
            al_final.insert(al_final.begin(), std::move(e));
        else if (relativa == modulo)
            al_final.push_back(std::move(e));
        else
            plan.push_back(std::move(e));
    }
    plan.insert(plan.end(), al_final.begin(), al_final.end());
    return plan;
}

// Whether `nuevo` holds exactly the entries of a journal's plan: then it is the launcher that
// the swap was putting in place.
bool es_el_mismo(const std::vector<Entrada> &plan, const std::vector<Entrada> &diario)
{
    const auto clave = [](const std::vector<Entrada> &entradas) {
        std::vector<std::tuple<fs::path, bool, std::uintmax_t>> r;
        for (const auto &e : entradas)
            r.emplace_back(e.relativa, e.carpeta, e.tamano);
        std::sort(r.begin(), r.end());
        return r;
    };
    return clave(plan) == clave(diario);
}

// One swap of the launcher folder `actual` with the new launcher in `nuevo`: the old files
// replaced go to `viejo`, the journal and the copies on their way are in `trabajo`. Every step
// can be taken again after a death anywhere: it looks at what is there.
class Relevo final
{
public:
    Relevo(fs::path nuevo, fs::path actual, fs::path viejo, fs::path trabajo)
        : nuevo_(std::move(nuevo))
        , actual_(std::move(actual))
        , viejo_(std::move(viejo))
        , trabajo_(std::move(trabajo))
    {}

    void escribir_diario(const Diario &diario) const
    {
        const archivos::TemporalPropio temporal(trabajo_, std::string(NOMBRE_DIARIO), ".tmp");
        archivos::escribir_entero(temporal.ruta(), texto_de_diario(diario));
        plataforma::volcar_archivo(temporal.ruta());
        _reemplazar_con_reintentos(temporal.ruta(), trabajo_ / NOMBRE_DIARIO);
        paso("diario");
    }

    void adelante(const Entrada &e) const
    {
        const fs::path destino = actual_ / e.relativa;
        const fs::path apartado = viejo_ / e.relativa;
        if (e.carpeta) {
            if (es_carpeta_real(destino))
                return;
            if (existe(destino)) {
                if (e.antes != Antes::otro || existe(apartado))
                    throw ErrorRelevo("No se puede crear la carpeta " + texto(destino) +
                                      ": otra cosa tiene su nombre");
                apartar(e.relativa);
            }
            plataforma::crear_carpeta(destino);
            paso("carpeta", e.relativa);
            return;
        }
        if (e.antes == Antes::archivo && !existe(apartado)) {
            // Copied, not moved: the launcher folder never lacks the file, and the new one
            // replaces it in one step.
            archivos::crear_carpetas_sin_enlaces(viejo_, e.relativa.parent_path());
            poner_copia(destino, apartado, e.relativa, "respaldo", false);
        } else if (e.antes == Antes::otro && !existe(apartado)) {
            apartar(e.relativa);
        }
        // Windows refuses to replace a read-only file; its copy in .viejo keeps the attribute.
        std::error_code ec;
        if (e.antes == Antes::archivo)
            fs::permissions(destino, fs::perms::owner_write, fs::perm_options::add, ec);
        poner_copia(nuevo_ / e.relativa, destino, e.relativa, "reemplazo", true);
    }

    // Puts back what stood before the swap at the entry's path, as the journal says it was.
    void atras(const Entrada &e) const
    {
        const fs::path destino = actual_ / e.relativa;
        const fs::path apartado = viejo_ / e.relativa;
        std::error_code ec;
        if (e.antes == Antes::carpeta)
            return;
        if (e.antes == Antes::otro && !existe(apartado))
            return; // never moved
        if (e.carpeta) {
            // A folder that is not empty (something else came into it) stays.
            if (es_carpeta_real(destino))
                fs::remove(destino, ec);
        } else if (e.antes != Antes::archivo && es_archivo_real(destino)) {
            fs::remove(destino);
        }
        if (e.antes == Antes::archivo && existe(apartado))
            _reemplazar_con_reintentos(apartado, destino);
        else if (e.antes == Antes::otro)
            _renombrar_con_reintentos(apartado, destino);
        paso("vuelta", e.relativa);
    }

    // Every entry undone, the last first. Goes on after a failure, so that as much as possible is
    // back; the first failure is then passed on and the journal stays for the next attempt.
    void deshacer(const std::vector<Entrada> &entradas) const
    {
        std::exception_ptr primer_fallo;
        for (auto e = entradas.rbegin(); e != entradas.rend(); ++e) {
            try {
                atras(*e);
            } catch (...) {
                if (!primer_fallo)
                    primer_fallo = std::current_exception();
            }
        }
        quitar_carpetas_vacias(viejo_);
        if (primer_fallo)
            std::rethrow_exception(primer_fallo);
        terminar();
    }

    // The swap is done or undone: the journal goes, then its folder with whatever a dead copy
    // left in it.
    void terminar() const
    {
        // A journal that stays (in use for a moment) makes the next start take the same steps
        // once more, which change nothing.
        std::error_code ec;
        fs::remove(trabajo_ / NOMBRE_DIARIO, ec);
        paso("sin diario");
        archivos::borrar_lo_posible(trabajo_);
    }

private:
    // Whatever has the path in the launcher folder goes to the same path in .viejo.
    void apartar(const fs::path &relativa) const
    {
        archivos::crear_carpetas_sin_enlaces(viejo_, relativa.parent_path());
        _renombrar_con_reintentos(actual_ / relativa, viejo_ / relativa);
        paso("apartado", relativa);
    }

    // A copy of `origen` (a link as the file it points to) with its permissions and time, whole
    // on the disk under a name of its own in .relevo, then renamed to `destino` in one step.
    void poner_copia(const fs::path &origen, const fs::path &destino, const fs::path &relativa,
                     std::string_view nombre_paso, bool reemplazar) const
    {
        const archivos::TemporalPropio copia(trabajo_, "archivo", ".copia");
        const auto estado = fs::status(origen);
        fs::copy_file(origen, copia.ruta());
        // The permissions last: on Windows a file without the owner's write is read-only, and
        // neither its time nor its content can then be handed on.
        fs::last_write_time(copia.ruta(), fs::last_write_time(origen));
        plataforma::volcar_archivo(copia.ruta());
        fs::permissions(copia.ruta(), estado.permissions());
        paso(std::string("copia para ") + std::string(nombre_paso), relativa);
        if (reemplazar)
            _reemplazar_con_reintentos(copia.ruta(), destino);
        else
            _renombrar_con_reintentos(copia.ruta(), destino);
        paso(nombre_paso, relativa);
    }

    fs::path nuevo_;
    fs::path actual_;
    fs::path viejo_;
    fs::path trabajo_;
};

} // namespace

namespace detalle {

fs::path carpeta_del_relevo(const fs::path &dir_actual)
{
    return archivos::hermana(dir_actual, SUFIJO_RELEVO);
}

fs::path diario_del_relevo(const fs::path &dir_actual)
{
    return carpeta_del_relevo(dir_actual) / NOMBRE_DIARIO;
}

void al_dar_paso(AlDarPaso funcion)
{
    al_dar_paso_ = funcion;
}

std::optional<std::string> diario_releido(std::string_view texto)
{
    const std::optional<Diario> diario = diario_de_texto(texto);
    return diario ? std::optional<std::string>(texto_de_diario(*diario)) : std::nullopt;
}

} // namespace detalle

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

    const fs::path viejo = archivos::hermana(dir_actual, SUFIJO_VIEJO);
    const fs::path trabajo = detalle::carpeta_del_relevo(dir_actual);
    for (const fs::path &hermana : {viejo, trabajo})
        if (plataforma::es_enlace(hermana))
            throw ErrorRelevo(plataforma::texto_de_ruta(hermana) + " es un enlace");
    const Relevo relevo(dir_nuevo, dir_actual, viejo, trabajo);

    Diario diario;
    std::vector<Entrada> plan = planear(dir_nuevo, dir_actual);
    plataforma::crear_carpeta(viejo);
    plataforma::crear_carpeta(trabajo);
    if (!relevo_a_medias(trabajo)) {
        // What an earlier swap left in .viejo at the paths this one moves aside is an older
        // launcher's, and gives way; a folder there may hold the user's files, and stops it.
        for (const Entrada &e : plan) {
            const fs::path apartado = viejo / e.relativa;
            if (e.antes != Antes::archivo && e.antes != Antes::otro)
                continue;
            // Never through a link that an earlier swap moved there.
            archivos::crear_carpetas_sin_enlaces(viejo, e.relativa.parent_path());
            if (es_carpeta_real(apartado))
                throw ErrorRelevo("No se puede apartar " + texto(dir_actual / e.relativa) + ": " +
                                  texto(apartado) + " ya es una carpeta");
            if (existe(apartado))
                fs::remove(apartado);
        }
        diario.entradas = std::move(plan);
    } else if (std::optional<Diario> previo = leer_diario(trabajo)) {
        if (!es_el_mismo(plan, previo->entradas)) {
            // Not the launcher that the dead relay was putting in place (it was removed or
            // replaced meanwhile): the old one goes back whole.
            relevo.deshacer(previo->entradas);
            throw ErrorRelevo(plataforma::texto_de_ruta(dir_nuevo) +
                              " ya no es el launcher que ponía el relevo que quedó a medias: se "
                              "vuelve al anterior");
        }
        registro::info("Se retoma el relevo del launcher que quedó a medias en " +
                       plataforma::texto_de_ruta(dir_actual));
        diario = std::move(*previo);
        ++diario.intentos;
    } else {
        // A journal that cannot be read says nothing of what stood before: the swap is made
        // again over what is there now, and nothing in .viejo is removed, for it may hold the
        // only copy of the old launcher's files.
        registro::aviso("No se puede leer " +
                        plataforma::texto_de_ruta(detalle::diario_del_relevo(dir_actual)) +
                        ": se rehace el relevo con lo que hay en " +
                        plataforma::texto_de_ruta(dir_actual));
        diario.entradas = std::move(plan);
        // Not even a file (a folder, a link): the new journal takes its name.
        if (!es_archivo_real(trabajo / NOMBRE_DIARIO))
            archivos::borrar_lo_posible(trabajo / NOMBRE_DIARIO);
    }

    relevo.escribir_diario(diario);
    try {
        for (const Entrada &e : diario.entradas)
            relevo.adelante(e);
    } catch (...) {
        const std::exception_ptr fallo = std::current_exception();
        relevo.deshacer(diario.entradas);
        std::rethrow_exception(fallo);
    }
    relevo.terminar();
}

bool retomar_relevo(const fs::path &dir_actual, bool iniciar)
{
    const fs::path trabajo = detalle::carpeta_del_relevo(dir_actual);
    if (!relevo_a_medias(trabajo))
        return false;
    const fs::path nuevo = archivos::hermana(dir_actual, SUFIJO_NUEVO);
    const std::string a_medias =
        "Un relevo del launcher quedó a medias en " + plataforma::texto_de_ruta(dir_actual);
    const std::optional<Diario> diario = leer_diario(trabajo);
    std::error_code ec;
    if (!fs::is_regular_file(nuevo / EJECUTABLE_LAUNCHER, ec)) {
        registro::aviso(a_medias + ", pero no hay " + std::string(EJECUTABLE_LAUNCHER) + " en " +
                        plataforma::texto_de_ruta(nuevo) + " para terminarlo");
        return false;
    }
    if (diario && diario->intentos >= INTENTOS_AL_ARRANCAR) {
        registro::aviso(a_medias + " y ya se intentó terminar " + std::to_string(diario->intentos) +
                        " veces: no se reintenta");
        return false;
    }
    registro::info(a_medias + ": lo termina el relevo desde " + plataforma::texto_de_ruta(nuevo));
    try {
        arrancar_relevo(nuevo, dir_actual, iniciar);
    } catch (...) {
        registro::error("No se pudo iniciar el relevo", std::current_exception());
        return false;
    }
    return true;
}

void limpiar_restos(const fs::path &dir_actual)
{
    const fs::path viejo = archivos::hermana(dir_actual, SUFIJO_VIEJO);
    const fs::path trabajo = detalle::carpeta_del_relevo(dir_actual);
    if (relevo_a_medias(trabajo)) {
        // Both may hold the only whole copy of a launcher until the swap is finished or undone.
        registro::aviso("Se conservan " + plataforma::texto_de_ruta(viejo) + " y " +
                        plataforma::texto_de_ruta(archivos::hermana(dir_actual, SUFIJO_NUEVO)) +
                        ": un relevo del launcher quedó a medias");
        return;
    }
    // What a finished swap could not remove of its working folder.
    archivos::borrar_lo_posible(trabajo);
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
