// Update server access through a real HTTP and HTTPS server on 127.0.0.1.

#include "launcher/manifiesto.h"
#include "launcher/servidor_p.h"
#include "soporte/publicacion_de_prueba.h"
#include "soporte/servidor.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::mensaje_de;
using pruebas::ServidorDePruebas;
using pruebas::VariableDeEntorno;
using ::testing::HasSubstr;

const char *const HTTPS = "El servidor de actualizaciones debe usar HTTPS";
const char *const SIN_CONEXION = "No se pudo conectar con el servidor de actualizaciones";
const char *const GRANDE = "El manifiesto del servidor es demasiado grande";

// Percent-encodes a URL so that it travels as one path segment.
std::string codificar(const std::string &url)
{
    std::string r;
    for (const unsigned char c : url) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            r += static_cast<char>(c);
        } else {
            char e[4];
            std::snprintf(e, sizeof e, "%%%02X", c);
            r += e;
        }
    }
    return r;
}

// Restores the client configuration that a test changes.
class ConfiguracionTemporal final
{
public:
    explicit ConfiguracionTemporal(const detalle::ConfiguracionCliente &c)
        : anterior_(detalle::configuracion_cliente())
    {
        detalle::configurar_cliente(c);
    }
    ~ConfiguracionTemporal() { detalle::configurar_cliente(anterior_); }

private:
    detalle::ConfiguracionCliente anterior_;
};

struct CasoUrl
{
    const char *url;
    bool segura;
};

void PrintTo(const CasoUrl &caso, std::ostream *os)
{
    *os << caso.url;
}

class ReglaHttps : public ::testing::TestWithParam<CasoUrl>
{};

TEST_P(ReglaHttps, SoloHttpsOHttpHaciaEstaMaquina)
{
    if (GetParam().segura)
        EXPECT_NO_THROW(_exigir_url_segura(GetParam().url));
    else
        EXPECT_EQ(mensaje_de([&] { _exigir_url_segura(GetParam().url); }), HTTPS);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ReglaHttps,
    ::testing::Values(CasoUrl{"https://actualizaciones.telv.example/descargas/escaner/", true},
                      CasoUrl{"HTTPS://ACTUALIZACIONES.TELV.EXAMPLE/", true},
                      CasoUrl{"https://10.0.0.1:8443/x/", true},
                      CasoUrl{"http://localhost/", true},
                      CasoUrl{"http://LOCALHOST:8080/x/", true},
                      CasoUrl{"HTTP://127.0.0.1:9/", true},
                      CasoUrl{"http://usuario:clave@localhost/", true},
                      CasoUrl{"http://127.0.0.2/", false},
                      CasoUrl{"http://[::1]/", false},
                      CasoUrl{"http://localhost.telv.example/", false},
                      CasoUrl{"http://localhostx/", false},
                      CasoUrl{"http://localhost@telv.example/", false},
                      CasoUrl{"http://telv.example#@localhost/", false},
                      CasoUrl{"http://telv.example/", false},
                      CasoUrl{"ftp://localhost/", false},
                      CasoUrl{"file:///etc/passwd", false},
                      CasoUrl{"localhost/descargas/", false},
                      CasoUrl{"/", false},
                      CasoUrl{"", false}));

struct CasoBase
{
    const char *nombre;
    std::optional<std::string> variable;
    std::string base; // empty: refused
};

void PrintTo(const CasoBase &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class UrlBase : public ::testing::TestWithParam<CasoBase>
{};

TEST_P(UrlBase, DeLaVariableODelValorPorDefecto)
{
    VariableDeEntorno v(TELV_ACTUALIZACIONES, GetParam().variable);
    if (GetParam().base.empty())
        EXPECT_EQ(mensaje_de([] { _url_base(); }), HTTPS);
    else
        EXPECT_EQ(_url_base(), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, UrlBase,
    ::testing::Values(CasoBase{"sin_variable", std::nullopt, std::string(URL_ACTUALIZACIONES)},
                      CasoBase{"variable_vacia", std::string(), ""},
                      CasoBase{"sin_barra_final", std::string("http://127.0.0.1:8000/x"), "http://127.0.0.1:8000/x/"},
                      CasoBase{"con_barra_final", std::string("https://otro.example/d/"), "https://otro.example/d/"},
                      CasoBase{"http_ajeno", std::string("http://otro.example/d/"), ""}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(UrlBase, LaPorDefectoEsHttpsYTerminaEnDescargasEscaner)
{
    EXPECT_NO_THROW(_exigir_url_segura(URL_ACTUALIZACIONES));
    EXPECT_THAT(std::string(URL_ACTUALIZACIONES), ::testing::EndsWith("/descargas/escaner/"));
}

class Servidor : public ::testing::Test
{
protected:
    CarpetaTemporal raiz;
    std::unique_ptr<ServidorDePruebas> http;
    std::unique_ptr<VariableDeEntorno> base;

    void SetUp() override
    {
        pruebas::escribir_archivo(raiz / "estable.json", "{\"sobre\": \"de prueba\"}");
        pruebas::escribir_archivo(raiz / "justo" / "estable.json", std::string(65536, 'j'));
        pruebas::escribir_archivo(raiz / "pasado" / "estable.json", std::string(65537, 'p'));
        http = std::make_unique<ServidorDePruebas>(raiz.ruta());
    }

    void usar_base(const std::string &url)
    {
        base.reset(); // the old value goes back first, so that the new one is not undone
        base = std::make_unique<VariableDeEntorno>(TELV_ACTUALIZACIONES, url);
    }
};

TEST_F(Servidor, TraeElSobreConElAgenteDeUsuario)
{
    usar_base(http->url("f"));
    EXPECT_EQ(descargar_manifiesto("estable"), "{\"sobre\": \"de prueba\"}");
    ASSERT_EQ(http->peticiones().size(), 1u);
    EXPECT_EQ(http->peticiones()[0].first, "/f/estable.json");
    EXPECT_EQ(http->peticiones()[0].second, "varuvavoduv-launcher");
}

TEST_F(Servidor, CanalDesconocidoAntesDeNadaMas)
{
    usar_base("ftp://no-se-usa/");
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("beta"); }), "Canal desconocido: beta");
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("Estable"); }), "Canal desconocido: Estable");
    EXPECT_TRUE(http->peticiones().empty());
}

