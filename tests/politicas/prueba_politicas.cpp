// The organisation's managed settings as the launcher reads them from the administrator's file:
// each setting's type and form, a malformed value or an unknown name ignored with one WARNING in
// the log, a file that cannot be read or parsed keeping updates off, and the update server's
// precedence over the environment and the build, with where it came from.

#include "soporte/politicas_de_prueba.h"

#include "core/registro.h"
#include "launcher/error_actualizacion.h"
#include "launcher/politicas.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace telv {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using pruebas::CarpetaTemporal;
using pruebas::PoliticasDePrueba;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

// The WARNING records of a log, without their date and time.
std::vector<std::string> avisos(const fs::path &registro)
{
    std::vector<std::string> r;
    // With no log there are no warnings, so the tests that expect none pass whether or not the
    // file was created.
    if (!fs::exists(registro))
        return r;
    for (const std::string &linea : pruebas::lineas(pruebas::leer_archivo(registro))) {
        // The mark is 9 characters with its two spaces, so what follows it is the message alone;
        // records of other levels do not contain it and are left out.
        const auto donde = linea.find(" WARNING ");
        if (donde != std::string::npos)
            r.push_back(linea.substr(donde + 9));
    }
    return r;
}

// Base of the tests with one policies file. It sends the log to a folder of the test's own, so
// that avisos sees what this test wrote, and politicas supplies the file that leer_politicas reads
// without being given a path.
class ArchivoDePoliticas : public ::testing::Test
{
protected:
    // Declared before registro, whose initial value is built from it; members are initialised in
    // the order they are declared.
    CarpetaTemporal trabajo;
    fs::path registro = trabajo / "launcher.log";
    PoliticasDePrueba politicas;

    // The name before :: is looked up among namespaces and types only, so it is the namespace,
    // while the argument is the field of the same name.
    void SetUp() override { registro::configurar(registro); }
    // The file's path as text, the form in which the launcher names it in lugar and in its
    // warnings.
    std::string lugar() const { return politicas.archivo().string(); }
};

// A file's bytes and all that reading it must give. The defaults describe a file that sets nothing
// and draws no warning, so a case names only what differs.
struct CasoLectura
{
    const char *nombre;
    // Being a C string, it ends at the first NUL; a file with a NUL inside therefore has a test of
    // its own below.
    const char *archivo; // the file's bytes
    std::optional<std::string> url{};
    std::optional<std::string> canal{};
    std::optional<std::string> version_maxima{};
    // True when the setting says so and also when the file as a whole cannot be read; vigentes
    // tells the two apart, since it is empty in the second case.
    bool desactivadas = false;
    bool launcher_fijo = false;
    // The names in force, in order.
    std::vector<std::string> vigentes{};
    // The WARNINGs, in order, with "{lugar}" standing for the file.
    std::vector<std::string> avisos{};
    // Why the file as a whole could not be read: updates are off then.
    std::optional<std::string> ilegible{};
};

