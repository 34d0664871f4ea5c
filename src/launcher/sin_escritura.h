#pragma once

// Whether the launcher can replace itself where it is: an administrator who installed it for
// every user (under Program Files, from the MSI) leaves its folder to ordinary users read-only,
// and then a newer installation updates it, never the launcher itself.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace telv {

// A folder that this user cannot write, and the system's refusal.
struct SinEscritura
{
    std::filesystem::path carpeta;
    std::error_code causa;
};

// The folder that keeps this user from replacing the launcher of `dir_launcher`: the launcher
// folder itself, where the relay writes the new launcher's files, or the folder that holds it,
// where <carpeta>.nuevo and <carpeta>.viejo are made. Tries to create a file in the first and a
// folder in the second, as the relay and the engine would, and removes them; nothing when both
// could be made.
std::optional<SinEscritura> carpeta_sin_escritura(const std::filesystem::path &dir_launcher);

// What the log and telv-motor say about it, naming the folder.
std::string explicar(const SinEscritura &sin_escritura);

} // namespace telv
