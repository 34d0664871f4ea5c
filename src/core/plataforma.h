#pragma once

// The operating-system services that the launcher needs, behind one interface. The POSIX
// implementation (plataforma_posix.cpp) is the one built and tested on Linux; the Win32 one
// (plataforma_win.cpp) is the one the shipped launcher runs on. Nothing else in the project
// includes a system header of its own.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <variant>
#include <vector>

namespace telv::plataforma {

namespace fs = std::filesystem;

// The platform's line end for text files that the launcher writes ("\r\n" on Windows).
std::string_view fin_de_linea();

// The process's arguments after the program name, as UTF-8 texts. On Windows they are taken
// from the wide command line, whatever the code page; argc/argv serve elsewhere.
std::vector<std::string> argumentos_del_proceso(int argc, char **argv);

// Full path of the running executable, absolute and with links resolved.
fs::path ejecutable_actual();

std::int64_t id_proceso_actual();

// An environment variable as UTF-8, or nothing when it is not set (set but empty gives "").
std::optional<std::string> leer_entorno(const char *nombre);

// The user's home (profile) folder.
fs::path carpeta_personal();

// Local calendar time of a moment.
std::tm hora_local(std::time_t momento);

// Readable name of a type, for failure reports ("std::runtime_error", not a mangled name).
std::string nombre_de_tipo(const std::type_info &tipo);

// UTF-8 text of a path and back; on POSIX paths are bytes and taken as UTF-8.
std::string texto_de_ruta(const fs::path &ruta);
fs::path ruta_de_texto(std::string_view utf8);

// A process started by iniciar_proceso. Dropping the handle neither stops the process nor
// waits for it: started processes outlive the launcher.
class Proceso final
{
public:
    struct Datos;
    explicit Proceso(std::unique_ptr<Datos> datos);
    ~Proceso();
    Proceso(const Proceso &) = delete;
    Proceso &operator=(const Proceso &) = delete;

    std::int64_t pid() const;
    // The exit status once the process has ended, nothing while it runs. Never blocks.
    std::optional<int> sondear();

private:
    std::unique_ptr<Datos> datos_;
};

// Starts `ejecutable` with `argumentos` (each reaching the new process as one argument, blanks
// and quotes included) in the working directory `directorio`. The new process inherits the
// environment and no handle or descriptor of the caller; on POSIX its standard streams are
// /dev/null and it runs in a session of its own, so it survives the end of the caller and of
// its terminal. Fails with std::system_error carrying the system's text.
std::unique_ptr<Proceso> iniciar_proceso(const fs::path &ejecutable,
                                         const std::vector<std::string> &argumentos,
                                         const fs::path &directorio);

// Waits until the process `pid` (not necessarily a child of ours) has ended, at most `limite`.
// Returns at once when the process does not exist or cannot be opened. Never fails; the result
// says whether the end was seen.
bool esperar_fin_de_proceso(std::int64_t pid, std::chrono::milliseconds limite);

// Whether `ruta` itself is a link of any kind: a symbolic link, and on Windows also a junction
// or any other reparse point. Nothing is followed; a missing path is no link.
bool es_enlace(const fs::path &ruta);

// Renames a file or folder, never replacing an existing `destino`. Fails with
// fs::filesystem_error carrying the system's error code.
void renombrar_sin_reemplazar(const fs::path &origen, const fs::path &destino);

// Makes the folder `ruta`, whose parent must exist: true when it was made, false when a folder
// (or a link to one) had the name already. On POSIX the folder is made with mode 0755, so that
// neither the group nor others may ever add, rename or remove what it holds, however permissive
// the process's umask (a stricter one still applies): nobody but the user may change a program
// that the launcher starts. Fails with fs::filesystem_error carrying the system's code; anything
// else of that name is "file exists".
bool crear_carpeta(const fs::path &ruta);
// The same for `ruta` and each missing folder above it.
void crear_carpetas(const fs::path &ruta);

// Hands what the system holds of the file's content to the disk itself (fsync,
// FlushFileBuffers), so that a file renamed into place afterwards is whole after a power cut
// too. Fails with fs::filesystem_error carrying the system's code.
void volcar_archivo(const fs::path &archivo);

// Replaces the file `destino` by `origen` in one atomic step (the state file's last step).
// On Windows a replacement that another replacement of the same file holds up for a moment is
// tried again for up to about a second.
void reemplazar_archivo(const fs::path &origen, const fs::path &destino);

// The whole content of `archivo`, or nothing when it cannot be opened or read. On Windows the
// file stays open to deletion and replacement while it is read, so that a reader never makes a
// writer's reemplazar_archivo fail, as on POSIX systems.
std::optional<std::string> leer_archivo(const fs::path &archivo);

// Whether a failure means that the system refused access: on Windows also a sharing or lock
// violation, the refusals that a virus scanner holding a fresh file open produces.
bool es_acceso_denegado(const std::error_code &codigo);

// Whether a socket's failure, as the system gave it (errno on POSIX, the Winsock code on
// Windows), is a connection that the other side refused: nothing listens on that port.
bool es_conexion_rechazada(int codigo_del_sistema);

// Whether a refused rename is worth another attempt: an access-denied failure, and on Windows
// also a target that still exists. Windows keeps a removed folder under its name until the last
// handle to it closes (a virus scanner's, an Explorer window's), and a removal that stopped
// half-way leaves the folder itself: in both cases the name frees itself within seconds.
bool es_reintentable_al_renombrar(const std::error_code &codigo);

// The system's description of an error, without number or file name. On Windows a condition of
// the C library that has a Windows counterpart (a time-out, a reset connection, a full disk, a
// denied access) gets the system's text for that counterpart, in the system's language.
std::string describir_error(const std::error_code &codigo);

// The folder for this user's local sockets: nobody else may create anything in it or reach into
// it, so that no other user can take a socket's name first, or connect to it. On POSIX it is
// $XDG_RUNTIME_DIR when that is a folder of the user's own that only the user may enter (as the
// system makes it at login), else <temporary folder>/telv-<uid>, made with mode 0700 when
// missing; one that is there but is a link, is another user's, or lets others in was taken by
// someone else, and fails with fs::filesystem_error (permission denied). Nothing on Windows,
// whose local servers are named pipes, in no folder (el_servidor_es_del_usuario).
std::optional<fs::path> carpeta_de_sockets();

// Whether the server at the other end of a connected local socket (a POSIX descriptor, a Windows
// named pipe's handle) runs as this process's user: on POSIX its credentials (SO_PEERCRED), on
// Windows the user of the pipe's server process. False when it cannot be told.
bool el_servidor_es_del_usuario(std::intptr_t conexion);

// The proxy that the system's own settings give for `url` (http or https), as a URL
// ("http://proxy:8080"); nothing for a direct connection. On Windows these are the user's
// Internet settings, read through WinHTTP: automatic detection or a configuration script,
// evaluated for this URL (each network step of it bounded by `espera`), and else the manual
// proxy with its exceptions. POSIX systems have no such settings: always nothing.
std::optional<std::string> proxy_del_sistema(const std::string &url,
                                             std::chrono::milliseconds espera);

// A value that the organisation's administrator set for the launcher, as the system holds it:
// a text (REG_SZ, or REG_EXPAND_SZ with its variables expanded; a JSON string), a whole number
// (REG_DWORD; a JSON whole number from 0 to 4294967295), a JSON true or false, or anything
// else, described for the log.
struct ValorAdministrado
{
    struct Otro
    {
        std::string descripcion; // "un valor REG_BINARY", "una lista"
        bool operator==(const Otro &) const = default;
    };
    // What the place is, so that a complaint about its values speaks of its own types.
    enum class Formato { registro, json };

