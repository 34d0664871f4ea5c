#pragma once

// telv-motor's orders, apart from its main so that the tests run them in their own process.

#include <string>
#include <vector>

namespace telv::herramientas {

// Runs the command line `argumentos` (without the program's name): prints on standard output
// and standard error, and returns the exit status (HECHO, RECHAZADO or MAL_USO).
int ejecutar_motor(const std::vector<std::string> &argumentos);

} // namespace telv::herramientas
