/*
 * Holds the portable half of what the tests lean on: scratch folders, environment changes, files,
 * waits, and readers for the launcher's log and the sonda's records. What depends on the system is
 * passed on to `sistema::` or `plataforma::`. The waits for processes end up in esperar_hasta(), a
 * polling loop. Both sides meet in CarpetaTemporal, whose end first stops the processes running
 * from the folder and then removes the files.
 */
#include "soporte.h"

#include "soporte_sistema.h"

#include "core/archivos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace telv::pruebas {

namespace {

// Before main, and so before any test starts a process.
[[maybe_unused]] const bool _contenidos = (sistema::contener_procesos(), true);

} // namespace

CarpetaTemporal::CarpetaTemporal()
    : ruta_(sistema::crear_carpeta_temporal())
{}

// If processes are still there after that wait's 10 s, its false goes unread and the removal goes
// ahead.
CarpetaTemporal::~CarpetaTemporal()
{
    // A process left running here would outlive its folder, and on Windows keep it from going.
    terminar_procesos_en(ruta_);
    // Not std::filesystem::remove_all: MinGW's goes back into a folder until it finds it empty,
    // and a file that this process still holds open with FILE_SHARE_DELETE (launcher.log, kept
    // open by the log) is only marked for deletion and stays listed until its handle closes.
    // Wine lets the marked file be deleted again each time, so that removal never ends. Each
    // entry is removed once here; the held file goes when its handle closes.
    archivos::borrar_lo_posible(ruta_);
}

// `anterior_` has to be read before the body changes the variable. It uses `nombre_`, since the
// parameter has been moved from by then.
VariableDeEntorno::VariableDeEntorno(std::string nombre, const std::optional<std::string> &valor)
    : nombre_(std::move(nombre))
    , anterior_(plataforma::leer_entorno(nombre_.c_str()))
{
    sistema::fijar_entorno(nombre_, valor);
}

// A variable that was not set is unset again, not left empty. Objects for the same variable must
// end in reverse order to get the first value back.
VariableDeEntorno::~VariableDeEntorno()
{
    sistema::fijar_entorno(nombre_, anterior_);
}

fs::path programa_launcher()
{
    return TELV_PROGRAMA_LAUNCHER;
}

fs::path modulo_motor()
{
    // The core-only build (the Windows tests under Wine) has no engine, and no module.
#ifdef TELV_MODULO_MOTOR
    return TELV_MODULO_MOTOR;
#else
    return {};
#endif
}

fs::path programa_sonda()
{
    return TELV_PROGRAMA_SONDA;
}

fs::path raiz_fuentes()
{
    return TELV_RAIZ_FUENTES;
}

std::string leer_archivo(const fs::path &ruta)
{
    // Binary, so that CR LF reaches lineas_del_registro() as it was written.
    std::ifstream archivo(ruta, std::ios::binary);
    if (!archivo)
        throw std::runtime_error("no se puede leer " + ruta.string());
    std::ostringstream contenido;
    contenido << archivo.rdbuf();
    return contenido.str();
}

void escribir_archivo(const fs::path &ruta, std::string_view contenido)
{
    fs::create_directories(ruta.parent_path());
    std::ofstream archivo(ruta, std::ios::binary | std::ios::trunc);
    archivo.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
    if (!archivo)
        throw std::runtime_error("no se puede escribir " + ruta.string());
}

std::string al_azar(std::size_t n, std::uint64_t semilla)
{
    std::string b(n, '\0');
    // The + 1 gives seed 0 the state 1: from a state of 0, xorshift would go on giving zeros.
    std::uint64_t x = semilla * 0x9E3779B97F4A7C15ull + 1;
    // Whole groups of 8 bytes keep the copy inside the string; with n = 20, bytes 16 to 19 keep
    // their zeros.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&b[i], &x, 8);
    }
    return b;
}

// Splits at LF alone: a CR stays at the end of its line, and a last line without LF counts too.
std::vector<std::string> lineas(const std::string &texto)
{
    std::vector<std::string> resultado;
    std::istringstream flujo(texto);
    for (std::string linea; std::getline(flujo, linea);)
        resultado.push_back(linea);
    return resultado;
}

