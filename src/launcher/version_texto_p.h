#pragma once

// How the version message quotes a text, for the version unit and its tests.

#include <string>
#include <string_view>

namespace telv::detalle {

// `texto` written as a quoted literal, as the version message shows it: '1.2', "it's".
std::string literal_entre_comillas(std::string_view texto);

} // namespace telv::detalle
