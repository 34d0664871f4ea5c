// The window role of the real launcher, as an installed copy in a launcher folder of its own:
// the choice between searching and starting directly, the removal of relay leftovers three
// seconds after start-up, and the failure hook that logs what a handler let escape.

#include "soporte_ventana.h"

#include "launcher/motor_bajo_demanda.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char *const FECHA = "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}.*";

class RolVentana : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path carpeta = tmp / "Launcher";
    fs::path launcher = carpeta / "zevuderudado.exe";
    fs::path datos = tmp / "datos" / "VARUVavoduv";
    fs::path registro = datos / "launcher.log";
    fs::path salida_escaner = tmp / "escaner.log";
    VariableDeEntorno localappdata{"LOCALAPPDATA", (tmp / "datos").string()};
    VariableDeEntorno escaner{"ESCANER_SALIDA", salida_escaner.string()};
    VariableDeEntorno plataforma_qt{"QT_QPA_PLATFORM", std::string("offscreen")};
    std::unique_ptr<PublicacionDePrueba> pub = std::make_unique<PublicacionDePrueba>();
    std::unique_ptr<plataforma::Proceso> proceso;

    RolVentana() { copiar_launcher(launcher); }

    ~RolVentana() override
    {
        if (proceso)
            esperar_hijo(*proceso, 0ms);
        terminar_escaneres(salida_escaner);
    }

    // The stand-in scanner as version `version` of this data folder, current.
    void instalada(const std::string &version, Conducta conducta)
    {
        instalar_escaner(datos / "versiones" / version, conducta);
        EstadoLocal e;
        e.actual = version;
        Actualizador(datos).guardar_estado(e);
    }

    void iniciar(const std::vector<std::string> &argumentos, const std::string &base)
    {
        VariableDeEntorno servidor(TELV_ACTUALIZACIONES, base);
        proceso = plataforma::iniciar_proceso(launcher, argumentos, carpeta);
    }

    std::vector<std::string> eventos() const
    {
        return fs::exists(salida_escaner) ? lineas(leer_archivo(salida_escaner))
                                          : std::vector<std::string>{};
    }

    bool sigue_abierto() { return !proceso->sondear().has_value(); }
};

struct CasoArranque
{
    const char *nombre;
    std::vector<std::string> argumentos;
    bool directo;
};

