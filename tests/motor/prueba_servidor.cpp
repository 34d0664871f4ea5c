// Update server access through a real HTTP and HTTPS server on 127.0.0.1.

#include "launcher/actualizador.h"
#include "launcher/manifiesto.h"
#include "launcher/servidor_p.h"
#ifndef _WIN32
#include "motor/programas_externos.h"
#endif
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
{
};

TEST_P(ReglaHttps, SoloHttpsOHttpHaciaEstaMaquina)
{
    if (GetParam().segura)
        EXPECT_NO_THROW(_exigir_url_segura(GetParam().url));
    else
        EXPECT_EQ(mensaje_de([&] { _exigir_url_segura(GetParam().url); }), HTTPS);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ReglaHttps,
    ::testing::Values(
        CasoUrl{"https://actualizaciones.telv.example/descargas/escaner/", true},
        CasoUrl{"HTTPS://ACTUALIZACIONES.TELV.EXAMPLE/", true},
        CasoUrl{"https://10.0.0.1:8443/x/", true}, CasoUrl{"http://localhost/", true},
        CasoUrl{"http://LOCALHOST:8080/x/", true}, CasoUrl{"HTTP://127.0.0.1:9/", true},
        CasoUrl{"http://usuario:clave@localhost/", true},
        // Every loopback address is this machine, in any spelling the parser accepts.
        CasoUrl{"http://127.0.0.2/", true}, CasoUrl{"http://127.255.255.254:8080/", true},
        CasoUrl{"http://127.1/", true}, CasoUrl{"http://[::1]/", true},
        CasoUrl{"http://[::1]:8000/x/", true}, CasoUrl{"http://[0:0:0:0:0:0:0:1]/", true},
        CasoUrl{"http://128.0.0.1/", false}, CasoUrl{"http://126.0.0.1/", false},
        CasoUrl{"http://0.0.0.0/", false}, CasoUrl{"http://[::2]/", false},
        CasoUrl{"http://127.0.0.1.telv.example/", false},
        CasoUrl{"http://localhost.telv.example/", false}, CasoUrl{"http://localhostx/", false},
        CasoUrl{"http://localhost@telv.example/", false},
        CasoUrl{"http://telv.example#@localhost/", false}, CasoUrl{"http://telv.example/", false},
        CasoUrl{"ftp://localhost/", false}, CasoUrl{"file:///etc/passwd", false},
        CasoUrl{"localhost/descargas/", false}, CasoUrl{"/", false}, CasoUrl{"", false}));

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
{
};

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
                      CasoBase{"sin_barra_final", std::string("http://127.0.0.1:8000/x"),
                               "http://127.0.0.1:8000/x/"},
                      CasoBase{"con_barra_final", std::string("https://otro.example/d/"),
                               "https://otro.example/d/"},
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
    std::string base;    // relative to the HTTP server; "{http}" stands for its URL of /f/, encoded
    const char *mensaje; // nullptr: the envelope arrives; "{base}" stands for the base URL
};

