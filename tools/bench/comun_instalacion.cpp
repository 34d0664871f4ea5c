/*
 * Gives benchmarks what they run and measure: children timed through spawn and wait, buffers
 * filled from a seed, zip archives built from memory, and an nginx whose lifetime is that of its
 * object. The functions share no state, and equal seeds give equal bytes, so runs can be compared.
 * Failures to spawn a program, close a zip or keep nginx up are thrown as runtime_error.
 */
#include "comun_instalacion.h"

#include <zip.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace telv::bench {

Medida medir(const std::vector<std::string> &argumentos)
{
    // argv holds pointers into the strings of copia, so copia must stay unchanged until the spawn.
    // argumentos needs at least the program, given as a path because posix_spawn does not search
    // PATH.
    std::vector<char *> argv;
    std::vector<std::string> copia = argumentos;
    for (auto &a : copia)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Started before the spawn, so the time includes creating the process as well as running it.
    const auto inicio = Reloj::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("no se pudo iniciar " + argumentos[0]);
    int estado = 0;
    rusage uso{};
    ::wait4(pid, &estado, 0, &uso);
    Medida m;
    m.segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    m.pico_kib = uso.ru_maxrss;
    // A child ended by a signal has no exit status and gives -1.
    m.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return m;
}

// Takes its own copy to sort; v must not be empty. With an even count it returns the upper middle
// value: 1, 2, 3, 4 gives v[2], which is 3.
double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void llenar_ruido(std::string &b, std::uint64_t semilla)
{
    // The + 1 makes seed 0 start at 1: a xorshift state of zero would stay zero.
    std::uint64_t x = semilla * 0x9E3779B97F4A7C15ull + 1;
    // Only whole groups of 8 bytes are written; a buffer of 20 keeps its last 4 as they were.
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&b[i], &x, 8);
    }
}

void llenar_texto(std::string &b, std::uint64_t semilla)
{
    static const char *const palabras[] = {
        "imagen",      "enfoque", "cámara", "objetivo", "muestra", "lente", "exposición",
        "calibración", "píxel",   "canal",  "\n",       "=",       "0x3f"};
    std::mt19937_64 azar(semilla);
    std::size_t i = 0;
    while (i < b.size()) {
        const std::string_view p = palabras[azar() % std::size(palabras)];
        for (char c : p) {
            // The last word is cut at the buffer's size, even inside a multibyte character.
            if (i >= b.size())
                break;
            b[i++] = c;
        }
        if (i < b.size())
            b[i++] = ' ';
    }
}

void escribir_zip(const fs::path &archivo, const std::vector<Entrada> &entradas)
{
    int error = 0;
    zip_t *z = zip_open(archivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto &e : entradas) {
        // The 0 leaves ownership with the caller: libzip reads the data at zip_close, so entradas
        // must outlive that call.
        zip_source_t *s = zip_source_buffer(z, e.datos.data(), e.datos.size(), 0);
        const zip_int64_t i = zip_file_add(z, e.nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                                 e.comprimir ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0)
        throw std::runtime_error("zip_close " + archivo.string());
}

Nginx::Nginx(const fs::path &raiz, const fs::path &trabajo)
{
    fs::create_directories(trabajo / "nginx");
    // Spreads concurrent runs over ports 20000 to 39999: process 45123 gets 25123.
    puerto_ = 20000 + static_cast<int>(::getpid() % 20000);
    const fs::path conf = trabajo / "nginx" / "nginx.conf";
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before nginx reads it.
    std::ofstream(conf) << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 2;\n"
                        << "pid " << (trabajo / "nginx" / "nginx.pid").string() << ";\n"
                        << "error_log " << (trabajo / "nginx" / "error.log").string() << ";\n"
                        << "events { worker_connections 64; }\n"
                        << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                        << "  client_body_temp_path " << (trabajo / "nginx").string() << ";\n"
                        << "  proxy_temp_path " << (trabajo / "nginx").string() << ";\n"
                        << "  fastcgi_temp_path " << (trabajo / "nginx").string() << ";\n"
                        << "  uwsgi_temp_path " << (trabajo / "nginx").string() << ";\n"
                        << "  scgi_temp_path " << (trabajo / "nginx").string() << ";\n"
                        << "  types { application/zip zip; }\n"
                        << "  server { listen 127.0.0.1:" << puerto_ << "; root " << raiz.string()
                        << "; }\n}\n";
    // Without "daemon off;" nginx would detach, and proceso_ would no longer hold the id of the
    // running master.
    proceso_ = plataforma::iniciar_proceso("/usr/sbin/nginx",
                                           {"-c", conf.string(), "-g", "daemon off;"}, trabajo);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (proceso_->sondear())
        throw std::runtime_error("nginx no arrancó; mire " +
                                 (trabajo / "nginx" / "error.log").string());
}
Nginx::~Nginx()
{
    ::kill(static_cast<pid_t>(proceso_->pid()), SIGQUIT);
    // SIGQUIT lets nginx finish open requests; the wait ends after about 5 s at most.
    for (int i = 0; i < 100 && !proceso_->sondear(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

long pico_propio_kib()
{
    std::ifstream estado("/proc/self/status");
    // For "VmHWM:  5120 kB", stol skips the blanks after the label and stops at the unit, giving
    // 5120.
    for (std::string linea; std::getline(estado, linea);)
        if (linea.rfind("VmHWM:", 0) == 0)
            return std::stol(linea.substr(6));
    return 0;
}

} // namespace telv::bench
