#pragma once

#include "launcher/constantes.h"

#include <filesystem>
#include <functional>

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

// The one way a version folder made whole beside `destino` (an extraction, a tree built from a
// delta) takes its place: `destino` goes first, as far as it can, then `nueva` is renamed in
// with the rename with retries. Fails as _renombrar_con_reintentos.
void poner_carpeta_en_su_sitio(const std::filesystem::path &nueva,
                               const std::filesystem::path &destino,
                               const OperacionesRenombrar &operaciones = operaciones_del_sistema());

} // namespace telv
