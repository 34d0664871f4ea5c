// The engine's network half loaded from its module by the window's first search: a module that
// cannot be loaded is a search without a server for the user and the loader's text in the log,
// and the next search loads it once it is in place.

#include "soporte_ventana.h"

#include "core/registro.h"
#include "launcher/motor_bajo_demanda.h"
#include "launcher/version.h"

#include <gmock/gmock.h>

#include <QPushButton>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

struct CasoModulo
{
    const char *nombre;
    // Leaves in `ruta` what the launcher folder holds in place of the module.
    std::function<void(const fs::path &ruta)> preparar;
};

void PrintTo(const CasoModulo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ModuloQueNoCarga : public PruebaVentana, public ::testing::WithParamInterface<CasoModulo>
{
protected:
    std::vector<std::string> registrados() const
    {
        const std::lock_guard<std::mutex> cerrojo(cerrojo_registro);
        return textos;
    }

    mutable std::mutex cerrojo_registro;
    std::vector<std::string> textos;
};

TEST_P(ModuloQueNoCarga, DiceSinConexionLoRegistraYAlReintentarLoCarga)
{
    ASSERT_FALSE(modulo_motor().empty());
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.0.0");
    CarpetaTemporal carpeta;
    const fs::path ruta = carpeta / modulo_motor().filename();
    GetParam().preparar(ruta);
    MotorBajoDemanda red(ruta, [this](const std::string &texto) {
        const std::lock_guard<std::mutex> cerrojo(cerrojo_registro);
        textos.push_back(texto);
    });

    VentanaLauncher &v = abrir(red);
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Sin conexión con el servidor")));
    EXPECT_EQ(detalle(), QStringLiteral("No se pudo buscar actualizaciones. No se pudo conectar "
                                        "con el servidor de actualizaciones"));
    ASSERT_THAT(registrados(), SizeIs(1));
    EXPECT_THAT(registrados()[0], HasSubstr("No se pudo cargar el motor de actualizaciones: "));
    EXPECT_THAT(registrados()[0], HasSubstr(ruta.string())) << "the loader's own text";

    fs::copy_file(modulo_motor(), ruta, fs::copy_options::overwrite_existing);
    ASSERT_EQ(secundario(), QStringLiteral("Reintentar"));
    pulsar(a.btn_secundario());
    EXPECT_TRUE(esperar_estado(QStringLiteral("Todo listo"))) << detalle().toStdString();
    EXPECT_THAT(registrados(), SizeIs(1)) << "loaded this time";
}

TEST_F(ModuloQueNoCarga, UnFalloDelMotorCruzaElModuloConSuTexto)
{
    // Thrown inside the module, caught by the window's worker as the engine's own failure.
    ASSERT_FALSE(modulo_motor().empty());
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.0.0");
    VariableDeEntorno caido(TELV_ACTUALIZACIONES, pub.servidor().url("estado/404/"));
    MotorBajoDemanda red(modulo_motor(), [this](const std::string &texto) {
        const std::lock_guard<std::mutex> cerrojo(cerrojo_registro);
        textos.push_back(texto);
    });

    abrir(red);
    // Its kind crosses too: an answer of the server, not a failure to connect.
    ASSERT_TRUE(esperar_estado(QStringLiteral("No se completó la búsqueda")));
    EXPECT_EQ(detalle().toStdString(),
              "No se pudo buscar actualizaciones. El servidor de actualizaciones respondió 404 "
              "para " +
                  pub.servidor().url("estado/404/estable.json"));
    // And so does its cause.
    EXPECT_THAT(acceso().lbl_causas()->text().toStdString(),
                ::testing::StartsWith("Causado por: 127.0.0.1:"));
    EXPECT_THAT(registrados(), IsEmpty()) << "the module loaded";
}

class RegistroDelModulo : public PruebaVentana
{
protected:
    CarpetaTemporal carpeta_registro;
    fs::path registro = carpeta_registro / "launcher.log";
    MotorBajoDemanda red{modulo_motor(), [](const std::string &texto) { registro::error(texto); }};

    void SetUp() override { registro::configurar(registro); }
};

TEST_F(RegistroDelModulo, LoQueRegistraElModuloLlegaUnaVezAlRegistroDelLauncherYEnOrden)
{
    // The window reads the channel when it opens, the module's copy of the engine again in its
    // search: a broken launcher.json meets both, and is told once.
    ASSERT_FALSE(modulo_motor().empty());
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.0.0");
    escribir_archivo(datos / "launcher.json", "{\"canal\": \"pruebas\"");

    abrir(red);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Todo listo"))) << detalle().toStdString();
    // Once more from this side, after the module has met it.
    EXPECT_EQ(Actualizador(datos.ruta()).canal(), "estable");
    EXPECT_THAT(lineas_del_registro(
                    registro, {{pub.base(), "{servidor}"}, {datos.ruta().string(), "{datos}"}}),
                ::testing::ElementsAre("WARNING Se ignora {datos}/launcher.json: no es JSON "
                                       "válido; se sigue el canal estable",
                                       "INFO Búsqueda de actualizaciones en {servidor} (canal "
                                       "estable): al día (versión publicada 1.0.0)"));
}

struct CasoVersion
{
    const char *nombre;
    std::string version;
    bool da_motor;
};

void PrintTo(const CasoVersion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ModuloDeOtraVersion : public ::testing::TestWithParam<CasoVersion>
{
};

TEST_P(ModuloDeOtraVersion, SoloSirveAlLauncherDeSuVersion)
{
    // It works on the launcher's own Actualizador with its own copy of the engine: one of
    // another release would misread it.
    ASSERT_FALSE(modulo_motor().empty());
    const plataforma::Modulo modulo(modulo_motor());
    const auto crear = reinterpret_cast<FuncionMotorRed>(modulo.simbolo(SIMBOLO_MOTOR_RED));
    EXPECT_EQ(crear(GetParam().version, archivos::registro_de_temporales(), registro::destino()) !=
                  nullptr,
              GetParam().da_motor);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ModuloDeOtraVersion,
    ::testing::Values(CasoVersion{"la_suya", std::string(VERSION_LAUNCHER), true},
                      CasoVersion{"una_anterior", "0.9.9", false},
                      CasoVersion{"con_mas_cifras", std::string(VERSION_LAUNCHER) + "0", false},
                      CasoVersion{"vacia", "", false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(Modulo, SoloSeCargaPorSuRutaCompleta)
{
    // A module of that name in the folder the launcher was started from is never loaded.
    ASSERT_FALSE(modulo_motor().empty());
    CarpetaTemporal carpeta;
    copiar_programa(modulo_motor(), carpeta / modulo_motor().filename());
    const fs::path antes = fs::current_path();
    fs::current_path(carpeta.ruta());
    const fs::path relativa = fs::path(".") / modulo_motor().filename();
    std::string texto;
    try {
        plataforma::Modulo modulo(relativa);
    } catch (const std::runtime_error &e) {
        texto = e.what();
    }
    fs::current_path(antes);
    EXPECT_THAT(texto, HasSubstr("no es una ruta completa"));
    // The same file by its full path loads.
    EXPECT_NO_THROW(plataforma::Modulo(carpeta / modulo_motor().filename()));
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ModuloQueNoCarga,
    ::testing::Values(
        CasoModulo{"falta", [](const fs::path &) {}},
        CasoModulo{"no_es_una_biblioteca",
                   [](const fs::path &ruta) { escribir_archivo(ruta, "no es una biblioteca"); }},
        CasoModulo{"vacio", [](const fs::path &ruta) { escribir_archivo(ruta, ""); }}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
