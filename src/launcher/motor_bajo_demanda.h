#pragma once

// The engine's network half as the launcher window uses it: loaded from its module, with
// libcurl, libzip and OpenSSL behind it, by the first worker that needs it, so that none of
// them is loaded (nor, on Windows, scanned by the virus scanner) before the window's first
// frame. A module that cannot be loaded fails that search or installation as the server being
// out of reach, and the loader's own text goes to the log; the next attempt tries again.

#include "core/plataforma.h"
#include "launcher/motor_red.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace telv {

class MotorBajoDemanda final : public MotorRed
{
public:
    // Receives the text of a failed load, once per failed attempt.
    using RegistrarFallo = std::function<void(const std::string &texto)>;

    // Touches no file: `ruta_modulo` is loaded on the first call.
    MotorBajoDemanda(std::filesystem::path ruta_modulo, RegistrarFallo registrar_fallo);

    std::optional<Oferta> buscar(Actualizador &act,
                                 const std::optional<std::string> &version_launcher,
                                 const Cancelado &cancelado, const EsperaCb &al_esperar,
                                 std::optional<std::string> *retenida) override;
    void instalar(Actualizador &act, const Manifiesto &m, const ProgresoCb &al_progresar,
                  const Cancelado &cancelado, const ReconexionCb &al_reconectar,
                  const EsperaCb &al_esperar) override;
    std::filesystem::path instalar_launcher(Actualizador &act, const Paquete &p,
                                            const std::filesystem::path &dir_launcher,
                                            const ProgresoCb &al_progresar,
                                            const Cancelado &cancelado,
                                            const ReconexionCb &al_reconectar,
                                            const EsperaCb &al_esperar) override;

private:
    MotorRed &_motor();

    std::filesystem::path ruta_;
    RegistrarFallo registrar_;
    std::mutex cerrojo_;
    std::unique_ptr<plataforma::Modulo> modulo_;
    MotorRed *motor_ = nullptr;
};

// The module's place: beside the running executable.
std::filesystem::path ruta_modulo_motor();

} // namespace telv
