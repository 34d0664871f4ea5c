#pragma once

// Names and limits that the update engine and the relay share: they name files inside
// published packages and folders beside the launcher, so they are the same on every platform.

#include <chrono>
#include <string_view>

namespace telv {

// The scanner's executable, at the top of each version folder and scanner package.
inline constexpr std::string_view EJECUTABLE = "varuvavoduv.exe";
// The launcher's executable, at the top of the launcher folder and each launcher package.
inline constexpr std::string_view EJECUTABLE_LAUNCHER = "zevuderudado.exe";

// The per-user installation's entry of "Apps & features"
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\<this>), which
// tools/instalador/telv-scanner.nsi writes and the launcher keeps at its own version.
inline constexpr std::string_view CLAVE_DESINSTALACION = "TELV Scanner";

// The update engine's module beside the launcher's executable, named as the platform names a
// library ("telv_motor.dll" on Windows, plataforma::nombre_de_modulo).
inline constexpr std::string_view MODULO_MOTOR = "telv_motor";

inline constexpr std::string_view SUFIJO_NUEVO = ".nuevo";
inline constexpr std::string_view SUFIJO_VIEJO = ".viejo";

// The file in the data folder whose lock one process at a time holds: a launcher window, a relay
// or telv-motor. Two of them over one data folder would share its downloads and versions.
inline constexpr std::string_view NOMBRE_CERROJO_DATOS = "launcher.cerrojo";

inline constexpr int REINTENTOS_RENOMBRAR = 40;
inline constexpr std::chrono::milliseconds PAUSA_RENOMBRAR{500};

} // namespace telv
