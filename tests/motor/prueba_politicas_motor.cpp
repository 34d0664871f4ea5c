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
const char *const ILEGIBLES =
    "Las actualizaciones están desactivadas hasta que se puedan leer las políticas de tu "
    "organización";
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
    ordered_json politicas;        // "{base}" in a text stands for the publication's base URL
    const char *archivo = nullptr; // the file's bytes instead, when given
    std::optional<std::string> canal_del_usuario{};
    bool entorno_sin_servidor = false; // TELV_ACTUALIZACIONES towards a port nobody listens on
    // The search, with the running launcher's version 1.0.2: what it offers (the scanner's
    // version, the scanner, the launcher), or its refusal, and the sequences stored after it.
    std::optional<std::tuple<std::string, bool, bool>> oferta{};
    // The published version that the highest version held back.
    std::optional<std::string> retenida{};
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
    if (caso.archivo)
        politicas.escribir_bytes(caso.archivo);
    else
        politicas.escribir(con_base(caso.politicas));
    if (caso.canal_del_usuario)
        pruebas::escribir_archivo(datos / "launcher.json",
                                  R"({"canal": ")" + *caso.canal_del_usuario + R"("})");
    std::optional<VariableDeEntorno> sin_servidor;
    if (caso.entorno_sin_servidor)
        sin_servidor.emplace(TELV_ACTUALIZACIONES, std::string("http://127.0.0.1:9/"));

    std::optional<Oferta> oferta;
    std::optional<std::string> retenida = "(sin buscar)";
    EXPECT_EQ(mensaje_de([&] { oferta = act.buscar(std::string("1.0.2"), {}, {}, &retenida); }),
              caso.rechazo_busqueda);
    if (caso.rechazo_busqueda == std::string(SIN_FALLO)) {
        EXPECT_EQ(retenida, caso.retenida);
    }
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
                   .retenida = "2.0.0", .secuencias = ESTABLE, .rechazo_instalacion = NO_2_0_0},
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
        // One malformed value is ignored alone; JSON's true is a flag like 1.
        CasoEfecto{.nombre = "desactivadas_mal_formado", .politicas = {{"ActualizacionesDesactivadas", "1"}},
                   .oferta = std::tuple("2.0.0", true, true), .secuencias = ESTABLE},
        CasoEfecto{.nombre = "desactivadas_true", .politicas = {{"ActualizacionesDesactivadas", true}},
                   .rechazo_busqueda = DESACTIVADAS, .rechazo_instalacion = DESACTIVADAS,
                   .rechazo_launcher = DESACTIVADAS},
        CasoEfecto{.nombre = "launcher_sin_actualizar_true", .politicas = {{"LauncherSinActualizar", true}},
                   .oferta = std::tuple("2.0.0", true, false), .secuencias = ESTABLE,
                   .rechazo_launcher = NO_LAUNCHER},
        // A file that does not parse may be the one that turns updates off: off they stay, and
        // nothing is asked of the server.
        CasoEfecto{.nombre = "coma_final", .politicas = {},
                   .archivo = "{\"ActualizacionesDesactivadas\": 1, \"Canal\": \"pruebas\",}",
                   .rechazo_busqueda = ILEGIBLES, .rechazo_instalacion = ILEGIBLES,
                   .rechazo_launcher = ILEGIBLES},
        CasoEfecto{.nombre = "vacio", .politicas = {}, .archivo = "",
                   .rechazo_busqueda = ILEGIBLES, .rechazo_instalacion = ILEGIBLES,
                   .rechazo_launcher = ILEGIBLES},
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
    // Beside them, what does not count and why, in the file's order.
    EXPECT_EQ(j["politicas_ignoradas"],
              ordered_json::array({{{"nombre", "LauncherSinActualizar"},
                                    {"lugar", lugar},
                                    {"motivo", "7 no es 0, 1, true ni false"}},
                                   {{"nombre", "Otra"},
                                    {"lugar", lugar},
                                    {"motivo", "no es una política del launcher"}}}));
    EXPECT_EQ(j["politicas_ilegibles"], ordered_json::array());
    EXPECT_EQ(j["servidor"],
              (ordered_json{{"url", pub.base()}, {"origen", "la variable TELV_ACTUALIZACIONES"}}));

    // The organisation's server, which it names as such.
    politicas.escribir(
        {{"UrlActualizaciones", "https://ana:s3creta@espejo.lab/descargas/escaner/"}});
    const auto espejo = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "estado"});
    EXPECT_EQ(ordered_json::parse(espejo.salida)["servidor"],
              (ordered_json{{"url", "https://espejo.lab/descargas/escaner/"},
                            {"origen", "la política UrlActualizaciones de " + lugar}}));
}

