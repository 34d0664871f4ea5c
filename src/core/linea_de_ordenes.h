#pragma once

// The launcher's command line. Only the launcher and its installer write arguments: the relay's
// line is built by arrancar_relevo, and the relay passes --iniciar on to the launcher it
// restarts. The installer relays with no launcher to wait for (pid 0) and starts none itself.
//   --relevar <pid> <carpeta> [...] [--iniciar] [--sin-iniciar-launcher]   relay role
//   --version                                     prints the launcher's version and ends
//   anything else                                 window role; --iniciar anywhere starts the
//                                                 scanner without asking

#include <string>
#include <vector>

namespace telv {

struct Orden
{
    bool relevar = false;
    std::string pid;     // relay role: the old launcher's process id, as written
    std::string carpeta; // relay role: the launcher folder to replace, unchanged
    bool iniciar = false;
    bool sin_iniciar_launcher = false; // relay role: no launcher is started afterwards
    bool version = false;              // --version as the first argument: no role at all
};

// `argumentos` are those after the program name.
Orden interpretar_argumentos(const std::vector<std::string> &argumentos);

} // namespace telv
