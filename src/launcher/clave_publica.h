#pragma once

#include <string_view>

namespace telv {

// The Ed25519 public key (32 bytes, standard Base64) that verifies every manifest. It is a
// build setting (the CMake cache variable TELV_CLAVE_PUBLICA): the publishing tool that keeps
// the matching private key prints it. A build without one refuses every manifest.
extern const std::string_view CLAVE_PUBLICA_B64;

} // namespace telv
