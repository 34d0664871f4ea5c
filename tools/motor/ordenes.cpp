// telv-motor's orders: the launcher's own Actualizador over a data folder, from the command
// line.

#include "ordenes.h"

#include "opciones.h"
#include "progreso.h"

#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/actualizador.h"
#include "launcher/constantes.h"
#include "launcher/manifiesto.h"
#include "launcher/politicas.h"
#include "launcher/servidor.h"
#include "launcher/servidor_p.h"
#include "launcher/sin_escritura.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace telv;
using namespace telv::herramientas;
using nlohmann::ordered_json;

// Runs one order of the update engine per call and turns the outcome into text and an exit status.
// ejecutar_motor parses the arguments, resolves and locks the data folder, opens its log, builds
// the Actualizador and calls the order's function from a table. Results go to standard output,
// while waits, progress and refusals go to standard error, so a script can parse the former alone.
// Failures travel as exceptions and become an exit status in one place, at the end of
// ejecutar_motor.
const char *const AYUDA = R"(Uso: telv-motor --datos CARPETA [--clave CLAVE_B64] ORDEN [OPCIONES]

El motor de actualizaciones del launcher sobre la carpeta de datos CARPETA, que debe existir
(instalar la crea). El servidor es el de la política UrlActualizaciones de la organización, si
la hay; si no, el de la variable TELV_ACTUALIZACIONES o el de la compilación. Las claves, las de
la compilación o las de --clave (varias, separadas por ";", cada una de 44 caracteres en
Base64). Las opciones pueden ir antes o después de la orden.

Órdenes:
  estado [--launcher CARPETA]   imprime el canal, el estado reconciliado con el disco, las
                                políticas de la organización en vigor y las que se ignoran,
                                con su motivo, y el servidor con su origen; con --launcher,
                                también si el launcher de CARPETA puede actualizarse a sí mismo
                                (no puede si este usuario no puede escribir en ella o junto a
                                ella)
  buscar [--version-launcher X.Y.Z]
                                busca una actualización e imprime la oferta ({} si no hay;
                                {"retenida": "X.Y.Z"} si la política VersionMaxima retiene la
                                versión publicada)
  instalar [--launcher CARPETA] [--version-launcher X.Y.Z]
                                busca e instala lo que se ofrece; el launcher, solo con
                                --launcher (se deja en CARPETA.nuevo) y si este usuario puede
                                escribir en CARPETA y junto a ella; el progreso va a la salida
                                de errores: en una terminal, una línea que se rehace con el
                                porcentaje, los MB, la velocidad y el tiempo que queda; si no,
                                una línea por cada porcentaje entero, y una por reconexión si
                                la descarga se corta
  iniciar                       inicia la versión que toca e imprime su identificador de proceso

Como el launcher, no trabaja sobre una carpeta de datos que ya usa otro launcher o telv-motor:
entonces lo dice y termina con estado 1. telv-motor --version dice la versión. Escribe en el
launcher.log de la carpeta de datos, como el launcher: cada búsqueda, instalación e inicio, y
cada fallo con sus causas.

Estado de salida: 0 hecho, 1 rechazado (el motivo del motor en la salida de errores, y tras él
su causa), 2 mal uso.
)";

// What the engine chained to its refusal: the reason behind the user's sentence, for whoever
// runs the engine by hand.
void causas(const std::exception &e)
{
    try {
        // Does nothing when `e` carries no nested exception, which is what ends the recursion. For
        // a refusal that wraps B, which wraps C, this prints B and then C, from the outermost
        // cause inwards.
        std::rethrow_if_nested(e);
    } catch (const std::exception &causa) {
        std::cerr << "Causado por: " << causa.what() << '\n';
        causas(causa);
    } catch (...) {
        // Something that is not a std::exception has neither a message nor a chain to follow, so
        // the descent stops here.
        std::cerr << "Causado por un fallo desconocido\n";
    }
}

ordered_json como_json(const std::optional<std::string> &texto)
{
    // An absent text becomes null instead of dropping the key, so readers of the output find the
    // same keys every time.
    return texto ? ordered_json(*texto) : ordered_json(nullptr);
}

ordered_json como_json(const Paquete &p)
{
    return {
        {"version", p.version}, {"archivo", p.archivo}, {"sha256", p.sha256}, {"tamano", p.tamano}};
}

