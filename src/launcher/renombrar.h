#pragma once

#include "launcher/constantes.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace telv {

// The two operations the rename with retries is made of; tests replace them to count attempts
// without waiting.
struct OperacionesRenombrar
{
    std::function<void(const std::filesystem::path &, const std::filesystem::path &)> renombrar;
    std::function<void(std::chrono::milliseconds)> pausar;
};

// The system's rename (never replacing an existing target) and a real pause.
const OperacionesRenombrar &operaciones_del_sistema();

// Renames a folder, retrying after access-denied failures (on Windows also sharing and lock
// violations, and a target that still exists): up to REINTENTOS_RENOMBRAR attempts,
// PAUSA_RENOMBRAR apart. Freshly written executables stay open for a few seconds in other
// software, typically a virus scanner, and Windows refuses to rename their folder meanwhile;
// a target folder whose removal such software held up still has its name for as long. The
// last of those failures, and any other failure at once, reach the caller as
// fs::filesystem_error.
void _renombrar_con_reintentos(const std::filesystem::path &origen,
                               const std::filesystem::path &destino);
void _renombrar_con_reintentos(const std::filesystem::path &origen,
                               const std::filesystem::path &destino,
                               const OperacionesRenombrar &operaciones);

// Replaces the file `destino` by the file `origen` in one step (plataforma::reemplazar_archivo),
// retrying after access-denied failures as _renombrar_con_reintentos does: a virus scanner that
// holds a fresh file, or the old one, open makes Windows refuse the replacement for as long.
void _reemplazar_con_reintentos(const std::filesystem::path &origen,
                                const std::filesystem::path &destino);

// The suffix of a folder that poner_carpeta_en_su_sitio moved out of the way.
inline constexpr std::string_view SUFIJO_APARTADA = ".apartada";

// The one way a folder made whole beside `destino` (an extraction, a tree built from a delta)
// takes its place, with the rename with retries. When `destino` exists it is first moved aside
// under a hidden name of its own, .<destino>.<marca>.apartada beside it; then `nueva` is renamed
// in, and the old folder removed as far as it can be (what is in use stays for a later
// clean-up). When `nueva` cannot be renamed in, the old folder is put back and the failure
// passed on (the failure of putting it back instead, which leaves it aside). So a process that
// dies at any point leaves the old folder or the new one whole, the old one maybe aside, where
// recuperar_carpetas_apartadas finds it.
void poner_carpeta_en_su_sitio(const std::filesystem::path &nueva,
                               const std::filesystem::path &destino,
                               const OperacionesRenombrar &operaciones = operaciones_del_sistema());

// What poner_carpeta_en_su_sitio left aside in `carpeta` and no running process uses (the folders
// .<nombre>.<marca>.apartada whose names begin with `inicio`): put back as <nombre> when nothing
// has that name, removed as far as it can be otherwise. Never fails; what it cannot put back
// waits for the next call.
void recuperar_carpetas_apartadas(const std::filesystem::path &carpeta, std::string_view inicio);

} // namespace telv
