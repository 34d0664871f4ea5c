#pragma once

// What of the relay only its own tests reach: where a swap keeps its journal, and a call at each
// change that a swap makes on disk, by which a test program ends the relay at a step of its
// choosing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telv::detalle {

// <dir_actual>.relevo, the folder beside the launcher folder that holds a swap's journal and the
// copies on their way while the swap is under way, and the journal in it.
std::filesystem::path carpeta_del_relevo(const std::filesystem::path &dir_actual);
std::filesystem::path diario_del_relevo(const std::filesystem::path &dir_actual);

// A journal's text read and written again, as a relay that takes up the swap writes it; nothing
// when the text does not read as a journal. For the journal's fuzzer.
std::optional<std::string> diario_releido(std::string_view texto);

// Called right after each change that completar_relevo makes on disk, with the step's name and
// the path it concerns ("reemplazo assets/iconos/check.svg", "diario"). Nothing by default.
using AlDarPaso = void (*)(const std::string &paso);
void al_dar_paso(AlDarPaso funcion);

} // namespace telv::detalle
