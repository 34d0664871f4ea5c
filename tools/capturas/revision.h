#pragma once

// What a reviewer would otherwise look for in each picture: texts cut off by their widget, by a
// container or by the window, texts or pictures that overlap, buttons out of sight, and a
// window larger than its screen.

#include <QStringList>

class QWidget;

namespace telv::capturas {

// One line per problem found among the visible labels, buttons and the emblem of `ventana`;
// empty when there is none. What lies beyond the visible part of a scroll area that can scroll
// to it counts as visible; buttons must be in sight without scrolling.
QStringList problemas(const QWidget &ventana);

} // namespace telv::capturas
