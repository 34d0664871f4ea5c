// The user's proxy: the environment's variables as libcurl reads them, the user's NO_PROXY kept
// with this machine added to it, credentials in the proxy's URL. Against a dead proxy (a port on
// 127.0.0.1 where nothing listens) and a real squid started by the test, with the tests' update
// server on 127.0.0.2 over HTTPS: this machine's own names never go through a proxy, and plain
// http is allowed towards them only.

#include "core/registro.h"
#include "launcher/actualizador.h"
#include "launcher/servidor.h"
#include "motor/programas_externos.h"
#include "soporte/publicacion_de_prueba.h"
#include "soporte/servidor.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::mensaje_de;
using pruebas::ServidorEnDireccion;
using pruebas::VariableDeEntorno;
using ::testing::HasSubstr;
using ::testing::Not;

const char *const SIN_CONEXION = "No se pudo conectar con el servidor de actualizaciones";
const char *const SOBRE = "{\"sobre\": \"de 127.0.0.2\"}";

// Every test starts without any proxy variable, whatever the machine has set, and ends with the
// machine's back.
class SinVariablesDeProxy final
{
public:
    SinVariablesDeProxy()
    {
        for (const char *nombre : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                   "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            variables_.push_back(std::make_unique<VariableDeEntorno>(nombre, std::nullopt));
    }

private:
    std::vector<std::unique_ptr<VariableDeEntorno>> variables_;
};

// Trusts the tests' authority for the life of the object.
class ConfianzaEnLaAutoridad final
{
public:
    ConfianzaEnLaAutoridad()
        : anterior_(detalle::configuracion_cliente())
    {
        detalle::configurar_cliente(
            {std::chrono::milliseconds(20000), pruebas::certificados_de_prueba().autoridad_pem});
    }
    ~ConfianzaEnLaAutoridad() { detalle::configurar_cliente(anterior_); }

private:
    detalle::ConfiguracionCliente anterior_;
};

// The envelope, or the engine's message, and the whole report of the failure as the log would
// write it (its chained causes included).
struct Resultado
{
    std::string texto;
    std::string informe;
};

Resultado buscar_en(const std::string &base)
{
    VariableDeEntorno v(TELV_ACTUALIZACIONES, base);
    try {
        return {descargar_manifiesto("estable"), ""};
    } catch (const ErrorActualizacion &e) {
        return {e.what(), registro::informe_de_fallo(std::current_exception())};
    }
}

std::string proxy_muerto(const std::string &credenciales = "")
{
    return "http://" + credenciales + "127.0.0.1:" + std::to_string(pruebas::puerto_libre());
}

// The tests' server over HTTPS on one loopback address, with a certificate for every name and
// address the tests use.
class ConServidores : public ::testing::Test
{
protected:
    SinVariablesDeProxy limpio;
    ConfianzaEnLaAutoridad confianza;
    CarpetaTemporal raiz;
    CarpetaTemporal certificados;
    pruebas::Certificados::Par certificado;

