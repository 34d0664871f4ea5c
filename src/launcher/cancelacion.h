#pragma once

// The user's cancel inside the engine: asked before each block of a download, inside every wait
// for the network, and through every pause between attempts, so that "Cancelar" is answered
// within a fraction of a second whatever the server does.

#include "launcher/actualizador.h"

#include <chrono>

namespace telv {

// Fails with "Descarga cancelada" once `cancelado` says so; nothing without a predicate.
void exigir_no_cancelado(const Cancelado &cancelado);

// Waits `pausa`, looking at `cancelado` at least every 50 ms, and fails as exigir_no_cancelado
// as soon as it says so.
void pausar(std::chrono::milliseconds pausa, const Cancelado &cancelado);

} // namespace telv
