#pragma once

// The envelope <canal>.json: one JSON object whose member "manifiesto" holds the manifest text
// and whose member "firma" holds the Ed25519 signature over that text's UTF-8 bytes, in strict
// Base64. Reading it checks its form only; the signature is the manifest's to verify.

#include <optional>
#include <string>
#include <string_view>

namespace telv {

struct Sobre
{
    std::string manifiesto;
    std::string firma; // the decoded bytes
    // The manifest text held an unpaired surrogate escape: it has no UTF-8 form to verify.
    bool sin_forma_utf8 = false;
};

// The envelope that `bytes` hold; nothing when they are unreadable: not strict UTF-8 JSON (see
// json_estricto), not an object, a member missing, a "firma" that is no string of strict
// Base64, a "manifiesto" that is no string.
std::optional<Sobre> leer_sobre(std::string_view bytes);

} // namespace telv
