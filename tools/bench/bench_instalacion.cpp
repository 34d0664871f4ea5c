// The engine's installation against the fastest plain pipeline that does the same work, on
// packages served by nginx on 127.0.0.1, in one run:
//
//   engine:   Actualizador::instalar (download + SHA-256 + write + extract + swap + state)
//   baseline: curl -s URL | tee file | openssl dgst -sha256 && bsdtar -xf file -C dir
//
// and the engine's peak resident memory from a 16 MiB to a 1 GiB package. Each engine run is a
// child process of its own (this program started again with --hijo), so that its peak memory is
// its own; times are the median of the runs.
//
// Then the 512 MiB package through a relay in this process that ends the first connection at
// 40 % of the body: the engine reconnects, asks nginx for the rest (Range, If-Range) and goes
// on. Its time against the same install through the relay without the cut, with the
// reconnection's pause left out, and the bytes that crossed the network twice.
//
// And a 200 MiB package through a relay that resets every connection once 8, 16 or 40 MiB have
// passed, as a proxy or a NAT that caps each connection does: how many connections it takes,
// the time (with the pauses between them left out, and what they add at 1 s each), and the
// bytes sent against the package's size.
//
//   build/bin/bench_instalacion [--carpeta DIR] [--veces N] [--solo-reanudacion | --solo-cortes]
//
// Needs nginx, curl, openssl and bsdtar (scripts/dependencias.sh bench).

#include "comun_instalacion.h"

#include "core/plataforma.h"
#include "launcher/actualizador.h"
#include "launcher/instalacion_p.h"
#include "launcher/servidor.h"
#include "publicacion.h"

#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace telv;
using namespace telv::bench;

// One stored file of `tamano` bytes beside the program.
void paquete_almacenado(const fs::path &archivo, std::uint64_t tamano)
{
    if (fs::exists(archivo))
        return;
    std::vector<Entrada> e{{"varuvavoduv.exe", std::string(200000, 'x'), true},
                           {"datos.bin", std::string(tamano, '\0'), false}};
    llenar_ruido(e[1].datos, tamano);
    escribir_zip(archivo, e);
}

// About 2000 files and 300 MiB, deflated: like an application folder, half of it already
// compressed (images, libraries), half text.
void paquete_de_aplicacion(const fs::path &archivo)
{
    if (fs::exists(archivo))
        return;
    std::vector<Entrada> e;
    e.push_back({"varuvavoduv.exe", std::string(8 * MiB, '\0'), true});
    llenar_ruido(e.back().datos, 1);
    std::mt19937_64 azar(7);
    std::uint64_t total = e.back().datos.size();
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t tamano = 16 * 1024 + azar() % (280 * 1024);
        Entrada f{"recursos/" + std::to_string(i % 40) + "/archivo-" + std::to_string(i) +
                      (i % 2 ? ".png" : ".xml"),
                  std::string(tamano, '\0'), true};
        if (i % 2)
            llenar_ruido(f.datos, static_cast<std::uint64_t>(i));
        else
            llenar_texto(f.datos, static_cast<std::uint64_t>(i));
        total += tamano;
        e.push_back(std::move(f));
    }
    std::cerr << "  paquete de aplicación: " << e.size() << " archivos, " << total / MiB
              << " MiB sin comprimir\n";
    escribir_zip(archivo, e);
}

