#pragma once

// The window role of the launcher executable: every start without relay arguments. Two units
// implement it: launcher_main_ventana.cpp with the Qt window, and launcher_main_sin_ventana.cpp
// for the core-only build, which has no Qt and therefore no window.

namespace telv {

// Runs the window role with the process's command line; `iniciar` asks to start the scanner
// without asking. Returns the process's exit status.
int rol_ventana(int argc, char **argv, bool iniciar);

} // namespace telv
