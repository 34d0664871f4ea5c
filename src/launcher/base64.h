#pragma once

// Base64 (RFC 4648, standard alphabet) in the two forms the launcher reads, and encoding.
// OpenSSL's decoders accept white space and loose padding in ways that fit neither form, so
// the two decoders are written here.

#include <optional>
#include <string>
#include <string_view>

namespace telv::base64 {

// Only alphabet characters, a length that is a multiple of four, at most two "=" and only at
// the end. Nothing on failure.
std::optional<std::string> decodificar_estricto(std::string_view texto);

// Characters outside the alphabet are skipped; decoding ends at the first complete padding;
// what remains must be correctly padded. Nothing on failure.
std::optional<std::string> decodificar_flexible(std::string_view texto);

std::string codificar(std::string_view bytes);

} // namespace telv::base64
