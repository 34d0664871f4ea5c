#pragma once

// The launcher's own version, apart from the scanner's version numbers: shown in the window and
// compared with the launcher package that a manifest may offer.

#include <string_view>

namespace telv {

inline constexpr std::string_view VERSION_LAUNCHER = "1.0.2";

} // namespace telv