// A relay between the engine and nginx on 127.0.0.1 that ends its first connection (with
// `todas`, every connection) once `corte` bytes of the response have passed: closed (a
// connection that ends early) or, with `reset`, reset (what the client had not read yet is lost
// with it). It counts what it passes and the connections, and notes the Range that each request
// asked for.
class Relevo final
{
public:
    Relevo(int puerto_destino, std::uint64_t corte, bool reset = false, bool todas = false)
        : destino_(puerto_destino)
        , corte_(corte)
        , reset_(reset)
        , todas_(todas)
    {
        escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int si = 1;
        ::setsockopt(escucha_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof dir;
        if (::bind(escucha_, reinterpret_cast<sockaddr *>(&dir), sizeof dir) != 0 ||
            ::listen(escucha_, 8) != 0 ||
            ::getsockname(escucha_, reinterpret_cast<sockaddr *>(&dir), &largo) != 0)
            throw std::runtime_error("el relevo no pudo escuchar");
        puerto_ = ntohs(dir.sin_port);
        hilo_ = std::thread([this] { aceptar(); });
    }
    ~Relevo()
    {
        parar_ = true;
        ::shutdown(escucha_, SHUT_RDWR);
        ::close(escucha_);
        hilo_.join();
        for (auto &h : conexiones_)
            h.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/"; }
    // Bytes passed to the engine, headers included, in all connections.
    std::uint64_t pasados() const { return pasados_; }
    // Bytes of response headers among them.
    std::uint64_t de_cabeceras() const { return cabeceras_; }
    std::vector<std::string> rangos() const
    {
        const std::lock_guard bloqueo(cerrojo_);
        return rangos_;
    }
    int conexiones() const { return conexiones_aceptadas_; }

private:
    void aceptar()
    {
        for (int n = 0; !parar_; ++n) {
            const int cliente = ::accept(escucha_, nullptr, nullptr);
            if (cliente < 0)
                return;
            ++conexiones_aceptadas_;
            conexiones_.emplace_back(
                [this, cliente, n] { pasar(cliente, n == 0 || todas_ ? corte_ : UINT64_MAX); });
        }
    }

    void pasar(int cliente, std::uint64_t limite)
    {
        const int servidor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_port = htons(static_cast<std::uint16_t>(destino_));
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(servidor, reinterpret_cast<sockaddr *>(&dir), sizeof dir) != 0) {
            ::close(cliente);
            ::close(servidor);
            return;
        }
        std::vector<char> bloque(1 << 20);
        std::string peticion, respuesta;
        bool con_cabeceras = false;
        std::uint64_t de_esta = 0;
        pollfd fds[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
        while (de_esta<limite && ::poll(fds, 2, 30000)> 0) {
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(cliente, bloque.data(), bloque.size());
                if (n <= 0)
                    break;
                if (peticion.size() < 65536)
                    peticion.append(bloque.data(), static_cast<std::size_t>(n));
                if (const auto r = peticion.find("\r\nRange: ");
                    r != std::string::npos && peticion.find("\r\n\r\n") != std::string::npos) {
                    const std::lock_guard bloqueo(cerrojo_);
                    rangos_.push_back(peticion.substr(r + 9, peticion.find("\r\n", r + 2) - r - 9));
                    peticion.clear();
                }
                if (::write(servidor, bloque.data(), static_cast<std::size_t>(n)) != n)
                    break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const std::size_t maximo = static_cast<std::size_t>(
                    std::min<std::uint64_t>(bloque.size(), limite - de_esta));
                const ssize_t n = ::read(servidor, bloque.data(), maximo);
                if (n <= 0)
                    break;
                if (!con_cabeceras) {
                    respuesta.append(bloque.data(), static_cast<std::size_t>(n));
                    if (const auto fin = respuesta.find("\r\n\r\n"); fin != std::string::npos) {
                        cabeceras_ += fin + 4;
                        con_cabeceras = true;
                    }
                }
                std::size_t escritos = 0;
                while (escritos < static_cast<std::size_t>(n)) {
                    const ssize_t e = ::write(cliente, bloque.data() + escritos,
                                              static_cast<std::size_t>(n) - escritos);
                    if (e <= 0)
                        break;
                    escritos += static_cast<std::size_t>(e);
                }
                de_esta += escritos;
                pasados_ += escritos;
            }
        }
        if (reset_ && de_esta >= limite) {
            const linger cero{1, 0};
            ::setsockopt(cliente, SOL_SOCKET, SO_LINGER, &cero, sizeof cero);
        }
        ::close(servidor);
        ::close(cliente);
    }

    int destino_;
    std::uint64_t corte_;
    bool reset_;
    bool todas_;
    std::atomic<int> conexiones_aceptadas_{0};
    int escucha_ = -1;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<std::uint64_t> pasados_{0};
    std::atomic<std::uint64_t> cabeceras_{0};
    mutable std::mutex cerrojo_;
    std::vector<std::string> rangos_;
    std::thread hilo_;
    std::vector<std::thread> conexiones_;
};

// The child: one installation by the engine. It writes to `salida` the time of the download
// and of the extraction (when run by phases) and its peak memory. The download ends with the
// progress report of its last block; the extraction, the swap and the state come after it.
int hijo(const std::vector<std::string> &a)
{
    // a: salida datos version archivo sha256 tamano [fases] [sin-pausas]
    Actualizador act(a[1], "no-hace-falta");
    const auto con = [&](std::string_view opcion) {
        return std::find(a.begin() + 6, a.end(), opcion) != a.end();
    };
    // The reconnection's pause is a wait, not work: left out of the measure.
    if (con("sin-pausas"))
        detalle::configurar_pausas_reconexion({});
    int reconexiones = 0;
    // From the announced reconnection to the first block of the new connection.
    Reloj::time_point reconectada{}, primer_bloque{};
    const ReconexionCb al_reconectar = [&](int, int) {
        ++reconexiones;
        reconectada = Reloj::now();
    };
    Manifiesto m;
    m.version = a[2];
    m.canal = "estable";
    m.archivo = a[3];
    m.sha256 = a[4];
    m.tamano = std::stoll(a[5]);
    double descarga = 0, extraccion = 0;
    if (con("fases")) {
        Reloj::time_point fin_descarga{};
        const auto t0 = Reloj::now();
        act.instalar(
            m,
            [&](std::int32_t hechos, std::int32_t total) {
                if (hechos == total)
                    fin_descarga = Reloj::now();
                if (reconectada != Reloj::time_point{} && primer_bloque == Reloj::time_point{})
                    primer_bloque = Reloj::now();
            },
            {}, al_reconectar);
        const auto t2 = Reloj::now();
        descarga = std::chrono::duration<double>(fin_descarga - t0).count();
        extraccion = std::chrono::duration<double>(t2 - fin_descarga).count();
    } else {
        act.instalar(m, {}, {}, al_reconectar);
    }
    const double reconexion =
        reconexiones > 0 ? std::chrono::duration<double>(primer_bloque - reconectada).count() : 0;
    std::ofstream(a[0]) << descarga << ' ' << extraccion << ' ' << pico_propio_kib() << ' '
                        << reconexiones << ' ' << reconexion << '\n';
    return 0;
}

struct PaqueteDePrueba
{
    std::string nombre;
    fs::path archivo;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--hijo")
        return hijo({args.begin() + 1, args.end()});