// The WARNING records of a log, without their date and time.
std::vector<std::string> avisos_de(const fs::path &registro)
{
    std::vector<std::string> r;
    for (const std::string &linea : pruebas::lineas_del_registro(registro))
        if (linea.rfind("WARNING ", 0) == 0)
            r.push_back(linea.substr(8));
    return r;
}

// A settings mistake as telv-motor meets it: its WARNING in the data folder's log, its line in
// estado, and what a search then does.
struct CasoError
{
    const char *nombre;
    // The managed settings' file; nothing: none. "{dir}" makes it a folder.
    std::optional<std::string> politicas;
    std::optional<std::string> launcher_json{};
    // "{lugar}" stands for the settings' file, "{datos}" for the data folder.
    std::vector<std::string> avisos{};
    ordered_json ilegibles = ordered_json::array();
    ordered_json ignoradas = ordered_json::array();
    const char *canal = "estable";
    // The search's exit status and what it printed on standard error.
    int codigo = 0;
    std::string errores{};
};

void PrintTo(const CasoError &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ErroresDeAjustes : public PoliticasDelMotor, public ::testing::WithParamInterface<CasoError>
{
protected:
    std::string con_lugares(std::string texto) const
    {
        for (const auto &[marca, valor] :
             {std::pair<std::string, std::string>{"{lugar}", politicas.archivo().string()},
              {"{datos}", datos.ruta().string()}})
            for (auto pos = texto.find(marca); pos != std::string::npos; pos = texto.find(marca))
                texto.replace(pos, marca.size(), valor);
        return texto;
    }
    ordered_json con_lugares(ordered_json j) const
    {
        for (auto &entrada : j)
            for (auto &[clave, valor] : entrada.items())
                valor = con_lugares(valor.get<std::string>());
        return j;
    }
};

TEST_P(ErroresDeAjustes, CadaUnoConSuAvisoSuLineaEnElEstadoYSuEfecto)
{
    const auto &caso = GetParam();
    if (caso.politicas == "{dir}")
        fs::create_directories(politicas.archivo());
    else if (caso.politicas)
        politicas.escribir_bytes(*caso.politicas);
    if (caso.launcher_json)
        pruebas::escribir_archivo(datos / "launcher.json", *caso.launcher_json);
    const std::vector<std::string> globales{"--datos", datos.ruta().string(), "--clave",
                                            pub.clave()};

    auto argumentos = globales;
    argumentos.push_back("estado");
    const auto estado = motor(argumentos);
    ASSERT_EQ(estado.codigo, 0) << estado.errores;
    std::vector<std::string> avisos;
    for (const std::string &aviso : caso.avisos)
        avisos.push_back(con_lugares(aviso));
    EXPECT_EQ(avisos_de(datos / "launcher.log"), avisos) << "once each, however often read";
    const auto j = ordered_json::parse(estado.salida);
    EXPECT_EQ(j["politicas_ilegibles"], con_lugares(caso.ilegibles));
    EXPECT_EQ(j["politicas_ignoradas"], con_lugares(caso.ignoradas));
    EXPECT_EQ(j["canal"], caso.canal);

    argumentos = globales;
    argumentos.push_back("buscar");
    const auto busqueda = motor(argumentos);
    EXPECT_EQ(busqueda.codigo, caso.codigo);
    EXPECT_EQ(busqueda.errores, con_lugares(caso.errores));
    if (caso.codigo != 0) {
        EXPECT_THAT(rutas_pedidas(), ::testing::IsEmpty());
    }
}

const std::string NO_SE_LEEN = "No se pueden leer las políticas de {lugar}: ";
const std::string HASTA_LEERLAS =
    "; las actualizaciones quedan desactivadas hasta que se puedan leer";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Casos, ErroresDeAjustes,
    ::testing::Values(
        CasoError{.nombre = "coma_final", .politicas = "{\"ActualizacionesDesactivadas\": 1,\n}",
                  .avisos = {NO_SE_LEEN + "no es JSON válido (línea 2, columna 1)" + HASTA_LEERLAS},
                  .ilegibles = {{{"lugar", "{lugar}"}, {"motivo", "no es JSON válido (línea 2, columna 1)"}}},
                  .codigo = 1,
                  .errores = std::string(ILEGIBLES) + "\nCausado por: " + NO_SE_LEEN +
                             "no es JSON válido (línea 2, columna 1)\n"},
        CasoError{.nombre = "una_carpeta", .politicas = "{dir}",
                  .avisos = {NO_SE_LEEN + pruebas::texto_del_sistema(std::errc::is_a_directory) + HASTA_LEERLAS},
                  .ilegibles = {{{"lugar", "{lugar}"},
                                 {"motivo", pruebas::texto_del_sistema(std::errc::is_a_directory)}}},
                  .codigo = 1,
                  .errores = std::string(ILEGIBLES) + "\nCausado por: " + NO_SE_LEEN +
                             pruebas::texto_del_sistema(std::errc::is_a_directory) + "\n"},
        CasoError{.nombre = "bandera_true", .politicas = R"({"ActualizacionesDesactivadas": true})",
                  .codigo = 1, .errores = std::string(DESACTIVADAS) + "\n"},
        CasoError{.nombre = "bandera_como_texto", .politicas = R"({"ActualizacionesDesactivadas": "1"})",
                  .avisos = {"Se ignora la política ActualizacionesDesactivadas de {lugar}: se esperaba 0, 1, true o false y es un texto"},
                  .ignoradas = {{{"nombre", "ActualizacionesDesactivadas"}, {"lugar", "{lugar}"},
                                 {"motivo", "se esperaba 0, 1, true o false y es un texto"}}}},
        CasoError{.nombre = "nombre_desconocido", .politicas = R"({"Canal": "pruebas", "VersionMaximo": "1.0.0"})",
                  .avisos = {"Se ignora la política desconocida VersionMaximo de {lugar}"},
                  .ignoradas = {{{"nombre", "VersionMaximo"}, {"lugar", "{lugar}"},
                                 {"motivo", "no es una política del launcher"}}},
                  .canal = "pruebas"},
        CasoError{.nombre = "url_como_numero", .politicas = R"({"UrlActualizaciones": 443})",
                  .avisos = {"Se ignora la política UrlActualizaciones de {lugar}: se esperaba un texto JSON y es un número"},
                  .ignoradas = {{{"nombre", "UrlActualizaciones"}, {"lugar", "{lugar}"},
                                 {"motivo", "se esperaba un texto JSON y es un número"}}}},
        CasoError{.nombre = "canal_desconocido", .politicas = R"({"Canal": "beta"})", .launcher_json = R"({"canal": "pruebas"})",
                  .avisos = {"Se ignora la política Canal de {lugar}: «beta» no es un canal (estable o pruebas)"},
                  .ignoradas = {{{"nombre", "Canal"}, {"lugar", "{lugar}"},
                                 {"motivo", "«beta» no es un canal (estable o pruebas)"}}},
                  .canal = "pruebas"},
        // The user's launcher.json: a mistake in it falls back on the stable channel, and says so.
        CasoError{.nombre = "launcher_json_roto", .politicas = std::nullopt, .launcher_json = "{\"canal\": \"pruebas\"",
                  .avisos = {"Se ignora {datos}/launcher.json: no es JSON válido; se sigue el canal estable"}},
        CasoError{.nombre = "launcher_json_canal_desconocido", .politicas = std::nullopt,
                  .launcher_json = R"({"canal": "Pruebas"})",
                  .avisos = {"Se ignora {datos}/launcher.json: «Pruebas» no es un canal (estable o pruebas); se sigue el canal estable"}},
        CasoError{.nombre = "launcher_json_canal_numero", .politicas = std::nullopt,
                  .launcher_json = R"({"canal": 2})",
                  .avisos = {"Se ignora {datos}/launcher.json: su miembro canal no es un texto; se sigue el canal estable"}},
        // Nothing wrong: nothing said.
        CasoError{.nombre = "sin_errores", .politicas = R"({"Canal": "pruebas"})",
                  .launcher_json = R"({"canal": "estable"})", .canal = "pruebas"}),
    [](const auto &info) { return std::string(info.param.nombre); });
// clang-format on

TEST_F(PoliticasDelMotor, BuscarDiceQueVersionRetieneLaOrganizacion)
{
    politicas.escribir({{"VersionMaxima", "1.5.0"}});
    const auto r = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "buscar"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(ordered_json::parse(r.salida), (ordered_json{{"retenida", "2.0.0"}}));
    EXPECT_THAT(pruebas::lineas_del_registro(datos / "launcher.log"),
                ::testing::ElementsAre("INFO Búsqueda de actualizaciones en " + pub.base() +
                                       " (canal estable): la versión 2.0.0 publicada queda "
                                       "retenida por la política VersionMaxima (1.5.0)"));

    // Up to it, the offer as always.
    politicas.escribir({{"VersionMaxima", "2.0.0"}});
    const auto hasta = motor({"--datos", datos.ruta().string(), "--clave", pub.clave(), "buscar"});
    EXPECT_EQ(ordered_json::parse(hasta.salida)["manifiesto"]["version"], "2.0.0");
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
