// The build machine's tools from a Windows test program.
//
// Under Wine they are the Linux programs of the machine itself, and Wine starts them: given a
// program that is no Windows executable, CreateProcessW forks and execs it (twice, so that it is
// nobody's child) with the command line split by Windows' rules and the working folder turned
// into a Linux path, and returns success with neither a process handle nor an id. So nothing
// here can wait for such a program or end it; instead:
//   - a program run to its end goes through /bin/sh, which writes its output, its exit status
//     and its process id into files that this side reads;
//   - a program that keeps running (the tests' server) connects to a port that this side
//     listens on, and ends when this side of the connection closes, which is also what happens
//     when the test program ends in any way.
// Paths reach the Linux programs as Linux paths (wine_get_unix_file_name).
//
// On Windows itself the tools are python.exe and openssl.exe from the PATH, started as any
// program; the running one watches the same connection.

#include "core/plataforma.h"
#include "core/plataforma_win_p.h"
#include "soporte/herramientas.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace telv::pruebas {

namespace {

std::string ruta_unix(const fs::path &ruta)
{
    using Convertir = char *(CDECL *)(LPCWSTR);
    static const Convertir convertir = [] {
        Convertir funcion = nullptr;
        const FARPROC direccion =
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
        static_assert(sizeof(funcion) == sizeof(direccion));
        std::memcpy(&funcion, &direccion, sizeof(funcion));
        return funcion;
    }();
    if (convertir == nullptr)
        throw std::runtime_error("este Wine no tiene wine_get_unix_file_name");
    const std::wstring completa = fs::absolute(ruta).wstring();
    char *unix = convertir(completa.c_str());
    if (unix == nullptr)
        throw std::runtime_error("Wine no da la ruta de Linux de " +
                                 plataforma::texto_de_ruta(ruta));
    std::string resultado(unix);
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return resultado;
}

// Starts a Linux program through Wine, without waiting for it.
void iniciar_en_linux(const std::string &programa, const std::vector<std::string> &argumentos,
                      const fs::path &directorio)
{
    std::wstring linea = plataforma::detalle::linea_de_ordenes(fs::path(programa), argumentos);
    const std::wstring carpeta = directorio.wstring();
    STARTUPINFOW inicio{};
    inicio.cb = sizeof(inicio);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          carpeta.c_str(), &inicio, &info))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                programa);
    for (HANDLE h : {info.hProcess, info.hThread})
        if (h != nullptr)
            ::CloseHandle(h);
}

// The tool on Windows itself, from the PATH.
fs::path programa_windows(const std::string &nombre)
{
    std::vector<std::wstring> candidatos{fs::path(nombre + ".exe").wstring()};
    if (nombre == "python3")
        candidatos.emplace_back(L"python.exe");
    for (const auto &candidato : candidatos) {
        wchar_t ruta[MAX_PATH];
        if (::SearchPathW(nullptr, candidato.c_str(), nullptr, MAX_PATH, ruta, nullptr) > 0)
            return fs::path(ruta);
    }
    throw std::runtime_error("las pruebas del motor necesitan " + nombre + " en el PATH");
}

Salida ejecutar_en_linux(const std::string &programa, const std::vector<std::string> &argumentos,
                         const fs::path &directorio, std::chrono::milliseconds limite)
{
    CarpetaTemporal capturas;
    const fs::path codigo = capturas / "codigo";
    const fs::path pid = capturas / "pid";
    // The status file appears whole (written aside, then renamed) once the program has ended.
    const std::string guion = R"(c=$1 s=$2 e=$3 p=$4
cd "$5" || { echo 126 >"$c"; exit; }
shift 5
"$@" </dev/null >"$s" 2>"$e" &
echo $! >"$p"
wait $!
echo $? >"$c.tmp"
mv "$c.tmp" "$c")";
    std::vector<std::string> todos{"-c",
                                   guion,
                                   "sh",
                                   ruta_unix(codigo),
                                   ruta_unix(capturas / "salida"),
                                   ruta_unix(capturas / "errores"),
                                   ruta_unix(pid),
                                   ruta_unix(directorio),
                                   programa};
    todos.insert(todos.end(), argumentos.begin(), argumentos.end());
    iniciar_en_linux("/bin/sh", todos, capturas.ruta());

    Salida resultado;
    if (esperar_hasta([&] { return fs::exists(codigo); }, limite)) {
        resultado.codigo = std::stoi(leer_archivo(codigo));
    } else {
        if (fs::exists(pid)) {
            const std::string texto = leer_archivo(pid);
            iniciar_en_linux("/bin/kill", {"-KILL", texto.substr(0, texto.find('\n'))},
                             capturas.ruta());
        }
        esperar_hasta([&] { return fs::exists(codigo); }, 10s);
    }
    for (auto [archivo, texto] :
         {std::pair{"salida", &resultado.salida}, std::pair{"errores", &resultado.errores}})
        if (fs::exists(capturas / archivo))
            *texto = leer_archivo(capturas / archivo);
    return resultado;
}

