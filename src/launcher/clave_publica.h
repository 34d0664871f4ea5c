#pragma once

#include <string_view>

namespace telv {

// The Ed25519 public keys (32 bytes each, standard Base64, separated by ";") that verify every
// manifest. A build setting (the CMake cache variable TELV_CLAVE_PUBLICA, a list): the
// publishing tool that keeps the matching private keys prints each of them. More than one key
// lets a publisher move to a new key while launchers that know only the old one are still out
// there. A build without any refuses every manifest.
extern const std::string_view CLAVE_PUBLICA_B64;

} // namespace telv
