#pragma once

// What the Win32 platform layer shares with the tests' own process starts: the command line
// that CreateProcessW gets, so that both quote arguments by the same rules.

#include <filesystem>
#include <string>
#include <vector>

namespace telv::plataforma::detalle {

// The program in plain quotes, then each argument quoted so that the child's C runtime (and
// CommandLineToArgvW) gives it back whole.
std::wstring linea_de_ordenes(const std::filesystem::path &ejecutable,
                              const std::vector<std::string> &argumentos);

} // namespace telv::plataforma::detalle
