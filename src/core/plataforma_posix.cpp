#include "plataforma.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace telv::plataforma {

namespace {

std::system_error error_del_sistema(int numero, const std::string &que)
{
    return std::system_error(numero, std::system_category(), que);
}

fs::filesystem_error error_de_archivos(const char *que, const fs::path &a, const fs::path &b,
                                       int numero)
{
    return fs::filesystem_error(que, a, b, std::error_code(numero, std::system_category()));
}

// A process that has ended but has not been reaped yet still answers kill(pid, 0); the fallback
// wait looks at its state letter too, so that a zombie counts as ended.
bool proceso_vivo(pid_t pid)
{
    if (::kill(pid, 0) == -1 && errno == ESRCH)
        return false;
    std::ifstream estado("/proc/" + std::to_string(pid) + "/stat");
    std::string linea;
    if (!std::getline(estado, linea))
        return true;
    const auto cierre = linea.rfind(')');
    return !(cierre != std::string::npos && cierre + 2 < linea.size() && linea[cierre + 2] == 'Z');
}

} // namespace

std::string_view fin_de_linea()
{
    return "\n";
}

std::vector<std::string> argumentos_del_proceso(int argc, char **argv)
{
    std::vector<std::string> argumentos;
    for (int i = 1; i < argc; ++i)
        argumentos.emplace_back(argv[i]);
    return argumentos;
}

fs::path ejecutable_actual()
{
    return fs::canonical("/proc/self/exe");
}

std::int64_t id_proceso_actual()
{
    return ::getpid();
}

std::optional<std::string> leer_entorno(const char *nombre)
{
    const char *valor = std::getenv(nombre);
    if (valor == nullptr)
        return std::nullopt;
    return std::string(valor);
}

fs::path carpeta_personal()
{
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    std::array<char, 4096> memoria{};
    passwd entrada{};
    passwd *resultado = nullptr;
    if (::getpwuid_r(::getuid(), &entrada, memoria.data(), memoria.size(), &resultado) == 0 &&
        resultado != nullptr)
        return resultado->pw_dir;
    return "/";
}

std::tm hora_local(std::time_t momento)
{
    std::tm hora{};
    ::localtime_r(&momento, &hora);
    return hora;
}

struct Proceso::Datos
{
    pid_t pid = 0;
    std::optional<int> codigo;
};

Proceso::Proceso(std::unique_ptr<Datos> datos)
    : datos_(std::move(datos))
{}

Proceso::~Proceso() = default;

std::int64_t Proceso::pid() const
{
    return datos_->pid;
}

std::optional<int> Proceso::sondear()
{
    if (datos_->codigo)
        return datos_->codigo;
    int estado = 0;
    pid_t r;
    do {
        r = ::waitpid(datos_->pid, &estado, WNOHANG);
    } while (r == -1 && errno == EINTR);
    if (r == 0)
        return std::nullopt;
    if (r == -1) {
        // Reaped elsewhere (or never ours): it has ended, with no status left to read.
        datos_->codigo = -1;
    } else if (WIFEXITED(estado)) {
        datos_->codigo = WEXITSTATUS(estado);
    } else if (WIFSIGNALED(estado)) {
        // The shell's convention for a process ended by a signal.
        datos_->codigo = 128 + WTERMSIG(estado);
    } else {
        return std::nullopt;
    }
    return datos_->codigo;
}