// googletest finds this by the argument's type and calls it to show the parameter, so a failure
// names the case instead of dumping its fields.
void PrintTo(const CasoLectura &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Adds only the parameter interface: TestWithParam would bring in a second ::testing::Test beside
// the fixture's.
class LecturaDePoliticas : public ArchivoDePoliticas,
                           public ::testing::WithParamInterface<CasoLectura>
{
};

// The cases are written before the test has its file, so they carry a mark that is replaced here,
// in the running test. A text without the mark comes back unchanged.
std::string con_lugar(std::string texto, const std::string &lugar)
{
    // Replaces every mark, 7 characters each, searching from the start again each time; a path
    // that itself contained "{lugar}" would keep this loop from ending.
    for (auto pos = texto.find("{lugar}"); pos != std::string::npos; pos = texto.find("{lugar}"))
        texto.replace(pos, 7, lugar);
    return texto;
}

TEST_P(LecturaDePoliticas, CadaAjusteDeSuTipoYFormaYLosDemasSeIgnoranConUnAviso)
{
    const auto &caso = GetParam();
    // Written as given rather than through a JSON value, so that malformed files can be tried as
    // well.
    politicas.escribir_bytes(caso.archivo);

    const Politicas p = leer_politicas();
    EXPECT_EQ(p.url_actualizaciones, caso.url);
    EXPECT_EQ(p.canal, caso.canal);
    EXPECT_EQ(p.version_maxima, caso.version_maxima);
    EXPECT_EQ(p.actualizaciones_desactivadas, caso.desactivadas);
    EXPECT_EQ(p.launcher_sin_actualizar, caso.launcher_fijo);
    std::vector<std::string> nombres;
    // Only the names are compared with the case, in order; the place must be this file for each of
    // them.
    for (const PoliticaVigente &v : p.vigentes) {
        nombres.push_back(v.nombre);
        EXPECT_EQ(v.lugar, lugar());
    }
    EXPECT_EQ(nombres, caso.vigentes);
    // The name is empty because the complaint is about the whole file and not about one setting.
    if (caso.ilegible)
        EXPECT_THAT(p.ilegibles, ElementsAre(PoliticaIgnorada{"", lugar(), *caso.ilegible}));
    else
        EXPECT_THAT(p.ilegibles, IsEmpty());

    std::vector<std::string> esperados;
    for (const std::string &aviso : caso.avisos)
        esperados.push_back(con_lugar(aviso, lugar()));
    // The lists are compared whole, so a warning too many, one too few or a different order fails.
    EXPECT_EQ(avisos(registro), esperados);
    // What telv-motor estado lists: each of them with the same reason.
    EXPECT_EQ(p.ignoradas.size() + p.ilegibles.size(), esperados.size());
}

// Also the order in which the settings in force are listed, whatever the file's own: the case
// "todas" writes them in exactly the reverse order and expects this one.
const std::vector<std::string> TODAS = {"UrlActualizaciones", "Canal", "VersionMaxima",
                                        "ActualizacionesDesactivadas", "LauncherSinActualizar"};
// Start of the warning for a whole file. The reason follows it, and the same reason alone is what
// the case expects in ilegibles.
const std::string ILEGIBLE = "No se pueden leer las políticas de {lugar}: ";
// Only the log's text ends with this; the reason kept in ilegibles does not include it.
const std::string DESACTIVADAS_HASTA =
    "; las actualizaciones quedan desactivadas hasta que se puedan leer";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Casos, LecturaDePoliticas,
    ::testing::Values(
        // Each setting, well formed.
        CasoLectura{.nombre = "url", .archivo = R"({"UrlActualizaciones": "https://espejo.lab/descargas/escaner/"})",
                    .url = "https://espejo.lab/descargas/escaner/", .vigentes = {"UrlActualizaciones"}},
        CasoLectura{.nombre = "canal_pruebas", .archivo = R"({"Canal": "pruebas"})", .canal = "pruebas",
                    .vigentes = {"Canal"}},
        CasoLectura{.nombre = "canal_estable", .archivo = R"({"Canal": "estable"})", .canal = "estable",
                    .vigentes = {"Canal"}},
        CasoLectura{.nombre = "version_maxima", .archivo = R"({"VersionMaxima": "2.0.0"})",
                    .version_maxima = "2.0.0", .vigentes = {"VersionMaxima"}},
        CasoLectura{.nombre = "desactivadas", .archivo = R"({"ActualizacionesDesactivadas": 1})",
                    .desactivadas = true, .vigentes = {"ActualizacionesDesactivadas"}},
        CasoLectura{.nombre = "desactivadas_en_cero", .archivo = R"({"ActualizacionesDesactivadas": 0})",
                    .vigentes = {"ActualizacionesDesactivadas"}},
        CasoLectura{.nombre = "launcher_fijo", .archivo = R"({"LauncherSinActualizar": 1})",
                    .launcher_fijo = true, .vigentes = {"LauncherSinActualizar"}},
        // JSON's own flags count as 1 and 0.
        CasoLectura{.nombre = "desactivadas_true", .archivo = R"({"ActualizacionesDesactivadas": true})",
                    .desactivadas = true, .vigentes = {"ActualizacionesDesactivadas"}},
        CasoLectura{.nombre = "launcher_false", .archivo = R"({"LauncherSinActualizar": false})",
                    .vigentes = {"LauncherSinActualizar"}},
        CasoLectura{.nombre = "todas",
                    .archivo = R"({"LauncherSinActualizar": 1, "ActualizacionesDesactivadas": true,
                                   "VersionMaxima": "1.4.0", "Canal": "pruebas",
                                   "UrlActualizaciones": "https://espejo.lab/f/"})",
                    .url = "https://espejo.lab/f/", .canal = "pruebas", .version_maxima = "1.4.0",
                    .desactivadas = true, .launcher_fijo = true, .vigentes = TODAS},
        // Names are the registry's: another spelling is no setting, and says so.
        CasoLectura{.nombre = "nombres_desconocidos", .archivo = R"({"canal": "pruebas", "Otra": 3, "Canal": "estable"})",
                    .canal = "estable", .vigentes = {"Canal"},
                    .avisos = {"Se ignora la política desconocida canal de {lugar}",
                               "Se ignora la política desconocida Otra de {lugar}"}},
        CasoLectura{.nombre = "objeto_vacio", .archivo = "{}"},
        // A URL's form is the HTTPS rule's business when it is used; only the empty text is no
        // URL at all.
        CasoLectura{.nombre = "url_http", .archivo = R"({"UrlActualizaciones": "http://espejo.lab/"})",
                    .url = "http://espejo.lab/", .vigentes = {"UrlActualizaciones"}},
        CasoLectura{.nombre = "url_vacia", .archivo = R"({"UrlActualizaciones": ""})",
                    .avisos = {"Se ignora la política UrlActualizaciones de {lugar}: está vacío"}},
        // Wrong form or type, each beside a good setting that still counts; a JSON file's
        // complaints speak of JSON.
        CasoLectura{.nombre = "url_numero", .archivo = R"({"UrlActualizaciones": 443})",
                    .avisos = {"Se ignora la política UrlActualizaciones de {lugar}: se esperaba un texto JSON y es un número"}},
        CasoLectura{.nombre = "url_booleano", .archivo = R"({"UrlActualizaciones": true})",
                    .avisos = {"Se ignora la política UrlActualizaciones de {lugar}: se esperaba un texto JSON y es un valor booleano"}},
        CasoLectura{.nombre = "canal_con_mayuscula", .archivo = R"({"Canal": "Pruebas", "VersionMaxima": "3.0.0"})",
                    .version_maxima = "3.0.0", .vigentes = {"VersionMaxima"},
                    .avisos = {"Se ignora la política Canal de {lugar}: «Pruebas» no es un canal (estable o pruebas)"}},
        CasoLectura{.nombre = "canal_lista", .archivo = R"({"Canal": ["pruebas"]})",
                    .avisos = {"Se ignora la política Canal de {lugar}: se esperaba un texto JSON y es una lista"}},
        CasoLectura{.nombre = "canal_null", .archivo = R"({"Canal": null})",
                    .avisos = {"Se ignora la política Canal de {lugar}: se esperaba un texto JSON y es null"}},
        CasoLectura{.nombre = "version_de_dos_numeros", .archivo = R"({"VersionMaxima": "2.0", "Canal": "pruebas"})",
                    .canal = "pruebas", .vigentes = {"Canal"},
                    .avisos = {"Se ignora la política VersionMaxima de {lugar}: «2.0» no es una versión X.Y.Z"}},
        CasoLectura{.nombre = "version_numero", .archivo = R"({"VersionMaxima": 2})",
                    .avisos = {"Se ignora la política VersionMaxima de {lugar}: se esperaba un texto JSON y es un número"}},
        CasoLectura{.nombre = "desactivadas_dos", .archivo = R"({"ActualizacionesDesactivadas": 2})",
                    .avisos = {"Se ignora la política ActualizacionesDesactivadas de {lugar}: 2 no es 0, 1, true ni false"}},
        // A flag as a text is one malformed value: only it is ignored.
        CasoLectura{.nombre = "desactivadas_texto", .archivo = R"({"ActualizacionesDesactivadas": "1", "Canal": "pruebas"})",
                    .canal = "pruebas", .vigentes = {"Canal"},
                    .avisos = {"Se ignora la política ActualizacionesDesactivadas de {lugar}: se esperaba 0, 1, true o false y es un texto"}},
        CasoLectura{.nombre = "launcher_negativo", .archivo = R"({"LauncherSinActualizar": -1})",
                    .avisos = {"Se ignora la política LauncherSinActualizar de {lugar}: se esperaba 0, 1, true o false y es un número negativo"}},
        CasoLectura{.nombre = "launcher_decimal", .archivo = R"({"LauncherSinActualizar": 1.0})",
                    .avisos = {"Se ignora la política LauncherSinActualizar de {lugar}: se esperaba 0, 1, true o false y es un número con decimales"}},
        CasoLectura{.nombre = "launcher_enorme", .archivo = R"({"LauncherSinActualizar": 4294967297})",
                    .avisos = {"Se ignora la política LauncherSinActualizar de {lugar}: se esperaba 0, 1, true o false y es un número mayor que 4294967295"}},
        // A file that cannot be parsed as a whole may be the one that turns updates off: they
        // stay off until it parses, and what it may say is not guessed at.
        CasoLectura{.nombre = "coma_final", .archivo = "{\n  \"ActualizacionesDesactivadas\": 1,\n}\n",
                    .desactivadas = true,
                    .avisos = {ILEGIBLE + "no es JSON válido (línea 3, columna 1)" + DESACTIVADAS_HASTA},
                    .ilegible = "no es JSON válido (línea 3, columna 1)"},
        CasoLectura{.nombre = "no_es_json", .archivo = "Canal=pruebas", .desactivadas = true,
                    .avisos = {ILEGIBLE + "no es JSON válido (línea 1, columna 1)" + DESACTIVADAS_HASTA},
                    .ilegible = "no es JSON válido (línea 1, columna 1)"},
        CasoLectura{.nombre = "con_acentos_antes_del_error", .archivo = "{\"Canal\": \"pruébas\" \"x\"}",
                    .desactivadas = true,
                    .avisos = {ILEGIBLE + "no es JSON válido (línea 1, columna 23)" + DESACTIVADAS_HASTA},
                    .ilegible = "no es JSON válido (línea 1, columna 23)"},
        CasoLectura{.nombre = "lista_json", .archivo = R"([{"Canal": "pruebas"}])", .desactivadas = true,
                    .avisos = {ILEGIBLE + "no es un objeto JSON" + DESACTIVADAS_HASTA},
                    .ilegible = "no es un objeto JSON"},
        CasoLectura{.nombre = "vacio", .archivo = "", .desactivadas = true,
                    .avisos = {ILEGIBLE + "está vacío" + DESACTIVADAS_HASTA}, .ilegible = "está vacío"},
        CasoLectura{.nombre = "en_blanco", .archivo = " \n\t\n", .desactivadas = true,
                    .avisos = {ILEGIBLE + "está vacío" + DESACTIVADAS_HASTA}, .ilegible = "está vacío"}),
    [](const auto &info) { return std::string(info.param.nombre); });
