// The relay role of the real launcher, end to end, with real processes: an old launcher that is
// still running, a launcher folder and its .nuevo sibling. The launchers in both folders are
// sondas that record how they were started; the .nuevo one turns into the real launcher (a copy
// of zevuderudado.exe beside it) when it is started with --relevar, so the relay runs from
// .nuevo exactly as in an installed build.

#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::escribir_archivo;
using pruebas::leer_archivo;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

const char *const FECHA = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}";

class RolRelevo : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path actual = tmp / "Mi Launcher";
    fs::path nuevo = tmp / "Mi Launcher.nuevo";
    fs::path viejo = tmp / "Mi Launcher.viejo";
    fs::path salida = tmp / "sonda.jsonl";
    fs::path registro = tmp / "datos" / "VARUVavoduv" / "launcher.log";
    VariableDeEntorno datos{"LOCALAPPDATA", (tmp / "datos").string()};
    VariableDeEntorno sonda{"SONDA_SALIDA", salida.string()};
    // The relay role needs no display: it never creates an application object or a window.
    VariableDeEntorno sin_pantalla{"DISPLAY", std::nullopt};
    VariableDeEntorno sin_wayland{"WAYLAND_DISPLAY", std::nullopt};
    VariableDeEntorno sin_plataforma{"QT_QPA_PLATFORM", std::nullopt};

    void SetUp() override
    {
        pruebas::copiar_programa(pruebas::programa_sonda(), actual / "zevuderudado.exe");
        escribir_archivo(actual / "viejo.txt", "v");
        pruebas::copiar_programa(pruebas::programa_sonda(), nuevo / "zevuderudado.exe");
        pruebas::copiar_programa(pruebas::programa_launcher(), nuevo / "lanzador-real.exe");
        escribir_archivo(nuevo / "nuevo.txt", "n");
        escribir_archivo(nuevo / "sub" / "dato.bin", "d");
    }

    std::unique_ptr<plataforma::Proceso> iniciar_relevo(const std::vector<std::string> &argumentos,
                                                        const fs::path &programa)
    {
        return plataforma::iniciar_proceso(programa, argumentos, programa.parent_path());
    }

    std::unique_ptr<plataforma::Proceso> iniciar_relevo(const std::vector<std::string> &argumentos)
    {
        return iniciar_relevo(argumentos, nuevo / "zevuderudado.exe");
    }

    // The starts of the launcher in the launcher folder, once the relay has made one.
    nlohmann::json launcher_reiniciado()
    {
        const fs::path ejecutable = actual / "zevuderudado.exe";
        EXPECT_TRUE(pruebas::esperar_hasta(
            [&] { return !pruebas::inicios_de(salida, ejecutable).empty(); }, 10s));
        const auto inicios = pruebas::inicios_de(salida, ejecutable);
        EXPECT_THAT(inicios, SizeIs(1));
        return inicios.empty() ? nlohmann::json() : inicios[0];
    }

    std::vector<std::string> lineas_del_registro()
    {
        return pruebas::lineas(leer_archivo(registro));
    }
};

struct CasoRelevo
{
    const char *nombre;
    std::vector<std::string> tras_la_carpeta;
    std::vector<std::string> argumentos_reinicio;
};

