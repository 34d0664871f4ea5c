#pragma once

// What telv-capturas does differently on each system: sistema_capturas_posix.cpp and
// sistema_capturas_win.cpp beside this file.

#include <filesystem>

namespace telv::capturas {

// Makes the organisation's managed settings those of the JSON file `archivo`; false where the
// system keeps them elsewhere. On Windows they are the machine's and the user's registry
// policies, which a development tool must never rewrite: there the managed state is not
// pictured and the machine's own settings (none on a developer's machine or in the tests' Wine
// prefix) stay in force.
bool usar_politicas(const std::filesystem::path &archivo);

// Whether the tool, given no platform in QT_QPA_PLATFORM, draws on an offscreen screen of its
// own. On POSIX systems it does, for the machines without a display that build and test; on
// Windows there is always a desktop to draw on, and the Qt for MinGW of the cross build has no
// offscreen platform.
bool pantalla_propia_por_omision();

// A stand-in scanner in the version folder `carpeta` that ends at once with `codigo`. On POSIX
// systems a shell script; on Windows, which starts only real programs, the demo scanner beside
// this tool with a fallo.txt, and this tool's folder on the PATH that the launcher's children
// inherit, for the Qt DLLs the demo scanner loads, and LOCALAPPDATA for them the scratch folder
// above the data folder, where the demo scanner writes its log.
void escribir_escaner(const std::filesystem::path &carpeta, int codigo);

} // namespace telv::capturas
