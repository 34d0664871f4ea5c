#pragma once

// The few things the test support does differently on each system: soporte_posix.cpp beside
// this file, tests/windows/soporte_win.cpp for Windows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telv::pruebas::sistema {

// A fresh, empty folder under the system's temporary folder, as a full path.
std::filesystem::path crear_carpeta_temporal();

// Sets the variable in this process's environment, the one its children inherit; nothing
// removes it.
void fijar_entorno(const std::string &nombre, const std::optional<std::string> &valor);

// Ends the process at once, without waiting for it.
void terminar_proceso(std::int64_t pid);

// Makes every process that this test program starts, directly or through others, one that the
// test can find and end, and ends whatever of them still runs when the program ends. Run once,
// before main; in a test program started by another one (a check in a child process) it leaves
// that to the first.
void contener_procesos();

// The processes of this test (started by it, directly or through others; never this process nor
// one that started it) whose program or working folder lies in `carpeta`.
std::vector<std::int64_t> procesos_en(const std::filesystem::path &carpeta);

} // namespace telv::pruebas::sistema