void PrintTo(const CasoRelevo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RelevoCompleto : public RolRelevo, public ::testing::WithParamInterface<CasoRelevo>
{
};

TEST_P(RelevoCompleto, EsperaAlViejoIntercambiaRegistraEIniciaElLauncher)
{
    auto viejo_launcher =
        plataforma::iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "1500"}, tmp.ruta());
    std::vector<std::string> argumentos{"--relevar", std::to_string(viejo_launcher->pid()),
                                        actual.string()};
    for (const auto &a : GetParam().tras_la_carpeta)
        argumentos.push_back(a);
    auto relevo = iniciar_relevo(argumentos);

    // Nothing is moved while the old launcher still runs: the folder is looked at first, so a
    // process still running afterwards was running when the folder was seen moved.
    for (;;) {
        const bool movida = fs::exists(viejo);
        if (viejo_launcher->sondear())
            break;
        ASSERT_FALSE(movida) << "the swap began before the old launcher ended";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 0);

    EXPECT_EQ(leer_archivo(actual / "nuevo.txt"), "n");
    EXPECT_EQ(leer_archivo(actual / "sub" / "dato.bin"), "d");
    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v") << "no file of the new launcher: it stays";
    EXPECT_EQ(leer_archivo(viejo / "zevuderudado.exe"), leer_archivo(pruebas::programa_sonda()));
    EXPECT_FALSE(fs::exists(viejo / "viejo.txt"));
    EXPECT_TRUE(fs::exists(nuevo / "nuevo.txt"))
        << "the replaced launcher removes .nuevo, not the relay";

    EXPECT_THAT(lineas_del_registro(),
                ElementsAre(MatchesRegex(std::string(FECHA) + " INFO Launcher reemplazado desde " +
                                         nuevo.string())));

    const auto reinicio = launcher_reiniciado();
    EXPECT_EQ(reinicio["args"].get<std::vector<std::string>>(), GetParam().argumentos_reinicio);
    EXPECT_EQ(fs::path(reinicio["cwd"].get<std::string>()), actual);
    EXPECT_THAT(reinicio["fds"].get<std::vector<int>>(), ::testing::UnorderedElementsAre(0, 1, 2));
}

INSTANTIATE_TEST_SUITE_P(Casos, RelevoCompleto,
                         ::testing::Values(CasoRelevo{"con_iniciar", {"--iniciar"}, {"--iniciar"}},
                                           CasoRelevo{"sin_iniciar", {}, {}},
                                           CasoRelevo{"argumentos_de_mas_antes_de_iniciar",
                                                      {"otro", "mas", "--iniciar"},
                                                      {"--iniciar"}},
                                           CasoRelevo{
                                               "argumentos_de_mas_sin_iniciar", {"otro"}, {}}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(RolRelevo, UnaCopiaFallidaVuelveAtrasRegistraElFalloEIniciaElAnterior)
{
    fs::create_symlink(tmp / "no-existe", nuevo / "roto.dll");
    auto relevo = iniciar_relevo({"--relevar", "999999999", actual.string(), "--iniciar"});
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 1) << "the new launcher is not in place";

    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    EXPECT_FALSE(fs::exists(actual / "nuevo.txt"));
    EXPECT_FALSE(fs::exists(viejo));

    const auto lineas = lineas_del_registro();
    ASSERT_GE(lineas.size(), 2u) << "an ERROR record followed by the trace";
    EXPECT_THAT(lineas[0],
                MatchesRegex(std::string(FECHA) + " ERROR Falló el relevo del launcher"));
    EXPECT_THAT(lineas[1], HasSubstr("filesystem_error"));
    EXPECT_THAT(lineas[1], HasSubstr("roto.dll"));

    EXPECT_EQ(launcher_reiniciado()["args"].get<std::vector<std::string>>(),
              std::vector<std::string>{"--iniciar"});
}

TEST_F(RolRelevo, UnPidQueNoEsUnNumeroNoIntercambiaPeroIniciaElLauncher)
{
    auto relevo = iniciar_relevo({"--relevar", "12a", actual.string()});
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 1) << "the new launcher is not in place";

    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    EXPECT_FALSE(fs::exists(viejo));
    const auto lineas = lineas_del_registro();
    ASSERT_EQ(lineas.size(), 2u);
    EXPECT_THAT(lineas[0],
                MatchesRegex(std::string(FECHA) + " ERROR Falló el relevo del launcher"));
    EXPECT_THAT(lineas[1], HasSubstr("12a"));
    EXPECT_TRUE(launcher_reiniciado()["args"].empty());
}