// clang-format on

TEST_F(ArchivoDePoliticas, UnNulEnMedioDelArchivoLoInvalida)
{
    // The parser would stop at the NUL and take what comes before it for the whole file.
    politicas.escribir_bytes("{\"Canal\": \"pruebas\"}\0{\"Canal\": 1}"s);
    // The text above is a std::string literal (the s suffix), so it keeps the NUL and what
    // follows; as a C string it would end at the NUL and be an ordinary valid file.
    const Politicas p = leer_politicas();
    // The part before the NUL is a complete object with a valid channel, yet nothing is taken from
    // it.
    EXPECT_FALSE(p.canal);
    EXPECT_TRUE(p.actualizaciones_desactivadas);
    // Positions count from 1: {"Canal": "pruebas"} is 20 bytes long, so the NUL is byte 21.
    EXPECT_THAT(avisos(registro),
                ElementsAre("No se pueden leer las políticas de " + lugar() +
                            ": tiene un byte nulo en la posición 21" + DESACTIVADAS_HASTA));
}

TEST_F(ArchivoDePoliticas, SinArchivoNadaEstaGestionadoNiSeAvisa)
{
    // Compares the whole structure with a default one, so updates stay allowed and all the lists
    // are empty: no file is not the same as a file that cannot be read.
    EXPECT_EQ(leer_politicas(), Politicas{});
    EXPECT_THAT(avisos(registro), IsEmpty());
}