    fs::path carpeta = fs::temp_directory_path() / "telv-bench-instalacion";
    int veces = 3;
    bool solo_reanudacion = false;
    bool solo_cortes = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--carpeta" && i + 1 < args.size())
            carpeta = args[++i];
        else if (args[i] == "--veces" && i + 1 < args.size())
            veces = std::stoi(args[++i]);
        else if (args[i] == "--solo-reanudacion")
            solo_reanudacion = true;
        else if (args[i] == "--solo-cortes")
            solo_cortes = true;
    }
    const fs::path paquetes = carpeta / "paquetes";
    fs::create_directories(paquetes);
    const std::string yo = plataforma::ejecutable_actual().string();

    std::cerr << "Preparando los paquetes en " << paquetes << " (se guardan para otras vueltas)\n";
    paquete_almacenado(paquetes / "almacenado-512.zip", 512 * MiB);
    paquete_de_aplicacion(paquetes / "aplicacion-300.zip");
    paquete_almacenado(paquetes / "almacenado-16.zip", 16 * MiB);
    paquete_almacenado(paquetes / "almacenado-1024.zip", 1024 * MiB - 300000);
    paquete_almacenado(paquetes / "almacenado-200.zip", 200 * MiB);

    Nginx nginx(paquetes, carpeta);
    ::setenv(TELV_ACTUALIZACIONES, nginx.base().c_str(), 1);

