#include "progreso.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace telv::herramientas {

namespace {

constexpr double MB = 1048576.0;
// How often the line on a terminal is drawn again within one percent: the speed and the time
// left change meanwhile.
constexpr std::chrono::milliseconds REDIBUJO{250};
// Before this much time a speed says nothing yet.
constexpr std::chrono::milliseconds MEDIDA_MINIMA{300};

// With a decimal comma, as the window writes sizes.
std::string con_coma(double valor)
{
    char texto[32];
    std::snprintf(texto, sizeof texto, "%.1f", valor);
    std::string r = texto;
    std::replace(r.begin(), r.end(), '.', ',');
    return r;
}

std::string duracion(double segundos)
{
    const auto s = static_cast<long long>(std::ceil(segundos));
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

// Characters on the screen, not bytes: the lines hold "á" and "·".
std::size_t ancho_de(const std::string &texto)
{
    return static_cast<std::size_t>(std::count_if(texto.begin(), texto.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

Progreso::Progreso(std::ostream &salida, bool en_terminal)
    : salida_(salida)
    , en_terminal_(en_terminal)
{}

void Progreso::empezar(std::string que)
{
    cortar();
    que_ = std::move(que);
    inicio_ = Reloj::now();
    dibujada_ = {};
    porcentaje_ = -1;
}

std::string Progreso::linea(std::int64_t hechos, std::int64_t total, bool con_ritmo) const
{
    const int porcentaje = total > 0 ? static_cast<int>(hechos * 100 / total) : 100;
    std::string r = que_ + ": " + std::to_string(porcentaje) + " % · " +
                    con_coma(static_cast<double>(hechos) / MB) + " de " +
                    con_coma(static_cast<double>(total) / MB) + " MB";
    const std::chrono::duration<double> pasado = Reloj::now() - inicio_;
    if (con_ritmo && pasado >= MEDIDA_MINIMA && hechos > 0) {
        const double por_segundo = static_cast<double>(hechos) / pasado.count();
        r += " · " + con_coma(por_segundo / MB) + " MB/s";
        if (hechos < total)
            r += " · quedan " + duracion(static_cast<double>(total - hechos) / por_segundo);
    }
    return r;
}

void Progreso::operator()(std::int32_t hechos, std::int32_t total)
{
    const int porcentaje = total > 0 ? static_cast<int>(std::int64_t{hechos} * 100 / total) : 100;
    const bool completa = hechos >= total;
    if (!en_terminal_) {
        // A download that starts again from zero shows nothing until it passes what was shown.
        if (porcentaje <= porcentaje_)
            return;
        porcentaje_ = porcentaje;
        salida_ << linea(hechos, total, false) << '\n' << std::flush;
        return;
    }
    const auto ahora = Reloj::now();
    if (!completa && porcentaje == porcentaje_ && ahora - dibujada_ < REDIBUJO)
        return;
    porcentaje_ = porcentaje;
    dibujada_ = ahora;
    const std::string texto = linea(hechos, total, true);
    const std::size_t ancho = ancho_de(texto);
    // Blanks over what a longer line before it left on the screen.
    salida_ << '\r' << texto << std::string(ancho_ > ancho ? ancho_ - ancho : 0, ' ');
    ancho_ = ancho;
    abierta_ = true;
    if (completa)
        cortar();
    else
        salida_ << std::flush;
}

void Progreso::cortar()
{
    if (!abierta_)
        return;
    salida_ << '\n' << std::flush;
    abierta_ = false;
    ancho_ = 0;
}

} // namespace telv::herramientas
