#pragma once

// The envelope <canal>.json: one JSON object whose member "manifiesto" holds the manifest text
// and whose member "firma" holds the Ed25519 signature over that text's UTF-8 bytes, in strict
// Base64. While a publisher moves to a new key, "firmas" may add the signatures of several keys
// over the same text, each entry {"clave": key, "firma": signature} in strict Base64. Reading it
// checks its form only; the signature is the manifest's to verify.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv {

// One entry of "firmas", decoded: the raw 32-byte public key and its signature.
struct FirmaConClave
{
    std::string clave;
    std::string firma;
};

struct Sobre
{
    std::string manifiesto;
    std::string firma; // the decoded bytes
    // The well-formed entries of "firmas"; the others, and a "firmas" that is no array, are
    // ignored as launchers that know no "firmas" ignore the whole member.
    std::vector<FirmaConClave> firmas;
    // The manifest text held an unpaired surrogate escape: it has no UTF-8 form to verify.
    bool sin_forma_utf8 = false;
};

// The envelope that `bytes` hold; nothing when they are unreadable: not strict UTF-8 JSON (see
// json_estricto), not an object, a member missing, a "firma" that is no string of strict
// Base64, a "manifiesto" that is no string.
std::optional<Sobre> leer_sobre(std::string_view bytes);

} // namespace telv
