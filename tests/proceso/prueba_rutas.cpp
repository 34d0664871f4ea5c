/*
 * Checks where the program keeps its data: under LOCALAPPDATA when that has a value, otherwise
 * under AppData/Local in the user's profile. The first tests pass the variable and the profile as
 * arguments; later ones set the real environment and look at the folders that appear on disk.
 * Asking for a folder also creates it, so those tests point the environment at a scratch folder
 * before the first call.
 */
#include "core/rutas.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

namespace telv::rutas {
namespace {

using pruebas::CarpetaTemporal;
using pruebas::VariableDeEntorno;

// One row of the table below. An absent localappdata stands for a variable that is not set and an
// empty string for one set to nothing; both rows expect the folder in the profile.
struct CasoCarpetaInstalada
{
    const char *nombre;
    std::optional<std::string> localappdata;
    fs::path esperada; // relative to the scratch folder
};

void PrintTo(const CasoCarpetaInstalada &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CarpetaDatosInstalada : public ::testing::TestWithParam<CasoCarpetaInstalada>
{
};

TEST_P(CarpetaDatosInstalada, SaleDeLocalappdataODelPerfil)
{
    const auto &caso = GetParam();
    const fs::path perfil = "/home/ana";
    auto localappdata = caso.localappdata;
    const fs::path obtenida = detalle::carpeta_datos_instalada(localappdata, perfil);
    EXPECT_EQ(obtenida, caso.esperada);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CarpetaDatosInstalada,
    ::testing::Values(CasoCarpetaInstalada{"sin_variable", std::nullopt,
                                           "/home/ana/AppData/Local/VARUVavoduv"},
                      CasoCarpetaInstalada{"variable_vacia", std::string(),
                                           "/home/ana/AppData/Local/VARUVavoduv"},
                      CasoCarpetaInstalada{"variable_puesta", std::string("/datos/Local"),
                                           "/datos/Local/VARUVavoduv"},
                      CasoCarpetaInstalada{"con_espacios", std::string("/datos/Mis datos"),
                                           "/datos/Mis datos/VARUVavoduv"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(Rutas, LaRaizDeDesarrolloEsLaDelArbolDeFuentes)
{
    EXPECT_TRUE(_RAIZ_DESARROLLO.is_absolute());
    // equivalent asks the file system whether both paths reach the same folder, so a different
    // spelling of the path does not matter.
    EXPECT_TRUE(fs::equivalent(_RAIZ_DESARROLLO, pruebas::raiz_fuentes()));
    EXPECT_TRUE(fs::is_directory(_RAIZ_DESARROLLO / "src" / "core"));
}

TEST(Rutas, SoloLaCarpetaDeBinariosDeLaCompilacionEsDesarrollo)
{
    CarpetaTemporal tmp;
    fs::create_directories(tmp / "build" / "bin");
    fs::create_directories(tmp / "instalado");
    EXPECT_TRUE(detalle::es_desarrollo(tmp / "build" / "bin", tmp / "build" / "bin"));
    // The trailing "." spells the same folder in another way, which a comparison of path texts
    // would miss. Below, the parent folder shows that being near is not enough.
    EXPECT_TRUE(detalle::es_desarrollo(tmp / "build" / "bin" / ".", tmp / "build" / "bin"));
    EXPECT_FALSE(detalle::es_desarrollo(tmp / "instalado", tmp / "build" / "bin"));
    EXPECT_FALSE(detalle::es_desarrollo(tmp / "build", tmp / "build" / "bin"));
}

TEST(Rutas, UnProgramaFueraDeBinEsUnaCompilacionInstalada)
{
    // The test programs live in build/tests, not in build/bin.
    EXPECT_TRUE(empaquetado());
}

TEST(Rutas, LocalappdataVaciaEsComoSinDefinir)
{
    CarpetaTemporal tmp;
    VariableDeEntorno home("HOME", tmp.ruta().string());
    VariableDeEntorno vacia("LOCALAPPDATA", std::string());
    const fs::path con_vacia = directorio_datos();
    // Takes over from the empty value while both objects live. The folder was already made by the
    // first call, so what is compared is the path.
    VariableDeEntorno sin("LOCALAPPDATA", std::nullopt);
    const fs::path sin_variable = directorio_datos();
    EXPECT_EQ(con_vacia, tmp / "AppData" / "Local" / "VARUVavoduv");
    EXPECT_EQ(sin_variable, con_vacia);
    EXPECT_TRUE(fs::is_directory(con_vacia));
}

TEST(Rutas, CadaLlamadaVuelveACrearLaCarpetaDeDatos)
{
    CarpetaTemporal tmp;
    VariableDeEntorno local("LOCALAPPDATA", (tmp / "a b" / "Local").string());
    const fs::path datos = directorio_datos();
    EXPECT_EQ(datos, tmp / "a b" / "Local" / "VARUVavoduv");
    EXPECT_TRUE(fs::is_directory(datos));
    // Removes the folder behind the program's back. A path remembered from the first call without
    // making the folder again would fail the last check.
    fs::remove_all(tmp / "a b");
    EXPECT_EQ(directorio_datos(), datos);
    EXPECT_TRUE(fs::is_directory(datos));
}

TEST(Rutas, SubcarpetasYCrashLog)
{
    CarpetaTemporal tmp;
    VariableDeEntorno local("LOCALAPPDATA", tmp.ruta().string());
    const fs::path datos = tmp / "VARUVavoduv";
    EXPECT_EQ(directorio_logs(), datos / "logs");
    EXPECT_TRUE(fs::is_directory(datos / "logs"));
    EXPECT_EQ(directorio_grabaciones(), datos / "grabaciones");
    EXPECT_TRUE(fs::is_directory(datos / "grabaciones"));

    fs::remove_all(datos);
    EXPECT_EQ(ruta_crash_log(), datos / "crash.log");
    // Asking for the path of the crash log makes the folder that will hold it, but no empty log.
    EXPECT_TRUE(fs::is_directory(datos));
    EXPECT_FALSE(fs::exists(datos / "crash.log"));
}

TEST(Rutas, UnaCarpetaQueNoSePuedeCrearLlegaComoFalloDelSistema)
{
    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "archivo", "x");
    // A regular file stands where a folder is needed, so nothing can be created below it, whoever
    // runs the test.
    VariableDeEntorno local("LOCALAPPDATA", (tmp / "archivo").string());
    EXPECT_THROW(directorio_datos(), fs::filesystem_error);
}

} // namespace
} // namespace telv::rutas
