#pragma once

// The update engine's half that speaks to the update server and unpacks its packages: the
// search and the installations. It is the half that needs libcurl, libzip and OpenSSL, so the
// launcher window reaches it through this interface and loads it, with those libraries, only
// when its first worker needs it (motor_bajo_demanda.h); the version store stays in the
// window's own process. Every call runs on the caller's thread and behaves as the
// Actualizador member of the same name.

#include "core/registro.h"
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
                                         const std::optional<std::string> &version_launcher,
                                         std::optional<std::string> *retenida) = 0;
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
// of another build fails to load instead of misbehaving. The module holds its own copy of the
// engine and works on the launcher's Actualizador with it, so it must also come from the same
// release: given another launcher's version (it was left beside the executable by an older
// launcher, say), it returns no engine. Its copies of the project's static state are its own
// too, but for the log, whose destination it is handed (core/registro.h): its records go to the
// executable's file, and a warning that both copies meet is written once. The temporary files
// in use that it knows of are only its own installations' (so the window's quitar_restos runs
// before any worker).
inline constexpr std::string_view MODULO_MOTOR = "telv_motor";
inline constexpr const char *SIMBOLO_MOTOR_RED = "telv_motor_red_2";
using FuncionMotorRed = MotorRed *(*)(std::string_view version_launcher,
                                      registro::Destino &registro);

} // namespace telv
