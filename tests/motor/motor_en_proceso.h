#pragma once

// telv-motor run in this test process, so that it reads the test's settings and uses the client
// configuration the test set (its certificate authority, its time-outs); what it printed.

#include "ordenes.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace telv::pruebas {

struct Ejecucion
{
    int codigo;
    std::string salida;
    std::string errores;
};

inline Ejecucion motor_en_proceso(const std::vector<std::string> &argumentos)
{
    std::ostringstream salida, errores;
    auto *cout_antes = std::cout.rdbuf(salida.rdbuf());
    auto *cerr_antes = std::cerr.rdbuf(errores.rdbuf());
    int codigo = -1;
    try {
        codigo = herramientas::ejecutar_motor(argumentos);
    } catch (...) {
        std::cout.rdbuf(cout_antes);
        std::cerr.rdbuf(cerr_antes);
        throw;
    }
    std::cout.rdbuf(cout_antes);
    std::cerr.rdbuf(cerr_antes);
    return {codigo, salida.str(), errores.str()};
}

} // namespace telv::pruebas
