/*
 * Runs the file helpers of telv::archivos against real files and folders: deleting, writing,
 * making folders, naming temporaries and clearing leftovers. The tests that touch the disk build
 * their state in a CarpetaTemporal of their own, call one helper and then look at what is left.
 * Where links matter, something named "fuera" stands outside the tree at work and is checked
 * afterwards, because a helper that followed the link would change it. The table-driven suites
 * pass the rows of a Caso struct through a single TEST_P body, and marca_de and hermana are
 * checked there on names alone.
 */
#include "core/archivos.h"
#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace telv::archivos {
namespace {

using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::escribir_archivo;
using pruebas::leer_archivo;

TEST(BorrarLoPosible, QuitaElArbolEnteroSinSeguirEnlaces)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "arbol" / "a" / "b" / "c.txt", "c");
    escribir_archivo(tmp / "arbol" / "d.txt", "d");
    escribir_archivo(tmp / "fuera" / "valioso.txt", "no tocar");
    // The link lies inside the tree to delete and points at its neighbour. A deletion that went
    // through it would take valioso.txt too, which is what the last check looks for.
    fs::create_directory_symlink(tmp / "fuera", tmp / "arbol" / "enlace");

    borrar_lo_posible(tmp / "arbol");
    EXPECT_FALSE(fs::exists(tmp / "arbol"));
    EXPECT_EQ(leer_archivo(tmp / "fuera" / "valioso.txt"), "no tocar");
}

TEST(BorrarLoPosible, LoQueNoExisteNoEsFallo)
{
    CarpetaTemporal tmp;
    EXPECT_NO_THROW(borrar_lo_posible(tmp / "nada"));
    escribir_archivo(tmp / "suelto.txt", "x");
    borrar_lo_posible(tmp / "suelto.txt");
    EXPECT_FALSE(fs::exists(tmp / "suelto.txt"));
}

TEST(Escritura, UnEnlaceConSuNombreSeQuitaSinTocarLoQueApunta)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "fuera" / "valioso.txt", "no tocar");
    fs::create_directories(tmp / "descargas");
    // The link already has the name about to be written, so a write that opened the path through
    // it would put "descarga" into valioso.txt.
    fs::create_symlink(tmp / "fuera" / "valioso.txt", tmp / "descargas" / "paquete.zip.parcial");
    escribir_entero(tmp / "descargas" / "paquete.zip.parcial", "descarga");
    EXPECT_FALSE(fs::is_symlink(tmp / "descargas" / "paquete.zip.parcial"));
    EXPECT_EQ(leer_archivo(tmp / "descargas" / "paquete.zip.parcial"), "descarga");
    EXPECT_EQ(leer_archivo(tmp / "fuera" / "valioso.txt"), "no tocar");
}

TEST(Escritura, UnArchivoQueYaExisteSeSustituye)
{
    CarpetaTemporal tmp;
    // Longer than the second text on purpose: overwriting from the start without truncating would
    // leave "segundo, y más largo".
    escribir_entero(tmp / "a.txt", "primero, y más largo");
    escribir_entero(tmp / "a.txt", "segundo");
    EXPECT_EQ(leer_archivo(tmp / "a.txt"), "segundo");
}

