#pragma once

// The private key's file: created new, never over an existing one, and readable and writable
// by its owner alone; and read only while it stays so. One implementation per system
// (archivo_propio_posix.cpp, archivo_propio_win.cpp).

#include <filesystem>
#include <string_view>

namespace telv::publicar {

// Creates `archivo` with exactly `bytes`. An existing file is never opened: an existing key is
// someone's publication key. Fails with Rechazo; a file left half-written is removed.
void crear_archivo_propio(const std::filesystem::path &archivo, std::string_view bytes);

// What a file guards, for the words of a refusal.
enum class Secreto {
    clave_privada,
    frase_de_paso,
};

// Fails with Rechazo, saying how to mend it, when users other than the owner may read
// `archivo`: a key or a passphrase others can read is no longer the publisher's alone. A file
// that cannot be examined passes; reading it then says why it cannot be read.
void exigir_archivo_propio(const std::filesystem::path &archivo,
                           Secreto secreto = Secreto::clave_privada);

} // namespace telv::publicar
