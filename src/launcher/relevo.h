#pragma once

// Replacing the launcher's own files. A running launcher cannot replace its executable and
// folder on Windows, so the replacement takes two processes: the old launcher starts the new one
// from <carpeta>.nuevo in the relay role and ends; the relay waits for it, keeps in
// <carpeta>.viejo the files of <carpeta> that the new launcher replaces, puts the new launcher in
// place file by file (rolling back on failure) and starts it; the launcher it starts removes both
// siblings a few seconds later. The swap keeps a journal beside the folder, so that a relay that
// dies half-way is finished or undone by whoever starts next.
//
// The launcher folder is wherever the user keeps zevuderudado.exe, the Desktop or Downloads as
// well as a folder of its own, so the relay never touches what is not the launcher's: only the
// paths at which the new launcher has files are moved aside and written, and everything else in
// <carpeta> stays where it is through every step, a roll-back included. <carpeta>.viejo is
// removed only as far as it holds files that the launcher replaced.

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

// The relay refused its folders before changing anything: it does not run from <carpeta>.nuevo,
// <carpeta> is no launcher folder, or the data folder stayed in use.
class ErrorRelevo final : public std::runtime_error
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

// The swap, after checking that dir_nuevo is <dir_actual>.nuevo with zevuderudado.exe in it
// (ErrorNoEncontrado when it lacks it) and that dir_actual holds zevuderudado.exe (ErrorRelevo
// otherwise; nothing changed in either case). For every file of dir_nuevo, the file that has its
// path in dir_actual is copied to the same path in <dir_actual>.viejo (whatever else stands
// there, or where the new launcher needs a folder, is moved there), and the new file, copied
// whole beside the folder first, replaces it in one rename. A journal in <dir_actual>.relevo
// says all along what is being done, so that a relay that dies at any point leaves the folder
// for the next one to finish (from the same dir_nuevo) or undo (relevo_p.h). A failure puts back
// what stood before and passes the failure on; a failure of that roll-back is passed on instead,
// and the journal stays.
void completar_relevo(const std::filesystem::path &dir_nuevo,
                      const std::filesystem::path &dir_actual);

// Removes from <dir_actual>.viejo every file that has a counterpart at the same path in
// dir_actual (the launcher files a swap replaced), then the folders left empty, so that
// anything else a user kept there survives; one WARNING record names a .viejo that stays for
// that reason. Then removes <dir_actual>.nuevo. While a swap is under way or was left half done
// (its journal, or anything with its name, is there) it removes nothing, with a WARNING record.
// Never fails.
void limpiar_restos(const std::filesystem::path &dir_actual);

// At the start of a launcher in dir_actual, before anything else: when a swap was left half done
// there (a relay killed, a power cut), starts a relay from <dir_actual>.nuevo to finish it or
// put the old launcher back, and returns true; this process must then end at once. Gives up,
// with a WARNING record, when .nuevo holds no launcher or after a few relays have tried. Never
// fails.
bool retomar_relevo(const std::filesystem::path &dir_actual, bool iniciar);

} // namespace telv
