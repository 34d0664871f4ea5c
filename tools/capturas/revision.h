#pragma once

// What a reviewer would otherwise look for in each picture: texts cut off by their widget or
// by the window, and texts or pictures that overlap.

#include <QStringList>

class QWidget;

namespace telv::capturas {

// One line per problem found among the visible labels, buttons and the emblem of `ventana`;
// empty when there is none. Rows inside a scroll area may lie beyond its visible part.
QStringList problemas(const QWidget &ventana);

} // namespace telv::capturas