    void SetUp() override
    {
        pruebas::escribir_archivo(raiz / "estable.json", SOBRE);
        certificado = pruebas::certificado_para(certificados.ruta(),
                                                "IP:127.0.0.2,IP:::1,IP:127.0.0.1,DNS:localhost");
    }
};

enum class Destino {
    https_127_0_0_2,
    https_127_0_0_1,
    https_localhost,
    https_ipv6,
    http_localhost,
};

struct CasoEntorno
{
    const char *nombre;
    std::vector<std::pair<const char *, std::string>> variables; // "{muerto}": a dead proxy
    Destino destino;
    bool por_el_proxy; // the request goes to the dead proxy, and fails
};

void PrintTo(const CasoEntorno &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ProxyDelEntorno : public ConServidores, public ::testing::WithParamInterface<CasoEntorno>
{
};

TEST_P(ProxyDelEntorno, SeUsaComoLoLeeLibcurlSalvoParaEstaMaquina)
{
    const auto &caso = GetParam();
    std::vector<std::unique_ptr<VariableDeEntorno>> variables;
    for (const auto &[nombre, valor] : caso.variables)
        variables.push_back(std::make_unique<VariableDeEntorno>(
            nombre, valor == "{muerto}" ? proxy_muerto() : valor));

    std::unique_ptr<ServidorEnDireccion> https;
    std::unique_ptr<pruebas::ServidorDePruebas> http;
    std::string base;
    switch (caso.destino) {
    case Destino::https_127_0_0_2:
        https = std::make_unique<ServidorEnDireccion>(raiz.ruta(), "127.0.0.2", certificado);
        base = https->url("f/");
        break;
    case Destino::https_127_0_0_1:
    case Destino::https_localhost:
        https = std::make_unique<ServidorEnDireccion>(raiz.ruta(), "127.0.0.1", certificado);
        base = (caso.destino == Destino::https_localhost ? "https://localhost:"
                                                         : "https://127.0.0.1:") +
               std::to_string(https->puerto()) + "/f/";
        break;
    case Destino::https_ipv6:
        https = std::make_unique<ServidorEnDireccion>(raiz.ruta(), "::1", certificado);
        base = https->url("f/");
        break;
    case Destino::http_localhost:
        http = std::make_unique<pruebas::ServidorDePruebas>(raiz.ruta());
        base = "http://localhost:" + std::to_string(http->puerto()) + "/f/";
        break;
    }
    const auto r = buscar_en(base);
    EXPECT_EQ(r.texto, caso.por_el_proxy ? SIN_CONEXION : SOBRE) << r.informe;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ProxyDelEntorno,
    ::testing::Values(
        CasoEntorno{"sin_proxy", {}, Destino::https_127_0_0_2, false},
        CasoEntorno{"https_proxy", {{"https_proxy", "{muerto}"}}, Destino::https_127_0_0_2, true},
        CasoEntorno{"HTTPS_PROXY", {{"HTTPS_PROXY", "{muerto}"}}, Destino::https_127_0_0_2, true},
        CasoEntorno{"all_proxy", {{"all_proxy", "{muerto}"}}, Destino::https_127_0_0_2, true},
        CasoEntorno{"ALL_PROXY", {{"ALL_PROXY", "{muerto}"}}, Destino::https_127_0_0_2, true},
        CasoEntorno{"vacia_no_cuenta",
                    {{"HTTPS_PROXY", ""}, {"ALL_PROXY", "{muerto}"}},
                    Destino::https_127_0_0_2,
                    true},
        CasoEntorno{"http_proxy_no_vale_para_https",
                    {{"http_proxy", "{muerto}"}, {"HTTP_PROXY", "{muerto}"}},
                    Destino::https_127_0_0_2,
                    false},
        CasoEntorno{"NO_PROXY_del_usuario",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "127.0.0.2"}},
                    Destino::https_127_0_0_2,
                    false},
        CasoEntorno{"no_proxy_del_usuario",
                    {{"https_proxy", "{muerto}"}, {"no_proxy", "127.0.0.2"}},
                    Destino::https_127_0_0_2,
                    false},
        CasoEntorno{"NO_PROXY_con_varios",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "otro.example, 127.0.0.2"}},
                    Destino::https_127_0_0_2,
                    false},
        CasoEntorno{"NO_PROXY_por_red",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "127.0.0.0/8"}},
                    Destino::https_127_0_0_2,
                    false},
        CasoEntorno{"NO_PROXY_asterisco",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "*"}},
                    Destino::https_127_0_0_2,
                    false},
        CasoEntorno{"NO_PROXY_de_otros",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "otro.example"}},
                    Destino::https_127_0_0_2,
                    true},
        // This machine never goes through a proxy, with or without a list of the user's.
        CasoEntorno{"127_0_0_1",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "otro.example"}},
                    Destino::https_127_0_0_1,
                    false},
        CasoEntorno{"localhost",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "otro.example"}},
                    Destino::https_localhost,
                    false},
        CasoEntorno{"ipv6_con_lista_del_usuario",
                    {{"HTTPS_PROXY", "{muerto}"}, {"NO_PROXY", "otro.example"}},
                    Destino::https_ipv6,
                    false},
        CasoEntorno{"ipv6", {{"ALL_PROXY", "{muerto}"}}, Destino::https_ipv6, false},
        CasoEntorno{"http_a_localhost",
                    {{"http_proxy", "{muerto}"}, {"ALL_PROXY", "{muerto}"}},
                    Destino::http_localhost,
                    false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(ConServidores, LasCredencialesDelProxyNoSalenEnElInforme)
{
    ServidorEnDireccion https(raiz.ruta(), "127.0.0.2", certificado);
    VariableDeEntorno proxy("HTTPS_PROXY", proxy_muerto("usuario:secreto-del-proxy@"));
    const auto r = buscar_en(https.url("f/"));
    EXPECT_EQ(r.texto, SIN_CONEXION);
    EXPECT_THAT(r.informe, Not(HasSubstr("secreto-del-proxy")));
    EXPECT_THAT(r.informe, Not(HasSubstr("usuario:")));
}

// squid from Debian on 127.0.0.1, with Basic authentication against a password file of the
// test's (basic_ncsa_auth), tunnelling CONNECT to the tests' server port only. Its
// configuration, logs and pid file live in the test's folder; /etc/squid and the system's
// service are never touched.
class Squid : public ConServidores
{
protected:
    CarpetaTemporal trabajo;
    std::unique_ptr<ServidorEnDireccion> https;
    std::unique_ptr<pruebas::ProgramaExterno> squid;
    int puerto = 0;

    void SetUp() override
    {
        if (!fs::exists("/usr/sbin/squid") || !fs::exists("/usr/lib/squid/basic_ncsa_auth"))
            GTEST_SKIP() << "squid no está instalado (scripts/dependencias.sh base)";
        ConServidores::SetUp();
        https = std::make_unique<ServidorEnDireccion>(raiz.ruta(), "127.0.0.2", certificado);
        arrancar({https->puerto()});
    }

    void arrancar(const std::vector<int> &puertos_tls)
    {
        // Started as root, squid runs as its own user, which must reach this folder.
        if (::geteuid() == 0)
            fs::permissions(trabajo.ruta(), fs::perms::all);
        const auto clave = pruebas::ejecutar("/usr/bin/openssl", {"passwd", "-apr1", "secreto"});
        ASSERT_EQ(clave.codigo, 0) << clave.errores;
        pruebas::escribir_archivo(trabajo / "claves", "usuario:" + clave.salida);
        puerto = pruebas::puerto_libre();
        std::string puertos;
        for (const int p : puertos_tls)
            puertos += " " + std::to_string(p);
        const std::string t = trabajo.ruta().string();
        pruebas::escribir_archivo(trabajo / "squid.conf",
                                  "http_port 127.0.0.1:" + std::to_string(puerto) +
                                      "\n"
                                      "visible_hostname proxy-de-pruebas\n"
                                      "pid_filename " +
                                      t +
                                      "/squid.pid\n"
                                      "cache_log " +
                                      t +
                                      "/cache.log\n"
                                      "access_log stdio:" +
                                      t +
                                      "/accesos.log\n"
                                      "cache_store_log none\n"
                                      "coredump_dir " +
                                      t +
                                      "\n"
                                      "cache deny all\n"
                                      "cache_mem 8 MB\n"
                                      "netdb_filename none\n"
                                      "pinger_enable off\n"
                                      "shutdown_lifetime 0 seconds\n"
                                      "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                                      t +
                                      "/claves\n"
                                      "auth_param basic children 1 startup=1 idle=1\n"
                                      "auth_param basic realm pruebas\n"
                                      "acl puertos_tls port" +
                                      puertos +
                                      "\n"
                                      "acl CONNECT method CONNECT\n"
                                      "acl autenticados proxy_auth REQUIRED\n"
                                      "http_access deny CONNECT !puertos_tls\n"
                                      "http_access allow autenticados\n"
                                      "http_access deny all\n");
        squid = std::make_unique<pruebas::ProgramaExterno>(
            "/usr/sbin/squid", std::vector<std::string>{"-N", "-f", t + "/squid.conf"},
            trabajo.ruta(), [this] { return pruebas::acepta_conexiones("127.0.0.1", puerto); },
            trabajo / "cache.log");
    }

    std::string proxy(const std::string &credenciales = "usuario:secreto@") const
    {
        return "http://" + credenciales + "127.0.0.1:" + std::to_string(puerto);
    }

    // The access log's entries for CONNECT that hold `con`, once `cuantas` of them have been
    // written (squid writes one as each tunnel, or each refusal, ends). A client that may
    // authenticate in several ways asks once without credentials first: a TCP_DENIED/407 entry
    // comes before each TCP_TUNNEL/200.
    std::vector<std::string> connect(std::size_t cuantas, const std::string &con = "") const
    {
        std::vector<std::string> r;
        pruebas::esperar_hasta(
            [&] {
                r.clear();
                if (fs::exists(trabajo / "accesos.log"))
                    for (const auto &l :
                         pruebas::lineas(pruebas::leer_archivo(trabajo / "accesos.log")))
                        if (l.find(" CONNECT ") != std::string::npos &&
                            l.find(con) != std::string::npos)
                            r.push_back(l);
                return r.size() >= cuantas;
            },
            10s);
        return r;
    }
    std::vector<std::string> tuneles(std::size_t cuantos) const
    {
        return connect(cuantos, "TCP_TUNNEL/200");
    }

    std::string destino() const
    {
        return "CONNECT 127.0.0.2:" + std::to_string(https->puerto()) + " ";
    }
};

TEST_F(Squid, ConCredencialesEnLaUrlDelProxyLlegaPorElTunel)
{
    VariableDeEntorno v("HTTPS_PROXY", proxy());
    EXPECT_EQ(buscar_en(https->url("f/")).texto, SOBRE);
    const auto t = tuneles(1);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_THAT(t.front(), HasSubstr(destino() + "usuario "));
}

struct CasoCredenciales
{
    const char *nombre;
    const char *credenciales;
};

void PrintTo(const CasoCredenciales &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class SquidRechaza : public Squid, public ::testing::WithParamInterface<CasoCredenciales>
{
};

TEST_P(SquidRechaza, SinCredencialesValidasNoConectaNiMuestraLaClave)
{
    VariableDeEntorno v("HTTPS_PROXY", proxy(GetParam().credenciales));
    const auto r = buscar_en(https->url("f/"));
    EXPECT_EQ(r.texto, SIN_CONEXION);
    EXPECT_THAT(r.informe, Not(HasSubstr("otra-clave")));
    const auto t = connect(1);
    ASSERT_FALSE(t.empty());
    for (const auto &l : t)
        EXPECT_THAT(l, HasSubstr("TCP_DENIED/407"));
}

INSTANTIATE_TEST_SUITE_P(Casos, SquidRechaza,
                         ::testing::Values(CasoCredenciales{"sin_credenciales", ""},
                                           CasoCredenciales{"otra_clave", "usuario:otra-clave@"},
                                           CasoCredenciales{"otro_usuario", "nadie:secreto@"}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Squid, LoQueNoProxyExceptuaNoPasaPorElProxy)
{
    // Two servers on 127.0.0.2: the first is asked while the user's list names the address, the
    // second afterwards, through the proxy. Once the second's tunnel is in the log, the first's
    // would be there too had it gone through squid.
    ServidorEnDireccion otro(raiz.ruta(), "127.0.0.2", certificado);
    squid.reset();
    arrancar({https->puerto(), otro.puerto()});
    VariableDeEntorno v("HTTPS_PROXY", proxy());
    {
        VariableDeEntorno excepcion("NO_PROXY", "127.0.0.2");
        EXPECT_EQ(buscar_en(https->url("f/")).texto, SOBRE);
    }
    EXPECT_EQ(buscar_en(otro.url("f/")).texto, SOBRE);
    const auto t = connect(1, "CONNECT 127.0.0.2:" + std::to_string(otro.puerto()) + " ");
    EXPECT_FALSE(t.empty());
    EXPECT_EQ(connect(0, destino()).size(), 0u);
    EXPECT_EQ(https->peticiones(), 1u);
}

TEST_F(Squid, CadaSaltoDeUnaRedireccionVaPorSuCamino)
{
    // 127.0.0.2 redirects to the tests' server on 127.0.0.1: the first hop goes through the
    // proxy, the second one, to this machine, does not.
    pruebas::ServidorDePruebas local(raiz.ruta(), true);
    VariableDeEntorno v("HTTPS_PROXY", proxy());
    EXPECT_EQ(
        buscar_en(https->url("redirigir/302/" + pruebas::como_segmento(local.url("f/")) + "/"))
            .texto,
        SOBRE);
    EXPECT_EQ(tuneles(1).size(), 1u);
    EXPECT_EQ(local.peticiones().size(), 1u);
}

TEST_F(Squid, UnaBusquedaYUnaInstalacionPorElProxy)
{
    pruebas::PublicacionDePrueba pub;
    CarpetaTemporal datos;
    Actualizador act{datos.ruta(), pub.clave()};
    const Paquete p = pub.escaner("2.0.0", std::string(400'000, 'e'));
    pub.publicar(p, 1);
    ServidorEnDireccion publicacion(pub.carpeta(), "127.0.0.2", certificado);
    squid.reset();
    arrancar({publicacion.puerto()});

    VariableDeEntorno v("HTTPS_PROXY", proxy());
    VariableDeEntorno base(TELV_ACTUALIZACIONES, publicacion.url("f/"));
    const auto oferta = act.buscar(std::nullopt);
    ASSERT_TRUE(oferta.has_value());
    act.instalar(oferta->manifiesto);
    EXPECT_EQ(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe"),
              std::string(400'000, 'e'));
    EXPECT_EQ(tuneles(2).size(), 2u);
}

} // namespace
} // namespace telv