    struct Instalacion
    {
        double segundos, descarga, extraccion, pico_mib;
        int reconexiones;
        double reconexion; // from the reconnection to the next block, in seconds
    };
    const auto instalar = [&](const fs::path &zip, bool fases, const char *modo = nullptr) {
        const fs::path datos = carpeta / "datos";
        const fs::path salida = carpeta / "hijo.txt";
        fs::remove_all(datos);
        std::vector<std::string> orden{yo,
                                       "--hijo",
                                       salida.string(),
                                       datos.string(),
                                       "1.0.0",
                                       zip.filename().string(),
                                       publicar::sha256_de_archivo(zip),
                                       std::to_string(fs::file_size(zip))};
        if (fases)
            orden.emplace_back("fases");
        if (modo)
            orden.emplace_back(modo);
        const Medida m = medir(orden);
        if (m.codigo != 0)
            throw std::runtime_error("falló la instalación del motor de " + zip.string());
        Instalacion r{m.segundos, 0, 0, 0, 0, 0};
        long pico = 0;
        std::ifstream(salida) >> r.descarga >> r.extraccion >> pico >> r.reconexiones >>
            r.reconexion;
        r.pico_mib = static_cast<double>(pico) / 1024.0;
        return r;
    };
    const auto base_linea = [&](const fs::path &zip) {
        const fs::path trabajo = carpeta / "linea-base";
        fs::remove_all(trabajo);
        fs::create_directories(trabajo / "dir");
        const std::string orden =
            "set -o pipefail; curl -s '" + nginx.url(zip.filename().string()) + "' | tee '" +
            (trabajo / "file").string() + "' | openssl dgst -sha256 > /dev/null && bsdtar -xf '" +
            (trabajo / "file").string() + "' -C '" + (trabajo / "dir").string() + "'";
        const Medida m = medir({"/bin/bash", "-c", orden});
        if (m.codigo != 0)
            throw std::runtime_error("falló la línea base");
        return m;
    };

    if (!solo_reanudacion && !solo_cortes) {
        std::printf("\n%-34s %10s %10s %8s %12s %12s\n", "paquete", "motor (s)", "base (s)",
                    "razón", "descarga (s)", "extracción (s)");
        for (const PaqueteDePrueba &p :
             {PaqueteDePrueba{"(a) 512 MiB, un archivo almacenado",
                              paquetes / "almacenado-512.zip"},
              PaqueteDePrueba{"(b) ~2000 archivos, deflate", paquetes / "aplicacion-300.zip"}}) {
            std::vector<double> motor, base;
            for (int i = 0; i < veces; ++i) {
                base.push_back(base_linea(p.archivo).segundos);
                motor.push_back(instalar(p.archivo, false).segundos);
            }
            const Instalacion fases = instalar(p.archivo, true);
            std::printf("%-34s %10.3f %10.3f %8.2f %12.3f %12.3f\n", p.nombre.c_str(),
                        mediana(motor), mediana(base), mediana(motor) / mediana(base),
                        fases.descarga, fases.extraccion);
        }

        std::printf("\n%-34s %14s\n", "paquete almacenado", "pico RSS (MiB)");
        for (const auto &[nombre, archivo] :
             {std::pair{"16 MiB", paquetes / "almacenado-16.zip"},
              std::pair{"512 MiB", paquetes / "almacenado-512.zip"},
              std::pair{"1 GiB", paquetes / "almacenado-1024.zip"}}) {
            std::printf("%-34s %14.1f\n", nombre, instalar(archivo, false).pico_mib);
        }
    }

