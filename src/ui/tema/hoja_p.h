#pragma once

// What the sheet's generator measures colours with, and nothing else uses: the design-system
// tests include it too.

#include <string_view>

namespace telv::tema::hoja {

// WCAG 2's contrast ratio of two opaque colours written #RRGGBB (either case), from 1 (the same
// luminance) to 21 (black and white).
double contraste(std::string_view a, std::string_view b);

} // namespace telv::tema::hoja
