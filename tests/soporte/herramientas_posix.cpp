/*
 * Runs the tools from /usr/bin, either to their end or in the background for as long as an object
 * lives. The background tool gets this process's id after its own arguments, and the object keeps
 * the process handle that its later calls use.
 */
#include "soporte/herramientas.h"

#include "soporte/soporte_sistema.h"

namespace telv::pruebas {

namespace {

fs::path programa(const std::string &nombre)
{
    return fs::path("/usr/bin") / nombre;
}

} // namespace

Salida ejecutar_herramienta(const std::string &nombre, const std::vector<std::string> &argumentos,
                            const fs::path &directorio, std::chrono::milliseconds limite)
{
    return ejecutar(programa(nombre), argumentos, directorio, limite);
}

std::string ruta_para_herramienta(const fs::path &ruta)
{
    return ruta.string();
}

struct HerramientaEnMarcha::Datos
{
    std::unique_ptr<plataforma::Proceso> proceso;
};

HerramientaEnMarcha::HerramientaEnMarcha(const std::string &nombre,
                                         const std::vector<std::string> &argumentos,
                                         const fs::path &directorio)
    : datos_(std::make_unique<Datos>())
{
    std::vector<std::string> todos = argumentos;
    todos.insert(todos.end(), {"--padre", std::to_string(plataforma::id_proceso_actual())});
    datos_->proceso = plataforma::iniciar_proceso(programa(nombre), todos, directorio);
}

// Termination comes before the wait: a tool that runs until told to stop would otherwise use up
// the 10 s.
HerramientaEnMarcha::~HerramientaEnMarcha()
{
    sistema::terminar_proceso(datos_->proceso->pid());
    esperar_hijo(*datos_->proceso, 10s);
}

// An empty result from sondear means that the tool is still running.
bool HerramientaEnMarcha::en_marcha()
{
    return !datos_->proceso->sondear().has_value();
}

} // namespace telv::pruebas
