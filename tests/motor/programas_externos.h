#pragma once

// Real servers and proxies from Debian's packages (nginx, lighttpd, squid), started by a test on
// a loopback address with a configuration, logs and pid file in the test's own folder, and
// stopped by their process id when the test ends. A test whose program is not installed skips.

#include "core/plataforma.h"
#include "soporte/servidor.h"
#include "soporte/soporte.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace telv::pruebas {

// A loopback address (IPv4 or IPv6) as a socket address.
inline bool _direccion_de(const std::string &ip, int puerto, sockaddr_storage &d, socklen_t &largo)
{
    d = {};
    if (ip.find(':') != std::string::npos) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&d);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(puerto));
        largo = sizeof(sockaddr_in6);
        return ::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1;
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(&d);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(puerto));
    largo = sizeof(sockaddr_in);
    return ::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1;
}

// A port that nothing listens on at the moment of the call. The programs started here cannot be
// asked to pick one themselves and say which, so the test picks it; another process could take
// it in between, which on a test machine's loopback does not happen in practice.
inline int puerto_libre(const std::string &ip = "127.0.0.1")
{
    sockaddr_storage d;
    socklen_t largo;
    if (!_direccion_de(ip, 0, d, largo))
        throw std::runtime_error("dirección no válida: " + ip);
    const int s = ::socket(d.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&d), largo) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&d), &largo) != 0) {
        if (s >= 0)
            ::close(s);
        throw std::runtime_error("sin puerto libre en " + ip);
    }
    ::close(s);
    return ntohs(d.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&d)->sin6_port
                                         : reinterpret_cast<sockaddr_in *>(&d)->sin_port);
}

inline bool acepta_conexiones(const std::string &ip, int puerto)
{
    sockaddr_storage d;
    socklen_t largo;
    if (!_direccion_de(ip, puerto, d, largo))
        return false;
    const int s = ::socket(d.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    const bool si = ::connect(s, reinterpret_cast<sockaddr *>(&d), largo) == 0;
    ::close(s);
    return si;
}

// One started program. `listo` says when it serves; `diagnostico` names the file whose content
// explains a failed start (its error log).
class ProgramaExterno final
{
public:
    ProgramaExterno(const fs::path &programa, const std::vector<std::string> &argumentos,
                    const fs::path &directorio, const std::function<bool()> &listo,
                    const fs::path &diagnostico = {})
    {
        proceso_ = plataforma::iniciar_proceso(programa, argumentos, directorio);
        if (!esperar_hasta([&] { return listo() || proceso_->sondear().has_value(); }, 30s) ||
            !listo()) {
            parar();
            std::string motivo = programa.filename().string() + " no arrancó";
            if (!diagnostico.empty() && fs::exists(diagnostico))
                motivo += ": " + leer_archivo(diagnostico);
            throw std::runtime_error(motivo);
        }
    }
    ~ProgramaExterno() { parar(); }
    ProgramaExterno(const ProgramaExterno &) = delete;
    ProgramaExterno &operator=(const ProgramaExterno &) = delete;

private:
    void parar()
    {
        if (!proceso_ || proceso_->sondear().has_value())
            return;
        ::kill(static_cast<pid_t>(proceso_->pid()), SIGTERM);
        esperar_hijo(*proceso_, 10s); // and SIGKILL after that
    }

    std::unique_ptr<plataforma::Proceso> proceso_;
};

// The tests' update server (tests/servidor/servidor_pruebas.py) on another loopback address
// than 127.0.0.1, over HTTPS with `certificado`.
class ServidorEnDireccion final
{
public:
    ServidorEnDireccion(const fs::path &raiz, const std::string &ip,
                        const Certificados::Par &certificado)
        : ip_(ip)
    {
        const fs::path puerto_en = trabajo_ / "puerto";
        programa_ = std::make_unique<ProgramaExterno>(
            "/usr/bin/python3",
            std::vector<std::string>{
                (raiz_fuentes() / "tests" / "servidor" / "servidor_pruebas.py").string(), "--raiz",
                raiz.string(), "--puerto-en", puerto_en.string(), "--direccion", ip,
                "--certificado", certificado.certificado.string(), "--clave",
                certificado.clave.string(), "--registro", (trabajo_ / "peticiones").string(),
                "--padre", std::to_string(plataforma::id_proceso_actual())},
            trabajo_.ruta(), [puerto_en] { return fs::exists(puerto_en); });
        puerto_ = std::stoi(leer_archivo(puerto_en));
    }

    int puerto() const { return puerto_; }
    std::string url(std::string_view ruta = "") const
    {
        const std::string anfitrion = ip_.find(':') != std::string::npos ? "[" + ip_ + "]" : ip_;
        return "https://" + anfitrion + ":" + std::to_string(puerto_) + "/" + std::string(ruta);
    }
    std::size_t peticiones() const
    {
        return fs::exists(trabajo_ / "peticiones")
                   ? lineas(leer_archivo(trabajo_ / "peticiones")).size()
                   : 0;
    }

private:
    CarpetaTemporal trabajo_;
    std::string ip_;
    int puerto_ = 0;
    std::unique_ptr<ProgramaExterno> programa_;
};

// A server certificate from the tests' authority for `nombres` (subjectAltName syntax), in
// `carpeta`. The authority's key lies beside its certificate.
inline Certificados::Par certificado_para(const fs::path &carpeta, const std::string &nombres)
{
    const auto &autoridad = certificados_de_prueba();
    const fs::path clave_autoridad = autoridad.autoridad.parent_path() / "autoridad.key";
    const auto openssl = [&](const std::vector<std::string> &argumentos) {
        const auto r = ejecutar("/usr/bin/openssl", argumentos, carpeta);
        if (r.codigo != 0)
            throw std::runtime_error("openssl: " + r.errores);
    };
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "servidor.key", "-out", "servidor.csr", "-subj",
             "/CN=servidor de pruebas"});
    escribir_archivo(carpeta / "servidor.cnf",
                     "subjectAltName=" + nombres +
                         "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                         "extendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", "servidor.csr", "-CA", autoridad.autoridad.string(), "-CAkey",
             clave_autoridad.string(), "-CAcreateserial", "-CAserial",
             (carpeta / "autoridad.srl").string(), "-out", "servidor.pem", "-days", "2", "-extfile",
             "servidor.cnf"});
    return {carpeta / "servidor.pem", carpeta / "servidor.key"};
}

} // namespace telv::pruebas
