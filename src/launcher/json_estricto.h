#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace telv {

// A JSON text read strictly: UTF-8 without a byte-order mark (the parser would skip one
// silently) and without NUL bytes (the parser takes one for the end of its input and would
// ignore what follows). Members keep the order of the text. Nothing when it is not such a text.
std::optional<nlohmann::ordered_json> parsear_json_estricto(std::string_view texto);

} // namespace telv
