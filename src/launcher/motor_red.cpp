/*
 * Implements the engine interface by handing each operation straight to the Actualizador that
 * comes with it, whose results and exceptions pass through unchanged. The class keeps no state, so
 * one shared instance can serve every caller in the process.
 */
#include "launcher/motor_red.h"

namespace telv {

namespace {

class _EnProceso final : public MotorRed
{
public:
    std::optional<Oferta> buscar(Actualizador &act,
                                 const std::optional<std::string> &version_launcher,
                                 const Cancelado &cancelado, const EsperaCb &al_esperar,
                                 std::optional<std::string> *retenida) override
    {
        return act.buscar(version_launcher, cancelado, al_esperar, retenida);
    }

    void instalar(Actualizador &act, const Manifiesto &m, const ProgresoCb &al_progresar,
                  const Cancelado &cancelado, const ReconexionCb &al_reconectar,
                  const EsperaCb &al_esperar) override
    {
        act.instalar(m, al_progresar, cancelado, al_reconectar, al_esperar);
    }

    std::filesystem::path instalar_launcher(Actualizador &act, const Paquete &p,
                                            const std::filesystem::path &dir_launcher,
                                            const ProgresoCb &al_progresar,
                                            const Cancelado &cancelado,
                                            const ReconexionCb &al_reconectar,
                                            const EsperaCb &al_esperar) override
    {
        return act.instalar_launcher(p, dir_launcher, al_progresar, cancelado, al_reconectar,
                                     al_esperar);
    }
};

} // namespace

MotorRed &motor_red_en_proceso()
{
    // Built on the first call, which the language makes safe even when several threads arrive at
    // once. Callers share this one object and must not delete the reference's target.
    static _EnProceso motor;
    return motor;
}

} // namespace telv
