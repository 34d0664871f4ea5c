#include "core/plataforma.h"
#include "launcher/relevo.h"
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
using ::testing::ElementsAre;

// A launcher folder with blanks in its path, its .nuevo sibling with a complete new launcher.
class Relevo : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path actual = tmp / "Mi Launcher";
    fs::path nuevo = tmp / "Mi Launcher.nuevo";
    fs::path viejo = tmp / "Mi Launcher.viejo";

    void SetUp() override
    {
        escribir_archivo(actual / "zevuderudado.exe", "launcher 1.0.1");
        escribir_archivo(actual / "viejo.txt", "v");
        escribir_archivo(nuevo / "zevuderudado.exe", "launcher 1.0.2");
        escribir_archivo(nuevo / "assets" / "iconos" / "check.svg", "<svg/>");
    }
};

TEST_F(Relevo, IntercambiaLasCarpetasYDejaAmbasHermanas)
{
    completar_relevo(nuevo, actual);
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.2");
    EXPECT_EQ(leer_archivo(actual / "assets" / "iconos" / "check.svg"), "<svg/>");
    EXPECT_FALSE(fs::exists(actual / "viejo.txt"));
    EXPECT_EQ(leer_archivo(viejo / "zevuderudado.exe"), "launcher 1.0.1");
    EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), "launcher 1.0.2");
}

TEST_F(Relevo, QuitaUnViejoQueQuedoDeAntes)
{
    escribir_archivo(viejo / "resto.txt", "de un relevo anterior");
    completar_relevo(nuevo, actual);
    EXPECT_FALSE(fs::exists(viejo / "resto.txt"));
    EXPECT_EQ(leer_archivo(viejo / "viejo.txt"), "v");
}

TEST_F(Relevo, SinLauncherEnNuevoNoTocaNada)
{
    fs::remove(nuevo / "zevuderudado.exe");
    fs::create_directory(nuevo / "zevuderudado.exe"); // a folder of that name does not count
    escribir_archivo(viejo / "resto.txt", "de un relevo anterior");
    try {
        completar_relevo(nuevo, actual);
        FAIL() << "swapped without a launcher";
    } catch (const ErrorNoEncontrado &e) {
        EXPECT_EQ(std::string(e.what()),
                  "No hay zevuderudado.exe en " + plataforma::texto_de_ruta(nuevo));
    }
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.1");
    EXPECT_EQ(leer_archivo(viejo / "resto.txt"), "de un relevo anterior");
}

TEST_F(Relevo, UnaCopiaFallidaVuelveAtras)
{
    fs::create_symlink(tmp / "no-existe", nuevo / "roto.dll");
    EXPECT_THROW(completar_relevo(nuevo, actual), fs::filesystem_error);
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.1");
    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), "launcher 1.0.2");
}

TEST_F(Relevo, UnaCarpetaQueNoSePuedeMoverNoCambiaNada)
{
    // The launcher folder is gone (or cannot be moved): the rename fails and is passed on.
    fs::remove_all(actual);
    EXPECT_THROW(completar_relevo(nuevo, actual), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(actual));
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), "launcher 1.0.2");
}

TEST_F(Relevo, LimpiarRestosQuitaAmbasHermanas)
{
    escribir_archivo(viejo / "a.txt", "a");
    limpiar_restos(actual);
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_FALSE(fs::exists(nuevo));
    EXPECT_TRUE(fs::exists(actual / "zevuderudado.exe"));
    EXPECT_NO_THROW(limpiar_restos(actual)) << "with neither sibling present";
}

class ArrancarRelevo : public ::testing::TestWithParam<bool>
{};

TEST_P(ArrancarRelevo, EscribeLaLineaDelRelevo)
{
    const bool iniciar = GetParam();
    CarpetaTemporal tmp;
    const fs::path nuevo = tmp / "Mi Launcher.nuevo";
    pruebas::copiar_programa(pruebas::programa_sonda(), nuevo / "zevuderudado.exe");
    const fs::path salida = tmp / "sonda.jsonl";
    pruebas::VariableDeEntorno entorno("SONDA_SALIDA", salida.string());

    arrancar_relevo(nuevo, tmp / "Mi Launcher", iniciar);
    ASSERT_TRUE(pruebas::esperar_hasta(
        [&] { return pruebas::inicios_de(salida, nuevo / "zevuderudado.exe").size() == 1; }, 10s));
    const auto inicio = pruebas::inicios_de(salida, nuevo / "zevuderudado.exe")[0];
    std::vector<std::string> esperados{"--relevar",
                                       std::to_string(plataforma::id_proceso_actual()),
                                       (tmp / "Mi Launcher").string()};
    if (iniciar)
        esperados.emplace_back("--iniciar");
    EXPECT_EQ(inicio["args"].get<std::vector<std::string>>(), esperados);
    EXPECT_EQ(fs::path(inicio["cwd"].get<std::string>()), nuevo);
}

INSTANTIATE_TEST_SUITE_P(ConYSinIniciar, ArrancarRelevo, ::testing::Bool());

TEST(ArrancarRelevo, SinProgramaEsUnFalloDelSistema)
{
    CarpetaTemporal tmp;
    fs::create_directories(tmp / "l.nuevo");
    EXPECT_THROW(arrancar_relevo(tmp / "l.nuevo", tmp / "l", true), std::system_error);
}

TEST(EsperarCierre, UnProcesoQueYaTerminoNoSeEspera)
{
    CarpetaTemporal tmp;
    auto proceso = plataforma::iniciar_proceso(pruebas::programa_sonda(), {}, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 10s), 0);
    const auto antes = std::chrono::steady_clock::now();
    esperar_cierre(proceso->pid());
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

TEST(EsperarCierre, EsperaAlProcesoVivoYSeRindeAlLimite)
{
    CarpetaTemporal tmp;
    auto corto = plataforma::iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "500"}, tmp.ruta());
    esperar_cierre(corto->pid());
    EXPECT_TRUE(corto->sondear().has_value()) << "returned before the process ended";

    auto largo = plataforma::iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "5000"}, tmp.ruta());
    esperar_cierre(largo->pid(), 0.25);
    EXPECT_FALSE(largo->sondear().has_value()) << "waited past its limit";
    pruebas::esperar_hijo(*largo, 0ms);
}

TEST(CarpetaLauncher, EnUnaCompilacionInstaladaEsLaDelEjecutable)
{
    // Test programs run outside build/bin, so they count as installed.
    EXPECT_EQ(carpeta_launcher(), plataforma::ejecutable_actual().parent_path());
}

} // namespace
} // namespace telv