std::unique_ptr<Proceso> iniciar_proceso(const fs::path &ejecutable,
                                         const std::vector<std::string> &argumentos,
                                         const fs::path &directorio)
{
    // The child changes folder before the program is looked up: a relative path must name the
    // program from the caller's folder, as it does for CreateProcessW.
    const fs::path programa = fs::absolute(ejecutable);
    std::vector<std::string> textos;
    textos.push_back(programa.string());
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char *> argv;
    for (auto &t : textos)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    posix_spawnattr_t atributos;
    ::posix_spawn_file_actions_init(&acciones);
    ::posix_spawnattr_init(&atributos);
    // The child must hold nothing of ours: its standard streams go to /dev/null (a caller's
    // pipe kept open by a long-running scanner would never reach its end) and every other
    // descriptor is closed, whatever its close-on-exec flag.
    ::posix_spawn_file_actions_addchdir_np(&acciones, directorio.c_str());
    ::posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&acciones, 3);

    // A session of its own keeps the child alive when the launcher's terminal goes away; signal
    // dispositions and the mask start from the defaults, not from what the launcher set.
    sigset_t vacio, por_defecto;
    sigemptyset(&vacio);
    sigemptyset(&por_defecto);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&por_defecto, s);
    ::posix_spawnattr_setflags(&atributos,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setsigmask(&atributos, &vacio);
    ::posix_spawnattr_setsigdefault(&atributos, &por_defecto);

    pid_t pid = 0;
    const int r =
        ::posix_spawn(&pid, programa.c_str(), &acciones, &atributos, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&acciones);
    ::posix_spawnattr_destroy(&atributos);
    if (r != 0)
        throw std::system_error(r, std::system_category());

    auto datos = std::make_unique<Proceso::Datos>();
    datos->pid = pid;
    return std::make_unique<Proceso>(std::move(datos));
}