TEST_F(RolRelevo, SinLauncherEnLaCarpetaNuevaNoTocaNada)
{
    // The relay runs from a .nuevo that lacks zevuderudado.exe.
    fs::remove(nuevo / "zevuderudado.exe");
    escribir_archivo(viejo / "resto.txt", "r");
    auto relevo = iniciar_relevo({"--relevar", "999999999", actual.string(), "--iniciar"},
                                 nuevo / "lanzador-real.exe");
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 1) << "the new launcher is not in place";

    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    EXPECT_EQ(leer_archivo(viejo / "resto.txt"), "r");
    const auto lineas = lineas_del_registro();
    ASSERT_EQ(lineas.size(), 2u);
    EXPECT_THAT(lineas[0],
                MatchesRegex(std::string(FECHA) + " ERROR Falló el relevo del launcher"));
    EXPECT_EQ(lineas[1], "telv::ErrorNoEncontrado: No hay zevuderudado.exe en " + nuevo.string());
    EXPECT_EQ(launcher_reiniciado()["args"].get<std::vector<std::string>>(),
              std::vector<std::string>{"--iniciar"});
}

TEST_F(RolRelevo, EsperaAQueNadieUseLaCarpetaDeDatos)
{
    // A launcher window (this test) still holds the data folder when the old one has gone.
    fs::create_directories(registro.parent_path());
    auto cerrojo = plataforma::tomar_cerrojo(registro.parent_path() / "launcher.cerrojo", 0ms);
    ASSERT_TRUE(cerrojo);
    auto relevo = iniciar_relevo({"--relevar", "999999999", actual.string()});
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(viejo)) << "swapped while the data folder was in use";
    EXPECT_FALSE(relevo->sondear().has_value());
    cerrojo.reset();
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 0);
    EXPECT_EQ(leer_archivo(actual / "nuevo.txt"), "n");
    EXPECT_THAT(lineas_del_registro(),
                ElementsAre(MatchesRegex(std::string(FECHA) + " INFO Launcher reemplazado desde " +
                                         nuevo.string())));
    launcher_reiniciado();
}

struct CasoInstalador
{
    const char *nombre;
    bool copia_rota; // a file of the new launcher that cannot be copied: the swap goes back
};

void PrintTo(const CasoInstalador &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RelevoDelInstalador : public RolRelevo, public ::testing::WithParamInterface<CasoInstalador>
{
};

// As the installer runs it: no launcher to wait for (0), and it starts none, whatever the
// outcome, which its status tells.
TEST_P(RelevoDelInstalador, NoEsperaANadieNoIniciaElLauncherYSuEstadoDiceSiLoPuso)
{
    if (GetParam().copia_rota)
        fs::create_symlink(tmp / "no-existe", nuevo / "roto.dll");
    auto relevo = iniciar_relevo({"--relevar", "0", actual.string(), "--sin-iniciar-launcher"});
    const int esperado = GetParam().copia_rota ? 1 : 0;
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), esperado);

    if (GetParam().copia_rota) {
        EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
        EXPECT_FALSE(fs::exists(actual / "nuevo.txt"));
        EXPECT_THAT(lineas_del_registro()[0],
                    MatchesRegex(std::string(FECHA) + " ERROR Falló el relevo del launcher"));
    } else {
        EXPECT_EQ(leer_archivo(actual / "nuevo.txt"), "n");
        EXPECT_EQ(leer_archivo(actual / "sub" / "dato.bin"), "d");
        EXPECT_THAT(
            lineas_del_registro(),
            ElementsAre(MatchesRegex(std::string(FECHA) + " INFO Launcher reemplazado desde " +
                                     nuevo.string())));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(pruebas::inicios_de(salida, actual / "zevuderudado.exe").empty())
        << "the installer's finish page offers to start it";
}