ordered_json como_json(const Manifiesto &m)
{
    ordered_json j = {
        {"version", m.version},         {"canal", m.canal},   {"secuencia", m.secuencia},
        {"archivo", m.archivo},         {"sha256", m.sha256}, {"tamano", m.tamano},
        {"obligatoria", m.obligatoria}, {"notas", m.notas},   {"publicado", m.publicado}};
    j["launcher"] = m.launcher ? como_json(*m.launcher) : ordered_json(nullptr);
    j["caduca"] = m.caduca ? ordered_json(escribir_hora_utc(*m.caduca)) : ordered_json(nullptr);
    return j;
}

// The organisation's settings in force, each with the place it was read from.
ordered_json como_json(const Politicas &politicas)
{
    // Explicitly an object: with no settings in force the output shows {} and not the null of an
    // unset JSON value.
    ordered_json j = ordered_json::object();
    for (const PoliticaVigente &v : politicas.vigentes) {
        // The value is either a text or a 32-bit number. get_if gives a null pointer for the
        // number, and only then is std::get asked for it; on a text that call would throw.
        const auto *texto = std::get_if<std::string>(&v.valor);
        j[v.nombre] = {{"valor", texto ? ordered_json(*texto)
                                       : ordered_json(std::get<std::uint32_t>(v.valor))},
                       {"lugar", v.lugar}};
    }
    return j;
}

// What does not count, each with where it was read and why; a place read as a whole without a
// name.
ordered_json como_json(const std::vector<PoliticaIgnorada> &ignoradas)
{
    // A list and not an object keyed by name, because an entry may have no name. Created as an
    // array so that no entries print as [].
    ordered_json j = ordered_json::array();
    for (const PoliticaIgnorada &i : ignoradas) {
        ordered_json entrada = ordered_json::object();
        if (!i.nombre.empty())
            entrada["nombre"] = i.nombre;
        entrada["lugar"] = i.lugar;
        entrada["motivo"] = i.motivo;
        j.push_back(entrada);
    }
    return j;
}

// A busy server's wait: said on standard error, and one record in the log.
void al_esperar(const EsperaDelServidor &espera)
{
    // Standard error, because standard output must hold nothing but the order's JSON.
    std::cerr << texto_de_espera(espera.segundos) << '\n';
    registro::info(espera.mensaje + "; se reintenta en " + std::to_string(espera.segundos) + " s");
}

int orden_estado(Actualizador &act, const Opciones &o)
{
    const Politicas politicas = leer_politicas();
    const UrlConfigurada servidor = url_actualizaciones_configurada(URL_ACTUALIZACIONES);
    const EstadoLocal e = act.leer_estado();
    ordered_json j = {
        {"canal", act.canal()},
        {"actual", como_json(e.actual)},
        {"anterior", como_json(e.anterior)},
        {"fallidas", e.fallidas},
        {"secuencias", ordered_json::object()},
        {"version_para_iniciar", como_json(act.version_para_iniciar())},
        {"politicas", como_json(politicas)},
        {"politicas_ilegibles", como_json(politicas.ilegibles)},
        {"politicas_ignoradas", como_json(politicas.ignoradas)},
        {"servidor", {{"url", _url_para_mostrar(servidor.url)}, {"origen", servidor.origen}}}};
    // The object was created empty above, so a folder with no sequences prints {}; each channel
    // then adds its own number under its name.
    for (const auto &[canal, numero] : e.secuencias)
        j["secuencias"][canal] = numero;
    if (const auto dir_launcher = o.opcional("--launcher")) {
        // Made absolute so that the printed folder means the same wherever the reader stands.
        const fs::path carpeta = fs::absolute(plataforma::ruta_de_texto(*dir_launcher));
        // An empty result means that the folder can be written. Hence the negation in
        // `se_actualiza`, and a `motivo` that is null exactly when `se_actualiza` is true.
        const std::optional<SinEscritura> sin_escritura = carpeta_sin_escritura(carpeta);
        j["launcher"] = {{"carpeta", plataforma::texto_de_ruta(carpeta)},
                         {"se_actualiza", !sin_escritura},
                         {"motivo", sin_escritura ? ordered_json(explicar(*sin_escritura))
                                                  : ordered_json(nullptr)}};
    }
    std::cout << j.dump(2) << '\n';
    return HECHO;
}

int orden_buscar(Actualizador &act, const Opciones &o)
{
    std::optional<std::string> retenida;
    // `retenida` is an output argument, looked at only when there is no offer: it tells "nothing
    // new" ({}) from "a version exists but the policy holds it back". Both end with HECHO, since
    // finding nothing is not a failure.
    const auto oferta = act.buscar(o.opcional("--version-launcher"), {}, al_esperar, &retenida);
    if (!oferta) {
        std::cout << (retenida ? ordered_json{{"retenida", *retenida}}.dump(2) : std::string("{}"))
                  << '\n';
        return HECHO;
    }
    const ordered_json j = {{"escaner", oferta->escaner},
                            {"launcher", oferta->launcher},
                            {"manifiesto", como_json(oferta->manifiesto)}};
    std::cout << j.dump(2) << '\n';
    return HECHO;
}

