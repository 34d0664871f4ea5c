#pragma once

// The build machine's own programs that the engine's tests use as counterparts: python3 runs
// the tests' update server, openssl makes its certificates and signs as an independent
// implementation. On Linux they are the programs in /usr/bin. A Windows test program under
// Wine uses the very same Linux programs, which Wine starts on its own (herramientas_win.cpp
// tells how); on Windows itself, python.exe and openssl.exe from the PATH.

#include "soporte/soporte.h"

#include <memory>
#include <string>
#include <vector>

namespace telv::pruebas {

// Runs the tool `nombre` ("python3", "openssl") in `directorio` to its end, ended after
// `limite`: what it printed and its exit status.
Salida ejecutar_herramienta(const std::string &nombre, const std::vector<std::string> &argumentos,
                            const fs::path &directorio, std::chrono::milliseconds limite = 60s);

// A path of this test program as the tools read it: unchanged, except under Wine, where it is
// the Linux path of the same file.
std::string ruta_para_herramienta(const fs::path &ruta);

// A tool that runs until this object ends it (the tests' update server), and that never
// outlives the test program: besides `argumentos`, it is given the means to notice the
// program's end, which the tests' server script understands: "--padre PID" on Linux, whose
// parent it is; elsewhere "--vigia PUERTO", a connection on 127.0.0.1 that it opens to this
// program at its start and that closes when the program ends.
class HerramientaEnMarcha final
{
public:
    HerramientaEnMarcha(const std::string &nombre, const std::vector<std::string> &argumentos,
                        const fs::path &directorio);
    // Ends the tool.
    ~HerramientaEnMarcha();
    HerramientaEnMarcha(const HerramientaEnMarcha &) = delete;
    HerramientaEnMarcha &operator=(const HerramientaEnMarcha &) = delete;

    // Whether it still runs, without waiting.
    bool en_marcha();

    struct Datos;

private:
    std::unique_ptr<Datos> datos_;
};

} // namespace telv::pruebas
