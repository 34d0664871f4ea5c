#pragma once

// The update engine's half that speaks to the update server and unpacks its packages: the
// search and the installations. It is the half that needs libcurl, libzip and OpenSSL, so the
// launcher window reaches it through this interface and loads it, with those libraries, only
// when its first worker needs it (motor_bajo_demanda.h); the version store stays in the
// window's own process. Every call runs on the caller's thread and behaves as the
// Actualizador member of the same name.

#include "launcher/actualizador.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telv {

class MotorRed
{
public:
    virtual ~MotorRed() = default;

    virtual std::optional<Oferta> buscar(Actualizador &act,
                                         const std::optional<std::string> &version_launcher) = 0;
    virtual void instalar(Actualizador &act, const Manifiesto &m, const ProgresoCb &al_progresar,
                          const Cancelado &cancelado, const ReconexionCb &al_reconectar) = 0;
    virtual std::filesystem::path instalar_launcher(Actualizador &act, const Paquete &p,
                                                    const std::filesystem::path &dir_launcher,
                                                    const ProgresoCb &al_progresar,
                                                    const Cancelado &cancelado,
                                                    const ReconexionCb &al_reconectar) = 0;
};

// The engine linked into this process (telv_motor): what the module exports, and what the
// engine's own tools and the tests use.
MotorRed &motor_red_en_proceso();

// The module beside the launcher's executable ("telv_motor.dll" on Windows) and its one
// export, which returns its MotorRed*. The number changes with the interface, so that a module
// of another build fails to load instead of misbehaving.
inline constexpr std::string_view MODULO_MOTOR = "telv_motor";
inline constexpr const char *SIMBOLO_MOTOR_RED = "telv_motor_red_1";
using FuncionMotorRed = MotorRed *(*)();

} // namespace telv
