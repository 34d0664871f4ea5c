#pragma once

// The update engine's half that speaks to the update server and unpacks its packages: the
// search and the installations. It is the half that needs libcurl, libzip and OpenSSL, so the
// launcher window reaches it through this interface and loads it, with those libraries, only
// when its first worker needs it (motor_bajo_demanda.h); the version store stays in the
// window's own process. Every call runs on the caller's thread and behaves as the
// Actualizador member of the same name.

#include "core/archivos.h"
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
                                         const Cancelado &cancelado, const EsperaCb &al_esperar,
                                         std::optional<std::string> *retenida) = 0;
    virtual void instalar(Actualizador &act, const Manifiesto &m, const ProgresoCb &al_progresar,
                          const Cancelado &cancelado, const ReconexionCb &al_reconectar,
                          const EsperaCb &al_esperar) = 0;
    virtual std::filesystem::path instalar_launcher(Actualizador &act, const Paquete &p,
                                                    const std::filesystem::path &dir_launcher,
                                                    const ProgresoCb &al_progresar,
                                                    const Cancelado &cancelado,
                                                    const ReconexionCb &al_reconectar,
                                                    const EsperaCb &al_esperar) = 0;
};

// The engine linked into this process (telv_motor): what the module exports, and what the
// engine's own tools and the tests use.
MotorRed &motor_red_en_proceso();

// The module beside the launcher's executable (MODULO_MOTOR, "telv_motor.dll" on Windows) and
// its one export, which returns its MotorRed*. The number changes with the interface, so that a
// module of another build fails to load instead of misbehaving. The module holds its own copy of
// the engine and works on the launcher's Actualizador with it, so it must also come from the same
// release: given another launcher's version (it was left beside the executable by an older
// launcher, say), it returns no engine. Its copies of the project's static state are its own
// too, but for what the executable lends it when it loads it: the record of the temporary
// files in use (core/archivos.h), so that both copies see each other's, and the log's
// destination (core/registro.h), so that its records go to the executable's file, in order,
// and a warning that both copies meet is written once.
inline constexpr const char *SIMBOLO_MOTOR_RED = "telv_motor_red_2";
using FuncionMotorRed = MotorRed *(*)(std::string_view version_launcher,
                                      archivos::RegistroDeTemporales &temporales,
                                      registro::Destino &registro);

} // namespace telv
