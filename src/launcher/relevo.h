#pragma once

// Replacing the launcher's own folder. A running launcher cannot replace its executable and
// folder on Windows, so the replacement takes two processes: the old launcher starts the new one
// from <carpeta>.nuevo in the relay role and ends; the relay waits for it, moves <carpeta> aside
// to <carpeta>.viejo, copies the new launcher into place (rolling back on failure) and starts
// it; the launcher it starts removes both siblings a few seconds later.

#include "launcher/constantes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace telv {

inline constexpr double ESPERA_CIERRE_S = 30;

// The swap found no launcher to copy in the new folder.
class ErrorNoEncontrado final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The folder of the running executable in an installed build; nothing in a development run.
std::optional<std::filesystem::path> carpeta_launcher();

// Starts dir_nuevo/zevuderudado.exe --relevar <our pid> <dir_actual> [--iniciar] in dir_nuevo,
// without waiting for it. Fails with std::system_error when the process cannot be created.
// The caller must end soon after: the relay waits only ESPERA_CIERRE_S for it.
void arrancar_relevo(const std::filesystem::path &dir_nuevo,
                     const std::filesystem::path &dir_actual, bool iniciar_escaner);

// Waits until the process pid has ended or the time is up. Never fails.
void esperar_cierre(std::int64_t pid, double segundos = ESPERA_CIERRE_S);

// The swap: dir_actual to <dir_actual>.viejo, then a copy of dir_nuevo to dir_actual; a failed
// copy is rolled back and its failure passed on.
void completar_relevo(const std::filesystem::path &dir_nuevo,
                      const std::filesystem::path &dir_actual);

// Removes <dir_actual>.viejo and then <dir_actual>.nuevo, as far as possible. Never fails.
void limpiar_restos(const std::filesystem::path &dir_actual);

} // namespace telv
