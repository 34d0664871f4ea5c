// Every network failure names its cause and the server: telv-motor, run in this process so that
// the tests' certificate authority can be trusted through the client's seam, prints the
// engine's sentence and under it what caused it, for each kind of failure, against the tests'
// servers. And a busy server's wait, in a search through telv-motor.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/instalacion_p.h"
#include "launcher/servidor_p.h"
#include "motor/motor_en_proceso.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::Ejecucion;
using pruebas::PublicacionDePrueba;
using pruebas::ServidorDePruebas;
using pruebas::Tls;
using pruebas::VariableDeEntorno;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

Ejecucion motor(const std::vector<std::string> &argumentos)
{
    return pruebas::motor_en_proceso(argumentos);
}

// Restores the client configuration that a test changes.
class Cliente final
{
public:
    Cliente(std::chrono::milliseconds espera, bool confiar_en_la_autoridad)
        : anterior_(detalle::configuracion_cliente())
    {
        detalle::ConfiguracionCliente c = anterior_;
        c.tiempo_espera = espera;
        if (confiar_en_la_autoridad)
            c.autoridades_pem = pruebas::certificados_de_prueba().autoridad_pem;
        detalle::configurar_cliente(c);
    }
    ~Cliente() { detalle::configurar_cliente(anterior_); }
    Cliente(const Cliente &) = delete;
    Cliente &operator=(const Cliente &) = delete;

private:
    detalle::ConfiguracionCliente anterior_;
};

// A port of 127.0.0.1 on which nothing listens: that of a server that has ended.
int puerto_cerrado()
{
    CarpetaTemporal raiz;
    ServidorDePruebas efimero(raiz.ruta());
    return efimero.puerto();
}

// Where a search goes, and what telv-motor says of its failure: the engine's sentence, then the
// cause line, "{puerto}" standing for the server's port and "{url}" for its base URL.
struct CasoCausa
{
    const char *nombre;
    Tls certificado;
    bool confiar;      // the client trusts the tests' authority
    std::string base;  // "{servidor}" is the server's URL, "{cerrado}" a closed port's
    std::string frase; // the first line, exactly
    std::string causa; // the second line, as a regular expression
    // The client's time limit: short where the server is meant to stay mute, and long enough
    // elsewhere for a TLS handshake under Wine on a loaded machine.
    std::chrono::milliseconds plazo = std::chrono::seconds(20);
};

void PrintTo(const CasoCausa &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CausaDeLosFallos : public ::testing::TestWithParam<CasoCausa>
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal datos;

    static std::string reemplazar(std::string texto, const std::string &que, const std::string &por)
    {
        for (auto i = texto.find(que); i != std::string::npos; i = texto.find(que, i + por.size()))
            texto.replace(i, que.size(), por);
        return texto;
    }
};

// A regular expression that matches `texto` as it is.
std::string literal(const std::string &texto)
{
    std::string r;
    for (const char c : texto) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            r += '\\';
        r += c;
    }
    return r;
}

