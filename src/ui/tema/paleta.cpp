/*
 * Looks up palette colours by field name and converts a mode to and from its stored text. One
 * table pairs each name with a pointer to its member; both the lookup in campo and the exported
 * CAMPOS are derived from it, so they share names and order.
 */
#include "paleta.h"

#include <stdexcept>
#include <string>

namespace telv::tema::paleta {

namespace {

struct _Campo
{
    std::string_view nombre;
    // Pointer to a const member, since the fields of Paleta are const; it selects the same field
    // in whichever palette it is applied to.
    const Color Paleta::*miembro;
};

// One row per field, in the declared order; the size of the array is checked against the record.
constexpr std::array<_Campo, 29> _CAMPOS{{
    {"fondo", &Paleta::fondo},
    {"superficie", &Paleta::superficie},
    {"superficie_alta", &Paleta::superficie_alta},
    {"borde", &Paleta::borde},
    {"borde_fuerte", &Paleta::borde_fuerte},
    {"marca", &Paleta::marca},
    {"marca_borde", &Paleta::marca_borde},
    {"marca_tinta", &Paleta::marca_tinta},
    {"marca_tinta_debil", &Paleta::marca_tinta_debil},
    {"tinta", &Paleta::tinta},
    {"tinta_media", &Paleta::tinta_media},
    {"tinta_debil", &Paleta::tinta_debil},
    {"tinta_inhabil", &Paleta::tinta_inhabil},
    {"acento", &Paleta::acento},
    {"acento_hover", &Paleta::acento_hover},
    {"acento_tenue", &Paleta::acento_tenue},
    {"acento_sobre", &Paleta::acento_sobre},
    {"acento_inhabil", &Paleta::acento_inhabil},
    {"grabando", &Paleta::grabando},
    {"grabando_hover", &Paleta::grabando_hover},
    {"grabando_tenue", &Paleta::grabando_tenue},
    {"correcto", &Paleta::correcto},
    {"aviso", &Paleta::aviso},
    {"aviso_fondo", &Paleta::aviso_fondo},
    {"aviso_tinta", &Paleta::aviso_tinta},
    {"procesando", &Paleta::procesando},
    {"visor_fondo", &Paleta::visor_fondo},
    {"visor_borde", &Paleta::visor_borde},
    {"blanco_referencia", &Paleta::blanco_referencia},
}};

// Works because Paleta holds only Color fields: a thirtieth would make it 30 Colors wide against
// 29 rows. Only the count is checked, so pair each name with its own member by hand.
static_assert(sizeof(Paleta) == _CAMPOS.size() * sizeof(Color),
              "every field of Paleta needs its row in _CAMPOS");

constexpr std::array<std::string_view, 29> _nombres()
{
    std::array<std::string_view, 29> nombres{};
    for (std::size_t i = 0; i < _CAMPOS.size(); ++i)
        nombres[i] = _CAMPOS[i].nombre;
    return nombres;
}

} // namespace

// Built from a constant expression, so it is ready before any dynamic initialisation runs.
const std::array<std::string_view, 29> CAMPOS = _nombres();

std::string_view valor(Modo modo)
{
    return modo == Modo::CLARO ? "claro" : "oscuro";
}

std::optional<Modo> modo_de_valor(std::string_view texto)
{
    if (texto == "claro")
        return Modo::CLARO;
    if (texto == "oscuro")
        return Modo::OSCURO;
    return std::nullopt;
}

Color Paleta::campo(std::string_view nombre) const
{
    // On CLARO, "borde" matches the fourth row and yields "#E2E8F0".
    for (const _Campo &c : _CAMPOS) {
        if (c.nombre == nombre)
            return this->*c.miembro;
    }
    throw std::logic_error("La paleta no tiene el campo «" + std::string(nombre) + "»");
}

} // namespace telv::tema::paleta
