#pragma once

// What the sonda does differently on each system: sonda_posix.cpp beside this file,
// tests/windows/sonda_win.cpp for Windows.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace telv::sonda {

// Adds to the start record what the process received from its parent besides its arguments and
// environment: the open descriptors on POSIX; on Windows, whether the handle named by
// `--manejador N` is usable here.
void anotar_lo_heredado(nlohmann::json &inicio, const std::vector<std::string> &argumentos);

// Hands the rest of the run to `programa` with the same arguments: on POSIX the process becomes
// it; on Windows, which cannot do that, it is started in the same working directory and waited
// for. Returns the status to leave with.
int convertirse_en(const std::filesystem::path &programa, char **argv,
                   const std::vector<std::string> &argumentos);

} // namespace telv::sonda
