#pragma once

// The state file's text and back, apart from the files: for the store itself, its tests and its
// fuzzer.

#include "launcher/actualizador.h"

#include <optional>
#include <string>
#include <string_view>

namespace telv::detalle {

// The state file's text: pretty-printed with two spaces, members in order, every non-ASCII
// character as a lower-case \u escape, the platform's line ends, no final line break.
std::string texto_de_estado(const EstadoLocal &estado);
// The state a file's bytes hold, before any reconciliation; nothing when they are no state.
std::optional<EstadoLocal> estado_de_texto(std::string_view bytes);

} // namespace telv::detalle
