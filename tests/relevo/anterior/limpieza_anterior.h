#pragma once

// The relay leftovers' clean-up of the launchers built before the swap's journal, frozen (see
// limpieza_anterior.cpp): what such a launcher in the launcher folder does 3 s after it starts.

#include <filesystem>

namespace telv::anterior {

void limpiar_restos(const std::filesystem::path &dir_actual);

} // namespace telv::anterior