void PrintTo(const CasoRespuesta &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RespuestasDelServidor : public Servidor, public ::testing::WithParamInterface<CasoRespuesta>
{
};

TEST_P(RespuestasDelServidor, DanElResultadoQueToca)
{
    std::string b = GetParam().base;
    if (const auto i = b.find("{http}"); i != std::string::npos)
        b.replace(i, 6, pruebas::como_segmento(http->url("f/")));
    if (const auto i = b.find("{puerto}"); i != std::string::npos)
        b.replace(i, 8, std::to_string(http->puerto()));
    usar_base(http->url(b));
    std::string mensaje = GetParam().mensaje == nullptr ? "" : GetParam().mensaje;
    if (const auto i = mensaje.find("{base}"); i != std::string::npos)
        mensaje.replace(i, 6, http->url(b));
    if (GetParam().mensaje == nullptr)
        EXPECT_EQ(descargar_manifiesto("estable"), "{\"sobre\": \"de prueba\"}");
    else
        EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), mensaje);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RespuestasDelServidor,
    ::testing::Values(
        // An answer of the server is no failure to connect: it is named with the URL it was for.
        CasoRespuesta{"no_encontrado", "estado/404/",
                      "El servidor de actualizaciones respondió 404 para {base}estable.json"},
        CasoRespuesta{"error_del_servidor", "estado/500/",
                      "El servidor de actualizaciones respondió 500 para {base}estable.json"},
        CasoRespuesta{"ocupado", "estado/503/",
                      "El servidor de actualizaciones respondió 503 para {base}estable.json"},
        CasoRespuesta{"sin_contenido_es_exito", "estado/204/", "(sin fallo)"},
        CasoRespuesta{"redireccion_302_a_http_local", "redirigir/302/{http}", nullptr},
        CasoRespuesta{"redireccion_301", "redirigir/301/{http}", nullptr},
        CasoRespuesta{"redireccion_303", "redirigir/303/{http}", nullptr},
        CasoRespuesta{"redireccion_307", "redirigir/307/{http}", nullptr},
        CasoRespuesta{"redireccion_308", "redirigir/308/{http}", nullptr},
        CasoRespuesta{"redireccion_relativa", "redirigir/302/%2Ff%2F/", nullptr},
        CasoRespuesta{"redireccion_relativa_de_ruta", "redirigir/302/..%2F..%2F..%2Ff%2F/",
                      nullptr},
        CasoRespuesta{"redireccion_relativa_al_esquema",
                      "redirigir/302/%2F%2F127.0.0.1%3A{puerto}%2Ff%2F/", nullptr},
        // The head of the redirect, and its body 300 ms later: the target is known before.
        CasoRespuesta{"redireccion_307_con_cuerpo_tardio", "redirigir-tarde/307/300/{http}",
                      nullptr},
        CasoRespuesta{"redireccion_relativa_con_cuerpo_tardio",
                      "redirigir-tarde/302/300/..%2F..%2F..%2F..%2Ff%2F/", nullptr},
        CasoRespuesta{"redireccion_302_con_cuerpo_grande", "redirigir-cuerpo/302/300000/{http}",
                      nullptr},
        CasoRespuesta{"redireccion_ajena_con_cuerpo_tardio",
                      "redirigir-tarde/302/300/http%3A%2F%2Fdescargas.telv.example%2F/", HTTPS},
        CasoRespuesta{"redireccion_a_localhost",
                      "redirigir/302/http%3A%2F%2Flocalhost%3A{puerto}%2Ff%2F/", nullptr},
        CasoRespuesta{"redireccion_a_http_ajeno",
                      "redirigir/302/http%3A%2F%2Fdescargas.telv.example%2F/", HTTPS},
        CasoRespuesta{"redireccion_a_http_0_0_0_0",
                      "redirigir/302/http%3A%2F%2F0.0.0.0%3A{puerto}%2Ff%2F/", HTTPS},
        CasoRespuesta{"redireccion_a_otro_esquema", "redirigir/302/ftp%3A%2F%2F127.0.0.1%2F/",
                      HTTPS},
        CasoRespuesta{"redireccion_sin_destino", "sin-destino/", SIN_CONEXION},
        CasoRespuesta{"bucle_de_redirecciones", "bucle/", SIN_CONEXION},
        CasoRespuesta{"diez_redirecciones", "cadena/10/", nullptr},
        CasoRespuesta{"once_redirecciones", "cadena/11/", SIN_CONEXION}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Servidor, ElCuerpoDeUnaRedireccionNoSeEspera)
{
    // The body would come after 3 s of silence, far beyond the time-out: a client that waited
    // for it would give up.
    ConfiguracionTemporal corta({std::chrono::milliseconds(800), std::nullopt});
    usar_base(
        http->url("redirigir-tarde/302/3000/" + pruebas::como_segmento(http->url("f/")) + "/"));
    EXPECT_EQ(descargar_manifiesto("estable"), "{\"sobre\": \"de prueba\"}");
}

TEST_F(Servidor, PideElCuerpoSinCodificar)
{
    const auto respuesta = _abrir(http->url("eco/Accept-Encoding/"));
    std::string cuerpo(100, '\0');
    cuerpo.resize(respuesta->leer(cuerpo.data(), cuerpo.size()));
    EXPECT_EQ(cuerpo, "identity");
}

