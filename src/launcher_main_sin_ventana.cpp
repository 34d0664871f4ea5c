// The window role of the builds without Qt (TELV_ALCANCE motor or nucleo, and the fuzz build),
// for the relay and engine tests under Wine: it has no window to show.

#include "launcher_main_ventana.h"

#include <cstdio>

namespace telv {

int rol_ventana(int, char **, bool)
{
    std::fprintf(stderr, "zevuderudado.exe: esta compilación no tiene ventana\n");
    return 1;
}

} // namespace telv
