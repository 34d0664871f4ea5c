// telv-motor's orders: the launcher's own Actualizador over a data folder, from the command
// line.

#include "ordenes.h"

#include "opciones.h"

#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/actualizador.h"
#include "launcher/constantes.h"
#include "launcher/manifiesto.h"
#include "launcher/politicas.h"
#include "launcher/servidor.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <iostream>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace telv;
using namespace telv::herramientas;
using nlohmann::ordered_json;

const char *const AYUDA = R"(Uso: telv-motor --datos CARPETA [--clave CLAVE_B64] ORDEN [OPCIONES]

El motor de actualizaciones del launcher sobre la carpeta de datos CARPETA. El servidor es el
de la política UrlActualizaciones de la organización, si la hay; si no, el de la variable
TELV_ACTUALIZACIONES o el de la compilación. Las claves, las de la compilación o las de --clave
(varias, separadas por ";").

Órdenes:
  estado                        imprime el canal, el estado reconciliado con el disco, las
                                políticas de la organización en vigor y las que se ignoran,
                                con su motivo, y el servidor con su origen
  buscar [--version-launcher X.Y.Z]
                                busca una actualización e imprime la oferta ({} si no hay;
                                {"retenida": "X.Y.Z"} si la política VersionMaxima retiene la
                                versión publicada)
  instalar [--launcher CARPETA] [--version-launcher X.Y.Z]
                                busca e instala lo que se ofrece; el launcher, solo con
                                --launcher (se deja en CARPETA.nuevo); una línea de progreso
                                por bloque en la salida de errores, y una por reconexión si la
                                descarga se corta
  iniciar                       inicia la versión que toca e imprime su identificador de proceso

Como el launcher, no trabaja sobre una carpeta de datos que ya usa otro launcher o telv-motor:
entonces lo dice y termina con estado 1. Escribe en el launcher.log de la carpeta de datos,
como el launcher: cada búsqueda, instalación e inicio, y cada fallo con sus causas.

Estado de salida: 0 hecho, 1 rechazado (el motivo del motor en la salida de errores, y tras él
su causa), 2 mal uso.
)";

// What the engine chained to its refusal: the reason behind the user's sentence, for whoever
// runs the engine by hand.
void causas(const std::exception &e)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &causa) {
        std::cerr << "Causado por: " << causa.what() << '\n';
        causas(causa);
    } catch (...) {
        std::cerr << "Causado por un fallo desconocido\n";
    }
}

ordered_json como_json(const std::optional<std::string> &texto)
{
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
    ordered_json j = ordered_json::object();
    for (const PoliticaVigente &v : politicas.vigentes) {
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

int orden_estado(Actualizador &act, const std::vector<std::string> &args)
{
    leer_opciones(args, {}, {}, 0);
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
        {"servidor",
         {{"url", registro::url_sin_credenciales(servidor.url)}, {"origen", servidor.origen}}}};
    for (const auto &[canal, numero] : e.secuencias)
        j["secuencias"][canal] = numero;
    std::cout << j.dump(2) << '\n';
    return HECHO;
}

int orden_buscar(Actualizador &act, const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--version-launcher"}, {}, 0);
    std::optional<std::string> retenida;
    const auto oferta = act.buscar(o.opcional("--version-launcher"), &retenida);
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

int orden_instalar(Actualizador &act, const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--launcher", "--version-launcher"}, {}, 0);
    const auto dir_launcher = o.opcional("--launcher");
    const auto oferta = act.buscar(o.opcional("--version-launcher"));
    const ProgresoCb progreso = [](std::int32_t hechos, std::int32_t total) {
        std::cerr << hechos << " de " << total << " bytes\n";
    };
    const ReconexionCb reconexion = [](int intento, int intentos) {
        std::cerr << "Reconectando… (intento " << intento << " de " << intentos << ")\n";
    };
    ordered_json j = {{"escaner", nullptr}, {"launcher", nullptr}};
    if (oferta && oferta->escaner) {
        act.instalar(oferta->manifiesto, progreso, {}, reconexion);
        j["escaner"] = oferta->manifiesto.version;
    }
    if (oferta && oferta->launcher && dir_launcher)
        j["launcher"] = plataforma::texto_de_ruta(act.instalar_launcher(
            *oferta->manifiesto.launcher, plataforma::ruta_de_texto(*dir_launcher), progreso, {},
            reconexion));
    std::cout << j.dump(2) << '\n';
    return HECHO;
}

int orden_iniciar(Actualizador &act, const std::vector<std::string> &args)
{
    leer_opciones(args, {}, {}, 0);
    const auto version = act.version_para_iniciar();
    if (!version) {
        std::cerr << "No hay ninguna versión instalada\n";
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
    if (std::find(argumentos.begin(), argumentos.end(), "--help") != argumentos.end()) {
        std::cout << AYUDA;
        return HECHO;
    }
    using Orden = int (*)(Actualizador &, const std::vector<std::string> &);
    const std::map<std::string, Orden> ordenes = {{"estado", orden_estado},
                                                  {"buscar", orden_buscar},
                                                  {"instalar", orden_instalar},
                                                  {"iniciar", orden_iniciar}};
    try {
        // Global options first, then the order and its own options.
        std::vector<std::string> globales;
        std::size_t i = 0;
        while (i < argumentos.size() && argumentos[i].rfind("--", 0) == 0) {
            globales.push_back(argumentos[i]);
            if (i + 1 < argumentos.size())
                globales.push_back(argumentos[i + 1]);
            i += 2;
        }
        const Opciones o = leer_opciones(globales, {"--datos", "--clave"}, {}, 0);
        if (i >= argumentos.size())
            throw MalUso("Falta la orden");
        const auto orden = ordenes.find(argumentos[i]);
        if (orden == ordenes.end())
            throw MalUso("Orden desconocida: " + argumentos[i]);
        // Absolute before anything uses it: the scanner that `iniciar` starts works in its own
        // folder.
        const fs::path datos = fs::absolute(plataforma::ruta_de_texto(o.requerida("--datos")));
        fs::create_directories(datos);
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
            std::cerr << "launcher.log: " << e.what() << '\n';
        }
        Actualizador act(datos, o.opcional("--clave").value_or(std::string(CLAVE_PUBLICA_B64)));
        try {
            return orden->second(
                act, std::vector<std::string>(argumentos.begin() + static_cast<long>(i) + 1,
                                              argumentos.end()));
        } catch (const MalUso &) {
            throw;
        } catch (...) {
            registro::error("Falló la orden " + argumentos[i] + " de telv-motor",
                            std::current_exception());
            throw;
        }
    } catch (const MalUso &e) {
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
