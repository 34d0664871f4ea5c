#pragma once

// The few things the test support does differently on each system: soporte_posix.cpp beside
// this file, tests/windows/soporte_win.cpp for Windows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace telv::pruebas::sistema {

// A fresh, empty folder under the system's temporary folder, as a full path.
std::filesystem::path crear_carpeta_temporal();

// Sets the variable in this process's environment, the one its children inherit; nothing
// removes it.
void fijar_entorno(const std::string &nombre, const std::optional<std::string> &valor);

// Ends the process at once, without waiting for it.
void terminar_proceso(std::int64_t pid);

} // namespace telv::pruebas::sistema
