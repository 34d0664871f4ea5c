// A package download whose connection breaks off: it reconnects and asks for the rest (Range
// with If-Range), goes on with the same file and digest on a 206, starts again on a 200, gives
// up after five attempts with the last one's failure, and can be cancelled while it waits. The
// tests' server breaks the connections; nginx, when installed, answers the ranges.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/instalacion_p.h"
#include "launcher/servidor_p.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::leer_archivo;
using pruebas::manifiesto_de;
using pruebas::mensaje_de;
using pruebas::PausasDeReconexion;
using pruebas::PublicacionDePrueba;
using pruebas::ruido;
using pruebas::ServidorDePruebas;
using pruebas::VariableDeEntorno;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

const char *const NO_COINCIDE = "El paquete descargado no coincide con el publicado: se descarta";
const char *const CANCELADA = "Descarga cancelada";

// What one installation reported, in order: progress as {done, total}, a reconnection as
// {-attempt, -attempts}.
struct Informe
{
    std::vector<std::pair<std::int64_t, std::int64_t>> sucesos;
    std::vector<std::chrono::steady_clock::time_point> reconexiones;

    ProgresoCb progreso()
    {
        return [this](std::int32_t h, std::int32_t t) { sucesos.emplace_back(h, t); };
    }
    ReconexionCb reconexion()
    {
        return [this](int intento, int intentos) {
            sucesos.emplace_back(-intento, -intentos);
            reconexiones.push_back(std::chrono::steady_clock::now());
        };
    }
    std::vector<std::pair<int, int>> intentos() const
    {
        std::vector<std::pair<int, int>> r;
        for (const auto &[a, b] : sucesos)
            if (a < 0)
                r.emplace_back(static_cast<int>(-a), static_cast<int>(-b));
        return r;
    }
    // The last progress before the first reconnection, and the first one after it.
    std::pair<std::int64_t, std::int64_t> alrededor_de_la_reconexion() const
    {
        std::int64_t antes = 0, despues = -1;
        bool pasada = false;
        for (const auto &[a, b] : sucesos) {
            if (a < 0)
                pasada = true;
            else if (!pasada)
                antes = a;
            else if (despues < 0)
                despues = a;
        }
        return {antes, despues};
    }
};

const std::string RESETEADA = "Se perdió la conexión con el servidor de actualizaciones (" +
                              pruebas::texto_del_sistema(std::errc::connection_reset) + ")";
// Wine hands a connection reset to the program as the end of the body (recv gives 0, not
// WSAECONNRESET as on Windows): the engine sees a body that ended before its announced length,
// reconnects the same way, and after the last attempt fails with the HTTP client's words for it.
const std::string CORTE_BAJO_WINE =
    "Se perdió la conexión con el servidor de actualizaciones (transfer closed with ";

// The failure of a download whose connections were all reset, as this system reports it.
::testing::Matcher<std::string> reseteada()
{
    if (pruebas::bajo_wine())
        return ::testing::StartsWith(CORTE_BAJO_WINE);
    return ::testing::Eq(RESETEADA);
}

class Reconexion : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    Actualizador act{datos.ruta(), pub.clave()};
    std::string contenido = ruido(1600000, 1); // a little over six blocks, stored
    Paquete p;

    void SetUp() override
    {
        act.instalar(manifiesto_de(pub.escaner("1.0.0")));
        p = pub.paquete_zip(
            "2.0.0", "escaner-2.0.0.zip",
            {{"varuvavoduv.exe", "escáner 2.0.0"}, {"datos.bin", contenido, false}});
    }

    std::map<std::string, std::string> foto() const { return pruebas::contenido_de(datos.ruta()); }

    void sin_restos() const
    {
        EXPECT_TRUE(fs::is_empty(datos / "descargas")) << "a download file remains";
        EXPECT_FALSE(fs::exists(datos / "versiones" / ".2.0.0.instalando"));
    }

    // The record of what is kept of the package for the next installation, when there is one.
    std::optional<nlohmann::json> conservada() const
    {
        const fs::path registro = datos / "descargas" / (p.archivo + ".reanudable.json");
        if (!fs::exists(registro))
            return std::nullopt;
        return nlohmann::json::parse(leer_archivo(registro));
    }

    // The data folder as before the installation, but for what is kept of the package: its
    // bytes are the package's first ones, and nothing else is left.
    void solo_lo_conservado(const std::map<std::string, std::string> &antes) const
    {
        const auto registro = conservada();
        ASSERT_TRUE(registro) << "nothing kept";
        const auto bytes = (*registro)["bytes"].get<std::int64_t>();
        EXPECT_GT(bytes, 0);
        EXPECT_LT(bytes, p.tamano);
        EXPECT_EQ(
            leer_archivo(datos / "descargas" / (p.archivo + ".reanudable")),
            leer_archivo(pub.carpeta() / p.archivo).substr(0, static_cast<std::size_t>(bytes)));
        auto ahora = foto();
        ahora.erase((fs::path("descargas") / (p.archivo + ".reanudable")).string());
        ahora.erase((fs::path("descargas") / (p.archivo + ".reanudable.json")).string());
        EXPECT_EQ(ahora, antes);
    }

    // The requests for the package, under any route.
    std::vector<ServidorDePruebas::Peticion> del_paquete()
    {
        std::vector<ServidorDePruebas::Peticion> r;
        for (const auto &peticion : pub.servidor().peticiones_con_rango())
            if (peticion.ruta.ends_with("/" + p.archivo))
                r.push_back(peticion);
        return r;
    }

    void instalado() const
    {
        EXPECT_EQ(Actualizador(datos.ruta(), pub.clave()).leer_estado().actual, "2.0.0");
        EXPECT_EQ(leer_archivo(datos / "versiones" / "2.0.0" / "datos.bin"), contenido);
        sin_restos();
    }
};

