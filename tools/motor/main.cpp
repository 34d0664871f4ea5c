// telv-motor: the update engine from the command line, for support engineers and scripted
// checks. It is the launcher's own Actualizador over a data folder; the launcher itself has no
// user options.
//
//   telv-motor --datos DIR [--clave B64] ORDEN [OPCIONES]

#include "opciones.h"

#include "core/plataforma.h"
#include "launcher/actualizador.h"
#include "launcher/constantes.h"
#include "launcher/manifiesto.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace telv;
using namespace telv::herramientas;
using nlohmann::ordered_json;

const char *const AYUDA = R"(Uso: telv-motor --datos CARPETA [--clave CLAVE_B64] ORDEN [OPCIONES]

El motor de actualizaciones del launcher sobre la carpeta de datos CARPETA. El servidor es el
de la compilación, o el de la variable TELV_ACTUALIZACIONES; la clave, la de la compilación o
la de --clave.

Órdenes:
  estado                        imprime el canal y el estado reconciliado con el disco
  buscar [--version-launcher X.Y.Z]
                                busca una actualización e imprime la oferta ({} si no hay)
  instalar [--launcher CARPETA] [--version-launcher X.Y.Z]
                                busca e instala lo que se ofrece; el launcher, solo con
                                --launcher (se deja en CARPETA.nuevo); una línea de progreso
                                por bloque en la salida de errores
  iniciar                       inicia la versión que toca e imprime su identificador de proceso

Como el launcher, no trabaja sobre una carpeta de datos que ya usa otro launcher o telv-motor:
entonces lo dice y termina con estado 1.

Estado de salida: 0 hecho, 1 rechazado (el motivo del motor en la salida de errores), 2 mal uso.
)";

ordered_json como_json(const std::optional<std::string> &texto)
{
    return texto ? ordered_json(*texto) : ordered_json(nullptr);
}

ordered_json como_json(const Paquete &p)
{
    return {{"version", p.version}, {"archivo", p.archivo}, {"sha256", p.sha256}, {"tamano", p.tamano}};
}

ordered_json como_json(const Manifiesto &m)
{
    ordered_json j = {{"version", m.version},         {"canal", m.canal},   {"secuencia", m.secuencia},
                      {"archivo", m.archivo},         {"sha256", m.sha256}, {"tamano", m.tamano},
                      {"obligatoria", m.obligatoria}, {"notas", m.notas},   {"publicado", m.publicado}};
    j["launcher"] = m.launcher ? como_json(*m.launcher) : ordered_json(nullptr);
    return j;
}

int orden_estado(Actualizador &act, const std::vector<std::string> &args)
{
    leer_opciones(args, {}, {}, 0);
    const EstadoLocal e = act.leer_estado();
    ordered_json j = {{"canal", act.canal()},
                      {"actual", como_json(e.actual)},
                      {"anterior", como_json(e.anterior)},
                      {"fallidas", e.fallidas},
                      {"secuencias", ordered_json::object()},
                      {"version_para_iniciar", como_json(act.version_para_iniciar())}};
    for (const auto &[canal, numero] : e.secuencias)
        j["secuencias"][canal] = numero;
    std::cout << j.dump(2) << '\n';
    return HECHO;
}

int orden_buscar(Actualizador &act, const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--version-launcher"}, {}, 0);
    const auto oferta = act.buscar(o.opcional("--version-launcher"));
    if (!oferta) {
        std::cout << "{}\n";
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
    ordered_json j = {{"escaner", nullptr}, {"launcher", nullptr}};
    if (oferta && oferta->escaner) {
        act.instalar(oferta->manifiesto, progreso);
        j["escaner"] = oferta->manifiesto.version;
    }
    if (oferta && oferta->launcher && dir_launcher)
        j["launcher"] = plataforma::texto_de_ruta(
            act.instalar_launcher(*oferta->manifiesto.launcher, plataforma::ruta_de_texto(*dir_launcher), progreso));
    std::cout << j.dump(2) << '\n';
    return HECHO;
}

int orden_iniciar(Actualizador &act, const std::vector<std::string> &args)
{
    leer_opciones(args, {}, {}, 0);
    const auto version = act.version_para_iniciar();
    if (!version) {
        std::cerr << "No hay ninguna versión instalada\n";
        return RECHAZADO;
    }
    std::cout << act.iniciar(*version)->pid() << '\n';
    return HECHO;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> argumentos = plataforma::argumentos_del_proceso(argc, argv);
    if (std::find(argumentos.begin(), argumentos.end(), "--help") != argumentos.end()) {
        std::cout << AYUDA;
        return HECHO;
    }
    using Orden = int (*)(Actualizador &, const std::vector<std::string> &);
    const std::map<std::string, Orden> ordenes = {
        {"estado", orden_estado}, {"buscar", orden_buscar}, {"instalar", orden_instalar}, {"iniciar", orden_iniciar}};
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
        const auto cerrojo = plataforma::tomar_cerrojo(datos / NOMBRE_CERROJO_DATOS, std::chrono::milliseconds(0));
        if (!cerrojo) {
            std::cerr << "La carpeta de datos " << plataforma::texto_de_ruta(datos)
                      << " ya está en uso por un launcher u otro telv-motor\n";
            return RECHAZADO;
        }
        Actualizador act(datos, o.opcional("--clave").value_or(std::string(CLAVE_PUBLICA_B64)));
        return orden->second(act, std::vector<std::string>(argumentos.begin() + static_cast<long>(i) + 1, argumentos.end()));
    } catch (const MalUso &e) {
        std::cerr << e.what() << "\n\n" << AYUDA;
        return MAL_USO;
    } catch (const ErrorActualizacion &e) {
        std::cerr << e.what() << '\n';
        return RECHAZADO;
    } catch (const std::exception &e) {
        std::cerr << "Error inesperado: " << e.what() << '\n';
        return RECHAZADO;
    }
}