void PrintTo(const CasoArranque &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class EleccionDelRol : public RolVentana, public ::testing::WithParamInterface<CasoArranque>
{
};

TEST_P(EleccionDelRol, ConIniciarArrancaSinBuscarYSinElBusca)
{
    const auto &caso = GetParam();
    instalada("1.0.0", {0, 0});
    pub->publicar(pub->escaner("1.0.0"), 1);
    iniciar(caso.argumentos, pub->base());
    if (caso.directo) {
        // The stand-in ends with 0 at once: the window closes and the loop ends with 0.
        EXPECT_EQ(esperar_hijo(*proceso, 20s), 0);
        EXPECT_THAT(eventos(), ::testing::Contains(::testing::StartsWith("inicio 1.0.0")));
        EXPECT_THAT(pub->servidor().peticiones(), IsEmpty());
    } else {
        EXPECT_TRUE(esperar_hasta([&] { return !pub->servidor().peticiones().empty(); }, 20s));
        EXPECT_EQ(pub->servidor().peticiones().front().first, "/f/estable.json");
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(sigue_abierto()) << "up to date: the window waits for the user";
        EXPECT_THAT(eventos(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, EleccionDelRol,
    ::testing::Values(CasoArranque{"sin_argumentos", {}, false},
                      CasoArranque{"con_iniciar", {"--iniciar"}, true},
                      CasoArranque{"con_iniciar_tras_otro", {"otro", "--iniciar"}, true}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoLimpieza
{
    const char *nombre;
    bool cierra_enseguida;
};

void PrintTo(const CasoLimpieza &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LimpiezaDeRestos : public RolVentana, public ::testing::WithParamInterface<CasoLimpieza>
{
};

TEST_P(LimpiezaDeRestos, SeQuitanALosTresSegundosSiLaVentanaSigueAbierta)
{
    const fs::path viejo = tmp / "Launcher.viejo";
    const fs::path nuevo = tmp / "Launcher.nuevo";
    // What a relay moved aside: the launcher's own file, which the folder has again.
    escribir_archivo(viejo / "zevuderudado.exe", "v");
    escribir_archivo(nuevo / "resto.txt", "n");
    if (GetParam().cierra_enseguida) {
        instalada("1.0.0", {0, 0});
        iniciar({"--iniciar"}, pub->base());
        EXPECT_EQ(esperar_hijo(*proceso, 20s), 0);
        EXPECT_TRUE(fs::exists(viejo)) << "the loop ended before 3000 ms";
        EXPECT_TRUE(fs::exists(nuevo));
    } else {
        // Nothing installed, nothing published: the window stays with "Reintentar".
        iniciar({}, pub->base());
        EXPECT_TRUE(esperar_hasta([&] { return !fs::exists(viejo) && !fs::exists(nuevo); }, 20s));
        EXPECT_TRUE(sigue_abierto());
    }
}

INSTANTIATE_TEST_SUITE_P(Tabla, LimpiezaDeRestos,
                         ::testing::Values(CasoLimpieza{"ventana_abierta", false},
                                           CasoLimpieza{"cierra_antes_de_3_s", true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

struct CasoRelevoCompleto
{
    const char *nombre;
    // Files of the user's beside the launcher (its folder is their Desktop).
    std::map<std::string, std::string> del_usuario;
};

void PrintTo(const CasoRelevoCompleto &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RelevoYLimpieza : public RolVentana, public ::testing::WithParamInterface<CasoRelevoCompleto>
{
};

TEST_P(RelevoYLimpieza, ElLauncherNuevoArrancaYSoloSeQuitaLoDelLauncher)
{
    // The real launcher relays from .nuevo onto the launcher folder and starts itself there,
    // which opens the scanner and, 3 s later, cleans up beside its folder.
    const fs::path nuevo = tmp / "Launcher.nuevo";
    const fs::path viejo = tmp / "Launcher.viejo";
    copiar_programa(programa_launcher(), nuevo / "zevuderudado.exe");
    escribir_archivo(nuevo / "assets" / "leeme.txt", "del launcher 1.0.3");
    escribir_archivo(carpeta / "assets" / "leeme.txt", "del launcher 1.0.2");
    for (const auto &[ruta, contenido] : GetParam().del_usuario)
        escribir_archivo(carpeta / ruta, contenido);
    instalada("1.0.0", {0, 20000});

    VariableDeEntorno servidor(TELV_ACTUALIZACIONES, std::string("http://127.0.0.1:9/"));
    auto relevo = plataforma::iniciar_proceso(
        nuevo / "zevuderudado.exe", {"--relevar", "999999999", carpeta.string(), "--iniciar"},
        nuevo);
    ASSERT_EQ(esperar_hijo(*relevo, 60s), 0);
    EXPECT_TRUE(esperar_hasta([&] { return !eventos().empty(); }, 20s))
        << "the scanner started directly";
    EXPECT_TRUE(esperar_hasta([&] { return !fs::exists(viejo) && !fs::exists(nuevo); }, 30s))
        << "the replaced launcher cleans up both siblings";
    EXPECT_EQ(leer_archivo(carpeta / "assets" / "leeme.txt"), "del launcher 1.0.3");
    EXPECT_EQ(leer_archivo(carpeta / "zevuderudado.exe"), leer_archivo(programa_launcher()));
    for (const auto &[ruta, contenido] : GetParam().del_usuario)
        EXPECT_EQ(leer_archivo(carpeta / ruta), contenido) << ruta;
    // The replaced launcher closes by itself 8 s after the start; then the folder is free.
    EXPECT_TRUE(esperar_hasta(
        [&] { return plataforma::tomar_cerrojo(datos / "launcher.cerrojo", 0ms) != nullptr; },
        30s));
    // The relay's own record, then the replaced launcher's start of the scanner and its watch.
    EXPECT_THAT(lineas_del_registro(registro),
                ElementsAre("INFO Launcher reemplazado desde " + nuevo.string(),
                            "INFO Se inicia el escáner 1.0.0 (proceso {pid})",
                            "INFO El escáner 1.0.0 (proceso {pid}) sigue en marcha a los 8 s: "
                            "arrancó"));
}

INSTANTIATE_TEST_SUITE_P(Tabla, RelevoYLimpieza,
                         ::testing::Values(CasoRelevoCompleto{"carpeta_propia", {}},
                                           CasoRelevoCompleto{"escritorio",
                                                              {{"informe.docx", "informe"},
                                                               {"proyecto/datos.csv", "1;2;3"},
                                                               {"assets/mio.txt", "mío"}}}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(RolVentana, UnSegundoInicioTraeLaPrimeraVentanaYTermina)
{
    // Nothing installed and a server that never answers: the first window stays, searching.
    CarpetaTemporal mudo_raiz;
    ServidorDePruebas mudo(mudo_raiz.ruta());
    iniciar({}, mudo.url("mudo/"));
    ASSERT_TRUE(esperar_hasta([&] { return fs::exists(registro); }, 20s));
    // Held by the first launcher once a try of ours fails (a try that succeeds lets go at once).
    ASSERT_TRUE(esperar_hasta(
        [&] { return plataforma::tomar_cerrojo(datos / "launcher.cerrojo", 0ms) == nullptr; },
        20s));
    std::this_thread::sleep_for(500ms); // its event loop runs and answers

    auto segundo = plataforma::iniciar_proceso(launcher, {}, carpeta);
    EXPECT_EQ(esperar_hijo(*segundo, 20s), 0);
    EXPECT_THAT(lineas(leer_archivo(registro)),
                ElementsAre(::testing::EndsWith(" INFO Ya hay un launcher abierto con esta carpeta "
                                                "de datos: se trae su ventana al frente")));
    EXPECT_TRUE(sigue_abierto());
    EXPECT_THAT(mudo.peticiones(), ::testing::SizeIs(1)) << "the second start searched nothing";
}

TEST_F(RolVentana, UnTelvMotorTrabajandoDejaLaVentanaEsperando)
{
    // The data folder is held by something that is no window (here, this test): the start waits
    // for it instead of opening a second user of the folder.
    fs::create_directories(datos);
    auto cerrojo = plataforma::tomar_cerrojo(datos / "launcher.cerrojo", 0ms);
    ASSERT_TRUE(cerrojo);
    iniciar({}, pub->base());
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(pub->servidor().peticiones().empty()) << "searched while the folder was in use";
    EXPECT_TRUE(sigue_abierto());
    cerrojo.reset();
    EXPECT_TRUE(esperar_hasta([&] { return !pub->servidor().peticiones().empty(); }, 20s));
}

TEST_F(RolVentana, AlArrancarQuitaLasDescargasYExtraccionesQueNadieUsa)
{
    // What a window closed in the middle of an installation, and a killed one, left behind.
    escribir_archivo(datos / "descargas" / "escaner-1.1.0.zip.999999999-1.parcial", "a medias");
    escribir_archivo(datos / "descargas" / "escaner-1.0.9.zip.parcial", "de un launcher anterior");
    escribir_archivo(datos / "versiones" / ".1.1.0.999999999-2.instalando" / "varuvavoduv.exe",
                     "a medias");
    instalada("1.0.0", {0, 0});
    iniciar({"--iniciar"}, pub->base());
    EXPECT_EQ(esperar_hijo(*proceso, 20s), 0);
    EXPECT_TRUE(fs::is_empty(datos / "descargas"));
    EXPECT_FALSE(fs::exists(datos / "versiones" / ".1.1.0.999999999-2.instalando"));
    EXPECT_TRUE(fs::exists(datos / "versiones" / "1.0.0" / "varuvavoduv.exe"));
}

// The window of an installed launcher, its engine loaded from the module beside it, closed while
// the installation is in its last step (which looks at no cancel flag): the data folder and the
// key come from the parent, which looks at what the process left once it has ended.
PRUEBA_HIJA(cerrar_mientras_instala)
{
    const fs::path raiz = plataforma::ruta_de_texto(*plataforma::leer_entorno("TELV_PRUEBA_DATOS"));
    static MotorBajoDemanda red(ruta_modulo_motor(), {});
    auto ventana = std::make_unique<VentanaLauncher>(
        std::make_unique<Actualizador>(raiz, *plataforma::leer_entorno("TELV_PRUEBA_CLAVE")), red,
        false);
    ventana->show();
    const AccesoVentana a(*ventana);
    ASSERT_TRUE(esperar([&] {
        return a.lbl_estado()->text() == QStringLiteral("Hay una versión nueva");
    })) << a.lbl_estado()->text().toStdString();
    a.btn_primario()->click();
    // Extracted, and held in the last step: the folder it is to take the place of cannot move.
    ASSERT_TRUE(esperar(
        [&] {
            for (const auto &e : fs::directory_iterator(raiz / "versiones"))
                if (e.path().filename().string().ends_with(".instalando") &&
                    fs::exists(e.path() / "varuvavoduv.exe"))
                    return true;
            return false;
        },
        30s));
    ventana->close();
    std::_Exit(terminar_ventana(std::move(ventana), 7) + 1);
}

TEST_F(RolVentana, CerrarLaVentanaMientrasElMotorInstalaNoDejaSusTemporales)
{
    // The version to install has a folder already (a state lost, say), which cannot be moved:
    // the installation's last step waits for it, retrying, until long after the window's close.
    instalada("1.0.0", {0, 0});
    instalar_escaner(datos / "versiones" / "1.1.0", {0, 0});
    const pruebas::Intocable retenida(datos / "versiones" / "1.1.0");
    if (!retenida.inmutable())
        GTEST_SKIP() << "hace falta ser root en un sistema de archivos con atributo inmutable";
    pub->publicar(pub->escaner("1.1.0"), 2);

    // A copy of this test program, with the engine's module beside it, as installed.
    const fs::path programa = carpeta / plataforma::ejecutable_actual().filename();
    copiar_programa(plataforma::ejecutable_actual(), programa);
    VariableDeEntorno servidor(TELV_ACTUALIZACIONES, pub->base());
    VariableDeEntorno raiz("TELV_PRUEBA_DATOS", datos.string());
    VariableDeEntorno clave("TELV_PRUEBA_CLAVE", pub->clave());
    auto hija = tema::pruebas::iniciar_hija("cerrar_mientras_instala", programa, carpeta);
    EXPECT_EQ(esperar_hijo(*hija, 60s), 7) << "the process ended at the close, the worker running";

    EXPECT_TRUE(fs::is_empty(datos / "descargas")) << "the download file stayed";
    for (const auto &e : fs::directory_iterator(datos / "versiones"))
        EXPECT_THAT(e.path().filename().string(),
                    ::testing::AnyOf("1.0.0", "1.1.0", "estado.json"));
    EXPECT_EQ(Actualizador(datos).leer_estado().actual, "1.0.0");
}

struct CasoModuloInstalado
{
    const char *nombre;
    // Leaves in `ruta`, the module's place in the launcher folder, what the folder holds there.
    std::function<void(const fs::path &ruta)> preparar;
    // The loader's words for it in the log; nothing when the module loads.
    const char *texto_del_cargador;
};

void PrintTo(const CasoModuloInstalado &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ModuloInstalado : public RolVentana, public ::testing::WithParamInterface<CasoModuloInstalado>
{
};

TEST_P(ModuloInstalado, SinModuloQueCargarLaVentanaSigueYElRegistroDiceElPorque)
{
    const fs::path modulo = carpeta / modulo_motor().filename();
    GetParam().preparar(modulo);
    pub->publicar(pub->escaner("1.0.0"), 1);
    iniciar({}, pub->base());
    if (!GetParam().texto_del_cargador) {
        EXPECT_TRUE(esperar_hasta([&] { return !pub->servidor().peticiones().empty(); }, 20s));
        EXPECT_TRUE(sigue_abierto());
        EXPECT_THAT(fs::exists(registro) ? leer_archivo(registro) : "",
                    ::testing::Not(::testing::HasSubstr("motor de actualizaciones")));
        return;
    }
    const std::string esperado = "ERROR No se pudo cargar el motor de actualizaciones: ";
    ASSERT_TRUE(esperar_hasta(
        [&] {
            return fs::exists(registro) &&
                   leer_archivo(registro).find(esperado) != std::string::npos;
        },
        20s))
        << (fs::exists(registro) ? leer_archivo(registro) : "(sin registro)");
    const std::string texto = leer_archivo(registro);
    EXPECT_THAT(texto, ::testing::HasSubstr(modulo.string())) << "the loader names the file";
    EXPECT_THAT(texto, ::testing::HasSubstr(GetParam().texto_del_cargador));
    // It waits for the user's "Reintentar" and has asked the server nothing.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(sigue_abierto());
    EXPECT_TRUE(pub->servidor().peticiones().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ModuloInstalado,
    ::testing::Values(CasoModuloInstalado{"en_su_sitio", [](const fs::path &) {}, nullptr},
                      CasoModuloInstalado{"falta", [](const fs::path &ruta) { fs::remove(ruta); },
                                          "No such file"},
                      CasoModuloInstalado{"basura",
                                          [](const fs::path &ruta) {
                                              escribir_archivo(ruta, std::string(4096, '\x5a'));
                                          },
                                          "invalid ELF header"},
                      CasoModuloInstalado{"vacio",
                                          [](const fs::path &ruta) { escribir_archivo(ruta, ""); },
                                          "file too short"},
                      // The module itself is whole, but a library it needs is nowhere.
                      CasoModuloInstalado{"le_falta_una_biblioteca",
                                          [](const fs::path &ruta) {
                                              std::string bytes = leer_archivo(ruta);
                                              const auto donde = bytes.find("libcurl.so.4");
                                              ASSERT_NE(donde, std::string::npos);
                                              bytes.replace(donde, 12, "libcurX.so.4");
                                              escribir_archivo(ruta, bytes);
                                          },
                                          "libcurX.so.4"}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoFallo
{
    const char *nombre;
    bool registro_escribible;
};

void PrintTo(const CasoFallo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class FalloEnUnManejador : public RolVentana, public ::testing::WithParamInterface<CasoFallo>
{
};

TEST_P(FalloEnUnManejador, SeAnadeAlRegistroSinFechaYLaVentanaSigue)
{
    // The stand-in fails at once; recording the failed start cannot write the state file.
    instalada("1.0.0", {1, 0});
    const Intocable versiones(datos / "versiones");
    if (!versiones.protegida())
        GTEST_SKIP() << "no se puede proteger la carpeta contra escritura aquí";
    if (!GetParam().registro_escribible)
        fs::create_directories(registro);
    iniciar({"--iniciar"}, pub->base());
    ASSERT_TRUE(esperar_hasta([&] { return eventos().size() == 2; }, 20s)) << "started and ended";

    if (GetParam().registro_escribible) {
        ASSERT_TRUE(esperar_hasta(
            [&] { return leer_archivo(registro).find("filesystem_error") != std::string::npos; },
            10s));
        // The start's records, then the report of the failure, bare: no record of its own.
        const auto lineas_registro = lineas(leer_archivo(registro));
        ASSERT_GE(lineas_registro.size(), 4u);
        EXPECT_THAT(lineas_del_registro(registro),
                    ::testing::IsSupersetOf(
                        {"INFO Se inicia el escáner 1.0.0 (proceso {pid})",
                         "INFO El escáner 1.0.0 (proceso {pid}) terminó con el código 1 a los {s} "
                         "s"}));
        EXPECT_THAT(lineas_registro[0], ::testing::MatchesRegex(FECHA));
        EXPECT_THAT(lineas_registro[1], ::testing::MatchesRegex(FECHA));
        EXPECT_THAT(lineas_registro[2], ::testing::StartsWith("Fallo no capturado al atender"));
        EXPECT_THAT(lineas_registro[3], ::testing::HasSubstr("filesystem_error"));
        EXPECT_THAT(lineas_registro[3], ::testing::HasSubstr("estado.json"));
        for (std::size_t i = 2; i < lineas_registro.size(); ++i)
            EXPECT_THAT(lineas_registro[i], ::testing::Not(::testing::MatchesRegex(FECHA)))
                << "a bare report";
    } else {
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(fs::is_directory(registro));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(sigue_abierto()) << "the event loop goes on";
    EXPECT_THAT(Actualizador(datos).leer_estado().fallidas, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tabla, FalloEnUnManejador,
                         ::testing::Values(CasoFallo{"registro_escribible", true},
                                           CasoFallo{"registro_imposible", false}),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