enum class Tras {
    sigue,          // a 206 from where the file ended
    empieza_de_cero // a whole body again
};

// What the second request's If-Range names the first response's file by.
enum class Validador {
    etiqueta, // its strong ETag
    fecha     // its Last-Modified: a weak ETag may not be used for a range
};

struct CasoCorte
{
    const char *nombre;
    std::string ruta; // the base URL's path on the tests' server
    Tras tras;
    bool con_rango; // the second request asked for the rest
    Validador validador = Validador::etiqueta;
};

void PrintTo(const CasoCorte &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Cortes : public Reconexion, public ::testing::WithParamInterface<CasoCorte>
{
};

TEST_P(Cortes, UnCorteSeSuperaYLaHuellaCoincide)
{
    const auto &caso = GetParam();
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url(caso.ruta));
    Informe informe;
    act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion());
    instalado();

    const auto peticiones = del_paquete();
    ASSERT_EQ(peticiones.size(), 2u);
    EXPECT_EQ(peticiones[0].rango, "");
    EXPECT_EQ(peticiones[0].si_rango, "");
    EXPECT_THAT(informe.intentos(), ElementsAre(Pair(2, 5)));
    const auto [antes, despues] = informe.alrededor_de_la_reconexion();
    if (caso.con_rango) {
        ASSERT_GT(antes, 0) << "the first connection carried some of the package";
        EXPECT_EQ(peticiones[1].rango, "bytes=" + std::to_string(antes) + "-");
        if (caso.validador == Validador::etiqueta) {
            EXPECT_THAT(peticiones[1].si_rango, MatchesRegex("\".+\""));
        } else {
            EXPECT_THAT(peticiones[1].si_rango, AllOf(EndsWith(" GMT"), Not(HasSubstr("\""))));
        }
    } else {
        EXPECT_EQ(peticiones[1].rango, "") << "nothing kept, the whole asked for";
    }
    if (caso.tras == Tras::sigue) {
        EXPECT_GT(despues, antes) << "the progress goes on from where it was";
    } else {
        EXPECT_LE(despues, static_cast<std::int64_t>(BLOQUE)) << "the progress starts again";
    }
    EXPECT_EQ(informe.sucesos.back(), std::make_pair(p.tamano, p.tamano));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Cortes,
    ::testing::Values(
        CasoCorte{"corte_al_40_por_ciento", "corte-unico/40/", Tras::sigue, true},
        // Nothing of the body came: nothing to go on from.
        CasoCorte{"corte_antes_del_primer_byte", "corte-unico/0/", Tras::empieza_de_cero, false},
        CasoCorte{"el_servidor_no_sabe_de_rangos", "sin-rangos/40/", Tras::empieza_de_cero, true},
        // If-Range names the file of the first connection: the server sends the new
        // one whole, and nothing of the old one stays in the file or the digest.
        CasoCorte{"el_archivo_cambio_entre_intentos", "cambiante/40/", Tras::empieza_de_cero, true},
        CasoCorte{"con_una_etiqueta_debil_vale_la_fecha", "etag-debil/40/", Tras::sigue, true,
                  Validador::fecha}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Reconexion, LaReconexionSigueLasRedireccionesSaltoASaltoConElRango)
{
    // The package's URL redirects to the route that breaks off its first connection.
    std::string destino;
    for (const char c : pub.servidor().url("corte-unico/40/")) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        destino +=
            std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
    }
    VariableDeEntorno redirigida(TELV_ACTUALIZACIONES,
                                 pub.servidor().url("redirigir/302/" + destino + "/"));
    Informe informe;
    act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion());
    instalado();

    const auto peticiones = del_paquete();
    ASSERT_EQ(peticiones.size(), 4u) << "each connection: the redirect, then its target";
    EXPECT_TRUE(peticiones[0].ruta.starts_with("/redirigir/"));
    EXPECT_TRUE(peticiones[1].ruta.starts_with("/corte-unico/"));
    EXPECT_TRUE(peticiones[2].ruta.starts_with("/redirigir/"));
    EXPECT_TRUE(peticiones[3].ruta.starts_with("/corte-unico/"));
    const std::string rango =
        "bytes=" + std::to_string(informe.alrededor_de_la_reconexion().first) + "-";
    EXPECT_EQ(peticiones[2].rango, rango) << "asked on every hop";
    EXPECT_EQ(peticiones[3].rango, rango);
    EXPECT_EQ(peticiones[3].si_rango, peticiones[2].si_rango);
}

