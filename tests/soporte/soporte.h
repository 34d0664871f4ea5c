#pragma once

// What the tests share: scratch folders, the programs the build made, files, waiting for
// processes, and the records of the sonda test program.

#include "core/plataforma.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telv::pruebas {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed with everything in it at the end,
// after the processes of the test that still run from it have been ended.
class CarpetaTemporal final
{
public:
    CarpetaTemporal();
    ~CarpetaTemporal();
    CarpetaTemporal(const CarpetaTemporal &) = delete;
    CarpetaTemporal &operator=(const CarpetaTemporal &) = delete;

    const fs::path &ruta() const { return ruta_; }
    fs::path operator/(const fs::path &resto) const { return ruta_ / resto; }

private:
    fs::path ruta_;
};

// Sets an environment variable (or unsets it with nullopt) for the life of the object.
class VariableDeEntorno final
{
public:
    VariableDeEntorno(std::string nombre, const std::optional<std::string> &valor);
    ~VariableDeEntorno();
    VariableDeEntorno(const VariableDeEntorno &) = delete;
    VariableDeEntorno &operator=(const VariableDeEntorno &) = delete;

private:
    std::string nombre_;
    std::optional<std::string> anterior_;
};

// Programs built by this project; the last two only in the builds with the update engine.
fs::path programa_launcher();
fs::path programa_sonda();
fs::path programa_publicar();
fs::path programa_motor();
// The engine's module that the launcher loads from beside its executable (empty in a build
// without it).
fs::path modulo_motor();
// The root of the source tree.
fs::path raiz_fuentes();

std::string leer_archivo(const fs::path &ruta);
void escribir_archivo(const fs::path &ruta, std::string_view contenido);
std::vector<std::string> lineas(const std::string &texto);
// `n` bytes that no compressor shrinks (xorshift), the same for the same seed.
std::string al_azar(std::size_t n, std::uint64_t semilla);

// launcher.log as support reads it: each line, which must end with the platform's line end
// (CR LF on Windows), a record's without its date and time ("INFO Se inicia …"), a failure
// report's as it is. What changes from run to run is replaced by a mark: each `sustituciones`
// text by its name, and then process ids ("proceso {pid}"), sizes and durations ("{n} bytes en
// {s} s", "a los {s} s"). Nothing when there is no log.
std::vector<std::string>
lineas_del_registro(const fs::path &archivo,
                    const std::vector<std::pair<std::string, std::string>> &sustituciones = {});

// A program of the system found on PATH, as a shell would find it; nothing when it is not there.
std::optional<fs::path> buscar_programa(const std::string &nombre);

// Copies a program to `destino` (folders created), keeping it runnable.
void copiar_programa(const fs::path &programa, const fs::path &destino);
// Copies the launcher as it is installed: its executable to `destino`, the engine's module
// beside it.
void copiar_launcher(const fs::path &destino);

// Waits for a started child to end; kills it when it is still running after `limite`, and then
// returns nothing.
std::optional<int> esperar_hijo(plataforma::Proceso &proceso, std::chrono::milliseconds limite);

// The system's description of a condition, as the launcher shows failures to the user
// (plataforma::describir_error): on Windows the system's own text for its Windows counterpart.
std::string texto_del_sistema(std::errc condicion);

// Ends a started child at once, without letting it clean up: SIGKILL, TerminateProcess.
void matar(plataforma::Proceso &proceso);

// The processes that this test started, directly or through others, and that run from
// `carpeta`: their program or their working folder lies in it. Ids, in no particular order.
std::vector<std::int64_t> procesos_en(const fs::path &carpeta);
// Ends those processes, and those that they start meanwhile, and waits until none is left
// (10 s at most); false when some were still there.
bool terminar_procesos_en(const fs::path &carpeta);
// Set by a test program for its children: a test program started by another one leaves the
// processes it starts in that one's hold. Unset, a test program holds its processes itself.
inline constexpr const char *VARIABLE_CONTENCION = "TELV_CONTENCION_DE_PRUEBAS";

// Asks `condicion` every 20 ms until it holds or `limite` passes; returns its last answer.
bool esperar_hasta(const std::function<bool()> &condicion, std::chrono::milliseconds limite);

