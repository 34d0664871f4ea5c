#include "soporte.h"
#include "soporte_sistema.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char **environ;

namespace telv::pruebas::sistema {

std::filesystem::path crear_carpeta_temporal()
{
    std::string plantilla =
        (std::filesystem::temp_directory_path() / "telv-pruebas-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    return std::filesystem::canonical(plantilla);
}

void fijar_entorno(const std::string &nombre, const std::optional<std::string> &valor)
{
    if (valor)
        ::setenv(nombre.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nombre.c_str());
}

void terminar_proceso(std::int64_t pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace telv::pruebas::sistema

// The programs of the POSIX build alone, and running one with its output captured.

namespace telv::pruebas {

Salida ejecutar(const fs::path &programa, const std::vector<std::string> &argumentos,
                const fs::path &directorio, std::chrono::milliseconds limite)
{
    CarpetaTemporal capturas;
    const fs::path salida = capturas / "salida";
    const fs::path errores = capturas / "errores";
    std::vector<std::string> textos{programa.string()};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char *> argv;
    for (auto &t : textos)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    ::posix_spawn_file_actions_init(&acciones);
    if (!directorio.empty())
        ::posix_spawn_file_actions_addchdir_np(&acciones, directorio.c_str());
    ::posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&acciones, 2, errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A session of its own: no terminal that a program asking for a passphrase could wait on.
    posix_spawnattr_t atributos;
    ::posix_spawnattr_init(&atributos);
    ::posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, programa.c_str(), &acciones, &atributos, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&acciones);
    ::posix_spawnattr_destroy(&atributos);
    if (r != 0)
        throw std::system_error(r, std::system_category(), programa.string());

    Salida resultado;
    int estado = 0;
    const bool termino = esperar_hasta([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, limite);
    if (!termino) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &estado, 0);
    }
    resultado.codigo = (termino && WIFEXITED(estado)) ? WEXITSTATUS(estado) : -1;
    resultado.salida = leer_archivo(salida);
    resultado.errores = leer_archivo(errores);
    return resultado;
}

long pico_residente_kib()
{
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);)
        if (linea.rfind("VmHWM:", 0) == 0)
            return std::stol(linea.substr(6));
    return 0;
}

fs::path programa_publicar()
{
    return TELV_PROGRAMA_PUBLICAR;
}

} // namespace telv::pruebas

namespace telv::pruebas {

namespace {

bool cambiar_inmutable(const fs::path &ruta, bool poner)
{
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int banderas = 0;
    bool hecho = ::ioctl(fd, FS_IOC_GETFLAGS, &banderas) == 0;
    if (hecho) {
        banderas = poner ? (banderas | FS_IMMUTABLE_FL) : (banderas & ~FS_IMMUTABLE_FL);
        hecho = ::ioctl(fd, FS_IOC_SETFLAGS, &banderas) == 0;
    }
    ::close(fd);
    return hecho;
}

} // namespace

Intocable::Intocable(fs::path ruta)
    : ruta_(std::move(ruta))
{
    inmutable_ = cambiar_inmutable(ruta_, true);
    if (!inmutable_ && ::geteuid() != 0 && fs::is_directory(ruta_)) {
        permisos_ = fs::status(ruta_).permissions();
        fs::permissions(ruta_, fs::perms::owner_read | fs::perms::owner_exec);
        solo_lectura_ = true;
    }
}

Intocable::~Intocable()
{
    // Back as it was, so that the scratch folder can go.
    if (inmutable_)
        cambiar_inmutable(ruta_, false);
    if (solo_lectura_)
        fs::permissions(ruta_, permisos_);
}

} // namespace telv::pruebas