TEST_F(Reconexion, ConLasPausasDeSiempreElPrimerReintentoEsperaUnSegundo)
{
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url("corte-unico/40/"));
    Informe informe;
    std::chrono::steady_clock::time_point primer_bloque_tras_la_pausa{};
    act.instalar(
        manifiesto_de(p),
        [&](std::int32_t h, std::int32_t t) {
            if (!informe.reconexiones.empty() &&
                primer_bloque_tras_la_pausa == std::chrono::steady_clock::time_point{})
                primer_bloque_tras_la_pausa = std::chrono::steady_clock::now();
            informe.progreso()(h, t);
        },
        {}, informe.reconexion());
    instalado();
    ASSERT_EQ(informe.reconexiones.size(), 1u);
    EXPECT_GE(primer_bloque_tras_la_pausa - informe.reconexiones[0], PAUSAS_RECONEXION[0]);
}

TEST_F(Reconexion, UnServidorQueYaNoTraeNadaFallaTrasCincoIntentosConLasPausasDeSiempre)
{
    const auto antes = foto();
    // The first connection carries one block and a little more; every later one is reset where
    // the file then ends, and brings nothing new.
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url("corte-fijo/270000/"));
    Informe informe;
    const std::string mensaje = mensaje_de(
        [&] { act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion()); });
    const auto fin = std::chrono::steady_clock::now();

    EXPECT_THAT(mensaje, reseteada());
    solo_lo_conservado(antes);
    EXPECT_THAT(informe.intentos(), ElementsAre(Pair(2, 5), Pair(3, 5), Pair(4, 5), Pair(5, 5)));
    const auto peticiones = del_paquete();
    ASSERT_EQ(peticiones.size(), 5u);
    // Each one asks for what the earlier ones did not bring.
    for (std::size_t i = 1; i < peticiones.size(); ++i)
        EXPECT_THAT(peticiones[i].rango,
                    AllOf(StartsWith("bytes="), EndsWith("-"), Not(StartsWith("bytes=0-"))))
            << i;
    // 1, 2, 4 and 8 s: each pause lies between one reconnection and the next.
    ASSERT_EQ(informe.reconexiones.size(), 4u);
    for (std::size_t i = 0; i + 1 < informe.reconexiones.size(); ++i)
        EXPECT_GE(informe.reconexiones[i + 1] - informe.reconexiones[i], PAUSAS_RECONEXION[i]) << i;
    EXPECT_GE(fin - informe.reconexiones[3], PAUSAS_RECONEXION[3]);
}

// A link that resets every N bytes: each connection brings what the ones before did not, which
// renews the attempts, so that the download always ends, however many connections it takes.
struct CasoCadaN
{
    const char *nombre;
    std::string ruta;
    std::size_t bytes; // per connection
};

