/*
 * Turns the caller's cancel predicate into an exception, and builds an interruptible pause out of
 * short sleeps with a check before each one.
 */
#include "launcher/cancelacion.h"

#include "launcher/error_actualizacion.h"

#include <algorithm>
#include <string>
#include <thread>

namespace telv {

namespace {

// How often a pause looks at the cancel predicate.
constexpr std::chrono::milliseconds SONDEO_CANCELACION{50};

} // namespace

void exigir_no_cancelado(const Cancelado &cancelado)
{
    if (cancelado && cancelado())
        throw ErrorActualizacion(std::string(DESCARGA_CANCELADA));
}

void pausar(std::chrono::milliseconds pausa, const Cancelado &cancelado)
{
    // A deadline on the steady clock, so that neither late wake-ups nor a change of the system's
    // time stretch the wait.
    const auto fin = std::chrono::steady_clock::now() + pausa;
    for (;;) {
        exigir_no_cancelado(cancelado);
        const auto queda = fin - std::chrono::steady_clock::now();
        if (queda <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(queda, SONDEO_CANCELACION));
    }
}

} // namespace telv
