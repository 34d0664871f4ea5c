// The window role of the core-only build (TELV_SOLO_NUCLEO), made without Qt for the relay
// tests under Wine: it has no window to show.

#include "launcher_main_ventana.h"

#include <cstdio>

namespace telv {

int rol_ventana(int, char **, bool)
{
    std::fprintf(stderr, "zevuderudado.exe: esta compilación no tiene ventana\n");
    return 1;
}

} // namespace telv
