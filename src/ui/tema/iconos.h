#pragma once

// The design system's pictures: line icons from SVG files tinted to any colour, the brand logo
// tinted from one mask, the window icon, and where the assets folder is. A missing asset is no
// failure: the picture comes back empty and the control shows none. Window thread only: the
// caches have no lock and only that thread may create pixmaps.

#include <QIcon>
#include <QPixmap>

#include <filesystem>
#include <string_view>

class QByteArray;

namespace telv::tema::iconos {

// Standard icon sizes in logical pixels.
inline constexpr int TAM = 18;
inline constexpr int TAM_GRANDE = 20;

// The icon iconos/<nombre>.svg with every `currentColor` replaced by `color` (an SVG colour such
// as "#2563EB"), `tam` logical pixels square, drawn at twice the size for double-density
// screens. Cached per (nombre, color, tam) for the life of the process, the empty icon of a
// missing file included; the file is read once.
QIcon icono(std::string_view nombre, std::string_view color, int tam = TAM);

// The logo mask logo-telv.png tinted with `color` (any text QColor reads), fitted into a square
// of `alto` logical pixels, at ratio 2.0. Empty when the file is missing or does not decode.
QPixmap logo(std::string_view color, int alto);

// telv.ico when there is one, otherwise the white logo; possibly empty. Built anew each call.
QIcon icono_ventana();

// The assets folder: `assets` beside the running executable in an installed build, src/assets
// of the source tree in a development run.
std::filesystem::path _directorio_assets();

// The SVG document drawn over a transparent `lado` × `lado` image; a text that the renderer
// cannot read gives the transparent square.
QPixmap _rasterizar(const QByteArray &svg, int lado);

namespace detalle {
// The rule of _directorio_assets, apart from the running process.
std::filesystem::path carpeta_assets(bool empaquetado, const std::filesystem::path &ejecutable,
                                     const std::filesystem::path &raiz_desarrollo);
} // namespace detalle

} // namespace telv::tema::iconos
