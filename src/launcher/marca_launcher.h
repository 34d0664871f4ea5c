#pragma once

// The launcher executable's own version mark (marca_version.h), which its build writes: what
// `zevuderudado.exe --version` prints and what a launcher package is checked against.

#include <string_view>

namespace telv {

// The version that this executable's mark gives (TELV_VERSION_LAUNCHER of its build).
std::string_view version_de_la_marca();

} // namespace telv
