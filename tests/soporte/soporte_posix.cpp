#include "soporte.h"
#include "soporte_sistema.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Running a program with its output captured, and the process's peak memory.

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
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, programa.c_str(), &acciones, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&acciones);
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

namespace {

std::optional<std::string> montar_tmpfs(const fs::path &carpeta, std::size_t bytes)
{
    if (::geteuid() != 0)
        return "hace falta ser root para montar un tmpfs";
    const std::string opciones = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", carpeta.c_str(), "tmpfs", 0, opciones.c_str()) != 0)
        return std::string("no se puede montar un tmpfs aquí: ") + std::strerror(errno);
    return std::nullopt;
}

} // namespace

DiscoPequeno::DiscoPequeno(const fs::path &carpeta, std::size_t bytes)
    : carpeta_(carpeta)
    , falta_(montar_tmpfs(carpeta, bytes))
{}

DiscoPequeno::~DiscoPequeno()
{
    if (!falta_)
        ::umount2(carpeta_.c_str(), MNT_DETACH);
}

// A mount point cannot be removed.
CarpetaRetenida::CarpetaRetenida(const fs::path &carpeta)
    : carpeta_(carpeta)
    , falta_(montar_tmpfs(carpeta, 1 << 20))
{}

CarpetaRetenida::~CarpetaRetenida()
{
    if (!falta_)
        ::umount2(carpeta_.c_str(), MNT_DETACH);
}

std::optional<std::string> una_lectura_impide_reemplazar()
{
    return std::nullopt;
}

bool bajo_wine()
{
    return false;
}

std::optional<std::string> sin_permisos_posix()
{
    return std::nullopt;
}

void hacer_no_ejecutable(const fs::path &archivo)
{
    fs::permissions(archivo, fs::perms::owner_read);
}

} // namespace telv::pruebas