// The JSON lines a sonda appended to `archivo` (none when the file is missing).
std::vector<nlohmann::json> registros_sonda(const fs::path &archivo);
// The "inicio" records whose exe is `ejecutable`.
std::vector<nlohmann::json> inicios_de(const fs::path &archivo, const fs::path &ejecutable);

} // namespace telv::pruebas

namespace telv::pruebas {

// What a program printed and how it ended.
struct Salida
{
    int codigo = -1;
    std::string salida;
    std::string errores;
};

// Runs a program to its end (killed after `limite`), with its standard output and error
// captured, in `directorio` (the current one when empty), in a session of its own without a
// terminal. Lines of the output end with LF alone, also those that a Windows program ends with
// CR LF.
Salida ejecutar(const fs::path &programa, const std::vector<std::string> &argumentos,
                const fs::path &directorio = {}, std::chrono::milliseconds limite = 60s);

// The peak resident memory of this process so far (VmHWM; the peak working set on Windows), in
// KiB.
long pico_residente_kib();

// A small file system of its own, `bytes` large, mounted on the existing folder `carpeta` for
// the life of the object: a disk that fills up. Only root can mount one (a tmpfs), and Windows
// has none to offer without administrator rights: falta() then says why there is none, for the
// test to skip with.
class DiscoPequeno final
{
public:
    DiscoPequeno(const fs::path &carpeta, std::size_t bytes);
    ~DiscoPequeno();
    DiscoPequeno(const DiscoPequeno &) = delete;
    DiscoPequeno &operator=(const DiscoPequeno &) = delete;

    const std::optional<std::string> &falta() const { return falta_; }

private:
    fs::path carpeta_;
    std::optional<std::string> falta_;
};

// The existing folder `carpeta` kept from being removed for the life of the object, the way
// Windows keeps a folder that holds a file in use: on POSIX a small file system mounted on it
// (root only), on Windows a file in it held open without FILE_SHARE_DELETE. falta() says why it
// could not be had.
class CarpetaRetenida final
{
public:
    explicit CarpetaRetenida(const fs::path &carpeta);
    ~CarpetaRetenida();
    CarpetaRetenida(const CarpetaRetenida &) = delete;
    CarpetaRetenida &operator=(const CarpetaRetenida &) = delete;

    const std::optional<std::string> &falta() const { return falta_; }

private:
    fs::path carpeta_;
    std::optional<std::string> falta_;
    std::intptr_t manejador_ = 0;
};

// Why, on this system, a file that another program holds open cannot be replaced (Windows: the
// name stays taken until that program closes the file); nothing where the replacement goes
// through and the reader keeps the old file.
std::optional<std::string> una_lectura_impide_reemplazar();

// Whether this is a Windows program running under Wine; never on POSIX. The few tests that
// cannot mean the same under Wine skip there, each saying why.
bool bajo_wine();

// Whether this system and account can make symbolic links in `carpeta` (Windows without
// developer mode or the privilege cannot; Wine's call fails). Tests that plant links skip
// otherwise.
bool se_crean_enlaces(const fs::path &carpeta);

// Why this system has no POSIX permission bits to check (Windows), or nothing where it has them.
std::optional<std::string> sin_permisos_posix();

// Makes the file one that the system will not start as a program: on POSIX it loses its
// execute permission; on Windows, where what a program is comes from its content, a file that
// is no executable is already one.
void hacer_no_ejecutable(const fs::path &archivo);

// Every file below `carpeta` with its content, to compare a folder before and after.
std::map<std::string, std::string> contenido_de(const fs::path &carpeta);

// A file that cannot be replaced, or a folder in which nothing can be created or renamed, for
// as long as the object lives: made immutable (FS_IMMUTABLE_FL, for root on a file system that
// has it), or else, for a folder and a user other than root, made read-only. protegida() says
// whether either worked; a test that needs it skips otherwise.
class Intocable final
{
public:
    explicit Intocable(fs::path ruta);
    ~Intocable();
    Intocable(const Intocable &) = delete;
    Intocable &operator=(const Intocable &) = delete;

    bool protegida() const { return inmutable_ || solo_lectura_; }
    // Whether it is immutable: then not even a folder of it can be renamed.
    bool inmutable() const { return inmutable_; }

private:
    fs::path ruta_;
    bool inmutable_ = false;
    bool solo_lectura_ = false;
    fs::perms permisos_{};
};

} // namespace telv::pruebas
