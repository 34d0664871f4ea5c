#pragma once

// File-system helpers that the standard library lacks in the form the launcher needs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telv::archivos {

namespace fs = std::filesystem;

// The whole content of a file; nothing when it cannot be opened or read.
std::optional<std::string> leer_entero(const fs::path &archivo);

// A file made anew and written piece by piece straight to the system, with no buffer of its own
// in between. Whatever had its name goes first (a link goes itself: what it points to is never
// touched), and the file is then created exclusively, so that nothing planted in between is
// followed either. Every failure is an fs::filesystem_error carrying the system's error code,
// so that a full disk or a denied access keeps its own text.
class Escritura final
{
public:
    explicit Escritura(const fs::path &ruta);
    ~Escritura();
    Escritura(const Escritura &) = delete;
    Escritura &operator=(const Escritura &) = delete;

    void escribir(std::string_view bytes);
    // Empties the file; what is written next starts it again.
    void vaciar();
    // The last failure can come at the close, when the system writes what it held back.
    void cerrar();

    struct Archivo;

private:
    std::unique_ptr<Archivo> archivo_;
};

// Writes `contenido` as the whole of `archivo`, replacing what it held. Fails as Escritura.
void escribir_entero(const fs::path &archivo, std::string_view contenido);

// Removes a file or a whole tree as far as it can: what cannot be removed (a file in use, a
// folder that is not empty because of it) stays, everything else goes. Never fails. Links and
// junctions are removed, never followed.
void borrar_lo_posible(const fs::path &ruta);

// Creates the folders of `relativa` below `base`, one by one, and refuses to go through a link
// or junction, `base` included: what is written below them then lands where it was meant to.
// Fails with fs::filesystem_error (a link met: "too many levels of symbolic links").
void crear_carpetas_sin_enlaces(const fs::path &base, const fs::path &relativa);

// The folder beside `carpeta` named as it with `sufijo` appended (a trailing separator of
// `carpeta` does not count).
fs::path hermana(const fs::path &carpeta, std::string_view sufijo);

// ---- Temporary names of one's own ----------------------------------------------------------
//
// A temporary file or folder of the launcher is named "<nombre>.<marca><sufijo>": the mark,
// "<process id>-<count>", makes the name this process's and this use's alone, so that a second
// launcher or engine over the same data folder, or one that crashed, never writes into or
// removes another's work. A temporary whose mark is neither in use in this process nor of a
// process that still runs is a leftover, and quitar_restos removes it; so is a name without a
// mark, as older launchers left them.

// A temporary `carpeta`/<nombre>.<marca><sufijo>, its mark in use until the object goes; then
// whatever has that name is removed as borrar_lo_posible does. Making it is the caller's.
// `al_cerrar` marks it for borrar_temporales_al_cerrar.
class TemporalPropio final
{
public:
    TemporalPropio(const fs::path &carpeta, std::string_view nombre, std::string_view sufijo,
                   bool al_cerrar = false);
    ~TemporalPropio();
    TemporalPropio(const TemporalPropio &) = delete;
    TemporalPropio &operator=(const TemporalPropio &) = delete;

    const fs::path &ruta() const { return ruta_; }
    // Leaves what has the name where it is when the object goes: it holds the only copy of
    // something (a folder that could not be put back), for the next clean-up to deal with.
    void conservar() { conservar_ = true; }

private:
    std::string marca_;
    fs::path ruta_;
    bool conservar_ = false;
};

// The mark of a temporary's file name that ends in `sufijo`, when it has one.
std::optional<std::string> marca_de(std::string_view nombre_de_archivo, std::string_view sufijo);

// Whether the mark is in use: one of this process's TemporalPropio, or any of a process that
// still runs (ids are reused, so a leftover may wait for a later clean-up).
bool marca_en_uso(std::string_view marca);

// Removes every entry of `carpeta` whose name begins with `inicio` and ends with `sufijo` and
// that is no temporary in use, as borrar_lo_posible does. Never fails.
void quitar_restos(const fs::path &carpeta, std::string_view inicio, std::string_view sufijo);

// Removes now, as far as it can, this process's temporaries made with `al_cerrar`: for a
// process about to end without unwinding (a download still being written).
void borrar_temporales_al_cerrar();

// The record of this process's temporaries in use, with the count their marks are made from. A
// module of the project holds a copy of this code of its own (the engine's, motor_red.h): the
// executable hands it its record when it loads it, so that both copies make their marks from one
// count, each sees the other's temporaries as in use, and borrar_temporales_al_cerrar in the
// executable also removes what the module's installations were writing.
struct RegistroDeTemporales;
RegistroDeTemporales &registro_de_temporales();
// From now on this copy of the code keeps its temporaries in `registro`, another copy's. Before
// it makes any.
void compartir_registro_de_temporales(RegistroDeTemporales &registro);

} // namespace telv::archivos
