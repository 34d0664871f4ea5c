/*
 * Makes throwaway certificates with the openssl tool and runs a Python script as the HTTP or HTTPS
 * server that tests send requests to. The longest constructor starts the script and waits for its
 * port, from which url() builds addresses. Object and script talk through files in the scratch
 * folder `trabajo_`: one brings the port, another the requests received, read again at each call.
 */
#include "servidor.h"

#include "soporte/herramientas.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace telv::pruebas {

namespace {

void openssl(const std::vector<std::string> &argumentos, const fs::path &carpeta)
{
    const auto r = ejecutar_herramienta("openssl", argumentos, carpeta);
    if (r.codigo != 0)
        throw std::runtime_error("openssl: " + r.errores);
}

} // namespace

const Certificados &certificados_de_prueba()
{
    // Made once per test process, in a folder that lives as long as the process.
    static CarpetaTemporal carpeta;
    // Should a step throw, the static stays unset and the next call runs the lambda again in the
    // same folder.
    static const Certificados certificados = [] {
        const fs::path c = carpeta.ruta();
        openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "autoridad.key", "-out",
                 "autoridad.pem", "-days", "2", "-subj", "/CN=Autoridad de pruebas TELV"},
                c);
        const auto firmado = [&](const std::string &nombre, const std::string &extensiones,
                                 const std::string &dias) {
            openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", nombre + ".key", "-out", nombre + ".csr", "-subj",
                     "/CN=127.0.0.1"},
                    c);
            // openssl's `x509 -req` copies no extensions from a request by default, so the host
            // names a client checks come in through this file.
            escribir_archivo(c / (nombre + ".cnf"),
                             extensiones +
                                 "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n");
            openssl({"x509", "-req", "-in", nombre + ".csr", "-CA", "autoridad.pem", "-CAkey",
                     "autoridad.key", "-CAcreateserial", "-out", nombre + ".pem", "-days", dias,
                     "-extfile", nombre + ".cnf"},
                    c);
            return Certificados::Par{c / (nombre + ".pem"), c / (nombre + ".key")};
        };
        Certificados r;
        r.autoridad = c / "autoridad.pem";
        r.autoridad_pem = leer_archivo(r.autoridad);
        r.valido = firmado("servidor", "subjectAltName=IP:127.0.0.1,DNS:localhost", "2");
        // With -1 days the end date falls before the signing, so the certificate has run out from
        // the start. Its names are those of `valido`: the date is the difference.
        r.caducado = firmado("caducado", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-1");
        r.otro_nombre = firmado("otro-nombre", "subjectAltName=DNS:otro.telv.example", "2");
        openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "autofirmado.key", "-out",
                 "autofirmado.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                 "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                c);
        r.autofirmado = {c / "autofirmado.pem", c / "autofirmado.key"};
        return r;
    }();
    return certificados;
}

ServidorDePruebas::ServidorDePruebas(fs::path raiz, bool tls)
    : ServidorDePruebas(std::move(raiz), tls ? Tls::valido : Tls::ninguno)
{}

ServidorDePruebas::ServidorDePruebas(fs::path raiz, Tls certificado)
    : ServidorDePruebas(std::move(raiz), certificado, OpcionesServidor{})
{}

// An address with a colon is IPv6 and needs brackets in a URL: "::1" is kept as "[::1]". The
// script gets the bare address.
ServidorDePruebas::ServidorDePruebas(fs::path raiz, Tls certificado, OpcionesServidor opciones)
    : raiz_(std::move(raiz))
    , tls_(certificado != Tls::ninguno)
    , anfitrion_(opciones.direccion.find(':') != std::string::npos ? "[" + opciones.direccion + "]"
                                                                   : opciones.direccion)
{
    // The folder is new, so this file cannot exist yet: its appearance means that the server has a
    // port.
    const fs::path puerto_en = trabajo_ / "puerto";
    std::vector<std::string> argumentos{
        ruta_para_herramienta(raiz_fuentes() / "tests" / "servidor" / "servidor_pruebas.py"),
        "--raiz",
        ruta_para_herramienta(raiz_),
        "--puerto-en",
        ruta_para_herramienta(puerto_en),
        "--registro",
        ruta_para_herramienta(trabajo_ / "peticiones"),
        "--direccion",
        opciones.direccion};
    if (!opciones.ritmo.empty())
        argumentos.insert(argumentos.end(), {"--ritmo", opciones.ritmo});
    if (tls_) {
        const auto &c = certificados_de_prueba();
        const Certificados::Par &par = certificado == Tls::caducado      ? c.caducado
                                       : certificado == Tls::otro_nombre ? c.otro_nombre
                                       : certificado == Tls::autofirmado ? c.autofirmado
                                                                         : c.valido;
        argumentos.insert(argumentos.end(),
                          {"--certificado", ruta_para_herramienta(par.certificado), "--clave",
                           ruta_para_herramienta(par.clave)});
    }
    proceso_ = std::make_unique<HerramientaEnMarcha>("python3", argumentos, trabajo_.ruta());
    // The wait also stops when the process ends, so a script that fails at once does not cost 30
    // s. The file is looked for again to tell the two outcomes apart.
    if (!esperar_hasta([&] { return fs::exists(puerto_en) || !proceso_->en_marcha(); }, 30s) ||
        !fs::exists(puerto_en))
        throw std::runtime_error("el servidor de pruebas no arrancó");
    puerto_ = std::stoi(leer_archivo(puerto_en));
}

// unique_ptr needs the whole HerramientaEnMarcha to delete it, and the header only declares that
// class. `proceso_`, the last member, goes first, before `trabajo_` removes the folder.
ServidorDePruebas::~ServidorDePruebas() = default;

std::string ServidorDePruebas::url(std::string_view ruta) const
{
    return std::string(tls_ ? "https" : "http") + "://" + anfitrion_ + ":" +
           std::to_string(puerto_) + "/" + std::string(ruta);
}

std::vector<std::pair<std::string, std::string>> ServidorDePruebas::peticiones() const
{
    std::vector<std::pair<std::string, std::string>> resultado;
    for (const auto &p : peticiones_con_rango())
        resultado.emplace_back(p.ruta, p.agente);
    return resultado;
}

std::vector<ServidorDePruebas::Peticion> ServidorDePruebas::peticiones_con_rango() const
{
    std::vector<Peticion> resultado;
    if (!fs::exists(trabajo_ / "peticiones"))
        return resultado;
    for (const auto &linea : lineas(leer_archivo(trabajo_ / "peticiones"))) {
        std::vector<std::string> campos;
        for (std::size_t inicio = 0;;) {
            const auto tab = linea.find('\t', inicio);
            campos.push_back(
                linea.substr(inicio, tab == std::string::npos ? std::string::npos : tab - inicio));
            if (tab == std::string::npos)
                break;
            inicio = tab + 1;
        }
        // A line with fewer fields is filled up with empty strings, which makes the four indexes
        // below valid; further fields are dropped.
        campos.resize(4);
        resultado.push_back({campos[0], campos[1], campos[2], campos[3]});
    }
    return resultado;
}

std::string como_segmento(const std::string &url)
{
    std::string r;
    // unsigned, because std::isalnum is undefined for the negative values that a plain char can
    // give for bytes from 0x80 up.
    for (const unsigned char c : url) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            r += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the closing null. "a/b:c" becomes
            // "a%2Fb%3Ac".
            char e[4];
            std::snprintf(e, sizeof e, "%%%02X", c);
            r += e;
        }
    }
    return r;
}

} // namespace telv::pruebas
