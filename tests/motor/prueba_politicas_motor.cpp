// What the organisation's managed settings do to the engine, against a real publication: the
// search, the installation of a scanner and of a launcher, and the start of the installed
// version, one setting a row; and telv-motor's report of them.

#include "soporte/politicas_de_prueba.h"
#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/politicas.h"
#include "launcher/servidor.h"
#include "motor/motor_en_proceso.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using pruebas::CarpetaTemporal;
using pruebas::Ejecucion;
using pruebas::mensaje_de;
using pruebas::PoliticasDePrueba;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;
using Secuencias = std::vector<std::pair<std::string, std::int64_t>>;

const char *const SIN_FALLO = "(sin fallo)";
const char *const DESACTIVADAS = "Las actualizaciones están desactivadas por tu organización";
const char *const HTTPS = "El servidor de actualizaciones debe usar HTTPS";

// Version 1.0.0 installed (a sonda as its program) and two channels published: 2.0.0 with a
// launcher 1.0.3 on "estable" (sequence 5), 3.0.0 alone on "pruebas" (sequence 9).
class PoliticasDelMotor : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    CarpetaTemporal trabajo;
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    fs::path salida_sonda = trabajo / "sonda.log";
    VariableDeEntorno sonda{"SONDA_SALIDA", salida_sonda.string()};
    PoliticasDePrueba politicas;
    Actualizador act{datos.ruta(), pub.clave()};
    Paquete escaner = pub.escaner("2.0.0", "escáner 2.0.0");
    Paquete launcher =
        pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", pruebas::entradas_de_launcher("1.0.3"));

    void SetUp() override
    {
        pruebas::copiar_programa(pruebas::programa_sonda(),
                                 datos / "versiones" / "1.0.0" / "varuvavoduv.exe");
        EstadoLocal e;
        e.actual = "1.0.0";
        act.guardar_estado(e);
        pub.publicar(escaner, 5, "estable",
                     [&](ordered_json &m) { m["launcher"] = pruebas::como_json(launcher); });
        pub.publicar(pub.escaner("3.0.0"), 9, "pruebas");
    }

    // Requests that reached the server, by path.
    std::vector<std::string> rutas_pedidas()
    {
        std::vector<std::string> r;
        for (const auto &[ruta, agente] : pub.servidor().peticiones())
            r.push_back(ruta);
        return r;
    }
};

struct CasoEfecto
{
    const char *nombre;
    ordered_json politicas; // "{base}" in a text stands for the publication's base URL
    std::optional<std::string> canal_del_usuario{};
    bool entorno_sin_servidor = false; // TELV_ACTUALIZACIONES towards a port nobody listens on
    // The search, with the running launcher's version 1.0.2: what it offers (the scanner's
    // version, the scanner, the launcher), or its refusal, and the sequences stored after it.
    std::optional<std::tuple<std::string, bool, bool>> oferta{};
    const char *rechazo_busqueda = SIN_FALLO;
    Secuencias secuencias{};
    // Installing "estable"'s 2.0.0 scanner, and its launcher, as an offer would.
    const char *rechazo_instalacion = SIN_FALLO;
    const char *rechazo_launcher = SIN_FALLO;
};

