#pragma once

// File-system helpers that the standard library lacks in the form the launcher needs.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace telv::archivos {

namespace fs = std::filesystem;

// The whole content of a file; nothing when it cannot be opened or read.
std::optional<std::string> leer_entero(const fs::path &archivo);

// A file created (or emptied) and written piece by piece straight to the system, with no buffer
// of its own in between. Every failure is an fs::filesystem_error carrying the system's error
// code, so that a full disk or a denied access keeps its own text.
class Escritura final
{
public:
    explicit Escritura(const fs::path &ruta);
    Escritura(const Escritura &) = delete;
    Escritura &operator=(const Escritura &) = delete;

    void escribir(std::string_view bytes);
    // Empties the file; what is written next starts it again.
    void vaciar();
    // The last failure can come at the close, when the system writes what it held back.
    void cerrar();

private:
    void comprobar(const char *que);

    fs::path ruta_;
    std::ofstream salida_;
};

// Writes `contenido` as the whole of `archivo`, replacing what it held. Fails as Escritura.
void escribir_entero(const fs::path &archivo, std::string_view contenido);

// Removes a file or a whole tree as far as it can: what cannot be removed (a file in use, a
// folder that is not empty because of it) stays, everything else goes. Never fails. Links are
// removed, never followed.
void borrar_lo_posible(const fs::path &ruta);

// Removes a file or folder as borrar_lo_posible does when the scope ends, in whatever way.
class BorrarAlSalir final
{
public:
    explicit BorrarAlSalir(fs::path ruta)
        : ruta_(std::move(ruta))
    {}
    ~BorrarAlSalir() { borrar_lo_posible(ruta_); }
    BorrarAlSalir(const BorrarAlSalir &) = delete;
    BorrarAlSalir &operator=(const BorrarAlSalir &) = delete;

private:
    fs::path ruta_;
};

// Copies the tree `origen` to `destino`, which must not exist yet: every folder, every file with
// its content, permissions and modification time; a link is copied as what it points to.
// Fails with fs::filesystem_error at the first failure, leaving what was copied so far.
void copiar_arbol(const fs::path &origen, const fs::path &destino);

// The folder beside `carpeta` named as it with `sufijo` appended (a trailing separator of
// `carpeta` does not count).
fs::path hermana(const fs::path &carpeta, std::string_view sufijo);

} // namespace telv::archivos