TEST_F(Servidor, ElLimiteDelSobreEs65536Bytes)
{
    usar_base(http->url("f/justo"));
    EXPECT_EQ(descargar_manifiesto("estable").size(), 65536u);
    usar_base(http->url("f/pasado"));
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), GRANDE);
    usar_base(http->url("infinito"));
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), GRANDE);
}

struct CasoRespuesta
{
    const char *nombre;
    std::string base; // relative to the HTTP server; "{http}" stands for its URL of /f/, encoded
    const char *mensaje; // nullptr: the envelope arrives
};

void PrintTo(const CasoRespuesta &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RespuestasDelServidor : public Servidor, public ::testing::WithParamInterface<CasoRespuesta>
{};

TEST_P(RespuestasDelServidor, DanElResultadoQueToca)
{
    std::string b = GetParam().base;
    if (const auto i = b.find("{http}"); i != std::string::npos)
        b.replace(i, 6, codificar(http->url("f/")));
    if (const auto i = b.find("{puerto}"); i != std::string::npos)
        b.replace(i, 8, std::to_string(http->puerto()));
    usar_base(http->url(b));
    if (GetParam().mensaje == nullptr)
        EXPECT_EQ(descargar_manifiesto("estable"), "{\"sobre\": \"de prueba\"}");
    else
        EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), GetParam().mensaje);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RespuestasDelServidor,
    ::testing::Values(
        CasoRespuesta{"no_encontrado", "estado/404/", SIN_CONEXION},
        CasoRespuesta{"error_del_servidor", "estado/500/", SIN_CONEXION},
        CasoRespuesta{"sin_contenido_es_exito", "estado/204/", "(sin fallo)"},
        CasoRespuesta{"redireccion_302_a_http_local", "redirigir/302/{http}", nullptr},
        CasoRespuesta{"redireccion_301", "redirigir/301/{http}", nullptr},
        CasoRespuesta{"redireccion_303", "redirigir/303/{http}", nullptr},
        CasoRespuesta{"redireccion_307", "redirigir/307/{http}", nullptr},
        CasoRespuesta{"redireccion_308", "redirigir/308/{http}", nullptr},
        CasoRespuesta{"redireccion_relativa", "redirigir/302/%2Ff%2F/", nullptr},
        CasoRespuesta{"redireccion_a_localhost", "redirigir/302/http%3A%2F%2Flocalhost%3A{puerto}%2Ff%2F/", nullptr},
        CasoRespuesta{"redireccion_a_http_ajeno", "redirigir/302/http%3A%2F%2Fdescargas.telv.example%2F/", HTTPS},
        CasoRespuesta{"redireccion_a_http_127_0_0_2", "redirigir/302/http%3A%2F%2F127.0.0.2%3A{puerto}%2Ff%2F/", HTTPS},
        CasoRespuesta{"redireccion_a_otro_esquema", "redirigir/302/ftp%3A%2F%2F127.0.0.1%2F/", HTTPS},
        CasoRespuesta{"redireccion_sin_destino", "sin-destino/", SIN_CONEXION},
        CasoRespuesta{"bucle_de_redirecciones", "bucle/", SIN_CONEXION},
        CasoRespuesta{"diez_redirecciones", "cadena/10/", nullptr},
        CasoRespuesta{"once_redirecciones", "cadena/11/", SIN_CONEXION}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Servidor, UnaRedireccionAjenaNoLlegaASerPedida)
{
    // The target is checked before it is followed: the server that would answer it is this same
    // one on 127.0.0.2, and it sees no request for it.
    usar_base(http->url("redirigir/302/" + codificar("http://127.0.0.2:" + std::to_string(http->puerto()) + "/f/") + "/"));
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), HTTPS);
    EXPECT_EQ(http->peticiones().size(), 1u);
}