void PrintTo(const CasoEfecto &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class EfectoDeLasPoliticas : public PoliticasDelMotor,
                             public ::testing::WithParamInterface<CasoEfecto>
{
protected:
    ordered_json con_base(ordered_json j)
    {
        for (auto &[nombre, valor] : j.items()) {
            if (valor.is_string() && valor.get<std::string>() == "{base}")
                valor = pub.base();
        }
        return j;
    }
};

TEST_P(EfectoDeLasPoliticas, EnLaBusquedaLaInstalacionYElInicio)
{
    const auto &caso = GetParam();
    politicas.escribir(con_base(caso.politicas));
    if (caso.canal_del_usuario)
        pruebas::escribir_archivo(datos / "launcher.json",
                                  R"({"canal": ")" + *caso.canal_del_usuario + R"("})");
    std::optional<VariableDeEntorno> sin_servidor;
    if (caso.entorno_sin_servidor)
        sin_servidor.emplace(TELV_ACTUALIZACIONES, std::string("http://127.0.0.1:9/"));

    std::optional<Oferta> oferta;
    EXPECT_EQ(mensaje_de([&] { oferta = act.buscar(std::string("1.0.2")); }),
              caso.rechazo_busqueda);
    if (caso.oferta) {
        ASSERT_TRUE(oferta);
        EXPECT_EQ(oferta->manifiesto.version, std::get<0>(*caso.oferta));
        EXPECT_EQ(oferta->escaner, std::get<1>(*caso.oferta));
        EXPECT_EQ(oferta->launcher, std::get<2>(*caso.oferta));
    } else {
        EXPECT_FALSE(oferta);
    }
    EXPECT_EQ(act.leer_estado().secuencias, caso.secuencias);
    if (caso.rechazo_busqueda != std::string(SIN_FALLO)) {
        EXPECT_THAT(rutas_pedidas(), ::testing::IsEmpty())
            << "a refused search asks nothing of the server";
    }

    // Whatever is managed, the installed version starts.
    const auto proceso = act.iniciar("1.0.0");
    EXPECT_EQ(pruebas::esperar_hijo(*proceso, 30s), 0);
    EXPECT_EQ(
        pruebas::inicios_de(salida_sonda, datos / "versiones" / "1.0.0" / "varuvavoduv.exe").size(),
        1u);

    const auto antes = rutas_pedidas().size();
    EXPECT_EQ(mensaje_de([&] { act.instalar(pruebas::manifiesto_de(escaner, launcher)); }),
              caso.rechazo_instalacion);
    if (caso.rechazo_instalacion == std::string(SIN_FALLO)) {
        EXPECT_EQ(act.leer_estado().actual, "2.0.0");
    } else {
        EXPECT_EQ(act.leer_estado().actual, "1.0.0");
        EXPECT_FALSE(fs::exists(datos / "versiones" / "2.0.0"));
        EXPECT_EQ(rutas_pedidas().size(), antes) << "a refused installation downloads nothing";
    }

    const fs::path carpeta_launcher = trabajo / "launcher";
    fs::create_directories(carpeta_launcher);
    EXPECT_EQ(mensaje_de([&] { act.instalar_launcher(launcher, carpeta_launcher); }),
              caso.rechazo_launcher);
    EXPECT_EQ(fs::exists(trabajo / "launcher.nuevo" / "zevuderudado.exe"),
              caso.rechazo_launcher == std::string(SIN_FALLO));
}

const Secuencias ESTABLE = {{"estable", 5}};
const Secuencias PRUEBAS = {{"pruebas", 9}};
const char *const NO_2_0_0 = "Tu organización no permite instalar la versión 2.0.0";
const char *const NO_LAUNCHER = "Tu organización no permite actualizar el launcher";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Casos, EfectoDeLasPoliticas,
    ::testing::Values(
        CasoEfecto{.nombre = "sin_politicas", .politicas = ordered_json::object(),
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        CasoEfecto{.nombre = "desactivadas_en_cero", .politicas = {{"ActualizacionesDesactivadas", 0}},
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        // The channel: the organisation's over the user's.
        CasoEfecto{.nombre = "canal_de_la_organizacion", .politicas = {{"Canal", "pruebas"}},
                   .canal_del_usuario = "estable",
                   .oferta = std::tuple("3.0.0", true, false), .secuencias = PRUEBAS},
        CasoEfecto{.nombre = "canal_estable_de_la_organizacion", .politicas = {{"Canal", "estable"}},
                   .canal_del_usuario = "pruebas",
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        CasoEfecto{.nombre = "canal_mal_formado_deja_el_del_usuario", .politicas = {{"Canal", "PRUEBAS"}},
                   .canal_del_usuario = "pruebas",
                   .oferta = std::tuple("3.0.0", true, false), .secuencias = PRUEBAS},
        // The highest version: above it nothing is offered, launcher included, and the sequence
        // is recorded all the same; nor is it installed when asked directly.
        CasoEfecto{.nombre = "version_maxima_por_debajo", .politicas = {{"VersionMaxima", "1.5.0"}},
                   .secuencias = ESTABLE, .rechazo_instalacion = NO_2_0_0},
        CasoEfecto{.nombre = "version_maxima_igual", .politicas = {{"VersionMaxima", "2.0.0"}},
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        CasoEfecto{.nombre = "version_maxima_por_encima", .politicas = {{"VersionMaxima", "2.0.10"}},
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        CasoEfecto{.nombre = "version_maxima_mal_formada", .politicas = {{"VersionMaxima", "1.5"}},
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        // Updates off: no request at all, no installation of either kind.
        CasoEfecto{.nombre = "desactivadas", .politicas = {{"ActualizacionesDesactivadas", 1}},
                   .rechazo_busqueda = DESACTIVADAS, .rechazo_instalacion = DESACTIVADAS,
                   .rechazo_launcher = DESACTIVADAS},
        CasoEfecto{.nombre = "desactivadas_mal_formado", .politicas = {{"ActualizacionesDesactivadas", "1"}},
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        // The launcher that never replaces itself; the scanner still updates.
        CasoEfecto{.nombre = "launcher_sin_actualizar", .politicas = {{"LauncherSinActualizar", 1}},
                   .oferta = std::tuple("2.0.0", true, false), .secuencias = ESTABLE,
                   .rechazo_launcher = NO_LAUNCHER},
        // The update server: the organisation's over the environment's, under the same rule.
        CasoEfecto{.nombre = "servidor_de_la_organizacion", .politicas = {{"UrlActualizaciones", "{base}"}},
                   .entorno_sin_servidor = true,
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        CasoEfecto{.nombre = "servidor_de_la_organizacion_sin_https",
                   .politicas = {{"UrlActualizaciones", "http://espejo.example/descargas/escaner/"}},
                   .rechazo_busqueda = HTTPS, .rechazo_instalacion = HTTPS, .rechazo_launcher = HTTPS}),
    [](const auto &info) { return std::string(info.param.nombre); });
// clang-format on

TEST_F(PoliticasDelMotor, UnaOfertaSoloDeLauncherDesapareceSinActualizacionDelLauncher)
{
    pub.publicar(pub.escaner("1.0.0"), 6, "estable",
                 [&](ordered_json &m) { m["launcher"] = pruebas::como_json(launcher); });
    const auto oferta = act.buscar(std::string("1.0.2"));
    ASSERT_TRUE(oferta);
    EXPECT_FALSE(oferta->escaner);
    EXPECT_TRUE(oferta->launcher);

    politicas.escribir({{"LauncherSinActualizar", 1}});
    EXPECT_FALSE(act.buscar(std::string("1.0.2")));
}

Ejecucion motor(const std::vector<std::string> &argumentos)
{
    return pruebas::motor_en_proceso(argumentos);
}

TEST_F(PoliticasDelMotor, ElEstadoDelMotorMuestraLasPoliticasEnVigorYDondeSeLeyeron)
{
    const auto sin = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "estado"});
    ASSERT_EQ(sin.codigo, 0) << sin.errores;
    EXPECT_EQ(ordered_json::parse(sin.salida)["politicas"], ordered_json::object());

    // A malformed value and a member that names no setting are not in force.
    politicas.escribir({{"Canal", "pruebas"},
                        {"VersionMaxima", "2.1.0"},
                        {"ActualizacionesDesactivadas", 1},
                        {"LauncherSinActualizar", 7},
                        {"Otra", "x"}});
    const auto con = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "estado"});
    ASSERT_EQ(con.codigo, 0) << con.errores;
    const auto j = ordered_json::parse(con.salida);
    const std::string lugar = politicas.archivo().string();
    EXPECT_EQ(j["canal"], "pruebas");
    EXPECT_EQ(j["politicas"], ordered_json::parse(R"({
        "Canal": {"valor": "pruebas", "lugar": ")" +
                                                  lugar + R"("},
        "VersionMaxima": {"valor": "2.1.0", "lugar": ")" +
                                                  lugar + R"("},
        "ActualizacionesDesactivadas": {"valor": 1, "lugar": ")" +
                                                  lugar + R"("}})"));
}

TEST_F(PoliticasDelMotor, ElMotorNoBuscaConLasActualizacionesDesactivadas)
{
    politicas.escribir({{"ActualizacionesDesactivadas", 1}});
    for (const char *orden : {"buscar", "instalar"}) {
        const auto r = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), orden});
        EXPECT_EQ(r.codigo, 1) << orden;
        EXPECT_EQ(r.errores, std::string(DESACTIVADAS) + "\n") << orden;
    }
    EXPECT_THAT(rutas_pedidas(), ::testing::IsEmpty());
    const auto r = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "iniciar"});
    EXPECT_EQ(r.codigo, 0) << r.errores;
    EXPECT_TRUE(pruebas::esperar_hasta(
        [&] {
            return pruebas::inicios_de(salida_sonda,
                                       datos / "versiones" / "1.0.0" / "varuvavoduv.exe")
                       .size() == 1;
        },
        10s));
}

} // namespace
} // namespace telv