std::vector<std::string>
lineas_del_registro(const fs::path &archivo,
                    const std::vector<std::pair<std::string, std::string>> &sustituciones)
{
    std::vector<std::string> resultado;
    std::error_code ec;
    if (!fs::exists(archivo, ec))
        return resultado;
    const std::string texto = leer_archivo(archivo);
    const std::string fin(plataforma::fin_de_linea());
    // The pattern is 24 characters long with its closing blank (10 + 1 + 8 + 1 + 3 + 1), the
    // length cut off below.
    static const std::regex fecha(
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} ");
    static const std::regex proceso("proceso [0-9]+");
    static const std::regex tamano("[0-9]+ bytes en [0-9]+,[0-9]{2} s");
    static const std::regex espera("a los [0-9]+,[0-9]{2} s");
    std::size_t inicio = 0;
    for (std::size_t salto; (salto = texto.find(fin, inicio)) != std::string::npos;
         inicio = salto + fin.size()) {
        std::string linea = texto.substr(inicio, salto - inicio);
        if (linea.find_first_of("\r\n") != std::string::npos)
            ADD_FAILURE() << "another line end than the platform's in: " << linea;
        if (linea.size() > 24 && std::regex_match(linea.substr(0, 24), fecha))
            linea.erase(0, 24);
        // The search goes on after the inserted name, so a name that contains the text does not
        // loop; an empty text would match everywhere and is skipped. Pairs apply in order, so a
        // longer path has to come before one that it contains.
        for (const auto &[texto_variable, nombre] : sustituciones)
            for (auto pos = linea.find(texto_variable);
                 !texto_variable.empty() && pos != std::string::npos;
                 pos = linea.find(texto_variable, pos + nombre.size()))
                linea.replace(pos, texto_variable.size(), nombre);
        linea = std::regex_replace(linea, proceso, "proceso {pid}");
        // "1234 bytes en 0,56 s" becomes "{n} bytes en {s} s".
        linea = std::regex_replace(linea, tamano, "{n} bytes en {s} s");
        linea = std::regex_replace(linea, espera, "a los {s} s");
        resultado.push_back(linea);
    }
    if (inicio != texto.size())
        ADD_FAILURE() << "the log's last line has no line end: " << texto.substr(inicio);
    return resultado;
}

std::optional<fs::path> buscar_programa(const std::string &nombre)
{
    const std::optional<std::string> camino = plataforma::leer_entorno("PATH");
    if (!camino)
        return std::nullopt;
    const char separador = fs::path::preferred_separator == '\\' ? ';' : ':';
    std::size_t inicio = 0;
    while (inicio <= camino->size()) {
        std::size_t fin = camino->find(separador, inicio);
        if (fin == std::string::npos)
            fin = camino->size();
        // An empty entry is passed over, not read as the current folder.
        if (fin > inicio) {
            const fs::path carpeta =
                plataforma::ruta_de_texto(std::string_view(*camino).substr(inicio, fin - inicio));
            for (const char *extension : {"", ".exe"}) {
                const fs::path candidato = carpeta / plataforma::ruta_de_texto(nombre + extension);
                std::error_code ec;
                if (fs::is_regular_file(candidato, ec))
                    return candidato;
            }
        }
        inicio = fin + 1;
    }
    return std::nullopt;
}

void copiar_programa(const fs::path &programa, const fs::path &destino)
{
    fs::create_directories(destino.parent_path());
    fs::copy_file(programa, destino, fs::copy_options::overwrite_existing);
}

void copiar_launcher(const fs::path &destino)
{
    copiar_programa(programa_launcher(), destino);
    if (!modulo_motor().empty())
        copiar_programa(modulo_motor(), destino.parent_path() / modulo_motor().filename());
}

std::optional<int> esperar_hijo(plataforma::Proceso &proceso, std::chrono::milliseconds limite)
{
    std::optional<int> codigo;
    if (esperar_hasta([&] { return (codigo = proceso.sondear()).has_value(); }, limite))
        return codigo;
    sistema::terminar_proceso(proceso.pid());
    // Gives the kill up to 5 s to take effect. The code seen now is dropped: nothing returned
    // means that time ran out.
    esperar_hasta([&] { return proceso.sondear().has_value(); }, 5s);
    return std::nullopt;
}

