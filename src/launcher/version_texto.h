#pragma once

// Version texts: three numbers of one to four ASCII digits joined by full stops (0.3.1,
// 12.0.7), compared number by number. They also name the version folders, where the text counts
// and not its value.

#include <compare>
#include <string_view>

namespace telv {

// The value of a version text: three numbers from 0 to 9999, compared in order.
struct ValorVersion
{
    int mayor = 0;
    int menor = 0;
    int parche = 0;

    auto operator<=>(const ValorVersion &) const = default;
};

// Fails with "Versión con formato no válido: {texto}", {texto} as a quoted literal.
ValorVersion parsear_version(std::string_view texto);

// Whether version text `a` is later than `b`; `a` is read first, so a malformed `a` is the one
// reported.
bool es_mas_nueva(std::string_view a, std::string_view b);

// Whether two texts name the same version value ("1.01.0" and "1.1.0" do); texts that are no
// version (a hand-edited state file) are the same only when they are equal.
bool misma_version(std::string_view a, std::string_view b);

} // namespace telv