    std::string lugar;  // where it was read: the registry key or the file, for the log
    std::string nombre; // empty when the place as a whole could not be read; valor says why
    std::variant<std::string, std::uint32_t, bool, Otro> valor;
    Formato formato = Formato::registro;

    bool operator==(const ValorAdministrado &) const = default;
};

// The values named `nombres` that the organisation set for the launcher, read afresh at every
// call, the most binding first. On Windows they are the values of the policy keys that Group
// Policy writes, the machine's (HKEY_LOCAL_MACHINE\SOFTWARE\Policies\TELV\Scanner, which
// 32-bit and 64-bit programs share) before the user's (the same path under
// HKEY_CURRENT_USER); names are compared as the registry compares them, without regard to case,
// and a machine value's REG_EXPAND_SZ is expanded with the machine's own variables only, never
// the user's environment, which would let a user steer what the machine's administrator set.
// Elsewhere they are the members of one JSON object in a file whose path is a build setting
// (TELV_ARCHIVO_POLITICAS; the tests' seam below may give several, the most binding first),
// every member, so that a name the launcher does not know is seen.
// A place that does not exist holds nothing; one that exists but cannot be read, or does not
// hold a JSON object, gives one value without a name that says why. Never fails.
std::vector<ValorAdministrado> valores_administrados(const std::vector<std::string_view> &nombres);

namespace detalle {

// POSIX systems only: the files that valores_administrados reads, the most binding first, as
// Windows reads the machine's key before the user's: the build's one unless code linked into the
// program has put others in their place, as each test does with its own. No option, file or
// environment variable changes them: the managed settings are the administrator's alone.
void usar_archivos_administrados(std::vector<fs::path> archivos);
std::vector<fs::path> archivos_administrados();

} // namespace detalle

// A file made anew for writing: creating it fails when anything at all has its name already, a
// link included, so a link planted there is never followed (O_CREAT | O_EXCL | O_NOFOLLOW on
// POSIX; CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT on Windows). It is not inherited by
// children, and on Windows it can be removed while it is open (the removal takes effect at the
// close). Every failure is an fs::filesystem_error carrying the system's error code.
class ArchivoNuevo final
{
public:
    explicit ArchivoNuevo(const fs::path &ruta);
    ~ArchivoNuevo();
    ArchivoNuevo(const ArchivoNuevo &) = delete;
    ArchivoNuevo &operator=(const ArchivoNuevo &) = delete;

