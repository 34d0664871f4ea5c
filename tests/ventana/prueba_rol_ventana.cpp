// The window role of the real launcher, as an installed copy in a launcher folder of its own:
// the choice between searching and starting directly, the removal of relay leftovers three
// seconds after start-up, and the failure hook that logs what a handler let escape.

#include "soporte_ventana.h"

#include <gmock/gmock.h>

#include <chrono>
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
    escribir_archivo(viejo / "resto.txt", "v");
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
    fs::create_directories(datos / "versiones" / "estado.json.tmp" / "ocupado");
    if (!GetParam().registro_escribible)
        fs::create_directories(registro);
    iniciar({"--iniciar"}, pub->base());
    ASSERT_TRUE(esperar_hasta([&] { return eventos().size() == 2; }, 20s)) << "started and ended";

    if (GetParam().registro_escribible) {
        ASSERT_TRUE(esperar_hasta(
            [&] { return leer_archivo(registro).find("filesystem_error") != std::string::npos; },
            10s));
        const auto lineas_registro = lineas(leer_archivo(registro));
        ASSERT_GE(lineas_registro.size(), 2u);
        EXPECT_THAT(lineas_registro[0], ::testing::StartsWith("Fallo no capturado al atender"));
        EXPECT_THAT(lineas_registro[1], ::testing::HasSubstr("filesystem_error"));
        EXPECT_THAT(lineas_registro[1], ::testing::HasSubstr("estado.json"));
        for (const auto &linea : lineas_registro)
            EXPECT_THAT(linea, ::testing::Not(::testing::MatchesRegex(FECHA))) << "a bare report";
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