TEST_P(CausaDeLosFallos, TelvMotorDiceLaFraseDelMotorYDebajoSuCausa)
{
    const auto &caso = GetParam();
    pub.publicar(pub.escaner("2.0.0"), 1);
    ServidorDePruebas servidor(pub.carpeta(), caso.certificado);
    const Cliente cliente(caso.plazo, caso.confiar);
    const std::string cerrado = std::to_string(puerto_cerrado());
    std::string base = reemplazar(caso.base, "{servidor}", servidor.url());
    base = reemplazar(base, "{cerrado}", cerrado);
    VariableDeEntorno variable(TELV_ACTUALIZACIONES, base);
    const auto r = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "buscar"});

    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.salida, "");
    const auto lineas = pruebas::lineas(r.errores);
    ASSERT_EQ(lineas.size(), 2u) << r.errores;
    const auto sustituir = [&](std::string t, bool como_literal) {
        const std::string puerto = std::to_string(servidor.puerto());
        const std::string url = como_literal ? literal(base) : base;
        t = reemplazar(t, "{puerto}", puerto);
        t = reemplazar(t, "{cerrado}", cerrado);
        return reemplazar(t, "{url}", url);
    };
    EXPECT_EQ(lineas[0], sustituir(caso.frase, false));
    EXPECT_THAT(lineas[1], MatchesRegex(sustituir(caso.causa, true)));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CausaDeLosFallos,
    ::testing::Values(
        CasoCausa{"conexion_rechazada", Tls::ninguno, false, "http://127.0.0.1:{cerrado}/",
                  "No se pudo conectar con el servidor de actualizaciones",
                  "Causado por: 127\\.0\\.0\\.1:{cerrado}: rechazó la conexión \\(.+\\)"},
        // A name that can never resolve (RFC 6761).
        CasoCausa{"nombre_desconocido", Tls::ninguno, false, "https://nohay.telv.invalid/",
                  "No se pudo conectar con el servidor de actualizaciones",
                  "Causado por: nohay\\.telv\\.invalid:443: no se encontró ese nombre \\(.*"
                  "nohay\\.telv\\.invalid.*\\)"},
        CasoCausa{"certificado_de_una_autoridad_desconocida", Tls::valido, false, "{servidor}f/",
                  "No se pudo conectar con el servidor de actualizaciones",
                  "Causado por: 127\\.0\\.0\\.1:{puerto}: su certificado no es de una autoridad "
                  "de confianza \\(.+\\)"},
        CasoCausa{"certificado_autofirmado", Tls::autofirmado, true, "{servidor}f/",
                  "No se pudo conectar con el servidor de actualizaciones",
                  "Causado por: 127\\.0\\.0\\.1:{puerto}: su certificado no es de una autoridad "
                  "de confianza \\(.+\\)"},
        CasoCausa{"certificado_de_otro_nombre", Tls::otro_nombre, true, "{servidor}f/",
                  "No se pudo conectar con el servidor de actualizaciones",
                  "Causado por: 127\\.0\\.0\\.1:{puerto}: su certificado no es para ese nombre "
                  "\\(.+\\)"},
        CasoCausa{"certificado_caducado", Tls::caducado, true, "{servidor}f/",
                  "No se pudo conectar con el servidor de actualizaciones",
                  "Causado por: 127\\.0\\.0\\.1:{puerto}: su certificado ha caducado \\(.+\\)"},
        CasoCausa{"sin_respuesta_a_tiempo", Tls::ninguno, false, "{servidor}mudo/",
                  "No se pudo conectar con el servidor de actualizaciones",
                  "Causado por: 127\\.0\\.0\\.1:{puerto}: no respondió en 800 ms", 800ms},
        CasoCausa{"no_encontrado", Tls::ninguno, false, "{servidor}estado/404/",
                  "El servidor de actualizaciones respondió 404 para {url}estable.json",
                  "Causado por: 127\\.0\\.0\\.1:{puerto}: HTTP/1\\.1 404 Not Found"},
        CasoCausa{"error_del_servidor", Tls::ninguno, false, "{servidor}estado/500/",
                  "El servidor de actualizaciones respondió 500 para {url}estable.json",
                  "Causado por: 127\\.0\\.0\\.1:{puerto}: HTTP/1\\.1 500 Internal Server Error"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(CausaDeUnFallo, LaUrlQueSeMuestraNoLlevaNiCredencialesNiConsulta)
{
    EXPECT_EQ(
        _url_para_mostrar("https://usuario:secreto@espejo.example:8443/d/e/x.zip?firma=abc#f"),
        "https://espejo.example:8443/d/e/x.zip");
    EXPECT_EQ(_url_para_mostrar("http://[::1]:8000/f/estable.json"),
              "http://[::1]:8000/f/estable.json");
}

// What a base URL or a proxy URL may carry, as a log and a window show it.
struct CasoUrlMostrada
{
    const char *nombre;
    const char *url;
    const char *mostrada;
};

void PrintTo(const CasoUrlMostrada &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class UrlQueSeMuestra : public ::testing::TestWithParam<CasoUrlMostrada>
{
};

TEST_P(UrlQueSeMuestra, NuncaLlevaLasCredencialesDeUnaUrlBaseODeUnProxy)
{
    EXPECT_EQ(_url_para_mostrar(GetParam().url), GetParam().mostrada);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, UrlQueSeMuestra,
    ::testing::Values(
        CasoUrlMostrada{"sin_credenciales", "https://espejo.lab:8443/descargas/escaner/",
                        "https://espejo.lab:8443/descargas/escaner/"},
        CasoUrlMostrada{"usuario_y_clave", "https://ana:s3creta@espejo.lab/descargas/escaner/",
                        "https://espejo.lab/descargas/escaner/"},
        CasoUrlMostrada{"solo_usuario", "http://ana@127.0.0.1:8000/f/", "http://127.0.0.1:8000/f/"},
        CasoUrlMostrada{"una_arroba_en_la_clave", "https://ana:a@b@espejo.lab/",
                        "(una dirección no válida)"},
        CasoUrlMostrada{"sin_ruta", "https://ana:clave@espejo.lab", "https://espejo.lab/"},
        CasoUrlMostrada{"arroba_en_la_ruta", "https://espejo.lab/f/@x", "https://espejo.lab/f/@x"},
        CasoUrlMostrada{"arroba_en_la_consulta", "https://espejo.lab?de=a@b",
                        "https://espejo.lab/"},
        CasoUrlMostrada{"proxy", "http://usuario:clave@proxy.example:3128",
                        "http://proxy.example:3128/"},
        CasoUrlMostrada{"sin_esquema", "ana:clave@espejo.lab", "(una dirección no válida)"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(CausaDeUnFallo, NiLaUrlBaseNiElProxyDejanVerSuContrasena)
{
    // A base URL with credentials towards this machine (the HTTPS rule allows it) that answers
    // 404, and a proxy with a password that does not answer.
    CarpetaTemporal raiz;
    ServidorDePruebas servidor(raiz.ruta());
    CarpetaTemporal datos;
    VariableDeEntorno base(TELV_ACTUALIZACIONES, "http://usuario:secreto-base@127.0.0.1:" +
                                                     std::to_string(servidor.puerto()) +
                                                     "/estado/404/?clave=secreto-q");
    auto r = motor({"--datos", datos.ruta().string(), "buscar"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_THAT(r.errores, HasSubstr("respondió 404 para http://127.0.0.1:"));
    EXPECT_THAT(r.errores, Not(HasSubstr("secreto")));

    std::vector<std::unique_ptr<VariableDeEntorno>> sin_proxies;
    for (const char *nombre : {"https_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        sin_proxies.push_back(std::make_unique<VariableDeEntorno>(nombre, std::nullopt));
    const std::string cerrado = std::to_string(puerto_cerrado());
    VariableDeEntorno proxy("HTTPS_PROXY", "http://usuario:secreto-proxy@127.0.0.1:" + cerrado);
    VariableDeEntorno lejana(TELV_ACTUALIZACIONES,
                             std::string("https://actualizaciones.telv.invalid/"));
    r = motor({"--datos", datos.ruta().string(), "buscar"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_THAT(r.errores, HasSubstr("No se pudo conectar con el servidor de actualizaciones\n"
                                     "Causado por: actualizaciones.telv.invalid:443 (proxy "
                                     "configurado: 127.0.0.1:" +
                                     cerrado + "): rechazó la conexión ("));
    EXPECT_THAT(r.errores, Not(HasSubstr("secreto")));
}

TEST(ServidorOcupadoEnLaBusqueda, TelvMotorDiceQueSeReintentaYAcabaEncontrandoLaOferta)
{
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    pub.publicar(pub.escaner("2.0.0"), 1);
    pruebas::PausasDeReconexion cortas(20ms);
    detalle::configurar_espera_real_maxima(20ms);
    // The envelope is busy twice: once with Retry-After, once with a date.
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("ocupado/503/1/7/"));
    const auto r = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "buscar"});
    detalle::configurar_espera_real_maxima(ESPERA_MAXIMA_SERVIDOR);
    EXPECT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(r.errores, "El servidor está ocupado; se reintenta en 7 s\n");
    EXPECT_EQ(nlohmann::json::parse(r.salida)["manifiesto"]["version"], "2.0.0");
}

TEST(ServidorOcupadoEnLaBusqueda, SiempreOcupadoFallaConSuRespuestaTrasCincoPeticiones)
{
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    pub.publicar(pub.escaner("2.0.0"), 1);
    pruebas::PausasDeReconexion cortas(20ms);
    detalle::configurar_espera_real_maxima(20ms);
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("ocupado/429/99/fecha3/"));
    const auto r = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "buscar"});
    detalle::configurar_espera_real_maxima(ESPERA_MAXIMA_SERVIDOR);
    EXPECT_EQ(r.codigo, 1);
    const auto lineas = pruebas::lineas(r.errores);
    ASSERT_EQ(lineas.size(), 6u) << r.errores;
    // A date 3 s ahead, as the server writes it (whole seconds) and as it is read a moment later.
    const std::string espera = "El servidor está ocupado; se reintenta en ";
    for (int i = 0; i < 4; ++i) {
        ASSERT_THAT(lineas[i], ::testing::StartsWith(espera)) << i;
        const std::string segundos = lineas[i].substr(espera.size());
        EXPECT_TRUE(segundos == "1 s" || segundos == "2 s" || segundos == "3 s") << segundos;
    }
    EXPECT_EQ(lineas[4], "El servidor de actualizaciones respondió 429 para " +
                             pub.servidor().url("ocupado/429/99/fecha3/estable.json"));
    EXPECT_EQ(pub.servidor().peticiones().size(), 5u);
}

} // namespace
} // namespace telv
