#include "launcher/clave_publica.h"

namespace telv {

const std::string_view CLAVE_PUBLICA_B64 = TELV_CLAVE_PUBLICA;

} // namespace telv