int orden_instalar(Actualizador &act, const Opciones &o)
{
    auto dir_launcher = o.opcional("--launcher");
    // As the launcher: none where this user cannot write.
    if (dir_launcher) {
        if (const auto sin_escritura =
                carpeta_sin_escritura(plataforma::ruta_de_texto(*dir_launcher))) {
            // Not a refusal of the whole order: the reason is printed, the folder is forgotten and
            // the scanner can still be installed. The order then ends with HECHO and `launcher`
            // stays null.
            std::cerr << explicar(*sin_escritura) << '\n';
            dir_launcher.reset();
        }
    }
    const auto oferta = act.buscar(o.opcional("--version-launcher"), {}, al_esperar);
    // One Progreso serves both packages and all the callbacks below. They capture it by reference,
    // so it must be declared before them and outlive both installations.
    Progreso mostrar(std::cerr, plataforma::error_estandar_es_terminal());
    const ProgresoCb progreso = [&](std::int32_t hechos, std::int32_t total) {
        mostrar(hechos, total);
    };
    const ReconexionCb reconexion = [&](int intento, int intentos) {
        // Ends the progress line still open on a terminal; otherwise the message would be written
        // on the end of it. When the output is not a terminal no line is ever left open and this
        // does nothing.
        mostrar.cortar();
        std::cerr << "Reconectando… (intento " << intento << " de " << intentos << ")\n";
    };
    const EsperaCb espera = [&](const EsperaDelServidor &e) {
        mostrar.cortar();
        al_esperar(e);
    };
    // Both keys start as null and are filled only after their installation returns. With nothing
    // to install the output has two nulls and the status is still HECHO.
    ordered_json j = {{"escaner", nullptr}, {"launcher", nullptr}};
    if (oferta && oferta->escaner) {
        mostrar.empezar("Escáner " + oferta->manifiesto.version);
        act.instalar(oferta->manifiesto, progreso, {}, reconexion, espera);
        mostrar.cortar();
        j["escaner"] = oferta->manifiesto.version;
    }
    // Needs both the offer and a folder that passed the check above. The next lines dereference
    // `manifiesto.launcher`, so they count on an offer with `launcher` set having that package in
    // its manifest.
    if (oferta && oferta->launcher && dir_launcher) {
        // Starting again resets the percentage as well as the clock. Without it, output to a file
        // would stay silent for this package, because the scanner's 100 % had already been shown
        // and only higher figures are written.
        mostrar.empezar("Launcher " + oferta->manifiesto.launcher->version);
        j["launcher"] = plataforma::texto_de_ruta(act.instalar_launcher(
            *oferta->manifiesto.launcher, plataforma::ruta_de_texto(*dir_launcher), progreso, {},
            reconexion, espera));
        mostrar.cortar();
    }
    // Reached only if no installation threw; an exception leaves the order without any JSON on
    // standard output.
    std::cout << j.dump(2) << '\n';
    return HECHO;
}

int orden_iniciar(Actualizador &act, const Opciones &)
{
    const auto version = act.version_para_iniciar();
    if (!version) {
        std::cerr << "No hay ninguna versión instalada\n";
        // Logged here because this refusal is a return value: ejecutar_motor only logs orders that
        // end with an exception.
        registro::error("Falló la orden iniciar de telv-motor: no hay ninguna versión instalada");
        return RECHAZADO;
    }
    std::cout << act.iniciar(*version)->pid() << '\n';
    return HECHO;
}

} // namespace

