#include "soporte.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace telv::pruebas {

CarpetaTemporal::CarpetaTemporal()
{
    std::string plantilla = (fs::temp_directory_path() / "telv-pruebas-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    ruta_ = fs::canonical(plantilla);
}

CarpetaTemporal::~CarpetaTemporal()
{
    std::error_code ec;
    fs::remove_all(ruta_, ec);
}

VariableDeEntorno::VariableDeEntorno(std::string nombre, const std::optional<std::string> &valor)
    : nombre_(std::move(nombre))
    , anterior_(plataforma::leer_entorno(nombre_.c_str()))
{
    if (valor)
        ::setenv(nombre_.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nombre_.c_str());
}

VariableDeEntorno::~VariableDeEntorno()
{
    if (anterior_)
        ::setenv(nombre_.c_str(), anterior_->c_str(), 1);
    else
        ::unsetenv(nombre_.c_str());
}

fs::path programa_launcher()
{
    return TELV_PROGRAMA_LAUNCHER;
}

fs::path programa_sonda()
{
    return TELV_PROGRAMA_SONDA;
}

fs::path programa_publicar()
{
    return TELV_PROGRAMA_PUBLICAR;
}

fs::path raiz_fuentes()
{
    return TELV_RAIZ_FUENTES;
}

std::string leer_archivo(const fs::path &ruta)
{
    std::ifstream archivo(ruta, std::ios::binary);
    if (!archivo)
        throw std::runtime_error("no se puede leer " + ruta.string());
    std::ostringstream contenido;
    contenido << archivo.rdbuf();
    return contenido.str();
}

void escribir_archivo(const fs::path &ruta, std::string_view contenido)
{
    fs::create_directories(ruta.parent_path());
    std::ofstream archivo(ruta, std::ios::binary | std::ios::trunc);
    archivo.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
    if (!archivo)
        throw std::runtime_error("no se puede escribir " + ruta.string());
}

std::vector<std::string> lineas(const std::string &texto)
{
    std::vector<std::string> resultado;
    std::istringstream flujo(texto);
    for (std::string linea; std::getline(flujo, linea);)
        resultado.push_back(linea);
    return resultado;
}

void copiar_programa(const fs::path &programa, const fs::path &destino)
{
    fs::create_directories(destino.parent_path());
    fs::copy_file(programa, destino, fs::copy_options::overwrite_existing);
}

std::optional<int> esperar_hijo(plataforma::Proceso &proceso, std::chrono::milliseconds limite)
{
    std::optional<int> codigo;
    if (esperar_hasta([&] { return (codigo = proceso.sondear()).has_value(); }, limite))
        return codigo;
    ::kill(static_cast<pid_t>(proceso.pid()), SIGKILL);
    esperar_hasta([&] { return proceso.sondear().has_value(); }, 5s);
    return std::nullopt;
}

bool esperar_hasta(const std::function<bool()> &condicion, std::chrono::milliseconds limite)
{
    const auto fin = std::chrono::steady_clock::now() + limite;
    for (;;) {
        if (condicion())
            return true;
        if (std::chrono::steady_clock::now() >= fin)
            return condicion();
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<nlohmann::json> registros_sonda(const fs::path &archivo)
{
    std::vector<nlohmann::json> registros;
    std::ifstream entrada(archivo);
    for (std::string linea; std::getline(entrada, linea);)
        if (!linea.empty())
            registros.push_back(nlohmann::json::parse(linea));
    return registros;
}

std::vector<nlohmann::json> inicios_de(const fs::path &archivo, const fs::path &ejecutable)
{
    std::vector<nlohmann::json> inicios;
    for (auto &r : registros_sonda(archivo))
        if (r["evento"] == "inicio" && fs::path(r["exe"].get<std::string>()) == ejecutable)
            inicios.push_back(r);
    return inicios;
}

} // namespace telv::pruebas

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

std::map<std::string, std::string> contenido_de(const fs::path &carpeta)
{
    std::map<std::string, std::string> contenido;
    if (!fs::exists(carpeta))
        return contenido;
    for (const auto &e : fs::recursive_directory_iterator(carpeta)) {
        const std::string relativa = fs::relative(e.path(), carpeta).string();
        contenido[relativa] = e.is_regular_file() ? leer_archivo(e.path()) : std::string("<carpeta>");
    }
    return contenido;
}

} // namespace telv::pruebas
