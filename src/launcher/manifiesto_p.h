#pragma once

// The two halves of the verification on their own, for the manifest's tests and fuzzers.

#include "launcher/manifiesto.h"

#include <string_view>

namespace telv::detalle {

// What follows the signature check: the signed manifest text into the record, then product,
// channel and packages; the refusals of verificar_manifiesto from "incompleto" on.
Manifiesto manifiesto_firmado(std::string_view texto, std::string_view canal);

// Pure Ed25519 (RFC 8032) verification of `firma` over `mensaje` with a raw 32-byte key.
bool firma_ed25519_valida(std::string_view clave, std::string_view mensaje, std::string_view firma);

} // namespace telv::detalle