    // (c) A connection that ends at 40 % of the body, and the rest asked for again: closed, and
    // reset. The three installs take turns at going first, so that none always meets another's
    // writes still on their way to the disk.
    if (!solo_cortes) {
        const fs::path zip = paquetes / "almacenado-512.zip";
        const std::uint64_t tamano = fs::file_size(zip);
        struct Serie
        {
            std::vector<double> total, descarga, extraccion, reconexion;
            std::uint64_t pasados = 0, cabeceras = 0;
            std::string rango;
        };
        Serie entera, cerrada, reseteada;
        const auto medir_serie = [&](Serie &s, std::uint64_t corte, bool reset) {
            // What an earlier install left to write reaches the disk first.
            ::sync();
            Relevo relevo(nginx.puerto(), corte, reset);
            ::setenv(TELV_ACTUALIZACIONES, relevo.base().c_str(), 1);
            const Instalacion r = instalar(zip, true, "sin-pausas");
            if (r.reconexiones != (corte == UINT64_MAX ? 0 : 1))
                throw std::runtime_error("la descarga no se reanudó como se esperaba");
            s.total.push_back(r.segundos);
            s.descarga.push_back(r.descarga);
            s.extraccion.push_back(r.extraccion);
            s.reconexion.push_back(r.reconexion);
            s.pasados = relevo.pasados();
            s.cabeceras = relevo.de_cabeceras();
            const auto rangos = relevo.rangos();
            s.rango = rangos.empty() ? "(ninguno)" : rangos.back();
        };
        const std::uint64_t corte = tamano * 2 / 5;
        for (int i = 0; i < std::max(veces, 5); ++i) {
            // Each in turn goes first.
            std::vector<std::function<void()>> ronda{
                [&] { medir_serie(entera, UINT64_MAX, false); },
                [&] { medir_serie(cerrada, corte, false); },
                [&] { medir_serie(reseteada, corte, true); }};
            std::rotate(ronda.begin(), ronda.begin() + i % 3, ronda.end());
            for (const auto &medida : ronda)
                medida();
        }
        ::setenv(TELV_ACTUALIZACIONES, nginx.base().c_str(), 1);
        const double ritmo =
            static_cast<double>(tamano) / mediana(entera.descarga); // bytes per second
        std::printf("\n(c) 512 MiB, la conexión termina al 40 %% y se pide el resto (sin la pausa "
                    "de %.0f s), "
                    "mediana de %d\n",
                    std::chrono::duration<double>(PAUSAS_RECONEXION[0]).count(),
                    std::max(veces, 5));
        std::printf("%-26s %10s %13s %12s %15s %12s %16s  %s\n", "", "total (s)", "descarga (s)",
                    "de más (s)", "extracción (s)", "bytes de más", "reconexión (ms)",
                    "rango al reconectar");
        for (const auto &[nombre, s] : {std::pair<const char *, const Serie &>{"sin corte", entera},
                                        {"cerrada y reanudada", cerrada},
                                        {"reseteada y reanudada", reseteada}}) {
            const double de_mas =
                static_cast<double>(s.pasados) - static_cast<double>(entera.pasados);
            std::printf("%-26s %10.3f %13.3f %+12.3f %15.3f %12.0f %16.1f  %s\n", nombre,
                        mediana(s.total), mediana(s.descarga),
                        mediana(s.descarga) - mediana(entera.descarga), mediana(s.extraccion),
                        de_mas, 1000 * mediana(s.reconexion), s.rango.c_str());
        }
        std::printf(
            "Los bytes de más (las cabeceras de la segunda respuesta, y tras un reset lo que no "
            "llegó a leerse) "
            "cuestan %.4f s y %.4f s a %.0f MiB/s.\n",
            (static_cast<double>(cerrada.pasados) - static_cast<double>(entera.pasados)) / ritmo,
            (static_cast<double>(reseteada.pasados) - static_cast<double>(entera.pasados)) / ritmo,
            ritmo / MiB);
    }

    // (d) A 200 MiB package through a link that resets every connection after N MiB: each
    // connection brings something new, which renews the attempts, and the download ends.
    if (!solo_reanudacion) {
        const fs::path zip = paquetes / "almacenado-200.zip";
        const std::uint64_t tamano = fs::file_size(zip);
        std::printf("\n(d) %llu bytes (200 MiB), la conexión se reinicia cada N MiB; sin las "
                    "pausas entre conexiones, mediana de %d\n",
                    static_cast<unsigned long long>(tamano), veces);
        std::printf("%-12s %11s %11s %16s %14s %14s\n", "N", "conexiones", "total (s)",
                    "con pausas (s)", "bytes pasados", "sobre el paquete");
        for (const std::uint64_t n : {UINT64_MAX, 40 * MiB, 16 * MiB, 8 * MiB}) {
            std::vector<double> tiempos;
            std::uint64_t pasados = 0;
            int conexiones = 0;
            for (int i = 0; i < veces; ++i) {
                ::sync();
                Relevo relevo(nginx.puerto(), n, true, true);
                ::setenv(TELV_ACTUALIZACIONES, relevo.base().c_str(), 1);
                const Instalacion r = instalar(zip, false, "sin-pausas");
                tiempos.push_back(r.segundos);
                pasados = relevo.pasados();
                conexiones = relevo.conexiones();
            }
            // After a connection that brought something, the next waits the first pause.
            const double pausas =
                (conexiones - 1) * std::chrono::duration<double>(PAUSAS_RECONEXION[0]).count();
            std::printf("%-12s %11d %11.3f %16.3f %14llu %13.4fx\n",
                        n == UINT64_MAX ? "sin cortes" : (std::to_string(n / MiB) + " MiB").c_str(),
                        conexiones, mediana(tiempos), mediana(tiempos) + pausas,
                        static_cast<unsigned long long>(pasados),
                        static_cast<double>(pasados) / static_cast<double>(tamano));
        }
        ::setenv(TELV_ACTUALIZACIONES, nginx.base().c_str(), 1);
    }

    fs::remove_all(carpeta / "datos");
    fs::remove_all(carpeta / "linea-base");
    return 0;
}
