#pragma once

// The application's one Qt style sheet, generated from a palette and a set of metrics. Widgets
// never carry a sheet of their own: they declare what they are (class, object name and the
// properties variante, rol, estado and tamano) and the rules here decide how they look.

#include "ui/tema/dimensiones.h"
#include "ui/tema/paleta.h"

#include <string>

namespace telv::tema::hoja {

// The whole sheet, UTF-8. Pure: equal inputs give equal text. The order of the rules matters,
// since Qt lets the later of two equally specific rules win.
std::string generar(const paleta::Paleta &p, const dimensiones::Metricas &m);

} // namespace telv::tema::hoja
