/*
 * Passes each update operation on to an engine that comes out of a loadable module, fetched when
 * the first operation needs it. The three public operations all go through _motor(), which loads
 * the module under a lock, asks its export for an engine and keeps both, so that later calls find
 * the pointer and load nothing. The lock covers only that lookup: the search or installation
 * itself runs after it is released, on the caller's thread.
 */
#include "launcher/motor_bajo_demanda.h"

#include "core/registro.h"
#include "launcher/error_actualizacion.h"
#include "launcher/version.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace telv {

MotorBajoDemanda::MotorBajoDemanda(std::filesystem::path ruta_modulo,
                                   RegistrarFallo registrar_fallo)
    : ruta_(std::move(ruta_modulo))
    , registrar_(std::move(registrar_fallo))
{}

MotorRed &MotorBajoDemanda::_motor()
{
    // Two workers that arrive together must not both load the module: the second waits here and
    // then finds motor_ set, or makes its own attempt if the first one failed.
    const std::lock_guard<std::mutex> cerrojo(cerrojo_);
    if (motor_)
        return *motor_;
    try {
        // Held in a local until the engine is accepted. If a later step throws, both members are
        // still empty and the next call starts afresh.
        auto modulo = std::make_unique<plataforma::Modulo>(ruta_);
        const auto crear = reinterpret_cast<FuncionMotorRed>(modulo->simbolo(SIMBOLO_MOTOR_RED));
        MotorRed *motor =
            crear(VERSION_LAUNCHER, archivos::registro_de_temporales(), registro::destino());
        // The export answers null when VERSION_LAUNCHER is not the text of its own mark.
        if (!motor)
            throw std::runtime_error(plataforma::texto_de_ruta(ruta_) + ": no es el del launcher " +
                                     std::string(VERSION_LAUNCHER));
        // The engine is a static object inside the module, so motor_ is borrowed and never deleted
        // here, and modulo_ has to be kept for as long as it is used.
        modulo_ = std::move(modulo);
        motor_ = motor;
        return *motor_;
    } catch (const std::exception &e) {
        // An empty callback would throw from inside this handler and hide the real cause. The lock
        // is still held here, so the callback must not call back into this object.
        if (registrar_)
            registrar_(std::string("No se pudo cargar el motor de actualizaciones: ") + e.what());
        // The same words as a server out of reach: for the user nothing else differs.
        std::throw_with_nested(
            ErrorActualizacion("No se pudo conectar con el servidor de actualizaciones"));
    }
}

std::optional<Oferta> MotorBajoDemanda::buscar(Actualizador &act,
                                               const std::optional<std::string> &version_launcher,
                                               const Cancelado &cancelado,
                                               const EsperaCb &al_esperar,
                                               std::optional<std::string> *retenida)
{
    return _motor().buscar(act, version_launcher, cancelado, al_esperar, retenida);
}

void MotorBajoDemanda::instalar(Actualizador &act, const Manifiesto &m,
                                const ProgresoCb &al_progresar, const Cancelado &cancelado,
                                const ReconexionCb &al_reconectar, const EsperaCb &al_esperar)
{
    _motor().instalar(act, m, al_progresar, cancelado, al_reconectar, al_esperar);
}

std::filesystem::path MotorBajoDemanda::instalar_launcher(Actualizador &act, const Paquete &p,
                                                          const std::filesystem::path &dir_launcher,
                                                          const ProgresoCb &al_progresar,
                                                          const Cancelado &cancelado,
                                                          const ReconexionCb &al_reconectar,
                                                          const EsperaCb &al_esperar)
{
    return _motor().instalar_launcher(act, p, dir_launcher, al_progresar, cancelado, al_reconectar,
                                      al_esperar);
}

std::filesystem::path ruta_modulo_motor()
{
    // Starts from the executable's path, so the working directory has no say in which module is
    // loaded.
    return plataforma::ejecutable_actual().parent_path() /
           plataforma::nombre_de_modulo(MODULO_MOTOR);
}

} // namespace telv
