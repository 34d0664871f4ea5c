/*
 * Writes files afresh, deletes trees, creates folders and manages temporary names that processes
 * can use side by side. Deletions of leftovers and temporaries go through borrar_lo_posible, which
 * drops its errors. A TemporalPropio enters its mark in a mutex-guarded record and withdraws it on
 * destruction; quitar_restos reads marks back from file names and spares those in use. A shared
 * record has to be set before the first temporary is made.
 */
#include "archivos.h"

#include "plataforma.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace telv::archivos {

std::optional<std::string> leer_entero(const fs::path &archivo)
{
    return plataforma::leer_archivo(archivo);
}

struct Escritura::Archivo
{
    explicit Archivo(const fs::path &ruta_)
        : ruta(ruta_)
        , archivo(ruta_)
    {}
    fs::path ruta;
    plataforma::ArchivoNuevo archivo;
};

namespace {

// The name is removed first and the file then made exclusively: whatever was planted under the
// name, a link included, is never followed.
std::unique_ptr<Escritura::Archivo> _archivo_nuevo(const fs::path &ruta)
{
    std::error_code ec;
    // A missing name is no error for fs::remove, so a first write passes; a folder that still
    // holds something is one, and throws.
    fs::remove(ruta, ec);
    if (ec)
        throw fs::filesystem_error("quitar", ruta, ec);
    return std::make_unique<Escritura::Archivo>(ruta);
}

} // namespace

Escritura::Escritura(const fs::path &ruta)
    : archivo_(_archivo_nuevo(ruta))
{}

Escritura::~Escritura() = default;

void Escritura::escribir(std::string_view bytes)
{
    archivo_->archivo.escribir(bytes);
}

void Escritura::vaciar()
{
    // The path is copied because reset destroys the object holding it. Closing comes first so that
    // its failure is thrown and the old handle is gone before the name is made again.
    const fs::path ruta = archivo_->ruta;
    archivo_->archivo.cerrar();
    archivo_.reset();
    archivo_ = _archivo_nuevo(ruta);
}

void Escritura::cerrar()
{
    archivo_->archivo.cerrar();
}

void escribir_entero(const fs::path &archivo, std::string_view contenido)
{
    Escritura salida(archivo);
    salida.escribir(contenido);
    // Closed explicitly so that a failure reported only at the close reaches the caller.
    salida.cerrar();
}

void borrar_lo_posible(const fs::path &ruta)
{
    std::error_code ec;
    const auto estado = fs::symlink_status(ruta, ec);
    if (ec || estado.type() == fs::file_type::not_found)
        return;
    // es_enlace is asked too, since a junction may report itself as a directory, and entering it
    // would delete what it points to.
    if (estado.type() == fs::file_type::directory && !plataforma::es_enlace(ruta)) {
        // Children first, one by one, so that one file in use keeps only itself and its
        // parent folders, not its siblings.
        for (fs::directory_iterator it(ruta, ec), fin; !ec && it != fin; it.increment(ec))
            borrar_lo_posible(it->path());
    }
    // A folder that kept a child makes this fail; the error is dropped and the folder stays.
    fs::remove(ruta, ec);
}

void crear_carpetas_sin_enlaces(const fs::path &base, const fs::path &relativa)
{
    const auto enlace = [](const fs::path &ruta) {
        return fs::filesystem_error("crear carpeta", ruta,
                                    std::make_error_code(std::errc::too_many_symbolic_link_levels));
    };
    if (plataforma::es_enlace(base))
        throw enlace(base);
    fs::path ruta = base;
    // With base "d" and relativa "a/b" this handles d/a, then d/a/b, so each level is made or
    // checked before anything is created below it. base itself must exist already.
    for (const auto &parte : relativa) {
        ruta /= parte;
        // A folder made here is no link; one that was there already is looked at.
        if (plataforma::crear_carpeta(ruta))
            continue;
        if (plataforma::es_enlace(ruta))
            throw enlace(ruta);
    }
}

fs::path hermana(const fs::path &carpeta, std::string_view sufijo)
{
    fs::path limpia = carpeta;
    // "d/motor/" has an empty file name, so its parent "d/motor" is taken, and ".x" then gives
    // "d/motor.x". has_relative_path ends the loop at a root.
    while (limpia.has_relative_path() && limpia.filename().empty())
        limpia = limpia.parent_path();
    return limpia.parent_path() /
           (limpia.filename().native() + plataforma::ruta_de_texto(sufijo).native());
}

// Every copy of this code in the process (the executable's, a module's) keeps its temporaries
// in one record, the executable's: see compartir_registro_de_temporales.
struct RegistroDeTemporales
{
    struct EnUso
    {
        fs::path ruta;
        bool al_cerrar = false;
    };

    std::mutex cerrojo;
    std::uint64_t cuenta = 0;
    std::map<std::string, EnUso> en_uso;
};

