#pragma once

// The release channels: what a signed manifest names, what launcher.json and the organisation's
// managed setting choose from.

#include <array>
#include <string_view>

namespace telv {

// "estable" is the default.
inline constexpr std::array<std::string_view, 2> CANALES = {"estable", "pruebas"};

} // namespace telv