void PrintTo(const CasoCadaN &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CortesCadaN : public Reconexion, public ::testing::WithParamInterface<CasoCadaN>
{
};

TEST_P(CortesCadaN, InstalaPorMuchasConexionesQueHaya)
{
    PausasDeReconexion cortas(20ms);
    const auto &caso = GetParam();
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url(caso.ruta));
    Informe informe;
    act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion());
    instalado();
    const auto peticiones = del_paquete();
    const std::size_t conexiones =
        (static_cast<std::size_t>(p.tamano) + caso.bytes - 1) / caso.bytes;
    ASSERT_EQ(peticiones.size(), conexiones) << "one connection for each N bytes, no more";
    for (std::size_t i = 1; i < peticiones.size(); ++i)
        EXPECT_EQ(peticiones[i].rango, "bytes=" + std::to_string(i * caso.bytes) + "-") << i;
    // After each connection that brought something, the attempts start again.
    for (const auto &[intento, intentos] : informe.intentos())
        EXPECT_EQ(intento, 2);
    EXPECT_EQ(informe.intentos().size(), conexiones - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CortesCadaN,
    ::testing::Values(CasoCadaN{"reinicio_cada_100_kb", "corte-siempre/100000/", 100000},
                      CasoCadaN{"reinicio_cada_300_kb", "corte-siempre/300000/", 300000},
                      CasoCadaN{"reinicio_cada_700_kb", "corte-siempre/700000/", 700000},
                      // The reset comes before a read would return with a block not yet full:
                      // what came before the failure is kept all the same.
                      CasoCadaN{"reinicio_pronto_cada_100_kb", "corte-pronto/100000/", 100000}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Reconexion, UnServidorQueSeQuedaCalladoCadaPocoTambienTermina)
{
    // Silence instead of resets: each response stops after 400 000 bytes and says nothing more,
    // with the connection open. Each wait ends at the time-out (shortened), and the next
    // connection asks for the rest.
    PausasDeReconexion cortas(20ms);
    const auto anterior = detalle::configuracion_cliente();
    detalle::configurar_cliente({500ms, anterior.autoridades_pem, anterior.plazo_del_sobre});
    VariableDeEntorno atascada(TELV_ACTUALIZACIONES, pub.servidor().url("atasco-cada/400000/"));
    Informe informe;
    const std::string mensaje = mensaje_de(
        [&] { act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion()); });
    detalle::configurar_cliente(anterior);
    EXPECT_EQ(mensaje, "(sin fallo)");
    instalado();
    const std::size_t conexiones = (static_cast<std::size_t>(p.tamano) + 399999) / 400000;
    EXPECT_EQ(del_paquete().size(), conexiones);
    EXPECT_EQ(informe.intentos().size(), conexiones - 1);
}

TEST_F(Reconexion, TrasElLimiteDeLaDescargaNoSeReconectaYLoTraidoSeConserva)
{
    // Every connection brings 100 000 new bytes, and would renew the attempts for ever: the
    // download's overall limit (shortened here) ends it at the next break.
    PausasDeReconexion cortas(100ms);
    detalle::configurar_limite_descarga(300ms);
    const auto antes = foto();
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url("corte-siempre/100000/"));
    const std::string mensaje = mensaje_de([&] { act.instalar(manifiesto_de(p)); });
    detalle::configurar_limite_descarga(LIMITE_DESCARGA);
    EXPECT_THAT(mensaje, reseteada());
    EXPECT_LT(del_paquete().size(), 16u) << "the whole package would take 16 connections";
    solo_lo_conservado(antes);
}

struct CasoFallo
{
    const char *nombre;
    std::string ruta;
    ::testing::Matcher<std::string> mensaje;
    std::size_t peticiones; // of the package
    bool conservada;        // what it had is kept for the next installation
    // Whether a reconnection asked for the rest; otherwise no request carries a range.
    bool con_rango;
};

void PrintTo(const CasoFallo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Fallos : public Reconexion, public ::testing::WithParamInterface<CasoFallo>
{
};

TEST_P(Fallos, NoTocanNadaInstaladoYNoDejanRestos)
{
    PausasDeReconexion cortas(20ms);
    const auto antes = foto();
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url(GetParam().ruta));
    EXPECT_THAT(mensaje_de([&] { act.instalar(manifiesto_de(p)); }), GetParam().mensaje);
    if (GetParam().conservada) {
        solo_lo_conservado(antes);
    } else {
        EXPECT_EQ(foto(), antes);
        sin_restos();
    }
    const auto peticiones = del_paquete();
    EXPECT_EQ(peticiones.size(), GetParam().peticiones);
    const bool alguna_con_rango =
        std::any_of(peticiones.begin(), peticiones.end(),
                    [](const ServidorDePruebas::Peticion &p) { return !p.rango.empty(); });
    EXPECT_EQ(alguna_con_rango, GetParam().con_rango);
    if (!GetParam().con_rango) {
        for (const auto &peticion : peticiones)
            EXPECT_EQ(peticion.si_rango, "") << peticion.ruta;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Fallos,
    ::testing::Values(
        // Every connection breaks off at the same byte: nothing new, the last attempt's failure.
        // What came before the cut is kept, so every reconnection asks for the rest.
        CasoFallo{"corta_siempre_en_el_mismo_byte", "corte-fijo/1000/", reseteada(), 5, true, true},
        // Without validators, without ranges: each attempt starts from zero, and none gets
        // beyond the first.
        CasoFallo{"corta_siempre_sin_validadores", "cortado/300000/", reseteada(), 5, false, false},
        // A 206 that does not start where the file ends: any other answer ends the download.
        CasoFallo{"rango_que_no_empieza_donde_se_pidio", "mal-rango/40/",
                  ::testing::Eq(NO_COINCIDE), 2, false, true}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Reconexion, UnServidorQueYaNoEstaCuentaComoIntentoYSuFalloEsElUltimo)
{
    // The first connection breaks off; then the server is gone for good.
    PausasDeReconexion cortas(20ms);
    const auto antes = foto();
    auto efimero = std::make_unique<ServidorDePruebas>(pub.carpeta());
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, efimero->url("corte-unico/40/"));
    std::vector<std::pair<int, int>> intentos;
    const std::string mensaje = mensaje_de([&] {
        act.instalar(manifiesto_de(p), {}, {}, [&](int intento, int de) {
            intentos.emplace_back(intento, de);
            efimero.reset();
        });
    });
    EXPECT_EQ(mensaje, "No se pudo conectar con el servidor de actualizaciones");
    EXPECT_THAT(intentos, ElementsAre(Pair(2, 5), Pair(3, 5), Pair(4, 5), Pair(5, 5)));
    // The network failed it: what the first connection brought waits for the next installation.
    solo_lo_conservado(antes);
}

TEST_F(Reconexion, UnaRespuestaDeErrorAlReconectarTerminaLaDescarga)
{
    // The rest asked for is answered 404: an answer of the server, not a network failure.
    PausasDeReconexion cortas(20ms);
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url("corte-unico/40/"));
    int intentos = 0;
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(manifiesto_de(p), {}, {}, [&](int, int) {
                      ++intentos;
                      fs::rename(pub.carpeta() / p.archivo, pub.carpeta() / "retirado.zip");
                  });
              }),
              "El servidor de actualizaciones respondió 404 para " +
                  pub.servidor().url("corte-unico/40/" + p.archivo));
    EXPECT_EQ(intentos, 1);
    // The package is not there any more: nothing of it is kept.
    sin_restos();
}

