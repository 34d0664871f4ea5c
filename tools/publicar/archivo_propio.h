#pragma once

// The private key's file: created new, never over an existing one, and readable and writable
// by its owner alone. One implementation per system (archivo_propio_posix.cpp,
// archivo_propio_win.cpp).

#include <filesystem>
#include <string_view>

namespace telv::publicar {

// Creates `archivo` with exactly `bytes`. An existing file is never opened: an existing key is
// someone's publication key. Fails with Rechazo; a file left half-written is removed.
void crear_archivo_propio(const std::filesystem::path &archivo, std::string_view bytes);

} // namespace telv::publicar