namespace telv::herramientas {

int ejecutar_motor(const std::vector<std::string> &argumentos)
{
    // Looked for before any parsing, so it works without an order or a data folder and wins over
    // mistakes elsewhere in the line. It also wins over --version.
    if (std::find(argumentos.begin(), argumentos.end(), "--help") != argumentos.end()) {
        std::cout << AYUDA;
        return HECHO;
    }
    if (std::find(argumentos.begin(), argumentos.end(), "--version") != argumentos.end()) {
        std::cout << "telv-motor " << TELV_VERSION_LAUNCHER << '\n';
        return HECHO;
    }
    using Funcion = int (*)(Actualizador &, const Opciones &);
    struct Orden
    {
        Funcion funcion;
        std::set<std::string> opciones; // each with a value
    };
    // The table drives both the dispatch and the option check, so a new order needs its function
    // and its options here, and its text in AYUDA.
    const std::map<std::string, Orden> ordenes = {
        {"estado", {orden_estado, {"--launcher"}}},
        {"buscar", {orden_buscar, {"--version-launcher"}}},
        {"instalar", {orden_instalar, {"--launcher", "--version-launcher"}}},
        {"iniciar", {orden_iniciar, {}}}};
    const std::set<std::string> globales = {"--datos", "--clave"};
    try {
        // The order is the one loose argument, wherever it stands; each option is then checked
        // against the order's own, so that one mistake is told the same in every order of the
        // arguments, and before anything is read or written.
        std::set<std::string> todas = globales;
        // The first pass knows the options of every order, since the order is not known yet. In
        // `--launcher X estado` it must see that X is a value, and `estado` the loose argument.
        for (const auto &[nombre, orden] : ordenes)
            todas.insert(orden.opciones.begin(), orden.opciones.end());
        const Opciones primera = leer_opciones(argumentos, todas, {}, 1);
        if (primera.sueltos.empty())
            throw MalUso("Falta la orden");
        const auto orden = ordenes.find(primera.sueltos[0]);
        if (orden == ordenes.end())
            throw MalUso("Orden desconocida: " + primera.sueltos[0]);
        std::set<std::string> suyas = globales;
        suyas.insert(orden->second.opciones.begin(), orden->second.opciones.end());
        // Second pass, now with this order's options alone: `buscar --launcher X` gets through the
        // first and is caught here. Everything after this reads `o`, not `primera`.
        const Opciones o = leer_opciones(argumentos, suyas, {}, 1);
        const std::string texto_datos = o.requerida("--datos");
        const auto clave = o.opcional("--clave");
        if (clave)
            exigir_claves_publicas(*clave);

        // Absolute before anything uses it: the scanner that `iniciar` starts works in its own
        // folder.
        const fs::path datos = fs::absolute(plataforma::ruta_de_texto(texto_datos));
        std::error_code ec;
        // With an error code exists() does not throw; a folder whose state cannot be read counts
        // as absent.
        if (!fs::exists(datos, ec)) {
            // A mistyped folder would otherwise become an empty data folder, reported as "no
            // version installed". Only an installation makes one.
            if (orden->first != "instalar") {
                std::cerr << "La carpeta de datos " << plataforma::texto_de_ruta(datos)
                          << " no existe\n";
                return RECHAZADO;
            }
            // Must come before the lock, whose file lives inside this folder.
            plataforma::crear_carpetas(datos);
        } else if (!fs::is_directory(datos, ec)) {
            std::cerr << "La carpeta de datos " << plataforma::texto_de_ruta(datos)
                      << " no es una carpeta\n";
            return RECHAZADO;
        }
        // Zero wait: a busy folder is refused at once. It is taken before the log is opened, so a
        // refused run does not write in the log of the one at work. Declared before `act`, it is
        // destroyed after it and covers the whole order.
        const auto cerrojo =
            plataforma::tomar_cerrojo(datos / NOMBRE_CERROJO_DATOS, std::chrono::milliseconds(0));
        if (!cerrojo) {
            std::cerr << "La carpeta de datos " << plataforma::texto_de_ruta(datos)
                      << " ya está en uso por un launcher u otro telv-motor\n";
            return RECHAZADO;
        }
        // The launcher's own log of that data folder: support reads both in one file.
        try {
            registro::configurar(datos / "launcher.log");
        } catch (const std::exception &e) {
            // A log that cannot be opened is reported but does not stop the order.
            std::cerr << "launcher.log: " << e.what() << '\n';
        }
        Actualizador act(datos, clave.value_or(std::string(CLAVE_PUBLICA_B64)));
        try {
            return orden->second.funcion(act, o);
        } catch (...) {
            // Logged while the exception is still current, then rethrown unchanged, so the
            // handlers below still see its real type and its chained causes. Failures before this
            // point, such as misuse or a busy folder, are only printed.
            registro::error("Falló la orden " + orden->first + " de telv-motor",
                            std::current_exception());
            throw;
        }
    } catch (const MalUso &e) {
        // The specific handlers stand before the general one, which would take any type derived
        // from std::exception and lose the distinction between misuse and refusal. Only misuse
        // repeats the help.
        std::cerr << e.what() << "\n\n" << AYUDA;
        return MAL_USO;
    } catch (const ErrorActualizacion &e) {
        std::cerr << e.what() << '\n';
        causas(e);
        return RECHAZADO;
    } catch (const std::exception &e) {
        std::cerr << "Error inesperado: " << e.what() << '\n';
        causas(e);
        return RECHAZADO;
    }
}

} // namespace telv::herramientas