struct CasoCarpetas
{
    const char *nombre;
    // What stands in the way below the base (an empty text: nothing), and the folders asked for.
    const char *obstaculo;
    // Picks the obstacle: a folder link to "fuera" when true, an ordinary file when false. It has
    // no effect when obstaculo is empty.
    bool es_enlace;
    const char *relativa;
    bool falla;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing row would be shown as raw bytes.
void PrintTo(const CasoCarpetas &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CrearCarpetasSinEnlaces : public ::testing::TestWithParam<CasoCarpetas>
{
};

TEST_P(CrearCarpetasSinEnlaces, NuncaPasaPorUnEnlace)
{
    const auto &caso = GetParam();
    CarpetaTemporal tmp;
    // "ya" is there beforehand so that the row "ya/b" covers an existing parent with a missing
    // child.
    fs::create_directories(tmp / "base" / "ya");
    fs::create_directories(tmp / "fuera");
    if (*caso.obstaculo) {
        if (caso.es_enlace)
            fs::create_directory_symlink(tmp / "fuera", tmp / "base" / caso.obstaculo);
        else
            escribir_archivo(tmp / "base" / caso.obstaculo, "archivo");
    }
    if (caso.falla) {
        EXPECT_THROW(crear_carpetas_sin_enlaces(tmp / "base", caso.relativa), fs::filesystem_error);
    } else {
        crear_carpetas_sin_enlaces(tmp / "base", caso.relativa);
        EXPECT_TRUE(fs::is_directory(tmp / "base" / caso.relativa));
    }
    // Holds for refused and accepted rows alike. With base/a linked to "fuera", asking for "a/b"
    // through the link would leave fuera/b behind, even if an exception came later.
    EXPECT_TRUE(fs::is_empty(tmp / "fuera")) << "nothing made through the link";
}

// The row un_enlace_al_final asks for "a" where base/a already leads to a real folder: nothing
// would need making, yet it must be refused. The empty path asks for no folder below the base and
// must succeed. The lambda uses nombre as the test's name, so names must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Casos, CrearCarpetasSinEnlaces,
    ::testing::Values(CasoCarpetas{"todas_nuevas", "", false, "a/b/c", false},
                      CasoCarpetas{"algunas_ya_estaban", "", false, "ya/b", false},
                      CasoCarpetas{"ninguna", "", false, "", false},
                      CasoCarpetas{"un_enlace_en_medio", "a", true, "a/b", true},
                      CasoCarpetas{"un_enlace_al_final", "a", true, "a", true},
                      CasoCarpetas{"un_archivo_en_medio", "a", false, "a/b", true}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Kept out of the table because the table's body makes the base a real folder. The rows run under
// Casos/CrearCarpetasSinEnlaces, so this plain TEST can use the bare suite name without a fixture
// clash.
TEST(CrearCarpetasSinEnlaces, UnaBaseQueEsUnEnlaceSeRechaza)
{
    CarpetaTemporal tmp;
    fs::create_directories(tmp / "fuera");
    fs::create_directory_symlink(tmp / "fuera", tmp / "base");
    EXPECT_THROW(crear_carpetas_sin_enlaces(tmp / "base", "a"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(tmp / "fuera"));
}

struct CasoMarca
{
    const char *nombre;
    std::string_view sufijo;
    // std::nullopt means that the name carries no mark.
    std::optional<std::string> marca;
};

void PrintTo(const CasoMarca &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class MarcaDe : public ::testing::TestWithParam<CasoMarca>
{
};

TEST_P(MarcaDe, LaLeeDelNombre)
{
    EXPECT_EQ(marca_de(GetParam().nombre, GetParam().sufijo), GetParam().marca);
}

// The expected mark is what stands between the suffix and the dot before it, as two runs of digits
// joined by a hyphen. "escaner-1.0.0.zip.4711-3.parcial" without its suffix ends in "4711-3",
// while "escaner-1.0.0.zip.parcial" ends in "zip" and gives none. A letter among the digits, an
// empty half or another suffix also gives none.
INSTANTIATE_TEST_SUITE_P(
    Casos, MarcaDe,
    ::testing::Values(CasoMarca{"escaner-1.0.0.zip.4711-3.parcial", ".parcial", "4711-3"},
                      CasoMarca{"escaner-1.0.0.zip.parcial", ".parcial", std::nullopt},
                      CasoMarca{".1.2.0.4711-12.instalando", ".instalando", "4711-12"},
                      CasoMarca{".1.2.0.instalando", ".instalando", std::nullopt},
                      CasoMarca{"estado.json.9-1.tmp", ".tmp", "9-1"},
                      CasoMarca{"estado.json.tmp", ".tmp", std::nullopt},
                      CasoMarca{"a.47x1-3.parcial", ".parcial", std::nullopt},
                      CasoMarca{"a.-3.parcial", ".parcial", std::nullopt},
                      CasoMarca{"a.4711-.parcial", ".parcial", std::nullopt},
                      CasoMarca{"a.4711-3.zip", ".parcial", std::nullopt},
                      CasoMarca{".parcial", ".parcial", std::nullopt}));

TEST(TemporalPropio, CadaUnoTieneSuNombreYSeQuitaAlAcabar)
{
    CarpetaTemporal tmp;
    std::set<fs::path> nombres;
    {
        // The inner scope decides when the temporaries end: they live through the clean-up below,
        // and the closing brace destroys them, which must empty the folder.
        std::vector<std::unique_ptr<TemporalPropio>> vivos;
        // Same folder, stem and suffix 200 times over. The set drops duplicates, so a size of 200
        // proves that no name came twice.
        for (int i = 0; i < 200; ++i) {
            vivos.push_back(
                std::make_unique<TemporalPropio>(tmp.ruta(), "paquete.zip", ".parcial"));
            escribir_archivo(vivos.back()->ruta(), "x");
            nombres.insert(vivos.back()->ruta());
        }
        EXPECT_EQ(nombres.size(), 200u);
        // In use: a clean-up leaves every one of them.
        quitar_restos(tmp.ruta(), "", ".parcial");
        for (const auto &n : nombres)
            EXPECT_TRUE(fs::exists(n)) << n;
    }
    EXPECT_TRUE(fs::is_empty(tmp.ruta()));
}

TEST(TemporalPropio, AlCerrarSeQuitanSoloLosQueLoPiden)
{
    CarpetaTemporal tmp;
    // The fourth argument asks for removal at closing; extraccion leaves it at its default and
    // must survive.
    const TemporalPropio descarga(tmp.ruta(), "paquete.zip", ".parcial", true);
    const TemporalPropio extraccion(tmp.ruta(), ".1.0.0", ".instalando");
    escribir_archivo(descarga.ruta(), "a medias");
    escribir_archivo(extraccion.ruta() / "varuvavoduv.exe", "a medias");
    // Both objects are still alive here, so a file that disappears was removed by this call and
    // not by a destructor.
    borrar_temporales_al_cerrar();
    EXPECT_FALSE(fs::exists(descarga.ruta()));
    EXPECT_TRUE(fs::exists(extraccion.ruta() / "varuvavoduv.exe"));
}

struct CasoResto
{
    const char *nombre;
    // {propio}, {muerto} and {vivo} stand for process ids.
    std::string archivo;
    bool se_quita;
};

void PrintTo(const CasoResto &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class QuitarRestos : public ::testing::TestWithParam<CasoResto>
{
};

TEST_P(QuitarRestos, SoloLoQueNadieUsa)
{
    CarpetaTemporal tmp;
    // Sleeps for 60 s, so its id still belongs to a running process when quitar_restos looks.
    auto vivo =
        plataforma::iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "60000"}, tmp.ruta());
    // Ends at once and is waited for, so its id stands for a finished process. The object is kept
    // for its pid().
    auto breve = plataforma::iniciar_proceso(pruebas::programa_sonda(), {}, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*breve, 10s), 0);
    std::string nombre = GetParam().archivo;
    // Puts real ids in place of the marks: with a live pid of 4242,
    // "escaner-1.0.0.zip.{vivo}-1.parcial" becomes "escaner-1.0.0.zip.4242-1.parcial". Names
    // without a mark pass unchanged.
    for (const auto &[marca, pid] :
         {std::pair{"{propio}", plataforma::id_proceso_actual()},
          std::pair{"{muerto}", breve->pid()}, std::pair{"{vivo}", vivo->pid()}})
        if (const auto donde = nombre.find(marca); donde != std::string::npos)
            nombre.replace(donde, std::string(marca).size(), std::to_string(pid));
    escribir_archivo(tmp / "descargas" / nombre, "resto");
    quitar_restos(tmp / "descargas", "", ".parcial");
    EXPECT_EQ(fs::exists(tmp / "descargas" / nombre), !GetParam().se_quita);
    pruebas::esperar_hijo(*vivo, 0ms);
}

// This process's own id does not protect a leftover by itself: no temporary numbered 999999 is in
// use, so that file goes. 99999999999 does not fit in 32 bits and must count as nobody's, not as
// an error. A file with another suffix stays although its process has ended.
INSTANTIATE_TEST_SUITE_P(
    Casos, QuitarRestos,
    ::testing::Values(
        CasoResto{"sin_marca", "escaner-1.0.0.zip.parcial", true},
        CasoResto{"de_este_proceso_sin_uso", "escaner-1.0.0.zip.{propio}-999999.parcial", true},
        CasoResto{"de_un_proceso_que_termino", "escaner-1.0.0.zip.{muerto}-1.parcial", true},
        CasoResto{"de_un_proceso_que_sigue", "escaner-1.0.0.zip.{vivo}-1.parcial", false},
        CasoResto{"de_un_identificador_imposible", "escaner-1.0.0.zip.99999999999-1.parcial", true},
        CasoResto{"otro_sufijo", "escaner-1.0.0.zip.{muerto}-1.zip", false}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoHermana
{
    fs::path carpeta;
    fs::path esperada;
};

void PrintTo(const CasoHermana &caso, std::ostream *os)
{
    *os << caso.carpeta;
}

class Hermana : public ::testing::TestWithParam<CasoHermana>
{
};

TEST_P(Hermana, AnadeElSufijoAlNombre)
{
    EXPECT_EQ(hermana(GetParam().carpeta, ".nuevo"), GetParam().esperada);
}

// The trailing slash is the delicate row: appending to "/opt/launcher/" as text would give
// "/opt/launcher/.nuevo", a name inside the folder instead of beside it.
INSTANTIATE_TEST_SUITE_P(Casos, Hermana,
                         ::testing::Values(CasoHermana{"/opt/launcher", "/opt/launcher.nuevo"},
                                           CasoHermana{"/opt/launcher/", "/opt/launcher.nuevo"},
                                           CasoHermana{"/opt/Mi Launcher",
                                                       "/opt/Mi Launcher.nuevo"},
                                           CasoHermana{"relativa", "relativa.nuevo"}));

} // namespace
} // namespace telv::archivos
