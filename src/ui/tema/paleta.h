#pragma once

// The colour tokens: two palettes that give the same 29 roles a colour each, and the brand
// colours that do not change with the mode. Roles are named by what they colour, never by the
// colour, so that a rule or a widget written once looks right in both modes.

#include <array>
#include <optional>
#include <string_view>

namespace telv::tema::paleta {

enum class Modo { CLARO, OSCURO };

// "claro" or "oscuro": the form in which the mode is stored in the application settings.
std::string_view valor(Modo modo);
// Only the two exact texts are modes (case-sensitive); anything else is nothing.
std::optional<Modo> modo_de_valor(std::string_view texto);

// A colour as the stylesheet writes it: "#RRGGBB" or "rgba(r,g,b,a)". It is a text view over a
// literal, and it cannot be built empty, so a palette that forgets a role does not compile.
class Color : public std::string_view
{
public:
    constexpr Color(const char *texto)
        : std::string_view(texto)
    {}
};

// Immutable: build a new palette for a different look.
struct Paleta
{
    const Color fondo;
    const Color superficie;
    const Color superficie_alta;
    const Color borde;
    const Color borde_fuerte;
    const Color marca;
    const Color marca_borde;
    const Color marca_tinta;
    const Color marca_tinta_debil;
    const Color tinta;
    const Color tinta_media;
    const Color tinta_debil;
    const Color tinta_inhabil;
    const Color acento;
    const Color acento_hover;
    const Color acento_tenue;
    const Color acento_sobre;
    const Color acento_inhabil;
    const Color grabando;
    const Color grabando_hover;
    const Color grabando_tenue;
    const Color correcto;
    const Color aviso;
    const Color aviso_fondo;
    const Color aviso_tinta;
    const Color procesando;
    const Color visor_fondo;
    const Color visor_borde;
    const Color blanco_referencia = "#FFFFFF";

    // The field named `nombre` ("correcto", "tinta_debil", …). A name that is no field of the
    // palette is a programming error of the caller: it throws std::logic_error, never answers
    // with a default colour.
    Color campo(std::string_view nombre) const;

    friend bool operator==(const Paleta &, const Paleta &) = default;
};

// The 29 field names in their declared order.
extern const std::array<std::string_view, 29> CAMPOS;

inline constexpr Paleta CLARO{
    .fondo = "#F8FAFC",
    .superficie = "#FFFFFF",
    .superficie_alta = "#F1F5F9",
    .borde = "#E2E8F0",
    .borde_fuerte = "#CBD5E1",
    .marca = "#0F2A4A",
    .marca_borde = "#1A4A7A",
    .marca_tinta = "#FFFFFF",
    .marca_tinta_debil = "#A9BDD6",
    .tinta = "#0F172A",
    .tinta_media = "#475569",
    .tinta_debil = "#64748B",
    .tinta_inhabil = "#CBD5E1",
    .acento = "#2563EB",
    .acento_hover = "#1D4ED8",
    .acento_tenue = "#EFF6FF",
    .acento_sobre = "#FFFFFF",
    .acento_inhabil = "#BFDBFE",
    .grabando = "#DC2626",
    .grabando_hover = "#B91C1C",
    .grabando_tenue = "rgba(220,38,38,0.08)",
    .correcto = "#047857",
    .aviso = "#B45309",
    .aviso_fondo = "#FEF3C7",
    .aviso_tinta = "#78350F",
    .procesando = "#2563EB",
    .visor_fondo = "#0B1220",
    .visor_borde = "#1E293B",
};

inline constexpr Paleta OSCURO{
    .fondo = "#0B1220",
    .superficie = "#141C2B",
    .superficie_alta = "#1C2739",
    .borde = "#1E293B",
    .borde_fuerte = "#334155",
    .marca = "#101A2C",
    .marca_borde = "#24334D",
    .marca_tinta = "#E2E8F0",
    .marca_tinta_debil = "#8296B4",
    .tinta = "#E2E8F0",
    .tinta_media = "#A9B9D0",
    .tinta_debil = "#7A8CA8",
    .tinta_inhabil = "#3F4C63",
    .acento = "#3B82F6",
    .acento_hover = "#60A5FA",
    .acento_tenue = "#17253F",
    .acento_sobre = "#0B1220",
    .acento_inhabil = "#1E3A63",
    .grabando = "#F87171",
    .grabando_hover = "#FCA5A5",
    .grabando_tenue = "rgba(248,113,113,0.12)",
    .correcto = "#34D399",
    .aviso = "#FBBF24",
    .aviso_fondo = "#3B2A08",
    .aviso_tinta = "#FDE68A",
    .procesando = "#60A5FA",
    .visor_fondo = "#070C16",
    .visor_borde = "#1E293B",
};

// PALETAS[modo]: the only way from a mode to its palette.
class _PaletasPorModo final
{
public:
    constexpr const Paleta &operator[](Modo modo) const
    {
        return modo == Modo::CLARO ? CLARO : OSCURO;
    }
};
inline constexpr _PaletasPorModo PALETAS{};

// Brand colours, the same in both modes: the stops of the brand gradient (first to last), the
// glow over it and the dot pattern.
inline constexpr std::array<std::string_view, 3> MARCA_DEGRADADO{"#061A35", "#0A2540", "#173F7A"};
inline constexpr std::string_view MARCA_BRILLO = "#38BDF8";
inline constexpr std::string_view MARCA_TRAMA = "#FFFFFF";

} // namespace telv::tema::paleta
