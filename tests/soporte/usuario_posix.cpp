/*
 * Decides once, in the constructor, whether children must run as nobody because the tests run as
 * root. The other methods follow that decision and leave everything unchanged for any other user.
 */
#include "soporte/usuario_posix.h"

#include "soporte/soporte.h"

#include <pwd.h>
#include <unistd.h>

namespace telv::pruebas {

namespace fs = std::filesystem;

UsuarioSinPrivilegios::UsuarioSinPrivilegios()
{
    if (::geteuid() != 0)
        return;
    cambia_ = true;
    const passwd *nadie = ::getpwnam("nobody");
    const std::optional<fs::path> setpriv = buscar_programa("setpriv");
    if (!nadie || !setpriv) {
        falta_ = "sin el usuario nobody o sin setpriv (util-linux), root no tiene con quién "
                 "probar unos permisos que no puede saltarse";
        return;
    }
    uid_ = nadie->pw_uid;
    gid_ = nadie->pw_gid;
    setpriv_ = *setpriv;
}

// Under root, check falta() first: when it is set, setpriv_ is still empty and uid_ still 0.
std::pair<fs::path, std::vector<std::string>>
UsuarioSinPrivilegios::orden(const fs::path &programa,
                             const std::vector<std::string> &argumentos) const
{
    if (!cambia_)
        return {programa, argumentos};
    // The "--" keeps setpriv from reading the program's own options as its own.
    std::vector<std::string> todos{"--reuid=" + std::to_string(uid_),
                                   "--regid=" + std::to_string(gid_), "--clear-groups", "--",
                                   programa.string()};
    todos.insert(todos.end(), argumentos.begin(), argumentos.end());
    return {setpriv_, todos};
}

void UsuarioSinPrivilegios::dar(const fs::path &ruta) const
{
    if (!cambia_)
        return;
    // lchown changes a symbolic link itself, not the file it points to.
    const auto cambiar = [this](const fs::path &p) {
        if (::lchown(p.c_str(), uid_, gid_) != 0)
            throw std::system_error(errno, std::system_category(), "lchown " + p.string());
    };
    cambiar(ruta);
    // symlink_status keeps a link to a folder from being walked into.
    if (fs::is_directory(fs::symlink_status(ruta)))
        for (const auto &entrada : fs::recursive_directory_iterator(ruta))
            cambiar(entrada.path());
}

} // namespace telv::pruebas
