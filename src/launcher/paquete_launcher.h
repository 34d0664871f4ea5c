#pragma once

// What a launcher package must hold besides zevuderudado.exe at its top: the engine's module
// that the executable loads beside it, both of the launcher version that the manifest announces.
// A new executable beside a module of another build finds no engine in it and fails every search
// for good, and one of another version than announced is offered again at every start: no later
// launcher could reach that machine. Both files say which version they are through the marks
// that their build writes into them (marca_version.h), so a package is judged from its bytes
// alone and the same on every system: a Windows package on the Linux machine that publishes it
// as on the Windows machine that installs it. The publishing tool checks the zip, the engine
// the extracted folder before it takes its place.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv {

// The marks found among a file's bytes, given piece by piece in their order.
class LectorDeMarcas final
{
public:
    struct Launcher
    {
        std::string version;
        std::string modulo; // the module's file name, beside the executable
        bool operator==(const Launcher &) const = default;
    };

    void anadir(std::string_view bytes);
    // After the last piece.
    void terminar();

    // Every distinct mark of each kind, in the order first found.
    const std::vector<Launcher> &launchers() const { return launchers_; }
    const std::vector<std::string> &modulos() const { return modulos_; }

private:
    void examinar(bool al_final);
    void leer_marca(std::string_view texto);

    std::string pendiente_;
    std::vector<Launcher> launchers_;
    std::vector<std::string> modulos_;
};

// Gives the bytes of the file `nombre` at the top of a package to `destino`, piece by piece;
// false when the package holds no file of that name there.
using LeerDeLaCima = std::function<bool(std::string_view nombre,
                                        const std::function<void(std::string_view)> &destino)>;

// Refuses a launcher package whose zevuderudado.exe is not launcher `version` (by value: 1.0.03
// is 1.0.3) or bears no mark, that lacks at its top the module that its executable names, or
// whose module is of another launcher. The refusals are ErrorActualizacion, "El paquete no
// contiene {módulo}" or "El paquete no es el del launcher {version}", with the cause chained: a
// sentence that names the file and what it says (paquete_zip.h, causa_del_rechazo).
void comprobar_paquete_launcher(const LeerDeLaCima &leer, std::string_view version);

// The same check on a package extracted into `carpeta`.
void comprobar_carpeta_launcher(const std::filesystem::path &carpeta, std::string_view version);

} // namespace telv