std::string texto_del_sistema(std::errc condicion)
{
    return plataforma::describir_error(std::make_error_code(condicion));
}

void matar(plataforma::Proceso &proceso)
{
    sistema::terminar_proceso(proceso.pid());
}

std::vector<std::int64_t> procesos_en(const fs::path &carpeta)
{
    return sistema::procesos_en(carpeta);
}

bool terminar_procesos_en(const fs::path &carpeta)
{
    return esperar_hasta(
        [&] {
            // Listed afresh in each round, which catches what was started since the last one.
            // Success takes a round that finds nothing, so killing the last one is not yet enough.
            const auto ids = sistema::procesos_en(carpeta);
            for (const auto pid : ids)
                sistema::terminar_proceso(pid);
            return ids.empty();
        },
        10s);
}

bool esperar_hasta(const std::function<bool()> &condicion, std::chrono::milliseconds limite)
{
    const auto fin = std::chrono::steady_clock::now() + limite;
    for (;;) {
        if (condicion())
            return true;
        // The condition may have come true while it was being asked, so it gets a last chance once
        // time is up; with a limit of 0 it is asked twice before giving up.
        if (std::chrono::steady_clock::now() >= fin)
            return condicion();
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<nlohmann::json> registros_sonda(const fs::path &archivo)
{
    // A sonda may be writing its line while this reads: only whole lines count.
    std::vector<nlohmann::json> registros;
    // A missing file gives an empty text and so no records, where leer_archivo() would throw.
    std::ifstream entrada(archivo, std::ios::binary);
    const std::string texto{std::istreambuf_iterator<char>(entrada),
                            std::istreambuf_iterator<char>()};
    std::size_t inicio = 0;
    for (std::size_t fin; (fin = texto.find('\n', inicio)) != std::string::npos; inicio = fin + 1) {
        // The last argument turns exceptions off: a line that is no JSON comes back discarded and
        // is left out.
        auto registro =
            nlohmann::json::parse(texto.begin() + static_cast<long>(inicio),
                                  texto.begin() + static_cast<long>(fin), nullptr, false);
        if (!registro.is_discarded())
            registros.push_back(std::move(registro));
    }
    return registros;
}

std::vector<nlohmann::json> inicios_de(const fs::path &archivo, const fs::path &ejecutable)
{
    std::vector<nlohmann::json> inicios;
    // "exe" is read only once "evento" matches, so other records need not have it. Paths are
    // compared by their spelling, not looked up on disk: `ejecutable` must be written as the sonda
    // wrote it.
    for (auto &r : registros_sonda(archivo))
        if (r["evento"] == "inicio" &&
            plataforma::ruta_de_texto(r["exe"].get<std::string>()) == ejecutable)
            inicios.push_back(r);
    return inicios;
}

} // namespace telv::pruebas

namespace telv::pruebas {

std::map<std::string, std::string> contenido_de(const fs::path &carpeta)
{
    std::map<std::string, std::string> contenido;
    if (!fs::exists(carpeta))
        return contenido;
    for (const auto &e : fs::recursive_directory_iterator(carpeta)) {
        const std::string relativa = fs::relative(e.path(), carpeta).string();
        // A folder gets a mark of its own, so that an empty one appearing or going also shows in a
        // comparison.
        contenido[relativa] =
            e.is_regular_file() ? leer_archivo(e.path()) : std::string("<carpeta>");
    }
    return contenido;
}

bool se_crean_enlaces(const fs::path &carpeta)
{
    const fs::path prueba = carpeta / ".prueba-de-enlace";
    std::error_code ec;
    fs::create_symlink(carpeta / ".destino-de-enlace", prueba, ec);
    // symlink_status looks at the link itself, whose target need not exist; status would follow it
    // and find nothing. `!ec` comes first because the call then reuses `ec`.
    const bool creado = !ec && fs::is_symlink(fs::symlink_status(prueba, ec));
    fs::remove(prueba, ec);
    return creado;
}

} // namespace telv::pruebas
