#pragma once

// What the Win32 platform layer shares with the tests: the command line that CreateProcessW
// gets, so that the tests' own process starts quote arguments by the same rules, and the call
// that sets a window's frame attributes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace telv::plataforma::detalle {

// The program in plain quotes, then each argument quoted so that the child's C runtime (and
// CommandLineToArgvW) gives it back whole.
std::wstring linea_de_ordenes(const std::filesystem::path &ejecutable,
                              const std::vector<std::string> &argumentos);

// DwmSetWindowAttribute(HWND, DWORD, LPCVOID, DWORD), through which marco_oscuro asks for the
// window's frame. Wine's DWM keeps no attribute to read back, so a test puts its own in its
// place to see what was asked for which window; nothing else changes it.
using FijarAtributoDeVentana = long (*)(std::uintptr_t ventana, unsigned long atributo,
                                        const void *valor, unsigned long tamano);
extern FijarAtributoDeVentana fijar_atributo_de_ventana;

} // namespace telv::plataforma::detalle
