#pragma once

// The pauses between the attempts of a package download, for the engine's tests and the
// benchmark: the tests of a server that breaks off every time shorten them, the benchmark of a
// resumed download leaves them out. The launcher never changes them.

#include "launcher/actualizador.h"

namespace telv::detalle {

using PausasReconexion = std::array<std::chrono::milliseconds, INTENTOS_DESCARGA - 1>;

// For the whole process, from the next pause on; PAUSAS_RECONEXION until then.
void configurar_pausas_reconexion(const PausasReconexion &pausas);
PausasReconexion pausas_reconexion();

} // namespace telv::detalle
