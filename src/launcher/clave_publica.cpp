#include "launcher/clave_publica.h"

// TELV_CLAVE_PUBLICA, written at configure time: a list's ";" cannot travel in a compiler
// definition of CMake's.
#include "clave_publica_configurada.h"

namespace telv {

const std::string_view CLAVE_PUBLICA_B64 = TELV_CLAVE_PUBLICA;

} // namespace telv