TEST_F(Reconexion, CancelarDuranteLaPausaTerminaEnseguida)
{
    PausasDeReconexion largas(60s);
    const auto antes = foto();
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url("corte-unico/40/"));
    std::atomic<bool> cancelada{false};
    std::thread usuario;
    const auto inicio = std::chrono::steady_clock::now();
    const std::string mensaje = mensaje_de([&] {
        act.instalar(
            manifiesto_de(p), {}, [&] { return cancelada.load(); },
            [&](int, int) {
                // The user presses "Cancelar" a moment after the reconnection is announced.
                usuario = std::thread([&] {
                    std::this_thread::sleep_for(300ms);
                    cancelada = true;
                });
            });
    });
    const auto duracion = std::chrono::steady_clock::now() - inicio;
    if (usuario.joinable())
        usuario.join();
    EXPECT_EQ(mensaje, CANCELADA);
    EXPECT_LT(duracion, 10s) << "the 60 s pause was cut short";
    EXPECT_EQ(del_paquete().size(), 1u) << "no reconnection after the cancel";
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

// A server that announces more than the package and then ends early or says nothing more: the
// package's size and digest decide, and the first body is the package.
struct CasoDeMas
{
    const char *nombre;
    std::string ruta; // "{n}" stands for the package's size
};

