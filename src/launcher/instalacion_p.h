#pragma once

// The pauses and limits of the attempts of a request, for the engine's tests and the benchmark:
// the tests of a server that breaks off or is busy every time shorten them, the benchmark of a
// resumed download leaves them out. The launcher never changes them. And the one wait for a
// busy server, which the search and the download share.

#include "launcher/actualizador.h"
#include "launcher/servidor_p.h"

namespace telv {

// Waits before attempt `intento` (2 to INTENTOS_DESCARGA) after the busy answer `ocupado`: the
// wait it asked for, or else the pause of PAUSAS_RECONEXION before that attempt. Tells
// `al_esperar` first; fails with "Descarga cancelada" once `cancelado` says so.
void _esperar_al_servidor(const ErrorDeEstado &ocupado, int intento, const Cancelado &cancelado,
                          const EsperaCb &al_esperar);

} // namespace telv

namespace telv::detalle {

using PausasReconexion = std::array<std::chrono::milliseconds, INTENTOS_DESCARGA - 1>;

// For the whole process, from the next pause on; PAUSAS_RECONEXION until then.
void configurar_pausas_reconexion(const PausasReconexion &pausas);
PausasReconexion pausas_reconexion();

// The longest that the wait a busy server asks for is really waited (the wait reported is still
// the one asked for, up to 60 s), for the whole process; ESPERA_MAXIMA_SERVIDOR until then.
void configurar_espera_real_maxima(std::chrono::milliseconds maxima);
std::chrono::milliseconds espera_real_maxima();

// A package download's overall limit (LIMITE_DESCARGA until then), for the whole process.
void configurar_limite_descarga(std::chrono::milliseconds limite);
std::chrono::milliseconds limite_descarga();

} // namespace telv::detalle
