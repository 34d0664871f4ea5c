#pragma once

// How the crash tests' helpers end their process at a step of their choosing: at once, as a kill
// or a power cut would, with nothing unwound and nothing more written.

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#endif

#include <cstdlib>

namespace telv::pruebas {

[[noreturn]] inline void morir_de_golpe()
{
#if defined(_WIN32)
    ::TerminateProcess(::GetCurrentProcess(), 137);
#else
    std::raise(SIGKILL);
#endif
    std::_Exit(137);
}

} // namespace telv::pruebas