TEST_F(Servidor, UnPuertoCerradoNoConecta)
{
    CarpetaTemporal otra;
    int puerto;
    {
        ServidorDePruebas efimero(otra.ruta());
        puerto = efimero.puerto();
    }
    usar_base("http://127.0.0.1:" + std::to_string(puerto) + "/");
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), SIN_CONEXION);
}

TEST_F(Servidor, UnServidorQueNoRespondeSeAbandonaAlAgotarElTiempo)
{
    ConfiguracionTemporal corta({std::chrono::milliseconds(800), std::nullopt});
    usar_base(http->url("mudo/"));
    const auto antes = std::chrono::steady_clock::now();
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), SIN_CONEXION);
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 30s);
}

TEST_F(Servidor, UnCuerpoQueSeAtascaEsUnFalloDeLecturaSinConvertir)
{
    ConfiguracionTemporal corta({std::chrono::milliseconds(800), std::nullopt});
    usar_base(http->url("atascado/100/"));
    try {
        descargar_manifiesto("estable");
        FAIL() << "read a stalled body to its end";
    } catch (const ErrorActualizacion &e) {
        FAIL() << "converted: " << e.what();
    } catch (const ErrorDeLectura &e) {
        EXPECT_EQ(e.code(), std::errc::timed_out);
        EXPECT_STREQ(e.what(), pruebas::texto_del_sistema(std::errc::timed_out).c_str());
    }
}

TEST_F(Servidor, UnCuerpoLentoPeroConstanteNoSeCorta)
{
    // Every wait is far shorter than the time-out; the whole body takes longer than it.
    ConfiguracionTemporal corta({std::chrono::milliseconds(800), std::nullopt});
    usar_base(http->url("lento/2/150/"));
    const auto antes = std::chrono::steady_clock::now();
    EXPECT_EQ(descargar_manifiesto("estable"), "{\"sobre\": \"de prueba\"}");
    EXPECT_GT(std::chrono::steady_clock::now() - antes, 800ms);
}

TEST_F(Servidor, UnaConexionCortadaEsUnFalloDeLecturaConElTextoDelSistema)
{
    if (pruebas::bajo_wine())
        GTEST_SKIP() << "Wine entrega como fin del cuerpo el reinicio de una conexión que llega antes de que "
                        "se lea (recv da 0 y no WSAECONNRESET, como da Windows): el cuerpo corto se ve, el "
                        "reinicio no";
    usar_base(http->url("cortado/10/"));
    try {
        descargar_manifiesto("estable");
        FAIL();
    } catch (const ErrorDeLectura &e) {
        EXPECT_EQ(e.code(), std::errc::connection_reset);
        EXPECT_THAT(e.what(), HasSubstr("reset"));
    }
}

TEST_F(Servidor, ElCuerpoSeLeeEnBloquesAEleccionDelQueLee)
{
    std::string grande;
    for (int i = 0; grande.size() < 3'000'000; ++i)
        grande += std::to_string(i) + ",";
    pruebas::escribir_archivo(raiz / "grande.bin", grande);
    const auto respuesta = _abrir(http->url("f/grande.bin"));
    std::string leido;
    std::vector<char> bloque(100'003);
    std::size_t n;
    while ((n = respuesta->leer(bloque.data(), bloque.size())) > 0) {
        EXPECT_TRUE(n == bloque.size() || leido.size() + n == grande.size()) << "a short block before the end";
        leido.append(bloque.data(), n);
    }
    EXPECT_EQ(leido, grande);
    EXPECT_EQ(respuesta->leer(bloque.data(), bloque.size()), 0u);
}

class ServidorTls : public ::testing::Test
{
protected:
    CarpetaTemporal raiz;
    std::unique_ptr<ServidorDePruebas> https;

    void SetUp() override
    {
        pruebas::escribir_archivo(raiz / "estable.json", "sobre por https");
        https = std::make_unique<ServidorDePruebas>(raiz.ruta(), true);
    }
};

TEST_F(ServidorTls, UnaAutoridadQueElSistemaNoConoceSeRechaza)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, https->url("f/"));
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), SIN_CONEXION);
}

TEST_F(ServidorTls, ConSuAutoridadDeConfianzaSeConecta)
{
    ConfiguracionTemporal confianza({std::chrono::milliseconds(20000), pruebas::certificados_de_prueba().autoridad_pem});
    VariableDeEntorno base(TELV_ACTUALIZACIONES, https->url("f/"));
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre por https");
    // The name in the certificate is checked: localhost is in it, another name is not.
    VariableDeEntorno por_nombre(TELV_ACTUALIZACIONES, "https://localhost:" + std::to_string(https->puerto()) + "/f/");
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre por https");
}

TEST_F(ServidorTls, DeHttpsAHttpLocalSePermite)
{
    CarpetaTemporal otra;
    pruebas::escribir_archivo(otra / "estable.json", "sobre por http");
    ServidorDePruebas http(otra.ruta());
    ConfiguracionTemporal confianza({std::chrono::milliseconds(20000), pruebas::certificados_de_prueba().autoridad_pem});
    VariableDeEntorno base(TELV_ACTUALIZACIONES, https->url("redirigir/302/" + codificar(http.url("f/")) + "/"));
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre por http");
}

} // namespace
} // namespace telv
