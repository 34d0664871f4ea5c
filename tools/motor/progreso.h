#pragma once

// The progress of `telv-motor instalar` on standard error: on a terminal one line that is
// rewritten in place with the percentage, the megabytes, the speed and the time left; in a file
// or a pipe at most one line per whole percent, so that a log stays readable.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace telv::herramientas {

class Progreso final
{
public:
    Progreso(std::ostream &salida, bool en_terminal);

    // A package starts; `que` names it at the head of its lines ("Escáner 1.1.0").
    void empezar(std::string que);
    // The engine's progress callback: bytes done of `total`.
    void operator()(std::int32_t hechos, std::int32_t total);
    // Ends a line left open on the terminal, before any other message is written.
    void cortar();

private:
    using Reloj = std::chrono::steady_clock;

    std::string linea(std::int64_t hechos, std::int64_t total, bool con_ritmo) const;

    std::ostream &salida_;
    bool en_terminal_;
    std::string que_;
    Reloj::time_point inicio_{};
    Reloj::time_point dibujada_{};
    int porcentaje_ = -1;   // the last one shown
    std::size_t ancho_ = 0; // characters of the line now on the terminal
    bool abierta_ = false;  // a line on the terminal without its line end yet
};

} // namespace telv::herramientas