namespace {

std::atomic<RegistroDeTemporales *> registro_compartido{nullptr};

bool solo_cifras(std::string_view texto)
{
    return !texto.empty() && texto.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string marca_nueva()
{
    RegistroDeTemporales &registro = registro_de_temporales();
    const std::lock_guard bloqueo(registro.cerrojo);
    // Counting up first makes process 1234 start at "1234-1". The lock ends on return, before the
    // TemporalPropio constructor takes the same non-recursive mutex.
    return std::to_string(plataforma::id_proceso_actual()) + "-" +
           std::to_string(++registro.cuenta);
}

} // namespace

RegistroDeTemporales &registro_de_temporales()
{
    if (RegistroDeTemporales *compartido = registro_compartido.load())
        return *compartido;
    static RegistroDeTemporales propio;
    return propio;
}

void compartir_registro_de_temporales(RegistroDeTemporales &registro)
{
    // Only the address is kept, so the record must outlive its use here. Switching while
    // temporaries live would make their destructors erase from the wrong record.
    registro_compartido = &registro;
}

// marca_ is declared before ruta_ in the class, so it is ready when the path is built from it.
TemporalPropio::TemporalPropio(const fs::path &carpeta, std::string_view nombre,
                               std::string_view sufijo, bool al_cerrar)
    : marca_(marca_nueva())
    , ruta_(carpeta /
            plataforma::ruta_de_texto(std::string(nombre) + "." + marca_ + std::string(sufijo)))
{
    RegistroDeTemporales &registro = registro_de_temporales();
    const std::lock_guard bloqueo(registro.cerrojo);
    registro.en_uso[marca_] = {ruta_, al_cerrar};
}

TemporalPropio::~TemporalPropio()
{
    // Removed before the mark is given up: a clean-up running meanwhile never takes it for a
    // leftover while it still holds something.
    if (!conservar_)
        borrar_lo_posible(ruta_);
    RegistroDeTemporales &registro = registro_de_temporales();
    const std::lock_guard bloqueo(registro.cerrojo);
    registro.en_uso.erase(marca_);
}

// From "motor.1234-7.tmp" with ".tmp", "motor.1234-7" remains, and the text after its last dot is
// "1234-7". Both sides of the first dash must be digits, so a second dash is refused.
std::optional<std::string> marca_de(std::string_view nombre, std::string_view sufijo)
{
    if (nombre.size() <= sufijo.size() || nombre.substr(nombre.size() - sufijo.size()) != sufijo)
        return std::nullopt;
    const std::string_view resto = nombre.substr(0, nombre.size() - sufijo.size());
    const auto punto = resto.rfind('.');
    if (punto == std::string_view::npos)
        return std::nullopt;
    const std::string_view marca = resto.substr(punto + 1);
    const auto guion = marca.find('-');
    if (guion == std::string_view::npos || !solo_cifras(marca.substr(0, guion)) ||
        !solo_cifras(marca.substr(guion + 1)))
        return std::nullopt;
    return std::string(marca);
}

bool marca_en_uso(std::string_view marca)
{
    const std::string_view cifras = marca.substr(0, marca.find('-'));
    std::int64_t pid = 0;
    // Overflow sets error; that, trailing characters or a value outside 1 to 0x7fffffff makes the
    // mark count as not in use.
    const auto [fin, error] = std::from_chars(cifras.data(), cifras.data() + cifras.size(), pid);
    if (error != std::errc() || fin != cifras.data() + cifras.size() || pid <= 0 ||
        pid > 0x7fffffff)
        return false;
    // This process is still running, so only the record can tell its live marks from finished
    // ones.
    if (pid == plataforma::id_proceso_actual()) {
        RegistroDeTemporales &registro = registro_de_temporales();
        const std::lock_guard bloqueo(registro.cerrojo);
        return registro.en_uso.count(std::string(marca)) > 0;
    }
    return !plataforma::esperar_fin_de_proceso(pid, std::chrono::milliseconds(0));
}

void quitar_restos(const fs::path &carpeta, std::string_view inicio, std::string_view sufijo)
{
    // Gathered first, because it is unspecified whether a directory iterator sees entries removed
    // during the walk.
    std::vector<fs::path> restos;
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = plataforma::texto_de_ruta(it->path().filename());
        // The two ends may share characters: ".1.0.0.instalando", as older launchers named their
        // folders, begins with "." and ends with ".instalando".
        if (nombre.size() < std::max(inicio.size(), sufijo.size()) ||
            nombre.compare(0, inicio.size(), inicio) != 0 ||
            nombre.compare(nombre.size() - sufijo.size(), sufijo.size(), sufijo) != 0)
            continue;
        const auto marca = marca_de(nombre, sufijo);
        if (marca && marca_en_uso(*marca))
            continue;
        restos.push_back(it->path());
    }
    for (const auto &resto : restos)
        borrar_lo_posible(resto);
}

void borrar_temporales_al_cerrar()
{
    // Paths are copied under the lock and deleted after it, so slow removals do not block other
    // threads.
    std::vector<fs::path> rutas;
    {
        RegistroDeTemporales &registro = registro_de_temporales();
        const std::lock_guard bloqueo(registro.cerrojo);
        for (const auto &[marca, temporal] : registro.en_uso)
            if (temporal.al_cerrar)
                rutas.push_back(temporal.ruta);
    }
    for (const auto &ruta : rutas)
        borrar_lo_posible(ruta);
}

} // namespace telv::archivos