INSTANTIATE_TEST_SUITE_P(Casos, RelevoDelInstalador,
                         ::testing::Values(CasoInstalador{"intercambio", false},
                                           CasoInstalador{"copia_rota", true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(RolRelevo, SinProcesoQueEsperarNoAguardaAUnaVentanaAbierta)
{
    // A launcher window open during an upgrade by the installer keeps the data folder: nothing
    // will release it, so the relay gives up soon, changes nothing and says so.
    fs::create_directories(registro.parent_path());
    auto cerrojo = plataforma::tomar_cerrojo(registro.parent_path() / "launcher.cerrojo", 0ms);
    ASSERT_TRUE(cerrojo);
    auto relevo = iniciar_relevo({"--relevar", "0", actual.string(), "--sin-iniciar-launcher"});
    // Well within the 30 s that a relay gives a launcher that is ending.
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 20s), 1);
    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    EXPECT_FALSE(fs::exists(actual / "nuevo.txt"));
    EXPECT_FALSE(fs::exists(viejo));
    const auto lineas = lineas_del_registro();
    ASSERT_EQ(lineas.size(), 2u);
    EXPECT_THAT(lineas[0],
                MatchesRegex(std::string(FECHA) + " ERROR Falló el relevo del launcher"));
    EXPECT_EQ(lineas[1], "telv::ErrorRelevo: La carpeta de datos sigue en uso por otro launcher");
}

TEST_F(RolRelevo, UnPidNegativoNoIntercambiaPeroIniciaElLauncher)
{
    // -1 would name every process, and other negative ids process groups, to kill().
    auto relevo = iniciar_relevo({"--relevar", "-1", actual.string()});
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 1);
    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    EXPECT_FALSE(fs::exists(viejo));
    const auto lineas = lineas_del_registro();
    ASSERT_EQ(lineas.size(), 2u);
    EXPECT_EQ(lineas[1], "std::invalid_argument: Identificador de proceso no válido: -1");
    EXPECT_TRUE(launcher_reiniciado()["args"].empty());
}

struct CasoAjena
{
    const char *nombre;
    bool con_launcher; // the foreign folder holds a zevuderudado.exe (a sonda)
};

void PrintTo(const CasoAjena &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RelevoSobreOtraCarpeta : public RolRelevo, public ::testing::WithParamInterface<CasoAjena>
{
};

TEST_P(RelevoSobreOtraCarpeta, UnRegistroDeErrorYNadaMovido)
{
    // An installed launcher, not in any .nuevo, told to relay onto a folder of the user's.
    const fs::path instalado = tmp / "instalado" / "zevuderudado.exe";
    pruebas::copiar_programa(pruebas::programa_launcher(), instalado);
    const fs::path ajena = tmp / "Documentos";
    escribir_archivo(ajena / "informe.docx", "informe");
    escribir_archivo(ajena / "proyecto" / "datos.csv", "1;2;3");
    if (GetParam().con_launcher)
        pruebas::copiar_programa(pruebas::programa_sonda(), ajena / "zevuderudado.exe");
    const auto antes = pruebas::contenido_de(tmp.ruta());

    auto relevo = iniciar_relevo({"--relevar", "999999", ajena.string()}, instalado);
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 1) << "the new launcher is not in place";

    const auto lineas = lineas_del_registro();
    ASSERT_EQ(lineas.size(), 2u) << "one ERROR record and its trace";
    EXPECT_THAT(lineas[0],
                MatchesRegex(std::string(FECHA) + " ERROR Falló el relevo del launcher"));
    EXPECT_THAT(lineas[1], HasSubstr("telv::ErrorRelevo: El relevo solo se hace desde " +
                                     ajena.string() + ".nuevo"));
    const fs::path lanzado = ajena / "zevuderudado.exe";
    if (GetParam().con_launcher) {
        // Its own launcher is started, as after any failure of the relay.
        EXPECT_TRUE(pruebas::esperar_hasta(
            [&] { return !pruebas::inicios_de(salida, lanzado).empty(); }, 10s));
        EXPECT_THAT(pruebas::inicios_de(salida, lanzado), SizeIs(1));
    } else {
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(pruebas::inicios_de(salida, lanzado).empty());
    }
    auto despues = pruebas::contenido_de(tmp.ruta());
    for (const char *propio : {"datos", "datos/VARUVavoduv", "datos/VARUVavoduv/launcher.log"})
        despues.erase(propio);
    despues.erase("datos/VARUVavoduv/launcher.cerrojo");
    despues.erase("sonda.jsonl");
    auto sin_registros = antes;
    sin_registros.erase("sonda.jsonl");
    EXPECT_EQ(despues, sin_registros);
    EXPECT_FALSE(fs::exists(tmp / "Documentos.viejo"));
}