// A way of leaving something unreadable at the file's path, and the reason the launcher must give
// for it.
struct CasoIlegible
{
    const char *nombre;
    // Leaves in `archivo` something that exists and cannot be read.
    std::function<bool(const fs::path &archivo)> preparar;
    // The cases take it from the error code's own message instead of writing it out, since that
    // wording belongs to the system's library.
    std::string motivo;
};

void PrintTo(const CasoIlegible &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ArchivoIlegible : public ArchivoDePoliticas,
                        public ::testing::WithParamInterface<CasoIlegible>
{
};

// Follows the reason along its whole path: into ilegibles, into the log, and into the exception
// that refuses an update. Then it checks that the state does not outlast the cause.
TEST_P(ArchivoIlegible, DejaLasActualizacionesDesactivadasConElTextoDelSistema)
{
    const auto &caso = GetParam();
    // Stops here if the obstacle could not be put in place, as the checks below would then be
    // about some other state. The filesystem calls in the cases throw on failure, which fails the
    // test too.
    ASSERT_TRUE(caso.preparar(politicas.archivo()));
    const Politicas p = leer_politicas();
    EXPECT_TRUE(p.actualizaciones_desactivadas) << "not managed is not what it says";
    EXPECT_THAT(p.vigentes, IsEmpty());
    EXPECT_THAT(p.ilegibles, ElementsAre(PoliticaIgnorada{"", lugar(), caso.motivo}));
    EXPECT_THAT(avisos(registro), ElementsAre("No se pueden leer las políticas de " + lugar() +
                                              ": " + caso.motivo + DESACTIVADAS_HASTA));
    // Stays empty if nothing is thrown, and then the comparison below fails; no separate check for
    // the exception is needed.
    std::string refusal;
    try {
        exigir_actualizaciones_permitidas(p);
    } catch (const ErrorActualizacion &e) {
        refusal = e.what();
        try {
            // Does nothing when the exception carries no other inside it. The text would then lack
            // the part after " / ", so the comparison also proves that the cause is nested.
            std::rethrow_if_nested(e);
        } catch (const std::exception &causa) {
            refusal += std::string(" / ") + causa.what();
        }
    }
    // The outer message is the general one and the nested one has the file and the reason, without
    // the ending that the log adds.
    EXPECT_EQ(refusal, std::string(POLITICAS_ILEGIBLES) + " / No se pueden leer las políticas de " +
                           lugar() + ": " + caso.motivo);

    // Once it can be read, it is read as always.
    fs::remove_all(politicas.archivo());
    politicas.escribir(ordered_json{{"Canal", "pruebas"}});
    // No restart or reset is needed between the two reads: the failure is not remembered.
    EXPECT_EQ(leer_politicas().actualizaciones_desactivadas, false);
}

// The lambda at the end makes the case's name part of the test's name, so names must be unique and
// use only ASCII letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Casos, ArchivoIlegible,
    ::testing::Values(
        CasoIlegible{"una_carpeta",
                     [](const fs::path &archivo) {
                         // The path given for the file becomes a folder itself: it exists, but
                         // there are no contents to read as a file.
                         fs::create_directories(archivo);
                         return true;
                     },
                     std::make_error_code(std::errc::is_a_directory).message()},
        // Even root cannot read through these.
        CasoIlegible{"un_enlace_en_bucle",
                     [](const fs::path &archivo) {
                         // The target is the link's own name, relative to the folder it is in, so
                         // following it leads back to the link until the system gives up.
                         fs::create_symlink(archivo.filename(), archivo);
                         return true;
                     },
                     std::make_error_code(std::errc::too_many_symbolic_link_levels).message()},
        // The file it stood for has gone: not the same as no file at all.
        CasoIlegible{"un_enlace_roto",
                     [](const fs::path &archivo) {
                         // Opening it gives the same error as a path with nothing there, which
                         // must count as not managed. The launcher therefore has to notice the
                         // link itself and cannot go by the error code alone.
                         fs::create_symlink(archivo.parent_path() / "no-existe.json", archivo);
                         return true;
                     },
                     std::make_error_code(std::errc::no_such_file_or_directory).message()}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Policies are read again at each use, so without this rule one bad value would fill the log.
// Eight reads here must leave two records.
TEST_F(ArchivoDePoliticas, CadaValorMalFormadoSeAvisaUnaSolaVezPorProceso)
{
    politicas.escribir(ordered_json{{"Canal", "beta"}});
    // Five reads of the same bad value account for one record.
    for (int i = 0; i < 5; ++i)
        leer_politicas();
    // Another bad value in the same setting is a new warning: what counts as repeated is not just
    // the setting's name.
    politicas.escribir(ordered_json{{"Canal", "alfa"}});
    leer_politicas();
    leer_politicas();
    // Back to the first value, with another warning in between: no third record, so more than the
    // latest warning is remembered.
    politicas.escribir(ordered_json{{"Canal", "beta"}});
    leer_politicas();
    EXPECT_THAT(avisos(registro), ElementsAre("Se ignora la política Canal de " + lugar() +
                                                  ": «beta» no es un canal (estable o pruebas)",
                                              "Se ignora la política Canal de " + lugar() +
                                                  ": «alfa» no es un canal (estable o pruebas)"));
}

// Goes through no file, one setting, two settings and no file again in a single process; a value
// kept from an earlier read would show at the next step.
TEST_F(ArchivoDePoliticas, SeLeenEnCadaUso)
{
    EXPECT_FALSE(leer_politicas().canal);
    politicas.escribir(ordered_json{{"Canal", "pruebas"}});
    EXPECT_EQ(leer_politicas().canal, "pruebas");
    politicas.escribir(ordered_json{{"Canal", "estable"}, {"LauncherSinActualizar", 1}});
    const Politicas p = leer_politicas();
    EXPECT_EQ(p.canal, "estable");
    EXPECT_TRUE(p.launcher_sin_actualizar);
    // The values keep their kind, a text for the channel and a 32-bit number for the flag, hence
    // the explicit std::uint32_t.
    EXPECT_THAT(p.vigentes,
                ElementsAre(PoliticaVigente{"Canal", std::string("estable"), lugar()},
                            PoliticaVigente{"LauncherSinActualizar", std::uint32_t{1}, lugar()}));
    // After removal the result must equal a default one, with no channel or flag left over from
    // the read before.
    politicas.quitar();
    EXPECT_EQ(leer_politicas(), Politicas{});
}

// Passed in as the build's address; it differs from every other address in the cases, so a result
// equal to it can only have come from the argument.
const char *const POR_DEFECTO = "https://defecto.example/descargas/escaner/";

// Two places, as Windows has the machine's and the user's: setting by setting, the first value
// of the right type and form counts, the more binding place's first.
struct CasoDosLugares
{
    const char *nombre;
    const char *primero; // the more binding file's bytes
    // Counts for the settings that the first file does not have or has malformed.
    const char *segundo;
    std::optional<std::string> canal{};
    std::optional<std::string> version_maxima{};
    std::optional<std::string> url{};
    // The settings in force, each with its place: 0 the first file, 1 the second.
    std::vector<std::pair<std::string, int>> vigentes{};
    // The WARNING, with "{primero}" standing for the first file.
    std::optional<std::string> aviso{};
    // A place that cannot be read keeps updates off, whatever the other says.
    bool desactivadas = false;
};

void PrintTo(const CasoDosLugares &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Has its own folder, log and policies instead of using ArchivoDePoliticas, whose politicas is
// built without a number of places.
class DosLugares : public ::testing::TestWithParam<CasoDosLugares>
{
protected:
    CarpetaTemporal trabajo;
    fs::path registro = trabajo / "launcher.log";
    // Two files: archivo(0) is the more binding one and archivo(1) the other.
    PoliticasDePrueba politicas{std::size_t{2}};

    void SetUp() override { registro::configurar(registro); }
};

// The choice is made setting by setting and not file by file: with the channel in both files and
// the maximum version only in the second, the channel comes from file 0 and the version from file
// 1.
TEST_P(DosLugares, CadaAjusteDelPrimerLugarQueLoTengaBienFormado)
{
    const auto &caso = GetParam();
    politicas.escribir_bytes(caso.primero, 0);
    politicas.escribir_bytes(caso.segundo, 1);

    const Politicas p = leer_politicas();
    EXPECT_EQ(p.canal, caso.canal);
    EXPECT_EQ(p.version_maxima, caso.version_maxima);
    EXPECT_EQ(p.url_actualizaciones, caso.url);
    EXPECT_EQ(p.actualizaciones_desactivadas, caso.desactivadas);
    std::vector<std::pair<std::string, int>> vigentes;
    // Turns the path into the case's 0 or 1. A place that is neither file becomes -1, which no
    // case expects, so it fails instead of passing for one of them.
    for (const PoliticaVigente &v : p.vigentes)
        vigentes.emplace_back(v.nombre, v.lugar == politicas.archivo(0).string()   ? 0
                                        : v.lugar == politicas.archivo(1).string() ? 1
                                                                                   : -1);
    EXPECT_EQ(vigentes, caso.vigentes);
    // With a different address in the environment, the policy's must still win, even when it is
    // the second file that gives it.
    if (caso.url) {
        VariableDeEntorno entorno(TELV_ACTUALIZACIONES, std::string("http://127.0.0.1:8000/"));
        // Reads the policies again, this time by way of the URL; the log checked below must still
        // hold its single warning.
        EXPECT_EQ(url_actualizaciones(POR_DEFECTO), *caso.url);
    }
    // A case without a warning requires an empty log, and there is no mark to replace.
    if (!caso.aviso) {
        EXPECT_THAT(avisos(registro), IsEmpty());
        return;
    }
    std::string esperado = *caso.aviso;
    // The mark is 9 characters long. A case's warning must contain it: otherwise find gives npos
    // and replace throws std::out_of_range.
    esperado.replace(esperado.find("{primero}"), 9, politicas.archivo(0).string());
    EXPECT_THAT(avisos(registro), ElementsAre(esperado));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Casos, DosLugares,
    ::testing::Values(
        CasoDosLugares{.nombre = "el_primero_antes_que_el_segundo",
                       .primero = R"({"Canal": "estable"})", .segundo = R"({"Canal": "pruebas"})",
                       .canal = "estable", .vigentes = {{"Canal", 0}}},
        CasoDosLugares{.nombre = "cada_ajuste_de_donde_este",
                       .primero = R"({"Canal": "pruebas"})",
                       .segundo = R"({"VersionMaxima": "2.0.0", "Canal": "estable"})",
                       .canal = "pruebas", .version_maxima = "2.0.0",
                       .vigentes = {{"Canal", 0}, {"VersionMaxima", 1}}},
        CasoDosLugares{.nombre = "el_primero_mal_formado_deja_al_segundo",
                       .primero = R"({"Canal": 1})", .segundo = R"({"Canal": "pruebas"})",
                       .canal = "pruebas", .vigentes = {{"Canal", 1}},
                       .aviso = "Se ignora la política Canal de {primero}: se esperaba un texto JSON y es un número"},
        // The second place's settings still count, but updates stay off: the first may be the
        // one that turns them off.
        CasoDosLugares{.nombre = "el_primero_ilegible_deja_al_segundo_sin_actualizaciones",
                       .primero = "Canal=estable", .segundo = R"({"Canal": "pruebas"})",
                       .canal = "pruebas", .vigentes = {{"Canal", 1}},
                       .aviso = "No se pueden leer las políticas de {primero}: no es JSON válido "
                                "(línea 1, columna 1); las actualizaciones quedan desactivadas "
                                "hasta que se puedan leer",
                       .desactivadas = true},
        CasoDosLugares{.nombre = "un_servidor_vacio_deja_el_del_segundo",
                       .primero = R"({"UrlActualizaciones": ""})",
                       .segundo = R"({"UrlActualizaciones": "https://u.lab/f/"})",
                       .url = "https://u.lab/f/", .vigentes = {{"UrlActualizaciones", 1}},
                       .aviso = "Se ignora la política UrlActualizaciones de {primero}: está vacío"}),
    [](const auto &info) { return std::string(info.param.nombre); });
// clang-format on

// The update server: the organisation's, else the environment's, else the build's.
struct CasoUrl
{
    const char *nombre;
    // With nullopt no file is written at all, which is not the same as a file that lacks the URL;
    // the case "otra_politica_no_cuenta" covers the latter.
    std::optional<ordered_json> politica;
    // nullopt and "" differ: without the variable the build's address is used, while an empty
    // variable still counts and gives an empty address.
    std::optional<std::string> entorno;
    std::string esperada;
    // Where telv-motor estado says it came from; "{lugar}" stands for the file.
    std::string origen;
};

void PrintTo(const CasoUrl &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class PrecedenciaDeLaUrl : public ArchivoDePoliticas, public ::testing::WithParamInterface<CasoUrl>
{
};

// Checks the address by both functions, the plain one and the one that adds its origin, so that
// what is reported cannot differ from what is used.
TEST_P(PrecedenciaDeLaUrl, LaDeLaOrganizacionAntesQueLaDelEntornoYLaDeLaCompilacion)
{
    const auto &caso = GetParam();
    if (caso.politica)
        politicas.escribir(*caso.politica);
    // A named object and not a temporary, so that it lives until the test ends and covers both
    // calls below.
    VariableDeEntorno entorno(TELV_ACTUALIZACIONES, caso.entorno);
    EXPECT_EQ(url_actualizaciones(POR_DEFECTO), caso.esperada);
    const UrlConfigurada configurada = url_actualizaciones_configurada(POR_DEFECTO);
    EXPECT_EQ(configurada.url, caso.esperada);
    // Only the policy's origin has the mark for the file; the other two pass through con_lugar
    // unchanged.
    EXPECT_EQ(configurada.origen, con_lugar(caso.origen, lugar()));
}

// The origins as the launcher words them. This one also names the file, since the setting may come
// from more than one place.
const char *const DE_LA_POLITICA = "la política UrlActualizaciones de {lugar}";
const char *const DEL_ENTORNO = "la variable TELV_ACTUALIZACIONES";
const char *const DE_LA_COMPILACION = "la compilación";

INSTANTIATE_TEST_SUITE_P(
    Casos, PrecedenciaDeLaUrl,
    ::testing::Values(
        CasoUrl{"solo_la_compilacion", std::nullopt, std::nullopt, POR_DEFECTO, DE_LA_COMPILACION},
        CasoUrl{"el_entorno", std::nullopt, "http://127.0.0.1:8000/", "http://127.0.0.1:8000/",
                DEL_ENTORNO},
        CasoUrl{"el_entorno_vacio", std::nullopt, "", "", DEL_ENTORNO},
        CasoUrl{"la_politica_sobre_el_entorno",
                ordered_json{{"UrlActualizaciones", "https://espejo.lab/f/"}},
                "http://127.0.0.1:8000/", "https://espejo.lab/f/", DE_LA_POLITICA},
        CasoUrl{"la_politica_sobre_la_compilacion",
                ordered_json{{"UrlActualizaciones", "https://espejo.lab/f/"}}, std::nullopt,
                "https://espejo.lab/f/", DE_LA_POLITICA},
        // Passed on as it is: the HTTPS rule then refuses it, and never falls back to another
        // server.
        CasoUrl{"la_politica_http", ordered_json{{"UrlActualizaciones", "http://espejo.lab/f/"}},
                "http://127.0.0.1:8000/", "http://espejo.lab/f/", DE_LA_POLITICA},
        CasoUrl{"la_politica_mal_formada_deja_el_entorno", ordered_json{{"UrlActualizaciones", ""}},
                "http://127.0.0.1:8000/", "http://127.0.0.1:8000/", DEL_ENTORNO},
        CasoUrl{"otra_politica_no_cuenta", ordered_json{{"Canal", "pruebas"}}, std::nullopt,
                POR_DEFECTO, DE_LA_COMPILACION}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