void PrintTo(const CasoDeMas &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LongitudDeMas : public Reconexion, public ::testing::WithParamInterface<CasoDeMas>
{
};

TEST_P(LongitudDeMas, ElCuerpoConElTamanoYLaHuellaDelManifiestoSeAcepta)
{
    std::string ruta = GetParam().ruta;
    if (const auto i = ruta.find("{n}"); i != std::string::npos)
        ruta.replace(i, 3, std::to_string(p.tamano + 5000));
    VariableDeEntorno mentirosa(TELV_ACTUALIZACIONES, pub.servidor().url(ruta));
    Informe informe;
    act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion());
    instalado();
    EXPECT_EQ(del_paquete().size(), 1u) << "no second download";
    EXPECT_TRUE(informe.intentos().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LongitudDeMas,
    ::testing::Values(CasoDeMas{"cierra_antes_de_lo_anunciado", "mentiroso/{n}/"},
                      CasoDeMas{"se_calla_antes_de_lo_anunciado", "de-mas/5000/"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// A server that answers that it is busy, once or every time, with Retry-After in seconds, as a
// date, or without it: it is asked again after the wait it names (at most 60 s; the test
// shortens the real wait, not the one reported), each wait an attempt without progress.
struct CasoOcupado
{
    const char *nombre;
    std::string ruta;
    std::vector<int> esperas; // the seconds reported, in order
    bool instala;
};

void PrintTo(const CasoOcupado &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ServidorOcupado : public Reconexion, public ::testing::WithParamInterface<CasoOcupado>
{
protected:
    void SetUp() override
    {
        Reconexion::SetUp();
        detalle::configurar_espera_real_maxima(20ms);
    }
    void TearDown() override { detalle::configurar_espera_real_maxima(ESPERA_MAXIMA_SERVIDOR); }
    PausasDeReconexion cortas{20ms};
};

TEST_P(ServidorOcupado, SeEsperaLoQuePideYSeVuelveAPedir)
{
    const auto &caso = GetParam();
    const auto antes = foto();
    VariableDeEntorno ocupada(TELV_ACTUALIZACIONES, pub.servidor().url(caso.ruta));
    std::vector<int> esperas;
    std::vector<std::string> mensajes;
    const std::string mensaje = mensaje_de([&] {
        act.instalar(manifiesto_de(p), {}, {}, {}, [&](const EsperaDelServidor &e) {
            esperas.push_back(e.segundos);
            mensajes.push_back(e.mensaje);
        });
    });
    if (caso.instala) {
        EXPECT_EQ(mensaje, "(sin fallo)");
        instalado();
    } else {
        EXPECT_THAT(mensaje, StartsWith("El servidor de actualizaciones respondió "));
        EXPECT_EQ(foto(), antes) << "nothing came: nothing is kept";
    }
    if (caso.esperas.size() == 1 && caso.esperas[0] < 0) {
        // An HTTP date some seconds ahead: the seconds left when it was read, which the date's
        // whole seconds and the way there may have shortened by one or two.
        ASSERT_EQ(esperas.size(), 1u);
        EXPECT_GE(esperas[0], -caso.esperas[0] - 2);
        EXPECT_LE(esperas[0], -caso.esperas[0]);
    } else {
        EXPECT_EQ(esperas, caso.esperas);
    }
    for (const auto &m : mensajes)
        EXPECT_THAT(m, StartsWith("El servidor de actualizaciones respondió "));
    // Each wait followed an answer, and one more request came after the last wait.
    EXPECT_EQ(del_paquete().size(), esperas.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ServidorOcupado,
    ::testing::Values(
        CasoOcupado{"503_una_vez_en_segundos", "ocupado/503/1/2/", {2}, true},
        CasoOcupado{"429_una_vez_con_una_fecha", "ocupado/429/1/fecha10/", {-10}, true},
        CasoOcupado{"503_sin_retry_after_espera_la_pausa", "ocupado/503/1/-/", {1}, true},
        CasoOcupado{"502_de_una_cache", "ocupado/502/1/3/", {3}, true},
        CasoOcupado{"504_de_una_cache", "ocupado/504/2/1/", {1, 1}, true},
        CasoOcupado{"nunca_mas_de_60_s", "ocupado/503/1/3600/", {60}, true},
        CasoOcupado{"una_fecha_pasada_es_un_segundo", "ocupado/503/1/fecha-30/", {1}, true},
        CasoOcupado{"siempre_ocupado", "ocupado/503/99/2/", {2, 2, 2, 2}, false},
        CasoOcupado{"siempre_ocupado_sin_retry_after", "ocupado/503/99/-/", {1, 2, 4, 8}, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Reconexion, UnaEsperaDelServidorSeCancelaEnMenosDeMedioSegundo)
{
    // The server asks for 30 s, which are really waited here.
    VariableDeEntorno ocupada(TELV_ACTUALIZACIONES, pub.servidor().url("ocupado/503/99/30/"));
    std::atomic<bool> cancelada{false};
    std::chrono::steady_clock::time_point pedido{};
    const std::string mensaje = mensaje_de([&] {
        act.instalar(
            manifiesto_de(p), {}, [&] { return cancelada.load(); }, {},
            [&](const EsperaDelServidor &) {
                pedido = std::chrono::steady_clock::now();
                cancelada = true;
            });
    });
    EXPECT_EQ(mensaje, CANCELADA);
    EXPECT_LT(std::chrono::steady_clock::now() - pedido, 500ms);
    sin_restos();
}

TEST_F(Reconexion, ElProgresoSeDaDosVecesPorSegundoEnUnEnlaceDe64Kbits)
{
    // 64 kbit/s: 800 bytes every 100 ms, against blocks of 256 KiB, which would take half a
    // minute each.
    const Paquete pequeno = pub.paquete_zip(
        "2.0.0", "pequeno-2.0.0.zip",
        {{"varuvavoduv.exe", "escáner 2.0.0"}, {"datos.bin", ruido(24000, 7), false}});
    pruebas::ServidorDePruebas lento(pub.carpeta(), pruebas::Tls::ninguno,
                                     pruebas::OpcionesServidor{"127.0.0.1", "800/100"});
    VariableDeEntorno base_lenta(TELV_ACTUALIZACIONES, lento.url("rangos/"));
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::int32_t>> informes;
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(manifiesto_de(pequeno), [&](std::int32_t h, std::int32_t) {
                      informes.emplace_back(std::chrono::steady_clock::now(), h);
                  });
              }),
              "(sin fallo)");
    ASSERT_FALSE(informes.empty());
    EXPECT_EQ(informes.back().second, pequeno.tamano);
    // At least one report for every half second from the request to the last byte (the first
    // half second, which holds the connection, may have none).
    const double segundos = std::chrono::duration<double>(informes.back().first - inicio).count();
    EXPECT_GE(static_cast<double>(informes.size()) + 1, segundos * 2) << segundos << " s";
    for (std::size_t i = 1; i < informes.size(); ++i)
        EXPECT_GT(informes[i].second, informes[i - 1].second);
}

TEST_F(Reconexion, UnServidorEnElBucleLocalIpv6SeBuscaYSeInstala)
{
    std::unique_ptr<pruebas::ServidorDePruebas> ipv6;
    try {
        ipv6 = std::make_unique<pruebas::ServidorDePruebas>(pub.carpeta(), pruebas::Tls::ninguno,
                                                            pruebas::OpcionesServidor{"::1", ""});
    } catch (const std::runtime_error &) {
        GTEST_SKIP() << "esta máquina no tiene IPv6 de bucle local (::1)";
    }
    pub.publicar(p, 3);
    VariableDeEntorno base_ipv6(TELV_ACTUALIZACIONES, ipv6->url("f/"));
    EXPECT_THAT(ipv6->url(), StartsWith("http://[::1]:"));
    const auto oferta = act.buscar(std::nullopt);
    ASSERT_TRUE(oferta && oferta->escaner);
    act.instalar(oferta->manifiesto);
    instalado();
}

TEST_F(Reconexion, SinCorteNoHayNingunaPeticionDeMas)
{
    Informe informe;
    act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion());
    instalado();
    EXPECT_TRUE(informe.intentos().empty());
    ASSERT_EQ(del_paquete().size(), 1u);
    EXPECT_EQ(del_paquete()[0].rango, "");
}

// nginx is the build machine's Linux program, which a Windows test program cannot start and stop
// by its id (Wine gives none back); under Wine the tests' server alone answers the ranges.
#ifndef _WIN32
// nginx on 127.0.0.1 serving `raiz`, stopped at the end.
class Nginx final
{
public:
    explicit Nginx(const fs::path &raiz)
    {
        // A port the system has just handed out and taken back.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof dir;
        ::bind(s, reinterpret_cast<sockaddr *>(&dir), sizeof dir);
        ::getsockname(s, reinterpret_cast<sockaddr *>(&dir), &largo);
        puerto_ = ntohs(dir.sin_port);
        ::close(s);

        const fs::path t = trabajo_.ruta();
        const fs::path conf = t / "nginx.conf";
        std::ofstream(conf)
            << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
            << "pid " << (t / "nginx.pid").string() << ";\n"
            << "error_log " << (t / "error.log").string() << ";\n"
            << "events { worker_connections 16; }\n"
            << "http {\n"
            << "  log_format rangos escape=none '$request_uri $status \"$http_range\" "
               "\"$http_if_range\"';\n"
            << "  access_log " << (t / "accesos.log").string() << " rangos;\n"
            << "  client_body_temp_path " << t.string() << ";\n"
            << "  proxy_temp_path " << t.string() << ";\n"
            << "  fastcgi_temp_path " << t.string() << ";\n"
            << "  uwsgi_temp_path " << t.string() << ";\n"
            << "  scgi_temp_path " << t.string() << ";\n"
            << "  server { listen 127.0.0.1:" << puerto_ << "; root " << raiz.string()
            << "; }\n}\n";
        proceso_ = plataforma::iniciar_proceso("/usr/sbin/nginx",
                                               {"-c", conf.string(), "-g", "daemon off;"}, t);
        if (!pruebas::esperar_hasta(
                [&] { return fs::exists(t / "nginx.pid") || proceso_->sondear(); }, 10s) ||
            proceso_->sondear())
            throw std::runtime_error("nginx no arrancó: " + pruebas::leer_archivo(t / "error.log"));
    }
    ~Nginx()
    {
        ::kill(static_cast<pid_t>(proceso_->pid()), SIGQUIT);
        pruebas::esperar_hijo(*proceso_, 10s);
    }
    Nginx(const Nginx &) = delete;
    Nginx &operator=(const Nginx &) = delete;

    int puerto() const { return puerto_; }
    std::string url(const std::string &ruta = "") const
    {
        return "http://127.0.0.1:" + std::to_string(puerto_) + "/" + ruta;
    }
    // Each request as "path status "Range" "If-Range"" ("-" for a header it did not have), once
    // nginx has written it.
    std::vector<std::string> accesos(std::size_t cuantos) const
    {
        const fs::path archivo = trabajo_ / "accesos.log";
        pruebas::esperar_hasta(
            [&] {
                return fs::exists(archivo) &&
                       pruebas::lineas(pruebas::leer_archivo(archivo)).size() >= cuantos;
            },
            10s);
        return fs::exists(archivo) ? pruebas::lineas(pruebas::leer_archivo(archivo))
                                   : std::vector<std::string>{};
    }

private:
    CarpetaTemporal trabajo_;
    int puerto_ = 0;
    std::unique_ptr<plataforma::Proceso> proceso_;
};

class ConNginx : public Reconexion
{
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/sbin/nginx"))
            GTEST_SKIP() << "sin nginx (scripts/dependencias.sh bench)";
        Reconexion::SetUp();
        nginx = std::make_unique<Nginx>(pub.carpeta());
    }
    std::unique_ptr<Nginx> nginx;
};

TEST_F(ConNginx, NginxContestaElRestoConUn206)
{
    // The tests' server relays nginx's answers and breaks off the first one at 40 %.
    VariableDeEntorno cortada(
        TELV_ACTUALIZACIONES,
        pub.servidor().url("hacia/" + std::to_string(nginx->puerto()) + "/40/"));
    Informe informe;
    act.instalar(manifiesto_de(p), informe.progreso(), {}, informe.reconexion());
    instalado();
    const auto peticiones = del_paquete();
    ASSERT_EQ(peticiones.size(), 2u);
    EXPECT_THAT(peticiones[1].rango, MatchesRegex("bytes=[1-9][0-9]*-"));
    EXPECT_THAT(peticiones[1].si_rango, MatchesRegex("\"[0-9a-f]+-[0-9a-f]+\""))
        << "nginx's strong ETag";
    const auto [antes, despues] = informe.alrededor_de_la_reconexion();
    EXPECT_GT(despues, antes);
}

TEST_F(ConNginx, UnaInstalacionQueLaRedDejoAl60PorCientoSeRetomaConNginx)
{
    // The first installation goes through the tests' server, which relays nginx and resets the
    // first connection at 60 %; then that server is gone, and the attempts find nobody.
    PausasDeReconexion cortas(20ms);
    auto efimero = std::make_unique<ServidorDePruebas>(pub.carpeta());
    {
        VariableDeEntorno cortada(
            TELV_ACTUALIZACIONES,
            efimero->url("hacia/" + std::to_string(nginx->puerto()) + "/60/"));
        EXPECT_EQ(mensaje_de([&] {
                      act.instalar(manifiesto_de(p), {}, {}, [&](int, int) { efimero.reset(); });
                  }),
                  "No se pudo conectar con el servidor de actualizaciones");
    }
    const auto registro = conservada();
    ASSERT_TRUE(registro);
    const auto bytes = (*registro)["bytes"].get<std::int64_t>();
    EXPECT_EQ(bytes, p.tamano * 60 / 100);

    // The next one, from nginx itself: it asks for the rest with nginx's own validator, and
    // nginx answers it with a 206.
    VariableDeEntorno directa(TELV_ACTUALIZACIONES, nginx->url());
    act.instalar(manifiesto_de(p));
    instalado();
    const auto accesos = nginx->accesos(2);
    ASSERT_EQ(accesos.size(), 2u) << "the first relayed request, then the rest";
    EXPECT_THAT(accesos[1], MatchesRegex("/" + p.archivo + " 206 \"bytes=" + std::to_string(bytes) +
                                         "-\" \"\"[0-9a-f]+-[0-9a-f]+\"\""));
}

TEST_F(ConNginx, NginxMandaElArchivoNuevoEnteroSiCambioEntreIntentos)
{
    // The file first served differs from the published one in its first byte; it is replaced
    // (with another modification time, so another ETag) while the download waits to reconnect.
    const fs::path zip = pub.carpeta() / p.archivo;
    const std::string publicado = leer_archivo(zip);
    std::string otro = publicado;
    otro[0] = static_cast<char>(otro[0] ^ 0xFF);
    pruebas::escribir_archivo(zip, otro);
    fs::last_write_time(zip, fs::file_time_type::clock::now() - 1h);
    VariableDeEntorno cortada(
        TELV_ACTUALIZACIONES,
        pub.servidor().url("hacia/" + std::to_string(nginx->puerto()) + "/40/"));
    Informe informe;
    act.instalar(manifiesto_de(p), informe.progreso(), {}, [&](int intento, int intentos) {
        pruebas::escribir_archivo(zip, publicado);
        informe.reconexion()(intento, intentos);
    });
    instalado();
    const auto peticiones = del_paquete();
    ASSERT_EQ(peticiones.size(), 2u);
    EXPECT_FALSE(peticiones[1].si_rango.empty());
    EXPECT_LE(informe.alrededor_de_la_reconexion().second, static_cast<std::int64_t>(BLOQUE))
        << "started again";
}

#endif

} // namespace
} // namespace telv
