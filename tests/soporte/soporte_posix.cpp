#include "soporte.h"
#include "soporte_sistema.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

extern char **environ;

namespace telv::pruebas::sistema {

namespace {

// How a test keeps hold of its processes. The platform layer starts every child in a session of
// its own, so a process group or session of the test's catches none of them, and the launcher,
// the relay and the scanners leave their parents behind on purpose: a relayed launcher, or a
// scanner whose launcher has closed, is an orphan, and orphans go to the nearest ancestor that
// is a subreaper (PR_SET_CHILD_SUBREAPER), or else to init, out of the test's sight.
//
// So before main the test program forks: the parent, the guardian, is that subreaper, and the
// child goes on to run the tests. Every process the tests start stays a descendant of the
// guardian for all of its life, however its parents come and go; the guardian reaps the orphans
// as they end (no zombie lingers for a test that waits for a process to be gone), and once the
// tests have ended it kills what is left, also after a crash, and ends as the tests did.
// CTest's kill of a timed-out test walks the same tree. A cgroup would do as well, but is not
// there to be had in every container that runs the suite. VARIABLE_CONTENCION holds the
// guardian's id for the test programs started by this one.

// The guardian of this test's processes; this process itself when there is none.
pid_t _guardian = 0;
// In the guardian: the process that runs the tests.
pid_t _prueba = 0;

// Every process's parent, from /proc/PID/stat (whose command name, in parentheses, may hold
// blanks and parentheses itself).
std::unordered_map<pid_t, pid_t> _padres()
{
    std::unordered_map<pid_t, pid_t> padres;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return padres;
    while (const dirent *e = ::readdir(proc)) {
        char *fin = nullptr;
        const long pid = std::strtol(e->d_name, &fin, 10);
        if (pid <= 0 || *fin != '\0')
            continue;
        std::ifstream estado(std::string("/proc/") + e->d_name + "/stat");
        std::string linea;
        if (!std::getline(estado, linea))
            continue;
        const auto cierre = linea.rfind(')');
        if (cierre == std::string::npos || cierre + 4 > linea.size())
            continue;
        // ") S PPID ..."
        padres[static_cast<pid_t>(pid)] =
            static_cast<pid_t>(std::strtol(linea.c_str() + cierre + 4, nullptr, 10));
    }
    ::closedir(proc);
    return padres;
}

bool _desciende_de(pid_t pid, pid_t antepasado, const std::unordered_map<pid_t, pid_t> &padres)
{
    // Bounded: a parent read while it changes could make a loop.
    for (int paso = 0; paso < 4096 && pid > 1; ++paso) {
        const auto padre = padres.find(pid);
        if (padre == padres.end())
            return false;
        pid = padre->second;
        if (pid == antepasado)
            return true;
    }
    return false;
}

void _matar_hijos()
{
    // A child stays ours until we reap it, so its id cannot name another process meanwhile.
    for (const auto &[pid, padre] : _padres())
        if (padre == ::getpid())
            ::kill(pid, SIGKILL);
}

void _reenviar(int senal)
{
    ::kill(_prueba, senal);
}

[[noreturn]] void _vigilar(pid_t prueba)
{
    _prueba = prueba;
    // An interrupt or a termination meant for the tests reaches them, and the guardian stays to
    // clean up after them.
    struct sigaction accion = {};
    accion.sa_handler = _reenviar;
    sigemptyset(&accion.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(s, &accion, nullptr);

    bool terminada = false;
    int estado_prueba = 0;
    for (;;) {
        int estado = 0;
        const pid_t hijo = ::waitpid(-1, &estado, 0);
        if (hijo == -1) {
            if (errno == EINTR)
                continue;
            break; // nothing left
        }
        if (hijo == prueba) {
            terminada = true;
            estado_prueba = estado;
        }
        // The children of a process killed here come to the guardian before its end is seen.
        if (terminada)
            _matar_hijos();
    }
    if (WIFEXITED(estado_prueba))
        ::_exit(WEXITSTATUS(estado_prueba));
    const int senal = WTERMSIG(estado_prueba);
    ::signal(senal, SIG_DFL);
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, senal);
    ::sigprocmask(SIG_UNBLOCK, &senales, nullptr);
    ::raise(senal);
    ::_exit(128 + senal);
}

bool _dentro_de(std::string ruta, const std::string &carpeta)
{
    // The kernel's name for a path that has been removed meanwhile.
    constexpr std::string_view BORRADA = " (deleted)";
    if (ruta.ends_with(BORRADA))
        ruta.resize(ruta.size() - BORRADA.size());
    return ruta == carpeta || (ruta.starts_with(carpeta) && ruta[carpeta.size()] == '/');
}

std::string _enlace(const std::string &ruta)
{
    std::error_code ec;
    const auto destino = std::filesystem::read_symlink(ruta, ec);
    return ec ? std::string() : destino.string();
}

} // namespace

void contener_procesos()
{
    _guardian = ::getpid();
    if (const char *valor = std::getenv(VARIABLE_CONTENCION)) {
        // Set for our children only; any other value is stale.
        const auto guardian = static_cast<pid_t>(std::atol(valor));
        if (guardian > 1 && _desciende_de(::getpid(), guardian, _padres())) {
            _guardian = guardian;
            return;
        }
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return;
    ::setenv(VARIABLE_CONTENCION, std::to_string(_guardian).c_str(), 1);
    const pid_t prueba = ::fork();
    if (prueba == -1) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::unsetenv(VARIABLE_CONTENCION);
        return;
    }
    if (prueba > 0)
        _vigilar(prueba);
    // Without its guardian a test's processes would escape again: end with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != _guardian)
        ::_exit(1);
}

std::vector<std::int64_t> procesos_en(const std::filesystem::path &carpeta)
{
    std::error_code ec;
    std::filesystem::path absoluta = std::filesystem::weakly_canonical(carpeta, ec);
    if (ec)
        absoluta = std::filesystem::absolute(carpeta);
    const std::string texto = absoluta.string();
    const auto padres = _padres();
    std::vector<std::int64_t> ids;
    for (const auto &[pid, padre] : padres) {
        if (pid == ::getpid() || _desciende_de(::getpid(), pid, padres) ||
            !_desciende_de(pid, _guardian, padres))
            continue;
        const std::string proc = "/proc/" + std::to_string(pid);
        if (_dentro_de(_enlace(proc + "/exe"), texto) || _dentro_de(_enlace(proc + "/cwd"), texto))
            ids.push_back(pid);
    }
    return ids;
}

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
    ::posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    ::posix_spawn_file_actions_addopen(&acciones, 2, errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    // A session of its own: no terminal that a program asking for a passphrase could wait on.
    posix_spawnattr_t atributos;
    ::posix_spawnattr_init(&atributos);
    ::posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int r =
        ::posix_spawn(&pid, programa.c_str(), &acciones, &atributos, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&acciones);
    ::posix_spawnattr_destroy(&atributos);
    if (r != 0)
        throw std::system_error(r, std::system_category(), programa.string());

    Salida resultado;
    int estado = 0;
    const bool termino =
        esperar_hasta([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, limite);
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
