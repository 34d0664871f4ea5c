#pragma once

// How Windows reads the names of a package's entries, judged the same on every system: a
// package is checked by the publishing tool on Linux and extracted by launchers on Windows, and
// both must see the same tree.

#include <optional>
#include <string>
#include <string_view>

namespace telv::nombres_windows {

// What is wrong with one component of an entry's path ("a" of "a/b.dll"), or nothing:
// - a ':' (a drive, "D:", or a data stream, "x.dll:flujo", "a::$DATA"), as "tiene_dos_puntos";
// - a device name with or without extension, in any case (CON, NUL, AUX.dll, lpt9.txt,
//   CONIN$, COM¹), as "dispositivo";
// - a final '.' or ' ', which Windows strips ("varuvavoduv.exe." is "varuvavoduv.exe"), as
//   "final_que_se_pierde";
// - a character that Windows refuses in names (< > " | ? * and control characters), as
//   "caracter_prohibido".
enum class Defecto { tiene_dos_puntos, dispositivo, final_que_se_pierde, caracter_prohibido };
std::optional<Defecto> defecto_de_componente(std::string_view componente);

// The key under which Windows finds a name: every code point of the Basic Multilingual Plane
// in its simple upper case, as NTFS's upper-case table compares names; the rest unchanged.
// Two names with the same key are the same file on Windows (Qt6Core.dll and qt6core.DLL).
std::string clave_sin_mayusculas(std::string_view utf8);

} // namespace telv::nombres_windows
