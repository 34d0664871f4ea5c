#pragma once

// Where the launcher and the scanner keep what they write: one per-user data folder, apart from
// the installed executables. Read-only resources are found by the design system instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telv::rutas {

namespace fs = std::filesystem;

inline constexpr std::string_view NOMBRE_CARPETA_DATOS = "VARUVavoduv";

// The data folder of a development run: the root of the source tree, three levels above this
// unit (src/core/rutas), as an absolute path.
extern const fs::path _RAIZ_DESARROLLO;

// True when the running program is an installed build. A development run is a program started
// from the build tree's own bin folder; a copy anywhere else is an installed build.
bool empaquetado();

// Each call creates the folder with every missing parent and fails with fs::filesystem_error.
fs::path directorio_datos();
fs::path directorio_logs();
fs::path directorio_grabaciones();
// Creates the data folder, not the file.
fs::path ruta_crash_log();

namespace detalle {
// The data folder for an installed build, from the value of LOCALAPPDATA (if set) and the
// user's home folder; empty and unset are the same.
fs::path carpeta_datos_instalada(const std::optional<std::string> &localappdata,
                                 const fs::path &carpeta_personal);
// Whether an executable in `carpeta_ejecutable` is a development run of the build whose
// programs land in `carpeta_binarios`.
bool es_desarrollo(const fs::path &carpeta_ejecutable, const fs::path &carpeta_binarios);
} // namespace detalle

} // namespace telv::rutas