    void escribir(std::string_view bytes);
    // The last failure can come at the close, when the system writes what it held back.
    void cerrar();

private:
    fs::path ruta_;
    std::intptr_t manejador_;
    bool abierto_ = true;
};

// Whether this process may create a file in the folder `carpeta`: it creates one and it goes
// again, so that the answer is the system's own (permissions, access lists, a read-only
// volume), for whichever user runs the process. Nothing is left behind, even when the process
// is killed meanwhile: the file has no name on Linux (O_TMPFILE; a hidden name removed at once
// where the file system has no such files) and is deleted at its close on Windows
// (FILE_FLAG_DELETE_ON_CLOSE), which the system does for a killed process too. The system's
// refusal, or an empty code when the file could be made.
std::error_code probar_creacion_de_archivo(const fs::path &carpeta);

// Asks the system to draw the frame of the top-level window `ventana` (its native handle: an
// HWND on Windows) dark or light, so that it matches the window's colour mode. On Windows 10
// (build 18985 and later) and 11 it is the DWMWA_USE_IMMERSIVE_DARK_MODE attribute; earlier
// systems and other platforms keep their own frame. Whether the system took it; never fails.
bool marco_oscuro(std::uintptr_t ventana, bool oscuro);

// The version that the per-user installation's entry of "Apps & features" shows
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\<clave>, its
// DisplayVersion), brought up to `version` when that entry's InstallLocation is the folder
// `carpeta`: after the launcher replaced itself, the entry names the launcher that now runs. An
// entry of another folder, or none, is left as it is; other systems have no such entries.
// Whether the entry was changed; never fails.
bool anotar_version_instalada(std::string_view clave, const fs::path &carpeta,
                              std::string_view version);

// An exclusive lock between processes on a file, held until the object goes or the process
// ends, however it ends. Children never inherit it.
class Cerrojo final
{
public:
    struct Datos;
    explicit Cerrojo(std::unique_ptr<Datos> datos);
    ~Cerrojo();
    Cerrojo(const Cerrojo &) = delete;
    Cerrojo &operator=(const Cerrojo &) = delete;

private:
    std::unique_ptr<Datos> datos_;
};

// Takes the lock of the file `archivo` (created when missing, never truncated), waiting at most
// `espera` while another holder has it (flock on POSIX, LockFileEx on Windows). Nothing when
// it is still held at the end. A file that cannot be opened fails with std::system_error.
std::unique_ptr<Cerrojo> tomar_cerrojo(const fs::path &archivo, std::chrono::milliseconds espera);

// A library of the project loaded at run time, with every library it needs, for the rest of the
// process: it is never unloaded, since code of it may still run on a thread that nobody waits
// for. `ruta` must be a full path: it is loaded from there and nowhere else, and on Windows the
// libraries it needs only from its own folder and System32 (LoadLibraryExW); on POSIX with
// dlopen, RTLD_NOW | RTLD_LOCAL. Fails with std::runtime_error carrying the module's path and
// the system loader's text (a missing file, a missing dependency, a missing symbol, a relative
// path).
class Modulo final
{
public:
    explicit Modulo(const fs::path &ruta);
    Modulo(const Modulo &) = delete;
    Modulo &operator=(const Modulo &) = delete;

    // The address of the exported function `nombre`.
    void *simbolo(const char *nombre) const;

private:
    fs::path ruta_;
    void *manejador_;
};

// The file name of a project module called `nombre` on this platform ("nombre.dll" on
// Windows, "nombre.so" elsewhere).
std::string nombre_de_modulo(std::string_view nombre);

// Whether the process's standard error is a terminal (a console on Windows) that a person reads,
// rather than a file or a pipe: a line may then be rewritten in place.
bool error_estandar_es_terminal();

// A text file opened for appending that other processes may open and append to at the same
// time. Every escribir goes to the file at once (no buffer in between).
class ArchivoCompartido final
{
public:
    // Opens or creates the file; fails with std::system_error.
    explicit ArchivoCompartido(const fs::path &ruta);
    ~ArchivoCompartido();
    ArchivoCompartido(const ArchivoCompartido &) = delete;
    ArchivoCompartido &operator=(const ArchivoCompartido &) = delete;

    // Appends the bytes; fails with std::system_error.
    void escribir(std::string_view bytes);

private:
    std::intptr_t manejador_;
};

} // namespace telv::plataforma
