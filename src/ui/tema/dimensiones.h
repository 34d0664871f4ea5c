#pragma once

// The size tokens: the spacing scale, corner radii, type, the two densities of control heights
// and paddings, and the width breakpoints. Plain immutable values.

#include <optional>
#include <string_view>

namespace telv::tema::dimensiones {

// Spacing scale in pixels; the number is the multiple of 4 px. Steps 5 and 7 do not exist.
inline constexpr int ESP_1 = 4;
inline constexpr int ESP_2 = 8;
inline constexpr int ESP_3 = 12;
inline constexpr int ESP_4 = 16;
inline constexpr int ESP_6 = 24;
inline constexpr int ESP_8 = 32;

// Corner radii in pixels.
inline constexpr int RADIO_CHICO = 4;
inline constexpr int RADIO = 6;
inline constexpr int RADIO_GRANDE = 10;

// Font stacks in the stylesheet's font-family syntax, and the first family of each.
inline constexpr std::string_view FUENTE =
    R"("Segoe UI Variable", "Segoe UI", Inter, "Noto Sans", sans-serif)";
inline constexpr std::string_view FUENTE_MONO =
    R"("Cascadia Mono", Consolas, "DejaVu Sans Mono", monospace)";
inline constexpr std::string_view FAMILIA = "Segoe UI Variable";
inline constexpr std::string_view FAMILIA_MONO = "Cascadia Mono";

// Text sizes in pixels and font weights.
inline constexpr int TXT_MICRO = 11;
inline constexpr int TXT_BASE = 13;
inline constexpr int TXT_TITULO = 16;
inline constexpr int PESO_NORMAL = 400;
inline constexpr int PESO_MEDIO = 500;
inline constexpr int PESO_FUERTE = 600;

enum class Densidad { NORMAL, COMPACTA };

// "normal" or "compacta".
std::string_view valor(Densidad densidad);
// Only the two exact texts are densities.
std::optional<Densidad> densidad_de_valor(std::string_view texto);

// The sizes that depend on the density, in pixels. Immutable.
struct Metricas
{
    const int alto_control_chico;
    const int alto_control;        // also the side of an icon-only button
    const int alto_control_grande; // large action buttons
    const int alto_barra;
    const int alto_barra_principal;
    const int margen;
    const int margen_tarjeta;
    const int hueco;
    const int pad_boton; // horizontal padding of a button

    friend bool operator==(const Metricas &, const Metricas &) = default;
};

inline constexpr Metricas NORMAL{
    .alto_control_chico = 28,
    .alto_control = 32,
    .alto_control_grande = 40,
    .alto_barra = 48,
    .alto_barra_principal = 56,
    .margen = ESP_4,
    .margen_tarjeta = ESP_6,
    .hueco = ESP_2,
    .pad_boton = ESP_3,
};

inline constexpr Metricas COMPACTA{
    .alto_control_chico = 26,
    .alto_control = 28,
    .alto_control_grande = 34,
    .alto_barra = 40,
    .alto_barra_principal = 48,
    .margen = ESP_3,
    .margen_tarjeta = ESP_4,
    .hueco = ESP_1,
    .pad_boton = ESP_2,
};

// METRICAS[densidad]
class _MetricasPorDensidad final
{
public:
    constexpr const Metricas &operator[](Densidad densidad) const
    {
        return densidad == Densidad::COMPACTA ? COMPACTA : NORMAL;
    }
};
inline constexpr _MetricasPorDensidad METRICAS{};

// Below CORTE_COMPACTA a window takes the compact density. CORTE_AMPLIA is a token for the
// scanner's wide layouts; nothing in the design system reads it.
inline constexpr int CORTE_COMPACTA = 1280;
inline constexpr int CORTE_AMPLIA = 1680;

} // namespace telv::tema::dimensiones
