#pragma once

// A program run on a terminal of its own (a pseudo-terminal that is its controlling terminal),
// as a person runs it: what it wrote on the screen, and what was typed. POSIX only.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace telv::pruebas {

// What a program wrote on a terminal, and how it ended.
struct EnTerminal
{
    int codigo = -1;
    std::string pantalla; // since the last line typed
};

// Runs `programa` in `directorio` on a terminal of its own, typing each of `lineas` (text shown,
// then the line typed) as soon as it has written the text; killed after 30 s.
EnTerminal en_terminal(const std::filesystem::path &programa,
                       const std::vector<std::string> &argumentos,
                       const std::filesystem::path &directorio,
                       const std::vector<std::pair<std::string, std::string>> &lineas = {});

} // namespace telv::pruebas
