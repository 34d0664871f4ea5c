#include "servidor.h"

#include <signal.h>

#include <stdexcept>

namespace telv::pruebas {

namespace {

void openssl(const std::vector<std::string> &argumentos, const fs::path &carpeta)
{
    const auto r = ejecutar("/usr/bin/openssl", argumentos, carpeta);
    if (r.codigo != 0)
        throw std::runtime_error("openssl: " + r.errores);
}

} // namespace

const Certificados &certificados_de_prueba()
{
    // Made once per test process, in a folder that lives as long as the process.
    static CarpetaTemporal carpeta;
    static const Certificados certificados = [] {
        const fs::path c = carpeta.ruta();
        openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", "autoridad.key", "-out", "autoridad.pem", "-days", "2", "-subj",
                 "/CN=Autoridad de pruebas TELV"},
                c);
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", "servidor.key", "-out", "servidor.csr", "-subj", "/CN=127.0.0.1"},
                c);
        escribir_archivo(c / "extensiones.cnf",
                         "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                         "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        openssl({"x509", "-req", "-in", "servidor.csr", "-CA", "autoridad.pem", "-CAkey", "autoridad.key",
                 "-CAcreateserial", "-out", "servidor.pem", "-days", "2", "-extfile", "extensiones.cnf"},
                c);
        return Certificados{c / "autoridad.pem", leer_archivo(c / "autoridad.pem"), c / "servidor.pem",
                            c / "servidor.key"};
    }();
    return certificados;
}

ServidorDePruebas::ServidorDePruebas(fs::path raiz, bool tls)
    : raiz_(std::move(raiz))
    , tls_(tls)
{
    const fs::path puerto_en = trabajo_ / "puerto";
    std::vector<std::string> argumentos{(raiz_fuentes() / "tests" / "servidor" / "servidor_pruebas.py").string(),
                                        "--raiz", raiz_.string(), "--puerto-en", puerto_en.string(),
                                        "--registro", (trabajo_ / "peticiones").string(), "--padre",
                                        std::to_string(plataforma::id_proceso_actual())};
    if (tls_) {
        const auto &c = certificados_de_prueba();
        argumentos.insert(argumentos.end(), {"--certificado", c.certificado.string(), "--clave", c.clave.string()});
    }
    proceso_ = plataforma::iniciar_proceso("/usr/bin/python3", argumentos, trabajo_.ruta());
    if (!esperar_hasta([&] { return fs::exists(puerto_en) || proceso_->sondear().has_value(); }, 30s)
        || !fs::exists(puerto_en))
        throw std::runtime_error("el servidor de pruebas no arrancó");
    puerto_ = std::stoi(leer_archivo(puerto_en));
}

ServidorDePruebas::~ServidorDePruebas()
{
    ::kill(static_cast<pid_t>(proceso_->pid()), SIGKILL);
    esperar_hijo(*proceso_, 10s);
}

std::string ServidorDePruebas::url(std::string_view ruta) const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(puerto_) + "/"
           + std::string(ruta);
}

std::vector<std::pair<std::string, std::string>> ServidorDePruebas::peticiones() const
{
    std::vector<std::pair<std::string, std::string>> resultado;
    if (!fs::exists(trabajo_ / "peticiones"))
        return resultado;
    for (const auto &linea : lineas(leer_archivo(trabajo_ / "peticiones"))) {
        const auto tab = linea.find('\t');
        resultado.emplace_back(linea.substr(0, tab), tab == std::string::npos ? "" : linea.substr(tab + 1));
    }
    return resultado;
}

} // namespace telv::pruebas
