/*
 * Decides whether a launcher package is the announced version by searching its files' bytes for
 * version marks. LectorDeMarcas takes a file in pieces of any size and collects the distinct valid
 * marks; its lists are complete only after terminar(). comprobar_paquete_launcher reads the
 * executable first, since its mark names the module to read next, and then compares the two
 * versions. It gets the bytes through a callback, so one check serves an archive and an extracted
 * folder alike.
 */
#include "launcher/paquete_launcher.h"

#include "core/plataforma.h"
#include "launcher/constantes.h"
#include "launcher/error_actualizacion.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

namespace {

// These texts must match the macros of marca_version.h character by character, or no mark is ever
// found.
constexpr std::string_view PREFIJO = "TELV-MARCA:";
constexpr std::string_view LAUNCHER = "launcher=";
constexpr std::string_view MODULO = "modulo=";
constexpr std::string_view SEPARADOR_MODULO = ";modulo=";
// The longest mark that counts, its NUL included: prefix, kind, a version of 14 characters and
// a module name of 64.
constexpr std::size_t LARGO_MAX = 128;
constexpr std::size_t NOMBRE_MAX = 64;
constexpr std::size_t PIEZA = 262144;

// Three groups of one to four digits: what the build's TELV_VERSION_LAUNCHER holds.
bool es_version(std::string_view texto)
{
    // Counts the dots passed; digitos counts within the current group. "1.0.12" ends with grupos 2
    // and digitos 2 and is accepted, while "1.0", "1..2" and "1.0.12345" are not.
    int grupos = 0;
    std::size_t digitos = 0;
    for (const char c : texto) {
        if (c >= '0' && c <= '9') {
            if (++digitos > 4)
                return false;
        } else if (c == '.' && digitos > 0 && grupos < 2) {
            ++grupos;
            digitos = 0;
        } else {
            return false;
        }
    }
    return grupos == 2 && digitos > 0;
}

// A file name at the top of the launcher folder, as the build names its module.
bool es_nombre_de_modulo(std::string_view nombre)
{
    // No slash, backslash or colon is admitted, and neither "." nor "..", so a name taken from a
    // mark cannot lead out of the folder it is joined to.
    return !nombre.empty() && nombre.size() <= NOMBRE_MAX && nombre != "." && nombre != ".." &&
           std::all_of(nombre.begin(), nombre.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

// The user's sentence, with the cause chained to it.
[[noreturn]] void rechazar(const std::string &mensaje, const std::string &causa)
{
    // throw_with_nested chains the exception being handled, so the cause has to be thrown and
    // caught first.
    try {
        throw std::runtime_error(causa);
    } catch (const std::runtime_error &) {
        std::throw_with_nested(ErrorActualizacion(mensaje));
    }
}

// Joins the texts as a Spanish list: "a", "a y b", "a, b y c".
std::string enumerar(const std::vector<std::string> &versiones)
{
    std::string r;
    for (std::size_t i = 0; i < versiones.size(); ++i)
        r += (i == 0 ? "" : i + 1 == versiones.size() ? " y " : ", ") + versiones[i];
    return r;
}

} // namespace

void LectorDeMarcas::anadir(std::string_view bytes)
{
    // Joined to what the last piece left over, so a mark split between two pieces is seen whole.
    pendiente_.append(bytes);
    examinar(false);
}

void LectorDeMarcas::terminar()
{
    // No more bytes will come, so marks that were waiting for a full window are now read with what
    // there is.
    examinar(true);
    pendiente_.clear();
}

void LectorDeMarcas::examinar(bool al_final)
{
    std::size_t desde = 0;
    // Everything before this offset is dropped at the end. Fewer than LARGO_MAX bytes stay behind
    // after each call, whatever the file's size.
    std::size_t se_guarda = pendiente_.size();
    for (;;) {
        const std::size_t p = pendiente_.find(PREFIJO, desde);
        if (p == std::string::npos) {
            // A mark may begin in the last bytes and go on in the next piece.
            se_guarda = std::max(desde, pendiente_.size() -
                                            std::min(pendiente_.size(), PREFIJO.size() - 1));
            break;
        }
        // The mark may not be complete yet, so it is kept from its prefix on and looked at again
        // when more bytes arrive.
        if (!al_final && pendiente_.size() - p < LARGO_MAX) {
            se_guarda = p;
            break;
        }
        leer_marca(std::string_view(pendiente_).substr(p, LARGO_MAX));
        // Moves one byte on, not a whole window: the 128 bytes after a prefix that proved to be no
        // mark may hold a real one.
        desde = p + 1;
    }
    pendiente_.erase(0, se_guarda);
}

// Only a whole mark counts: the prefix and a kind, a version, the module's name for the
// executable, and the NUL, with nothing else between them. The prefix alone also stands in the
// code that reads marks, and that is no mark.
void LectorDeMarcas::leer_marca(std::string_view texto)
{
    const std::size_t nul = texto.find('\0');
    // Without a NUL inside the window the text is too long or cut off, and does not count.
    if (nul == std::string_view::npos)
        return;
    texto = texto.substr(PREFIJO.size(), nul - PREFIJO.size());
    // rfind with position 0 only tests whether the text starts with this. From
    // "launcher=1.0.3;modulo=telv_motor.dll" the version becomes "1.0.3" and the module
    // "telv_motor.dll".
    if (texto.rfind(LAUNCHER, 0) == 0) {
        texto.remove_prefix(LAUNCHER.size());
        const std::size_t separador = texto.find(SEPARADOR_MODULO);
        if (separador == std::string_view::npos)
            return;
        Launcher marca{std::string(texto.substr(0, separador)),
                       std::string(texto.substr(separador + SEPARADOR_MODULO.size()))};
        // The same mark found twice is kept once, so a list longer than one means marks that
        // contradict each other.
        if (es_version(marca.version) && es_nombre_de_modulo(marca.modulo) &&
            std::find(launchers_.begin(), launchers_.end(), marca) == launchers_.end())
            launchers_.push_back(std::move(marca));
    } else if (texto.rfind(MODULO, 0) == 0) {
        const std::string version(texto.substr(MODULO.size()));
        if (es_version(version) &&
            std::find(modulos_.begin(), modulos_.end(), version) == modulos_.end())
            modulos_.push_back(version);
    }
}

void comprobar_paquete_launcher(const LeerDeLaCima &leer, std::string_view version)
{
    const std::string anunciada(version);
    const std::string ejecutable(EJECUTABLE_LAUNCHER);
    const std::string otro_launcher = "El paquete no es el del launcher " + anunciada;
    const std::string como_se_compila =
        " (se compila con -DTELV_VERSION_LAUNCHER=" + anunciada + ")";

    LectorDeMarcas del_ejecutable;
    if (!leer(ejecutable, [&](std::string_view b) { del_ejecutable.anadir(b); }))
        throw ErrorActualizacion("El paquete no contiene " + ejecutable);
    // Needed before the lists are read: a mark near the end of the file may still be waiting in
    // pendiente_.
    del_ejecutable.terminar();
    const auto &marcas = del_ejecutable.launchers();
    if (marcas.empty())
        rechazar(otro_launcher,
                 ejecutable + " no lleva la marca de versión que su compilación escribe en el "
                              "launcher: es de un launcher anterior a ella, o no es el launcher");
    // With two different marks there is no telling which one the program goes by, so the package
    // is refused even if one of them fits.
    if (marcas.size() > 1) {
        std::vector<std::string> versiones;
        for (const auto &m : marcas)
            versiones.push_back(m.version + " con " + m.modulo);
        rechazar(otro_launcher,
                 ejecutable + " lleva marcas de launchers distintos: " + enumerar(versiones));
    }
    const LectorDeMarcas::Launcher &launcher = marcas.front();
    if (!misma_version(launcher.version, anunciada))
        rechazar(otro_launcher, ejecutable + " es el launcher " + launcher.version + ", no el " +
                                    anunciada + " que se publica" + como_se_compila);

    LectorDeMarcas del_modulo;
    // The name comes from the executable's mark, not from this build's own constant, so a package
    // whose module has another name is still checked against the right file.
    if (!leer(launcher.modulo, [&](std::string_view b) { del_modulo.anadir(b); }))
        rechazar("El paquete no contiene " + launcher.modulo,
                 ejecutable + " carga a su lado " + launcher.modulo +
                     ", el motor de actualizaciones, y el paquete no lo trae en su raíz");
    del_modulo.terminar();
    // The comparison below is by text, unlike the executable's, because the module's export
    // compares texts when it is loaded: "1.0.03" and "1.0.3" would not work together.
    const auto &modulos = del_modulo.modulos();
    if (modulos.empty())
        rechazar(otro_launcher, launcher.modulo +
                                    " no lleva la marca de versión que su compilación escribe en "
                                    "el motor: no es el motor de este launcher");
    // The module serves only the launcher whose version text is exactly its own.
    if (modulos.size() > 1 || modulos.front() != launcher.version)
        rechazar(otro_launcher, launcher.modulo + " es del launcher " + enumerar(modulos) + " y " +
                                    ejecutable + " es el " + launcher.version +
                                    ": los dos salen de la misma compilación");
}

void comprobar_carpeta_launcher(const fs::path &carpeta, std::string_view version)
{
    comprobar_paquete_launcher(
        [&](std::string_view nombre, const std::function<void(std::string_view)> &destino) {
            const fs::path ruta = carpeta / plataforma::ruta_de_texto(nombre);
            std::error_code ec;
            // A link counts as a missing file, even when it leads to a good one. Passing ec makes
            // a failed status query return false instead of throwing.
            if (plataforma::es_enlace(ruta) || !fs::is_regular_file(ruta, ec))
                return false;
            std::ifstream entrada(ruta, std::ios::binary);
            // A file that exists but cannot be opened or read is an error of the system, not a
            // refusal of the package, and is thrown as another type.
            if (!entrada)
                throw fs::filesystem_error("abrir", ruta,
                                           std::error_code(errno, std::generic_category()));
            std::vector<char> pieza(PIEZA);
            while (entrada) {
                entrada.read(pieza.data(), static_cast<std::streamsize>(pieza.size()));
                // The last read usually comes up short and sets the stream's failure state, but
                // gcount still tells how many bytes it got; they are delivered before the loop
                // ends. An empty piece does no harm.
                destino({pieza.data(), static_cast<std::size_t>(entrada.gcount())});
            }
            // Reaching the end also sets failbit, so only badbit tells a real read error from a
            // normal finish.
            if (entrada.bad())
                throw fs::filesystem_error("leer", ruta,
                                           std::error_code(errno, std::generic_category()));
            return true;
        },
        version);
}

} // namespace telv