void iniciar_winsock()
{
    static const bool iniciado = [] {
        WSADATA datos;
        if (::WSAStartup(MAKEWORD(2, 2), &datos) != 0)
            throw std::runtime_error("WSAStartup");
        return true;
    }();
    (void)iniciado;
}

std::system_error fallo_de_red(const char *que)
{
    return {::WSAGetLastError(), std::system_category(), que};
}

} // namespace

Salida ejecutar_herramienta(const std::string &nombre, const std::vector<std::string> &argumentos,
                            const fs::path &directorio, std::chrono::milliseconds limite)
{
    if (bajo_wine())
        return ejecutar_en_linux("/usr/bin/" + nombre, argumentos, directorio, limite);
    return ejecutar(programa_windows(nombre), argumentos, directorio, limite);
}

std::string ruta_para_herramienta(const fs::path &ruta)
{
    return bajo_wine() ? ruta_unix(ruta) : plataforma::texto_de_ruta(fs::absolute(ruta));
}

struct HerramientaEnMarcha::Datos
{
    SOCKET conexion = INVALID_SOCKET;
    // On Windows itself: the tool's process.
    std::unique_ptr<plataforma::Proceso> proceso;
};

HerramientaEnMarcha::HerramientaEnMarcha(const std::string &nombre,
                                         const std::vector<std::string> &argumentos,
                                         const fs::path &directorio)
    : datos_(std::make_unique<Datos>())
{
    iniciar_winsock();
    // Not inherited: a program that this test starts must not keep the connection open.
    const SOCKET escucha =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (escucha == INVALID_SOCKET)
        throw fallo_de_red("WSASocketW");
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int largo = sizeof(direccion);
    if (::bind(escucha, reinterpret_cast<sockaddr *>(&direccion), sizeof(direccion)) != 0 ||
        ::listen(escucha, 1) != 0 ||
        ::getsockname(escucha, reinterpret_cast<sockaddr *>(&direccion), &largo) != 0) {
        const auto fallo = fallo_de_red("bind");
        ::closesocket(escucha);
        throw fallo;
    }
    std::vector<std::string> todos = argumentos;
    todos.insert(todos.end(), {"--vigia", std::to_string(ntohs(direccion.sin_port))});
    try {
        if (bajo_wine())
            iniciar_en_linux("/usr/bin/" + nombre, todos, directorio);
        else
            datos_->proceso =
                plataforma::iniciar_proceso(programa_windows(nombre), todos, directorio);
    } catch (...) {
        ::closesocket(escucha);
        throw;
    }

    fd_set listos;
    FD_ZERO(&listos);
    FD_SET(escucha, &listos);
    timeval espera{30, 0};
    if (::select(0, &listos, nullptr, nullptr, &espera) == 1)
        datos_->conexion = ::accept(escucha, nullptr, nullptr);
    ::closesocket(escucha);
    if (datos_->conexion == INVALID_SOCKET) {
        if (datos_->proceso)
            esperar_hijo(*datos_->proceso, 0ms);
        throw std::runtime_error(nombre + " no se conectó en 30 s: no arrancó");
    }
}

HerramientaEnMarcha::~HerramientaEnMarcha()
{
    // The tool ends as its side of the connection closes; on Windows itself it is waited for
    // (and ended, should it linger).
    ::closesocket(datos_->conexion);
    if (datos_->proceso)
        esperar_hijo(*datos_->proceso, 10s);
}

bool HerramientaEnMarcha::en_marcha()
{
    // The tool never writes on the connection: anything to read is its end.
    fd_set listos;
    FD_ZERO(&listos);
    FD_SET(datos_->conexion, &listos);
    timeval nada{0, 0};
    if (::select(0, &listos, nullptr, nullptr, &nada) != 1)
        return true;
    char c;
    return ::recv(datos_->conexion, &c, 1, MSG_PEEK) > 0;
}

} // namespace telv::pruebas