INSTANTIATE_TEST_SUITE_P(Casos, RelevoSobreOtraCarpeta,
                         ::testing::Values(CasoAjena{"carpeta_de_documentos", false},
                                           CasoAjena{"carpeta_con_un_launcher", true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(RolRelevo, ConUnUmaskQueLoPermiteTodoLasCarpetasQueHaceSonSoloDelUsuario)
{
    // Started from a shell whose umask lets everyone write what it makes: the folders the relay
    // makes in the launcher folder (and beside it, and the data folder) must not let another user
    // put a library where the launcher loads it.
    escribir_archivo(nuevo / "plugins" / "platforms" / "qwindows.dll", "q");
    auto relevo = plataforma::iniciar_proceso("/bin/sh",
                                              {"-c", "umask 000 && exec \"$0\" \"$@\"",
                                               (nuevo / "zevuderudado.exe").string(), "--relevar",
                                               "999999999", actual.string()},
                                              nuevo);
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 60s), 0);
    launcher_reiniciado();
    ASSERT_EQ(leer_archivo(actual / "plugins" / "platforms" / "qwindows.dll"), "q");
    for (const fs::path &carpeta : {actual / "plugins", actual / "plugins" / "platforms",
                                    actual / "sub", viejo, tmp / "datos", registro.parent_path()})
        EXPECT_EQ(fs::status(carpeta).permissions() &
                      (fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none)
            << carpeta;
}

TEST_F(RolRelevo, CadaInicioCreaElRegistroYSoloAnotaElFalloDeSuBusqueda)
{
    // The window role of an installed copy: the file is there, and what it holds is only the
    // failure of its search, with its cause.
    const fs::path launcher = tmp / "instalado" / "zevuderudado.exe";
    pruebas::copiar_launcher(launcher);
    // It opens its window: nothing answers on the update port, and its settings are the test's.
    VariableDeEntorno servidor("TELV_ACTUALIZACIONES", std::string("http://127.0.0.1:9/"));
    VariableDeEntorno plataforma_qt("QT_QPA_PLATFORM", std::string("offscreen"));
    VariableDeEntorno ajustes("XDG_CONFIG_HOME", (tmp / "ajustes").string());
    auto proceso = plataforma::iniciar_proceso(launcher, {}, launcher.parent_path());
    EXPECT_TRUE(pruebas::esperar_hasta(
        [&] { return pruebas::lineas_del_registro(registro).size() >= 2; }, 20s));
    pruebas::esperar_hijo(*proceso, 2s);
    ASSERT_TRUE(fs::exists(registro));
    const auto lineas = pruebas::lineas(pruebas::leer_archivo(registro));
    ASSERT_GE(lineas.size(), 2u) << "the search's failure, with its report";
    EXPECT_THAT(lineas[0], ::testing::EndsWith(" ERROR No se pudo buscar actualizaciones"));
    for (std::size_t i = 1; i < lineas.size(); ++i)
        EXPECT_THAT(lineas[i], ::testing::AnyOf(::testing::StartsWith("telv::"),
                                                ::testing::StartsWith("Causado por ")))
            << i;
}

// With no display and a platform that would need one: --version needs no window toolkit, and
// says the version that the executable's mark carries.
TEST_F(RolRelevo, VersionSeDiceSinPantalla)
{
    VariableDeEntorno sin_pantalla("DISPLAY", std::nullopt);
    VariableDeEntorno sin_wayland("WAYLAND_DISPLAY", std::nullopt);
    VariableDeEntorno plataforma_qt("QT_QPA_PLATFORM", std::string("xcb"));
    const auto r = pruebas::ejecutar(pruebas::programa_launcher(), {"--version"}, tmp.ruta());
    EXPECT_EQ(r.codigo, 0) << r.errores;
    EXPECT_THAT(r.salida, MatchesRegex("zevuderudado\\.exe [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    EXPECT_EQ(r.errores, "");
}

} // namespace
} // namespace telv