TEST_F(Servidor, UnaRedireccionAjenaNoLlegaASerPedida)
{
    // The target is checked before it is followed: the server that would answer it is this same
    // one (a connection to 0.0.0.0 reaches this machine on Linux, though the address is not
    // 127.0.0.0/8), and it sees no request for it.
    usar_base(http->url(
        "redirigir/302/" +
        pruebas::como_segmento("http://0.0.0.0:" + std::to_string(http->puerto()) + "/f/") + "/"));
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), HTTPS);
    EXPECT_EQ(http->peticiones().size(), 1u);
}

// Plain http towards any of this machine's loopback names and addresses: the HTTPS rule lets it
// through, on the first hop and after a redirect.
struct CasoBucleLocal
{
    const char *nombre;
    const char *direccion; // where the server that holds the envelope listens
    const char *anfitrion; // how the URL names it
    bool redirigido;       // reached through a redirect from the server on 127.0.0.1
    bool con_proxy;        // the user has a proxy for http, which does not answer
};

void PrintTo(const CasoBucleLocal &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class BucleLocal : public Servidor, public ::testing::WithParamInterface<CasoBucleLocal>
{
};

TEST_P(BucleLocal, EsEstaMaquinaParaLaReglaDeHttps)
{
    const auto &caso = GetParam();
    CarpetaTemporal otra;
    pruebas::escribir_archivo(otra / "estable.json", "sobre del bucle local");
    std::unique_ptr<ServidorDePruebas> local;
    try {
        local = std::make_unique<ServidorDePruebas>(otra.ruta(), pruebas::Tls::ninguno,
                                                    pruebas::OpcionesServidor{caso.direccion, ""});
    } catch (const std::runtime_error &) {
        GTEST_SKIP() << "esta máquina no escucha en " << caso.direccion
                     << " (sin IPv6 de bucle local, o sin esa dirección)";
    }
    const std::string url =
        "http://" + std::string(caso.anfitrion) + ":" + std::to_string(local->puerto()) + "/f/";
    // Plain http to this machine never goes through a proxy: the proxy's loopback is its own.
    std::vector<std::unique_ptr<VariableDeEntorno>> proxy;
    if (caso.con_proxy) {
        const std::string muerto = "http://127.0.0.1:" + std::to_string(local->puerto() + 1);
        for (const char *nombre : {"http_proxy", "all_proxy", "ALL_PROXY"})
            proxy.push_back(std::make_unique<VariableDeEntorno>(nombre, muerto));
        for (const char *nombre : {"no_proxy", "NO_PROXY"})
            proxy.push_back(std::make_unique<VariableDeEntorno>(nombre, std::nullopt));
    }
    usar_base(caso.redirigido ? http->url("redirigir/302/" + pruebas::como_segmento(url) + "/")
                              : url);
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre del bucle local");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, BucleLocal,
    ::testing::Values(
        CasoBucleLocal{"ipv6", "::1", "[::1]", false, false},
        CasoBucleLocal{"ipv6_tras_una_redireccion", "::1", "[::1]", true, false},
        CasoBucleLocal{"otra_de_127", "127.0.0.2", "127.0.0.2", false, false},
        CasoBucleLocal{"otra_de_127_tras_una_redireccion", "127.0.0.2", "127.0.0.2", true, false},
        CasoBucleLocal{"otra_de_127_con_un_proxy", "127.0.0.2", "127.0.0.2", false, true},
        CasoBucleLocal{"localhost", "127.0.0.1", "localhost", false, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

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

struct CasoGoteo
{
    const char *nombre;
    const char *base;  // the server's misbehaviour, before the envelope's name
    bool en_el_cuerpo; // the headers were complete: a failure of the body's read
};

void PrintTo(const CasoGoteo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class SobreQueGotea : public Servidor, public ::testing::WithParamInterface<CasoGoteo>
{
};

TEST_P(SobreQueGotea, LaBusquedaTieneUnPlazoEntero)
{
    // Every wait is far shorter than the time-out; the whole fetch would take for ever.
    ConfiguracionTemporal corta(
        {std::chrono::milliseconds(1500), std::nullopt, std::chrono::milliseconds(2000)});
    usar_base(http->url(GetParam().base));
    const auto antes = std::chrono::steady_clock::now();
    try {
        descargar_manifiesto("estable");
        FAIL() << "the trickle came to an end";
    } catch (const ErrorActualizacion &e) {
        EXPECT_FALSE(GetParam().en_el_cuerpo) << e.what();
        EXPECT_STREQ(e.what(), SIN_CONEXION);
    } catch (const ErrorDeLectura &e) {
        EXPECT_TRUE(GetParam().en_el_cuerpo) << e.what();
        EXPECT_EQ(e.code(), std::errc::timed_out);
    }
    const auto duracion = std::chrono::steady_clock::now() - antes;
    EXPECT_GE(duracion, 1900ms);
    EXPECT_LT(duracion, 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, SobreQueGotea,
    ::testing::Values(CasoGoteo{"cuerpo_byte_a_byte", "goteo/300/", true},
                      CasoGoteo{"cabeceras_sin_fin", "cabeceras-goteo/300/", false},
                      CasoGoteo{"cien_continue_sin_fin", "continuar/300/", false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Servidor, UnaConexionCortadaEsUnFalloDeLecturaConElTextoDelSistema)
{
    if (pruebas::bajo_wine())
        GTEST_SKIP()
            << "Wine entrega como fin del cuerpo el reinicio de una conexión que llega antes de "
               "que "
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
        EXPECT_TRUE(n == bloque.size() || leido.size() + n == grande.size())
            << "a short block before the end";
        leido.append(bloque.data(), n);
    }
    EXPECT_EQ(leido, grande);
    EXPECT_EQ(respuesta->leer(bloque.data(), bloque.size()), 0u);
}

// A text of `n` bytes that compresses, but not to nothing.
std::string texto_de(std::size_t n)
{
    std::string t;
    for (std::uint64_t i = 0; t.size() < n; ++i)
        t += std::to_string(i * 7919 % 10007) + ",";
    t.resize(n);
    return t;
}

std::string invertido(std::string bytes)
{
    for (char &c : bytes)
        c = static_cast<char>(~static_cast<unsigned char>(c));
    return bytes;
}

struct CasoCodificacion
{
    const char *nombre;
    const char *codificacion; // as /codificado/ of the tests' server names it
    enum { decodificado, tal_cual, cortado } llega;
};

void PrintTo(const CasoCodificacion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CodificacionDelCuerpo : public Servidor,
                              public ::testing::WithParamInterface<CasoCodificacion>
{
};

TEST_P(CodificacionDelCuerpo, SeDeshaceOLlegaTalCual)
{
    // A server may code a body although the request asks for none (nginx's gzip_static always).
    // The codings that the engine can undo are undone; the bytes of any other arrive as they
    // came, and the signature or the digest refuses them.
    const std::string sobre = texto_de(40000);
    pruebas::escribir_archivo(raiz / "c" / "estable.json", sobre);
    usar_base(http->url(std::string("codificado/") + GetParam().codificacion + "/c/"));
    const std::string llegado = descargar_manifiesto("estable");
    switch (GetParam().llega) {
    case CasoCodificacion::decodificado:
        EXPECT_EQ(llegado, sobre);
        break;
    case CasoCodificacion::tal_cual:
        EXPECT_EQ(llegado, invertido(sobre));
        break;
    case CasoCodificacion::cortado:
        // A damaged coding ends the body where the damage begins, like a body cut short.
        EXPECT_TRUE(llegado.empty()) << llegado.size();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CodificacionDelCuerpo,
    ::testing::Values(
        CasoCodificacion{"gzip", "gzip", CasoCodificacion::decodificado},
        CasoCodificacion{"x_gzip", "x-gzip", CasoCodificacion::decodificado},
        CasoCodificacion{"gzip_en_dos_miembros", "gzip-doble", CasoCodificacion::decodificado},
        CasoCodificacion{"deflate_zlib", "deflate", CasoCodificacion::decodificado},
        CasoCodificacion{"deflate_crudo", "deflate-crudo", CasoCodificacion::decodificado},
        CasoCodificacion{"identity", "identity", CasoCodificacion::decodificado},
        CasoCodificacion{"desconocida", "br", CasoCodificacion::tal_cual},
        CasoCodificacion{"gzip_danado", "gzip-roto", CasoCodificacion::cortado}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Servidor, UnCuerpoComprimidoSeLeeEnBloquesAEleccionDelQueLee)
{
    const std::string grande = texto_de(3'000'000);
    pruebas::escribir_archivo(raiz / "grande.bin", grande);
    const auto respuesta = _abrir(http->url("codificado/gzip/grande.bin"));
    std::string leido;
    std::vector<char> bloque(100'003);
    std::size_t n;
    while ((n = respuesta->leer(bloque.data(), bloque.size())) > 0) {
        EXPECT_TRUE(n == bloque.size() || leido.size() + n == grande.size())
            << "a short block before the end";
        leido.append(bloque.data(), n);
    }
    EXPECT_EQ(leido.size(), grande.size());
    EXPECT_TRUE(leido == grande);
}

TEST_F(Servidor, ElLimiteDelSobreCuentaLosBytesDescomprimidos)
{
    usar_base(http->url("codificado/gzip/justo/"));
    EXPECT_EQ(descargar_manifiesto("estable").size(), 65536u);
    usar_base(http->url("codificado/gzip/pasado/"));
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), GRANDE);
}

TEST_F(Servidor, MiembrosGzipVaciosSinFinSeCortanPorLosBytesQueCruzan)
{
    // 64 MiB of gzip members that hold nothing: the decoded bytes never grow, the bytes that
    // cross the network do, and the envelope's limit counts those too.
    usar_base(http->url("gzip-vacio/64/"));
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), GRANDE);
}

TEST_F(Servidor, UnaBombaComprimidaNoHaceCrecerLaMemoria)
{
    // 512 MiB of zeros in half a megabyte of gzip: the envelope's limit counts the bytes that
    // come out of the decoder, and nothing decodes ahead of the reader.
    usar_base(http->url("bomba/536870912/"));
    const long antes = pruebas::pico_residente_kib();
    EXPECT_EQ(mensaje_de([] { descargar_manifiesto("estable"); }), GRANDE);
    EXPECT_LT(pruebas::pico_residente_kib() - antes, 8 * 1024);
}

// An envelope and a package from a server that compresses what it sends, through the search
// and the installation.
class PublicacionComprimida : public ::testing::Test
{
protected:
    pruebas::PublicacionDePrueba pub;
    CarpetaTemporal datos;
    Actualizador act{datos.ruta(), pub.clave()};
};

TEST_F(PublicacionComprimida, ConGzipSeBuscaYSeInstala)
{
    const Paquete p = pub.escaner("2.0.0", texto_de(500'000));
    pub.publicar(p, 1);
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("codificado/gzip/"));
    const auto oferta = act.buscar(std::nullopt);
    ASSERT_TRUE(oferta.has_value());
    act.instalar(oferta->manifiesto);
    EXPECT_EQ(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe"),
              texto_de(500'000));
}

TEST_F(PublicacionComprimida, ElTamanoDelPaqueteCuentaLosBytesDescomprimidos)
{
    // Compressed, the package is far smaller than its size less one byte; decoded, it is one
    // byte larger.
    Paquete p = pub.paquete("2.0.0", "escaner-2.0.0.zip", texto_de(500'000));
    p.tamano -= 1;
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("codificado/gzip/"));
    EXPECT_EQ(mensaje_de([&] { act.instalar(pruebas::manifiesto_de(p)); }),
              "El paquete descargado es más grande de lo anunciado");
}

TEST_F(PublicacionComprimida, MiembrosGzipVaciosSinFinNoSeLlevanMasQueElPaqueteYUnMargen)
{
    // The package decodes to nothing however long its body goes on: what crosses the network is
    // bounded by its size and a small margin, not by the decoded bytes, which never come.
    const Paquete p = pub.paquete("2.0.0", "escaner-2.0.0.zip", texto_de(200'000));
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("gzip-vacio/64/"));
    EXPECT_EQ(mensaje_de([&] { act.instalar(pruebas::manifiesto_de(p)); }),
              "El paquete descargado es más grande de lo anunciado");
    EXPECT_TRUE(fs::is_empty(datos / "descargas"));
}

TEST_F(PublicacionComprimida, UnaCodificacionQueNoSeDeshaceSeRechaza)
{
    const Paquete p = pub.escaner("2.0.0");
    pub.publicar(p, 1);
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("codificado/br/"));
    EXPECT_EQ(mensaje_de([&] { act.buscar(std::nullopt); }),
              "El servidor devolvió un manifiesto ilegible");
    EXPECT_EQ(mensaje_de([&] { act.instalar(pruebas::manifiesto_de(p)); }),
              "El paquete descargado no coincide con el publicado: se descarta");
    EXPECT_FALSE(fs::exists(datos / "versiones" / "2.0.0"));
}

// nginx and lighttpd are the build machine's Linux programs, which a Windows test program can
// neither start nor stop by its id (Wine gives none back); the Linux suite meets them.
#ifndef _WIN32
// `contenido` compressed by gzip(1) into `destino`, as an administrator makes the .gz files that
// nginx's gzip_static serves.
void escribir_gzip(const fs::path &destino, const std::string &contenido)
{
    CarpetaTemporal t;
    pruebas::escribir_archivo(t / "archivo", contenido);
    const auto r = pruebas::ejecutar("/bin/gzip", {"-n", "-k", (t / "archivo").string()});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    fs::copy_file(t / "archivo.gz", destino, fs::copy_options::overwrite_existing);
}

// Real web servers from Debian's packages on 127.0.0.1, over HTTPS with the tests' authority and
// HTTP/2, as the launcher meets them: TLS with ALPN, where curl picks HTTP/2 by itself.
class ServidorWebReal : public ::testing::Test
{
protected:
    CarpetaTemporal trabajo;
    CarpetaTemporal raiz;
    int puerto = 0;
    std::unique_ptr<pruebas::ProgramaExterno> programa;
    std::unique_ptr<ConfiguracionTemporal> confianza;

    void arrancar(const fs::path &ejecutable, const std::vector<std::string> &argumentos)
    {
        programa = std::make_unique<pruebas::ProgramaExterno>(
            ejecutable, argumentos, trabajo.ruta(),
            [this] { return pruebas::acepta_conexiones("127.0.0.1", puerto); },
            trabajo / "errores.log");
        confianza = std::make_unique<ConfiguracionTemporal>(detalle::ConfiguracionCliente{
            std::chrono::milliseconds(20000), pruebas::certificados_de_prueba().autoridad_pem});
    }

    std::string url(const std::string &ruta) const
    {
        return "https://127.0.0.1:" + std::to_string(puerto) + "/" + ruta;
    }

    // Whether the access log gets the line "path status protocol" of a request. The server
    // writes it once the response is out, which may be after the client has read it all.
    bool en_accesos(const std::string &linea) const
    {
        return pruebas::esperar_hasta(
            [&] {
                if (!fs::exists(trabajo / "accesos.log"))
                    return false;
                const auto l = pruebas::lineas(pruebas::leer_archivo(trabajo / "accesos.log"));
                return std::find(l.begin(), l.end(), linea) != l.end();
            },
            10s);
    }

    // `veces` searches in a row, each through the redirect under `base`; how many failed, and why.
    std::string buscar_veces(const std::string &base, int veces)
    {
        VariableDeEntorno v(TELV_ACTUALIZACIONES, url(base));
        int fallos = 0;
        std::string motivo;
        for (int i = 0; i < veces; ++i) {
            try {
                EXPECT_EQ(descargar_manifiesto("estable"), "{\"sobre\": \"de nginx o lighttpd\"}");
            } catch (const ErrorActualizacion &e) {
                ++fallos;
                motivo = e.what();
                try {
                    std::rethrow_if_nested(e);
                } catch (const std::exception &causa) {
                    motivo += std::string(" (") + causa.what() + ")";
                }
            }
        }
        return fallos == 0
                   ? ""
                   : std::to_string(fallos) + " de " + std::to_string(veces) + ": " + motivo;
    }
};

class Nginx : public ServidorWebReal
{
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/sbin/nginx"))
            GTEST_SKIP() << "nginx no está instalado (scripts/dependencias.sh base)";
        pruebas::escribir_archivo(raiz / "f" / "estable.json",
                                  "{\"sobre\": \"de nginx o lighttpd\"}");
        pruebas::escribir_archivo(raiz / "grande.bin", std::string(300'000, 'g'));
        puerto = pruebas::puerto_libre();
        const auto &c = pruebas::certificados_de_prueba().valido;
        const std::string t = trabajo.ruta().string();
        pruebas::escribir_archivo(
            trabajo / "nginx.conf",
            "daemon off;\nmaster_process off;\npid " + t + "/nginx.pid;\nerror_log " + t +
                "/errores.log;\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "  log_format accesos '$request_uri $status $server_protocol';\n"
                "  access_log " +
                t +
                "/accesos.log accesos;\n"
                "  client_body_temp_path " +
                t + "/cuerpos; proxy_temp_path " + t +
                "/proxy;\n"
                "  fastcgi_temp_path " +
                t + "/fastcgi; uwsgi_temp_path " + t + "/uwsgi; scgi_temp_path " + t +
                "/scgi;\n"
                "  default_type application/octet-stream;\n"
                "  server {\n"
                "    listen 127.0.0.1:" +
                std::to_string(puerto) +
                " ssl http2;\n"
                "    ssl_certificate " +
                c.certificado.string() +
                ";\n"
                "    ssl_certificate_key " +
                c.clave.string() +
                ";\n"
                "    root " +
                raiz.ruta().string() +
                ";\n"
                "    location /comprimido/ { alias " +
                (raiz / "f").string() +
                "/; gzip_static always; }\n"
                "    location /saltar/ { rewrite ^/saltar/(.*)$ /f/$1 redirect; }\n"
                // A 302 whose body is a file of 300 000 bytes.
                "    location /grande/ { error_page 418 =302 /grande.bin; return 418; }\n"
                "    location = /grande.bin { add_header Location /f/estable.json always; }\n"
                "  }\n"
                "}\n");
        // -e: the error log of the start-up, before the configuration is read, is ours too.
        arrancar("/usr/sbin/nginx", {"-e", t + "/errores.log", "-p", t, "-c", t + "/nginx.conf"});
    }
};

TEST_F(Nginx, UnaRedireccionConUnCuerpoGrandeSeSigueSiempre)
{
    EXPECT_EQ(buscar_veces("grande/", 20), "");
    EXPECT_TRUE(en_accesos("/grande/estable.json 302 HTTP/2.0"));
}

TEST_F(Nginx, UnaRedireccionPorHttp2SeSigueSiempre)
{
    EXPECT_EQ(buscar_veces("saltar/", 20), "");
    EXPECT_TRUE(en_accesos("/saltar/estable.json 302 HTTP/2.0"));
}

TEST_F(Nginx, ConGzipStaticAlwaysElSobreLlegaDescomprimido)
{
    // nginx sends the .gz beside the file, whatever the request accepts; the uncompressed file
    // differs, so that only a decoded .gz gives the expected envelope.
    escribir_gzip(raiz / "f" / "estable.json.gz", "sobre comprimido");
    VariableDeEntorno v(TELV_ACTUALIZACIONES, url("comprimido/"));
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre comprimido");
    EXPECT_TRUE(en_accesos("/comprimido/estable.json 200 HTTP/2.0"));
}

TEST_F(Nginx, ConGzipStaticAlwaysSeBuscaYSeInstala)
{
    pruebas::PublicacionDePrueba pub;
    CarpetaTemporal datos;
    Actualizador act{datos.ruta(), pub.clave()};
    const Paquete p = pub.escaner("2.0.0", texto_de(300'000));
    pub.publicar(p, 1);
    for (const auto &e : fs::directory_iterator(pub.carpeta()))
        escribir_gzip(raiz / "f" / (e.path().filename().string() + ".gz"),
                      pruebas::leer_archivo(e.path()));
    VariableDeEntorno v(TELV_ACTUALIZACIONES, url("comprimido/"));
    const auto oferta = act.buscar(std::nullopt);
    ASSERT_TRUE(oferta.has_value());
    act.instalar(oferta->manifiesto);
    EXPECT_EQ(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe"),
              texto_de(300'000));
    EXPECT_TRUE(en_accesos("/comprimido/escaner-2.0.0.zip 200 HTTP/2.0"));
}

class Lighttpd : public ServidorWebReal
{
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/sbin/lighttpd"))
            GTEST_SKIP() << "lighttpd no está instalado (scripts/dependencias.sh base)";
        pruebas::escribir_archivo(raiz / "f" / "estable.json",
                                  "{\"sobre\": \"de nginx o lighttpd\"}");
        puerto = pruebas::puerto_libre();
        const auto &c = pruebas::certificados_de_prueba().valido;
        const std::string t = trabajo.ruta().string();
        pruebas::escribir_archivo(
            trabajo / "lighttpd.conf",
            "server.document-root = \"" + raiz.ruta().string() +
                "\"\n"
                "server.bind = \"127.0.0.1\"\n"
                "server.port = " +
                std::to_string(puerto) +
                "\n"
                "server.pid-file = \"" +
                t +
                "/lighttpd.pid\"\n"
                "server.errorlog = \"" +
                t +
                "/errores.log\"\n"
                "server.modules = (\"mod_redirect\", \"mod_openssl\", \"mod_accesslog\")\n"
                "server.feature-flags = (\"server.h2proto\" => \"enable\")\n"
                "accesslog.filename = \"" +
                t +
                "/accesos.log\"\n"
                "accesslog.format = \"%U %s %H\"\n"
                "ssl.engine = \"enable\"\n"
                "ssl.pemfile = \"" +
                c.certificado.string() +
                "\"\n"
                "ssl.privkey = \"" +
                c.clave.string() +
                "\"\n"
                "url.redirect = (\"^/saltar/(.*)$\" => \"/f/$1\")\n"
                "url.redirect-code = 307\n");
        arrancar("/usr/sbin/lighttpd", {"-D", "-f", t + "/lighttpd.conf"});
    }
};

TEST_F(Lighttpd, UnaRedireccion307PorHttp2SeSigueSiempre)
{
    EXPECT_EQ(buscar_veces("saltar/", 20), "");
    programa.reset(); // lighttpd keeps its access log in memory until it ends
    EXPECT_TRUE(en_accesos("/saltar/estable.json 307 HTTP/2.0"));
}
#endif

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
    ConfiguracionTemporal confianza(
        {std::chrono::milliseconds(20000), pruebas::certificados_de_prueba().autoridad_pem});
    VariableDeEntorno base(TELV_ACTUALIZACIONES, https->url("f/"));
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre por https");
    // The name in the certificate is checked: localhost is in it, another name is not.
    VariableDeEntorno por_nombre(TELV_ACTUALIZACIONES,
                                 "https://localhost:" + std::to_string(https->puerto()) + "/f/");
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre por https");
}

TEST_F(ServidorTls, DeHttpsAHttpLocalSePermite)
{
    CarpetaTemporal otra;
    pruebas::escribir_archivo(otra / "estable.json", "sobre por http");
    ServidorDePruebas http(otra.ruta());
    ConfiguracionTemporal confianza(
        {std::chrono::milliseconds(20000), pruebas::certificados_de_prueba().autoridad_pem});
    VariableDeEntorno base(
        TELV_ACTUALIZACIONES,
        https->url("redirigir/302/" + pruebas::como_segmento(http.url("f/")) + "/"));
    EXPECT_EQ(descargar_manifiesto("estable"), "sobre por http");
}

} // namespace
} // namespace telv