bool esperar_fin_de_proceso(std::int64_t pid, std::chrono::milliseconds limite)
{
    // pid 0 and negative ids name process groups for kill(); they are never a launcher.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    const auto fin = std::chrono::steady_clock::now() + limite;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd >= 0) {
        for (;;) {
            const auto resto = std::chrono::ceil<std::chrono::milliseconds>(
                fin - std::chrono::steady_clock::now());
            pollfd espera{pidfd, POLLIN, 0};
            const int r =
                ::poll(&espera, 1, static_cast<int>(std::max<long long>(0, resto.count())));
            if ((r == -1 && errno == EINTR) || (r == 0 && resto.count() > 0))
                continue;
            ::close(pidfd);
            return r == 1;
        }
    }
    if (errno == ESRCH)
        return true;
    // Kernels without pidfd_open (before 5.3): look again every 50 ms.
    while (proceso_vivo(static_cast<pid_t>(pid))) {
        if (std::chrono::steady_clock::now() >= fin)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool es_enlace(const fs::path &ruta)
{
    struct stat datos;
    return ::lstat(ruta.c_str(), &datos) == 0 && S_ISLNK(datos.st_mode);
}

void renombrar_sin_reemplazar(const fs::path &origen, const fs::path &destino)
{
    if (::renameat2(AT_FDCWD, origen.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int numero = errno;
    if (numero == EINVAL || numero == ENOSYS) {
        // A file system without RENAME_NOREPLACE: refuse an existing target ourselves.
        std::error_code ec;
        if (fs::symlink_status(destino, ec).type() != fs::file_type::not_found)
            throw error_de_archivos("renombrar", origen, destino, EEXIST);
        if (::rename(origen.c_str(), destino.c_str()) == 0)
            return;
        numero = errno;
    }
    throw error_de_archivos("renombrar", origen, destino, numero);
}

bool crear_carpeta(const fs::path &ruta)
{
    if (::mkdir(ruta.c_str(), 0755) == 0)
        return true;
    const int numero = errno;
    std::error_code ec;
    if (numero == EEXIST && fs::is_directory(ruta, ec))
        return false;
    throw error_de_archivos("crear carpeta", ruta, {}, numero);
}

void volcar_archivo(const fs::path &archivo)
{
    const int fd = ::open(archivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw error_de_archivos("volcar", archivo, {}, errno);
    const int r = ::fsync(fd);
    const int numero = errno;
    ::close(fd);
    if (r != 0)
        throw error_de_archivos("volcar", archivo, {}, numero);
}

std::optional<std::string> leer_archivo(const fs::path &archivo)
{
    std::ifstream entrada(archivo, std::ios::binary);
    if (!entrada)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
    if (entrada.bad())
        return std::nullopt;
    return bytes;
}

void reemplazar_archivo(const fs::path &origen, const fs::path &destino)
{
    if (::rename(origen.c_str(), destino.c_str()) != 0)
        throw error_de_archivos("reemplazar", origen, destino, errno);
}

bool es_acceso_denegado(const std::error_code &codigo)
{
    return codigo == std::errc::permission_denied || codigo == std::errc::operation_not_permitted;
}

bool es_conexion_rechazada(int codigo_del_sistema)
{
    return codigo_del_sistema == ECONNREFUSED;
}

bool es_reintentable_al_renombrar(const std::error_code &codigo)
{
    // POSIX removes a name at once, even while the folder is open: a target that exists now
    // will still exist in half a second.
    return es_acceso_denegado(codigo);
}

std::string describir_error(const std::error_code &codigo)
{
    return codigo.message();
}

namespace {

bool _carpeta_privada(const fs::path &carpeta)
{
    struct stat datos;
    return ::lstat(carpeta.c_str(), &datos) == 0 && S_ISDIR(datos.st_mode) &&
           datos.st_uid == ::geteuid() && (datos.st_mode & 077) == 0;
}

} // namespace

std::optional<fs::path> carpeta_de_sockets()
{
    const std::optional<std::string> xdg = leer_entorno("XDG_RUNTIME_DIR");
    if (xdg && !xdg->empty() && xdg->front() == '/' && _carpeta_privada(*xdg))
        return fs::path(*xdg);
    const fs::path propia = fs::temp_directory_path() / ("telv-" + std::to_string(::geteuid()));
    if (::mkdir(propia.c_str(), 0700) != 0 && errno != EEXIST)
        throw error_de_archivos("crear carpeta", propia, {}, errno);
    // Never made fit for use: a socket planted in it while others could enter would stay.
    if (!_carpeta_privada(propia))
        throw error_de_archivos("carpeta de sockets", propia, {}, EACCES);
    return propia;
}

bool el_servidor_es_del_usuario(std::intptr_t conexion)
{
    struct ucred credenciales;
    socklen_t largo = sizeof credenciales;
    return ::getsockopt(static_cast<int>(conexion), SOL_SOCKET, SO_PEERCRED, &credenciales,
                        &largo) == 0 &&
           largo == sizeof credenciales && credenciales.uid == ::geteuid();
}

std::optional<std::string> proxy_del_sistema(const std::string &, std::chrono::milliseconds)
{
    // The environment's proxy variables are the only proxy settings here; the engine reads them.
    return std::nullopt;
}

namespace {

std::mutex _cerrojo_administrado;
std::vector<fs::path> _archivos_administrados{TELV_ARCHIVO_POLITICAS};

ValorAdministrado::Otro _otro(const nlohmann::ordered_json &valor)
{
    switch (valor.type()) {
    case nlohmann::json::value_t::number_integer:
        return {"un número negativo"};
    case nlohmann::json::value_t::number_unsigned:
        return {"un número mayor que 4294967295"};
    case nlohmann::json::value_t::number_float:
        return {"un número con decimales"};
    case nlohmann::json::value_t::array:
        return {"una lista"};
    case nlohmann::json::value_t::object:
        return {"un objeto"};
    default:
        return {"null"};
    }
}

// Where the parser stopped (the last character it read), as an administrator's editor counts
// lines and characters: "línea 3, columna 1". `byte` counts from 1 and may lie one past the end.
std::string _posicion(const std::string &bytes, std::size_t byte)
{
    const std::size_t hasta = std::min(byte > 0 ? byte - 1 : 0, bytes.size());
    std::size_t linea = 1;
    std::size_t columna = 1;
    for (std::size_t i = 0; i < hasta; ++i) {
        if (bytes[i] == '\n') {
            ++linea;
            columna = 1;
        } else if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
            // One column per character, not per byte of its UTF-8.
            ++columna;
        }
    }
    return "línea " + std::to_string(linea) + ", columna " + std::to_string(columna);
}

// The file's bytes; nothing when nothing has its name.
std::optional<std::string> _leer_administrado(const fs::path &archivo)
{
    const int fd = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int numero = errno;
        // A link whose file has gone is a file that cannot be read, not the absence of one.
        struct stat enlace;
        if ((numero == ENOENT || numero == ENOTDIR) && ::lstat(archivo.c_str(), &enlace) != 0)
            return std::nullopt;
        throw std::system_error(numero, std::system_category());
    }
    std::string bytes;
    char bloque[4096];
    for (;;) {
        const ssize_t n = ::read(fd, bloque, sizeof bloque);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int numero = errno;
            ::close(fd);
            throw std::system_error(numero, std::system_category());
        }
        if (n == 0)
            break;
        bytes.append(bloque, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

namespace detalle {

void usar_archivos_administrados(std::vector<fs::path> archivos)
{
    const std::lock_guard bloqueo(_cerrojo_administrado);
    _archivos_administrados = std::move(archivos);
}

std::vector<fs::path> archivos_administrados()
{
    const std::lock_guard bloqueo(_cerrojo_administrado);
    return _archivos_administrados;
}

} // namespace detalle

namespace {

// The values of one file, appended to `valores`: every member, so that a name the launcher does
// not know is seen, in the file's order, for the log.
void _valores_de(const fs::path &archivo, std::vector<ValorAdministrado> &valores)
{
    const std::string lugar = archivo.string();
    const auto ilegible = [&](std::string motivo) {
        valores.push_back({lugar, "", ValorAdministrado::Otro{std::move(motivo)},
                           ValorAdministrado::Formato::json});
    };
    std::optional<std::string> bytes;
    try {
        bytes = _leer_administrado(archivo);
    } catch (const std::system_error &e) {
        ilegible(describir_error(e.code()));
        return;
    }
    if (!bytes)
        return;
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) {
        ilegible("está vacío");
        return;
    }
    // A NUL byte would end the parser's input and hide whatever follows it.
    if (const auto nul = bytes->find('\0'); nul != std::string::npos) {
        ilegible("tiene un byte nulo en la posición " + std::to_string(nul + 1));
        return;
    }
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(*bytes);
    } catch (const nlohmann::ordered_json::parse_error &e) {
        ilegible("no es JSON válido (" + _posicion(*bytes, e.byte) + ")");
        return;
    }
    if (!j.is_object()) {
        ilegible("no es un objeto JSON");
        return;
    }
    for (const auto &[nombre, valor] : j.items()) {
        ValorAdministrado v{lugar, nombre, ValorAdministrado::Otro{},
                            ValorAdministrado::Formato::json};
        if (valor.is_string())
            v.valor = valor.get<std::string>();
        else if (valor.is_boolean())
            v.valor = valor.get<bool>();
        else if (valor.is_number_unsigned() && valor.get<std::uint64_t>() <= 0xFFFFFFFFu)
            v.valor = static_cast<std::uint32_t>(valor.get<std::uint64_t>());
        else
            v.valor = _otro(valor);
        valores.push_back(std::move(v));
    }
}

} // namespace

std::vector<ValorAdministrado> valores_administrados(const std::vector<std::string_view> &)
{
    std::vector<ValorAdministrado> valores;
    for (const fs::path &archivo : detalle::archivos_administrados())
        _valores_de(archivo, valores);
    return valores;
}

std::error_code probar_creacion_de_archivo(const fs::path &carpeta)
{
    int fd = -1;
#ifdef O_TMPFILE
    // A file without a name: nothing to remove, whatever happens to this process.
    do {
        fd = ::open(carpeta.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // A file system without such files says so in one of these; every other answer is the
    // folder's own.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return {errno, std::system_category()};
#endif
    static std::atomic<unsigned> cuenta{0};
    int numero = EEXIST;
    for (int intento = 0; intento < 10 && numero == EEXIST; ++intento) {
        const fs::path prueba = carpeta / (".telv-escritura." + std::to_string(::getpid()) + "-" +
                                           std::to_string(++cuenta));
        fd = ::open(prueba.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(prueba.c_str());
            return {};
        }
        numero = errno == EINTR ? EEXIST : errno;
    }
    return {numero, std::system_category()};
}

bool marco_oscuro(std::uintptr_t, bool)
{
    // The window manager draws the frame.
    return false;
}

bool anotar_version_instalada(std::string_view, const fs::path &, std::string_view)
{
    return false;
}

ArchivoNuevo::ArchivoNuevo(const fs::path &ruta)
    : ruta_(ruta)
{
    int fd;
    do {
        fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw error_de_archivos("crear", ruta, {}, errno);
    manejador_ = fd;
}

ArchivoNuevo::~ArchivoNuevo()
{
    if (abierto_)
        ::close(static_cast<int>(manejador_));
}

void ArchivoNuevo::escribir(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(manejador_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw error_de_archivos("escribir", ruta_, {}, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ArchivoNuevo::cerrar()
{
    if (!abierto_)
        return;
    abierto_ = false;
    if (::close(static_cast<int>(manejador_)) != 0 && errno != EINTR)
        throw error_de_archivos("cerrar", ruta_, {}, errno);
}

struct Cerrojo::Datos
{
    int fd = -1;
};

Cerrojo::Cerrojo(std::unique_ptr<Datos> datos)
    : datos_(std::move(datos))
{}

Cerrojo::~Cerrojo()
{
    // Closing the last descriptor of the open file releases the lock.
    ::close(datos_->fd);
}

std::unique_ptr<Cerrojo> tomar_cerrojo(const fs::path &archivo, std::chrono::milliseconds espera)
{
    // Every call opens the file anew: flock locks belong to the open file, so two holders in
    // one process exclude each other as two processes do.
    const int fd = ::open(archivo.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw error_del_sistema(errno, archivo.string());
    const auto fin = std::chrono::steady_clock::now() + espera;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            auto datos = std::make_unique<Cerrojo::Datos>();
            datos->fd = fd;
            return std::make_unique<Cerrojo>(std::move(datos));
        }
        const int numero = errno;
        if (numero != EWOULDBLOCK && numero != EINTR) {
            ::close(fd);
            throw error_del_sistema(numero, archivo.string());
        }
        if (std::chrono::steady_clock::now() >= fin) {
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ArchivoCompartido::ArchivoCompartido(const fs::path &ruta)
{
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw error_del_sistema(errno, ruta.string());
    manejador_ = fd;
}

ArchivoCompartido::~ArchivoCompartido()
{
    ::close(static_cast<int>(manejador_));
}

void ArchivoCompartido::escribir(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(manejador_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::system_category());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

void *_cargar_modulo(const fs::path &ruta)
{
    // By full path only: a bare name would be looked for along LD_LIBRARY_PATH and the
    // system's folders.
    if (!ruta.is_absolute())
        throw std::runtime_error(ruta.string() + ": no es una ruta completa");
    // RTLD_NOW: a missing symbol fails here, not in the middle of a download. RTLD_LOCAL: the
    // module's copies of the project's code do not stand in for the executable's.
    void *manejador = ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!manejador) {
        const char *dl = ::dlerror();
        const std::string texto = dl ? dl : "no se pudo cargar";
        // A library the module needs and cannot find is named alone ("libcurl.so.4: cannot
        // open shared object file"): the text says whose it is.
        if (texto.rfind(ruta.string() + ":", 0) == 0)
            throw std::runtime_error(texto);
        throw std::runtime_error(ruta.string() + ": " + texto);
    }
    return manejador;
}

} // namespace

Modulo::Modulo(const fs::path &ruta)
    : ruta_(ruta)
    , manejador_(_cargar_modulo(ruta))
{}

void *Modulo::simbolo(const char *nombre) const
{
    ::dlerror();
    void *direccion = ::dlsym(manejador_, nombre);
    if (!direccion) {
        const char *texto = ::dlerror();
        throw std::runtime_error(texto ? std::string(texto)
                                       : ruta_.string() + ": falta el símbolo " + nombre);
    }
    return direccion;
}

std::string nombre_de_modulo(std::string_view nombre)
{
    return std::string(nombre) + ".so";
}

bool error_estandar_es_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace telv::plataforma
