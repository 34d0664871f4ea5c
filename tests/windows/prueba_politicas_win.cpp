// The organisation's managed settings from the real registry, written with reg.exe as an
// administrator (or Group Policy) writes them: each value's type, the machine's key before the
// user's, the same key for 32-bit programs, a malformed value ignored with one WARNING, and the
// update server's precedence over the environment and the build. The tests rewrite the policy
// keys of both roots, so they run one at a time and only under Wine, whose prefix belongs to the
// build folder, never on a Windows machine's own policies.

#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/politicas.h"
#include "lineas_del_registro.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::EsRegistro;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// reg.exe takes the roots by these short names, so these two go into its arguments. The long forms
// below are how the launcher itself names the same keys, in its warnings and in each setting's
// place.
const char *const MAQUINA = "HKLM\\SOFTWARE\\Policies\\TELV\\Scanner";
const char *const USUARIO = "HKCU\\SOFTWARE\\Policies\\TELV\\Scanner";
// Compared letter by letter with the place of each setting in force and with the text of the
// warnings, so a change in how the launcher writes a key's place must be made here too.
const std::string LUGAR_MAQUINA = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\TELV\\Scanner";
const std::string LUGAR_USUARIO = "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\TELV\\Scanner";
// The machine's own environment, where its administrator sets the variables that a machine
// value may name.
const char *const ENTORNO_MAQUINA =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Decides whether the tests may touch the policy keys at all: both SetUp and TearDown ask it
// before they delete anything.
bool bajo_wine()
{
    // ntdll is loaded in every Windows process, so its handle is only looked up, with no reference
    // taken and none to release. Wine's copy exports wine_get_version and Windows' own does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path carpeta_del_sistema()
{
    wchar_t ruta[MAX_PATH];
    // On success the length returned leaves out the closing null, so the path is built from
    // exactly that many characters.
    const UINT n = ::GetSystemDirectoryW(ruta, MAX_PATH);
    return fs::path(std::wstring(ruta, n));
}

// reg.exe with these arguments; its exit status.
std::optional<int> reg(const std::vector<std::string> &argumentos)
{
    // reg.exe is named by its full path in the system folder, so a program of the same name on
    // PATH or in the current folder is not the one that runs. The same folder is its working
    // directory.
    const fs::path sistema = carpeta_del_sistema();
    const auto proceso = plataforma::iniciar_proceso(sistema / "reg.exe", argumentos, sistema);
    // An optional without a value never equals 0, so a run that yields no exit status fails the
    // check in poner just as a nonzero status does.
    return pruebas::esperar_hijo(*proceso, 60s);
}

// One value as reg add writes it: the key, its name, its type and its data; `vista` "32" writes
// it as a 32-bit program would.
struct Valor
{
    const char *clave;
    const char *nombre;
    const char *tipo;
    // Text for every type, since it travels on a command line and reg.exe converts it: hexadecimal
    // digits for REG_BINARY, a written \0 between the strings of a REG_MULTI_SZ, a number for
    // REG_DWORD.
    std::string dato;
    // Ends up in the /reg: switch, as /reg:64 or /reg:32. It comes last and has a default, so a
    // row names it only when it wants the 32-bit view.
    const char *vista = "64";
};

// A failed ASSERT leaves only this function, not the test that called it. Callers wrap it in
// ASSERT_NO_FATAL_FAILURE, or a test would go on to read settings that were never written.
void poner(const Valor &v)
{
    // With /f reg.exe replaces an existing value without asking. Without it, writing 8 over 7 in
    // the same value would stop at a question that nobody answers.
    ASSERT_EQ(reg({"add", v.clave, "/v", v.nombre, "/t", v.tipo, "/d", v.dato, "/f",
                   std::string("/reg:") + v.vista}),
              0)
        << v.clave << " " << v.nombre;
}

// Removes the parent key TELV, and Scanner with it, from both roots and through both registry
// views. The exit statuses are dropped on purpose, so this can run on a clean registry, before a
// test, in the middle of one and after it.
void quitar_todo()
{
    // A key that is not there makes reg.exe fail: nothing to remove.
    for (const char *clave : {"HKLM\\SOFTWARE\\Policies\\TELV", "HKCU\\SOFTWARE\\Policies\\TELV"})
        for (const char *vista : {"/reg:64", "/reg:32"})
            reg({"delete", clave, "/f", vista});
    // Only the one variable goes: this key holds the machine's whole environment, so it must never
    // be deleted as the policy keys are.
    reg({"delete", ENTORNO_MAQUINA, "/v", "TELV_PRUEBA_MAQUINA", "/f"});
}

// Each test starts with no policies, a log of its own and two variables in the process
// environment. The tests share the registry keys, so two of them running at once would erase each
// other's values.
class PoliticasDelRegistro : public ::testing::Test
{
protected:
    CarpetaTemporal trabajo;
    // Initialised from trabajo, so it has to stay declared after it.
    fs::path registro = trabajo / "launcher.log";
    // Set only in this process, not in the machine's environment key. A user's REG_EXPAND_SZ value
    // that names it is expanded, while a machine value keeps the name between its percent signs.
    VariableDeEntorno espejo{"TELV_PRUEBA_ESPEJO", std::string("https://espejo.lab/")};
    // The user's own value of a variable that the machine also sets: never the machine's.
    VariableDeEntorno del_usuario{"TELV_PRUEBA_MAQUINA", std::string("https://del-usuario.lab/")};

    void SetUp() override
    {
        // A skip in SetUp keeps the test's body from running, but GoogleTest still calls TearDown,
        // which is why the question is asked again there.
        if (!bajo_wine())
            GTEST_SKIP()
                << "solo bajo Wine: la prueba reescribe las políticas de la máquina y del usuario";
        // Keys left by a run that was cut short would otherwise count as settings of this test.
        quitar_todo();
        // The member does not hide the namespace of the same name: before :: the compiler looks up
        // only namespaces, types and templates. From here on the log goes to this test's file, the
        // one avisos reads.
        registro::configurar(registro);
    }
    void TearDown() override
    {
        // Without this check a skipped test on a real Windows machine would delete that machine's
        // own policies.
        if (bajo_wine())
            quitar_todo();
    }

    // The WARNING records of the log, without their date and time.
    std::vector<std::string> avisos()
    {
        std::vector<std::string> r;
        // No log file counts as no warnings, so a test that expects none passes whether or not the
        // log was ever created.
        if (!fs::exists(registro))
            return r;
        // A record is 24 characters of date and time, 8 of level and then the message from
        // character 32; "WARNING " with its blank fills the 8. A line shorter than 24 characters
        // makes substr throw, which fails the test.
        for (const std::string &linea : pruebas::lineas_crlf(pruebas::leer_archivo(registro))) {
            EXPECT_THAT(linea, EsRegistro(linea.substr(24)));
            if (linea.substr(24, 8) == "WARNING ")
                r.push_back(linea.substr(32));
        }
        return r;
    }
};

// The rows name the fields they set, and C++ requires those names in the order of declaration, so
// moving a field here breaks the table. Whatever a row leaves out is expected to be absent, false
// or empty.
struct CasoRegistro
{
    const char *nombre;
    std::vector<Valor> valores;
    std::optional<std::string> url{};
    std::optional<std::string> canal{};
    std::optional<std::string> version_maxima{};
    // False is expected both without a value and with a 0. Only vigentes tells them apart:
    // desactivadas_en_cero still lists the setting as in force.
    bool desactivadas = false;
    bool launcher_fijo = false;
    // The settings in force, each with its place.
    std::vector<std::pair<std::string, std::string>> vigentes{};
    // The whole message of the single warning expected; without it the log must hold no warning at
    // all.
    std::optional<std::string> aviso{};
};

// GoogleTest finds this by argument lookup and shows the row's name in its messages; otherwise it
// would print the bytes of the struct.
void PrintTo(const CasoRegistro &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Takes the clean registry and the log from the fixture and adds only the row, so every row runs
// SetUp and TearDown of its own.
class CadaValorDelRegistro : public PoliticasDelRegistro,
                             public ::testing::WithParamInterface<CasoRegistro>
{
};

TEST_P(CadaValorDelRegistro, CuentaConSuTipoYSuFormaYLaMaquinaAntesQueElUsuario)
{
    const auto &caso = GetParam();
    for (const Valor &v : caso.valores)
        ASSERT_NO_FATAL_FAILURE(poner(v));

    // One read for all the checks below. It also writes the warnings, so avisos must be called
    // after it.
    const Politicas p = leer_politicas();
    EXPECT_EQ(p.url_actualizaciones, caso.url);
    EXPECT_EQ(p.canal, caso.canal);
    EXPECT_EQ(p.version_maxima, caso.version_maxima);
    EXPECT_EQ(p.actualizaciones_desactivadas, caso.desactivadas);
    EXPECT_EQ(p.launcher_sin_actualizar, caso.launcher_fijo);
    std::vector<std::pair<std::string, std::string>> vigentes;
    // Reduced to name and place, and compared in order: cada_ajuste_de_donde_este expects Canal
    // before VersionMaxima. The name is the launcher's spelling, not the registry's: a value
    // written as "canal" is listed as "Canal".
    for (const PoliticaVigente &v : p.vigentes)
        vigentes.emplace_back(v.nombre, v.lugar);
    EXPECT_EQ(vigentes, caso.vigentes);
    // ElementsAre with one element also fails on a second warning, so a malformed value must be
    // reported exactly once and nothing else with it.
    if (caso.aviso)
        EXPECT_THAT(avisos(), ElementsAre(*caso.aviso));
    else
        EXPECT_THAT(avisos(), IsEmpty());
}

// The start shared by the warnings about the machine's Canal; each row adds its reason. It is
// built from LUGAR_MAQUINA, so it must stay below that definition.
const std::string IGNORA_CANAL_MAQUINA = "Se ignora la política Canal de " + LUGAR_MAQUINA + ": ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Casos, CadaValorDelRegistro,
    ::testing::Values(
        CasoRegistro{.nombre = "url_de_la_maquina",
                     .valores = {{MAQUINA, "UrlActualizaciones", "REG_SZ", "https://espejo.lab/descargas/escaner/"}},
                     .url = "https://espejo.lab/descargas/escaner/",
                     .vigentes = {{"UrlActualizaciones", LUGAR_MAQUINA}}},
        CasoRegistro{.nombre = "url_del_usuario",
                     .valores = {{USUARIO, "UrlActualizaciones", "REG_SZ", "https://espejo.lab/u/"}},
                     .url = "https://espejo.lab/u/", .vigentes = {{"UrlActualizaciones", LUGAR_USUARIO}}},
        // A machine value's variables are the machine's: the user's environment never steers
        // what the machine's administrator set; a user value's are the user's.
        CasoRegistro{.nombre = "url_con_variables_de_la_maquina",
                     .valores = {{ENTORNO_MAQUINA, "TELV_PRUEBA_MAQUINA", "REG_SZ", "https://espejo.lab/"},
                                 {MAQUINA, "UrlActualizaciones", "REG_EXPAND_SZ", "%TELV_PRUEBA_MAQUINA%descargas/escaner/"}},
                     .url = "https://espejo.lab/descargas/escaner/",
                     .vigentes = {{"UrlActualizaciones", LUGAR_MAQUINA}}},
        CasoRegistro{.nombre = "url_de_la_maquina_con_una_variable_del_usuario",
                     .valores = {{MAQUINA, "UrlActualizaciones", "REG_EXPAND_SZ", "%TELV_PRUEBA_ESPEJO%descargas/escaner/"}},
                     .url = "%TELV_PRUEBA_ESPEJO%descargas/escaner/",
                     .vigentes = {{"UrlActualizaciones", LUGAR_MAQUINA}}},
        CasoRegistro{.nombre = "url_del_usuario_con_sus_variables",
                     .valores = {{USUARIO, "UrlActualizaciones", "REG_EXPAND_SZ", "%TELV_PRUEBA_ESPEJO%descargas/escaner/"}},
                     .url = "https://espejo.lab/descargas/escaner/",
                     .vigentes = {{"UrlActualizaciones", LUGAR_USUARIO}}},
        CasoRegistro{.nombre = "canal", .valores = {{MAQUINA, "Canal", "REG_SZ", "pruebas"}},
                     .canal = "pruebas", .vigentes = {{"Canal", LUGAR_MAQUINA}}},
        // The registry compares value names without regard to case.
        CasoRegistro{.nombre = "nombre_en_minusculas", .valores = {{MAQUINA, "canal", "REG_SZ", "pruebas"}},
                     .canal = "pruebas", .vigentes = {{"Canal", LUGAR_MAQUINA}}},
        CasoRegistro{.nombre = "version_maxima", .valores = {{USUARIO, "VersionMaxima", "REG_SZ", "2.0.0"}},
                     .version_maxima = "2.0.0", .vigentes = {{"VersionMaxima", LUGAR_USUARIO}}},
        CasoRegistro{.nombre = "desactivadas",
                     .valores = {{MAQUINA, "ActualizacionesDesactivadas", "REG_DWORD", "1"}},
                     .desactivadas = true, .vigentes = {{"ActualizacionesDesactivadas", LUGAR_MAQUINA}}},
        CasoRegistro{.nombre = "desactivadas_en_cero",
                     .valores = {{MAQUINA, "ActualizacionesDesactivadas", "REG_DWORD", "0"}},
                     .vigentes = {{"ActualizacionesDesactivadas", LUGAR_MAQUINA}}},
        CasoRegistro{.nombre = "launcher_fijo", .valores = {{USUARIO, "LauncherSinActualizar", "REG_DWORD", "1"}},
                     .launcher_fijo = true, .vigentes = {{"LauncherSinActualizar", LUGAR_USUARIO}}},
        // The machine's value prevails, setting by setting.
        CasoRegistro{.nombre = "la_maquina_antes_que_el_usuario",
                     .valores = {{USUARIO, "Canal", "REG_SZ", "pruebas"}, {MAQUINA, "Canal", "REG_SZ", "estable"}},
                     .canal = "estable", .vigentes = {{"Canal", LUGAR_MAQUINA}}},
        CasoRegistro{.nombre = "cada_ajuste_de_donde_este",
                     .valores = {{MAQUINA, "Canal", "REG_SZ", "pruebas"}, {USUARIO, "VersionMaxima", "REG_SZ", "2.0.0"},
                                 {USUARIO, "Canal", "REG_SZ", "estable"}},
                     .canal = "pruebas", .version_maxima = "2.0.0",
                     .vigentes = {{"Canal", LUGAR_MAQUINA}, {"VersionMaxima", LUGAR_USUARIO}}},
        // A malformed value of the machine's gives way to the user's.
        CasoRegistro{.nombre = "la_maquina_mal_formada_deja_al_usuario",
                     .valores = {{MAQUINA, "Canal", "REG_DWORD", "1"}, {USUARIO, "Canal", "REG_SZ", "pruebas"}},
                     .canal = "pruebas", .vigentes = {{"Canal", LUGAR_USUARIO}},
                     .aviso = IGNORA_CANAL_MAQUINA + "se esperaba un texto (REG_SZ) y es un número"},
        CasoRegistro{.nombre = "canal_desconocido", .valores = {{MAQUINA, "Canal", "REG_SZ", "beta"}},
                     .aviso = IGNORA_CANAL_MAQUINA + "«beta» no es un canal (estable o pruebas)"},
        CasoRegistro{.nombre = "canal_binario", .valores = {{MAQUINA, "Canal", "REG_BINARY", "70727565626173"}},
                     .aviso = IGNORA_CANAL_MAQUINA + "se esperaba un texto (REG_SZ) y es un valor REG_BINARY"},
        CasoRegistro{.nombre = "url_multiple",
                     .valores = {{MAQUINA, "UrlActualizaciones", "REG_MULTI_SZ", "https://a/\\0https://b/"}},
                     .aviso = "Se ignora la política UrlActualizaciones de " + LUGAR_MAQUINA +
                              ": se esperaba un texto (REG_SZ) y es un valor REG_MULTI_SZ"},
        CasoRegistro{.nombre = "version_de_dos_numeros", .valores = {{MAQUINA, "VersionMaxima", "REG_SZ", "2.0"}},
                     .aviso = "Se ignora la política VersionMaxima de " + LUGAR_MAQUINA +
                              ": «2.0» no es una versión X.Y.Z"},
        CasoRegistro{.nombre = "bandera_como_texto",
                     .valores = {{MAQUINA, "ActualizacionesDesactivadas", "REG_SZ", "1"}},
                     .aviso = "Se ignora la política ActualizacionesDesactivadas de " + LUGAR_MAQUINA +
                              ": se esperaba un número (REG_DWORD) y es un texto"},
        CasoRegistro{.nombre = "bandera_en_dos",
                     .valores = {{MAQUINA, "ActualizacionesDesactivadas", "REG_DWORD", "2"}},
                     .aviso = "Se ignora la política ActualizacionesDesactivadas de " + LUGAR_MAQUINA +
                              ": 2 no es 0 ni 1"},
        CasoRegistro{.nombre = "bandera_de_64_bits",
                     .valores = {{USUARIO, "LauncherSinActualizar", "REG_QWORD", "1"}},
                     .aviso = "Se ignora la política LauncherSinActualizar de " + LUGAR_USUARIO +
                              ": se esperaba un número (REG_DWORD) y es un valor REG_QWORD"},
        // Written by a 32-bit program: Software\Policies is shared by both views, so it is the
        // same key.
        CasoRegistro{.nombre = "desde_la_vista_de_32_bits",
                     .valores = {{MAQUINA, "Canal", "REG_SZ", "pruebas", "32"}},
                     .canal = "pruebas", .vigentes = {{"Canal", LUGAR_MAQUINA}}}),
    [](const auto &info) { return std::string(info.param.nombre); });
// clang-format on

TEST_F(PoliticasDelRegistro, CadaValorMalFormadoSeAvisaUnaSolaVez)
{
    ASSERT_NO_FATAL_FAILURE(poner({MAQUINA, "LauncherSinActualizar", "REG_DWORD", "7"}));
    // Four reads of the same 7 must leave one warning, not four.
    for (int i = 0; i < 4; ++i)
        leer_politicas();
    // A different malformed value in the same setting is news again: six reads in all give two
    // warnings, one for 7 and one for 8. Remembering only the setting's name would silence the
    // second.
    ASSERT_NO_FATAL_FAILURE(poner({MAQUINA, "LauncherSinActualizar", "REG_DWORD", "8"}));
    leer_politicas();
    leer_politicas();
    const std::string lugar =
        "Se ignora la política LauncherSinActualizar de " + LUGAR_MAQUINA + ": ";
    EXPECT_THAT(avisos(), ElementsAre(lugar + "7 no es 0 ni 1", lugar + "8 no es 0 ni 1"));
}

TEST_F(PoliticasDelRegistro, SeLeenEnCadaUso)
{
    // With no keys, the settings read equal a default Politicas, with nothing in force.
    EXPECT_EQ(leer_politicas(), Politicas{});
    ASSERT_NO_FATAL_FAILURE(poner({USUARIO, "Canal", "REG_SZ", "pruebas"}));
    EXPECT_EQ(leer_politicas().canal, "pruebas");
    // The user's value is still there; the machine's now covers it. Had the first answer been
    // kept, this read would still give "pruebas".
    ASSERT_NO_FATAL_FAILURE(poner({MAQUINA, "Canal", "REG_SZ", "estable"}));
    EXPECT_EQ(leer_politicas().canal, "estable");
    quitar_todo();
    // Back to the defaults in the same process: a removed policy stops counting at the next read,
    // with no restart.
    EXPECT_EQ(leer_politicas(), Politicas{});
}

// The update server: the machine's, the user's, the environment's, the build's, in that order.
struct CasoUrl
{
    const char *nombre;
    std::vector<Valor> valores;
    // Without a value the environment has no say, and the row expects a policy's address or,
    // failing that, the build's.
    std::optional<std::string> entorno;
    std::string esperada;
};

void PrintTo(const CasoUrl &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Uses the same fixture, since two of the four sources are the policy keys that it clears around
// each row.
class PrecedenciaDelServidor : public PoliticasDelRegistro,
                               public ::testing::WithParamInterface<CasoUrl>
{
};

// Handed to url_actualizaciones as the build's address, so the result does not depend on how this
// test program was built. It differs from the other sources' addresses, so the answer shows which
// one won.
const char *const POR_DEFECTO = "https://defecto.example/descargas/escaner/";
const char *const DEL_ENTORNO = "http://127.0.0.1:8000/";

TEST_P(PrecedenciaDelServidor, LaMaquinaElUsuarioElEntornoYLaCompilacion)
{
    const auto &caso = GetParam();
    for (const Valor &v : caso.valores)
        ASSERT_NO_FATAL_FAILURE(poner(v));
    // Lives until the end of the test, so the variable is in place during the call below.
    VariableDeEntorno entorno(TELV_ACTUALIZACIONES, caso.entorno);
    EXPECT_EQ(url_actualizaciones(POR_DEFECTO), caso.esperada);
}

// The rows add one source at a time above the last. In la_maquina_mal_formada_deja_al_usuario the
// machine's REG_DWORD is no address, so the search goes on to the user's value and does not jump
// to the environment.
INSTANTIATE_TEST_SUITE_P(
    Casos, PrecedenciaDelServidor,
    ::testing::Values(CasoUrl{"la_compilacion", {}, std::nullopt, POR_DEFECTO},
                      CasoUrl{"el_entorno", {}, DEL_ENTORNO, DEL_ENTORNO},
                      CasoUrl{"el_entorno_vacio", {}, "", ""},
                      CasoUrl{"el_usuario_sobre_el_entorno",
                              {{USUARIO, "UrlActualizaciones", "REG_SZ", "https://u.lab/f/"}},
                              DEL_ENTORNO,
                              "https://u.lab/f/"},
                      CasoUrl{"la_maquina_sobre_el_usuario",
                              {{USUARIO, "UrlActualizaciones", "REG_SZ", "https://u.lab/f/"},
                               {MAQUINA, "UrlActualizaciones", "REG_SZ", "https://m.lab/f/"}},
                              DEL_ENTORNO,
                              "https://m.lab/f/"},
                      CasoUrl{"la_maquina_sobre_la_compilacion",
                              {{MAQUINA, "UrlActualizaciones", "REG_SZ", "https://m.lab/f/"}},
                              std::nullopt,
                              "https://m.lab/f/"},
                      CasoUrl{"la_maquina_mal_formada_deja_al_usuario",
                              {{MAQUINA, "UrlActualizaciones", "REG_DWORD", "1"},
                               {USUARIO, "UrlActualizaciones", "REG_SZ", "https://u.lab/f/"}},
                              DEL_ENTORNO,
                              "https://u.lab/f/"},
                      CasoUrl{"vacias_dejan_el_entorno",
                              {{MAQUINA, "UrlActualizaciones", "REG_SZ", ""},
                               {USUARIO, "UrlActualizaciones", "REG_SZ", ""}},
                              DEL_ENTORNO,
                              DEL_ENTORNO}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
