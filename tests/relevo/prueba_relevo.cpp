/*
 * Runs the launcher's swap inside the test process, on scratch folders where short texts take the
 * place of executables, and compares what is on disk before and after. The fixtures lay out a
 * launcher folder and its .nuevo sibling; completar_relevo then copies the new launcher in and
 * moves what it replaces to .viejo, and limpiar_restos removes the leftovers that are not the
 * user's. A journal on disk links the two calls: while it exists the clean-up touches nothing, and
 * the next swap finishes the work and removes it. The last tests start a real probe program, to
 * see how the relay is launched and how it waits for a process to end.
 */
#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/relevo.h"
#include "launcher/relevo_p.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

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
    // Declared before the three paths, which are built from it: members are initialised in the
    // order they are declared.
    CarpetaTemporal tmp;
    fs::path actual = tmp / "Mi Launcher";
    fs::path nuevo = tmp / "Mi Launcher.nuevo";
    // SetUp does not create this one. A swap does, and a test that needs leftovers from an earlier
    // swap writes them itself.
    fs::path viejo = tmp / "Mi Launcher.viejo";

    void SetUp() override
    {
        // The executable is in both folders, viejo.txt only in the launcher folder and check.svg
        // only in .nuevo, so a single swap covers a file replaced, one left alone and one added.
        escribir_archivo(actual / "zevuderudado.exe", "launcher 1.0.1");
        escribir_archivo(actual / "viejo.txt", "v");
        // The lengths of these two texts matter further down: "launcher 1.0.2" has 14 bytes and
        // "<svg/>" has 6, the sizes written in the journals. Change a text here and those journals
        // must change too.
        escribir_archivo(nuevo / "zevuderudado.exe", "launcher 1.0.2");
        escribir_archivo(nuevo / "assets" / "iconos" / "check.svg", "<svg/>");
    }
};

TEST_F(Relevo, IntercambiaLosArchivosDelLauncherYDejaAmbasHermanas)
{
    completar_relevo(nuevo, actual);
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.2");
    EXPECT_EQ(leer_archivo(actual / "assets" / "iconos" / "check.svg"), "<svg/>");
    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v") << "not the new launcher's: it stays";
    // The whole listing is compared, so it also proves what is absent: viejo.txt was not moved
    // aside, and no empty assets folder was made for a file that replaced nothing.
    EXPECT_EQ(pruebas::contenido_de(viejo),
              (std::map<std::string, std::string>{{"zevuderudado.exe", "launcher 1.0.1"}}));
    // The swap copies from .nuevo and does not empty it. That lets a later relay finish from the
    // same folder when one dies half way.
    EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), "launcher 1.0.2");
}

TEST_F(Relevo, UnViejoQueQuedoDeAntesCedeLoQueSeReemplazaYGuardaLoDemas)
{
    // One leftover has a name that this swap replaces, the other has not. The first gives way to
    // the 1.0.1 executable just moved aside; the second must survive.
    escribir_archivo(viejo / "zevuderudado.exe", "de un relevo anterior");
    escribir_archivo(viejo / "resto.txt", "de alguien");
    completar_relevo(nuevo, actual);
    EXPECT_EQ(leer_archivo(viejo / "zevuderudado.exe"), "launcher 1.0.1");
    EXPECT_EQ(leer_archivo(viejo / "resto.txt"), "de alguien");
}

TEST_F(Relevo, SinLauncherEnNuevoNoTocaNada)
{
    // The file has to go before a folder can take its name.
    fs::remove(nuevo / "zevuderudado.exe");
    fs::create_directory(nuevo / "zevuderudado.exe"); // a folder of that name does not count
    escribir_archivo(viejo / "resto.txt", "de un relevo anterior");
    // A try block and not EXPECT_THROW, because the message is compared as well. FAIL() returns
    // from the test without throwing, so the handler below cannot swallow it.
    try {
        completar_relevo(nuevo, actual);
        FAIL() << "swapped without a launcher";
    } catch (const ErrorNoEncontrado &e) {
        EXPECT_EQ(std::string(e.what()),
                  "No hay zevuderudado.exe en " + plataforma::texto_de_ruta(nuevo));
    }
    // The missing launcher is noticed before anything moves: the folder keeps its executable, and
    // .viejo keeps even what an earlier relay left there.
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.1");
    EXPECT_EQ(leer_archivo(viejo / "resto.txt"), "de un relevo anterior");
}

TEST_F(Relevo, UnaCopiaFallidaVuelveAtras)
{
    // A link to nothing makes the copy fail on any platform without touching permissions: links
    // are copied as the file they point to, and here there is none.
    fs::create_symlink(tmp / "no-existe", nuevo / "roto.dll");
    EXPECT_THROW(completar_relevo(nuevo, actual), fs::filesystem_error);
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.1");
    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    // Going back also removes the folders that the swap would have added, not just the files.
    EXPECT_FALSE(fs::exists(actual / "assets"));
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), "launcher 1.0.2");
}

TEST_F(Relevo, CadaArchivoLlegaConSuContenidoPermisosYFecha)
{
    // Owner-only permissions, execute bit included, differ from what a newly written file normally
    // gets, so finding them at the other end shows that they were carried over.
    fs::permissions(nuevo / "zevuderudado.exe", fs::perms::owner_all);
    // The length is given because the text begins with a zero byte: built from the literal alone,
    // the string would be empty.
    escribir_archivo(nuevo / "sub" / "dato.bin", std::string("\0\1\2", 3));
    // Two days back, so that a copy stamped with the present time cannot pass for one that kept
    // its date. It is set after the write, which would otherwise renew it.
    const auto fecha = fs::last_write_time(nuevo / "sub" / "dato.bin") - std::chrono::hours(48);
    fs::last_write_time(nuevo / "sub" / "dato.bin", fecha);
    escribir_archivo(tmp / "destino-del-enlace.txt", "apuntado");
    // The target lies outside .nuevo, so its text can reach the launcher folder only by following
    // the link.
    fs::create_symlink(tmp / "destino-del-enlace.txt", nuevo / "enlace.txt");

    completar_relevo(nuevo, actual);
    EXPECT_EQ(fs::status(actual / "zevuderudado.exe").permissions(), fs::perms::owner_all);
    EXPECT_EQ(leer_archivo(actual / "sub" / "dato.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(fs::last_write_time(actual / "sub" / "dato.bin"), fecha);
    EXPECT_FALSE(fs::is_symlink(actual / "enlace.txt"))
        << "a link arrives as the file it points to";
    EXPECT_EQ(leer_archivo(actual / "enlace.txt"), "apuntado");
}

TEST_F(Relevo, LimpiarRestosQuitaAmbasHermanas)
{
    // After this swap .viejo holds just the replaced executable, which has a counterpart in the
    // launcher folder; with no journal left either, both siblings can go whole.
    completar_relevo(nuevo, actual);
    limpiar_restos(actual);
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_FALSE(fs::exists(nuevo));
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.2");
    EXPECT_NO_THROW(limpiar_restos(actual)) << "with neither sibling present";
}

// --- A swap left half done: its journal ----------------------------------------------------

// What a journal that cannot be read may hold: each must keep both siblings from the clean-up.
struct CasoDiario
{
    // Also the suffix of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char *nombre;
    // A function and not a text, because one of the cases puts a folder where the journal should
    // be.
    std::function<void(const fs::path &diario)> escribir;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const CasoDiario &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Relevo already derives from ::testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DiarioDelRelevo : public Relevo, public ::testing::WithParamInterface<CasoDiario>
{
protected:
    // The base class is complete before this member is initialised, so `actual` already has its
    // value.
    fs::path diario = detalle::diario_del_relevo(actual);
    fs::path registro = tmp / "launcher.log";
};

TEST_P(DiarioDelRelevo, NingunaLimpiezaQuitaNadaMientrasHayDiario)
{
    registro::configurar(registro);
    // The fixture fills .nuevo and this line adds .viejo: both siblings exist, and the warning has
    // to name both.
    escribir_archivo(viejo / "zevuderudado.exe", "launcher 1.0.1");
    GetParam().escribir(diario);
    // Taken once the journal is written, so the comparison covers the journal itself: the clean-up
    // must not remove or change it.
    const auto antes = pruebas::contenido_de(tmp.ruta());
    limpiar_restos(actual);
    auto despues = pruebas::contenido_de(tmp.ruta());
    // The log lies inside the folder being compared and the warning changes it, so it leaves both
    // listings. Erasing a name that is not there does nothing, whether or not the log existed at
    // the first listing.
    despues.erase("launcher.log");
    auto sin_registro = antes;
    sin_registro.erase("launcher.log");
    EXPECT_EQ(despues, sin_registro);
    // Exactly one line is accepted. Only its end is compared, which leaves out whatever the log
    // writes before the level.
    EXPECT_THAT(pruebas::lineas(leer_archivo(registro)),
                ElementsAre(::testing::EndsWith(
                    " WARNING Se conservan " + plataforma::texto_de_ruta(viejo) + " y " +
                    plataforma::texto_de_ruta(nuevo) + ": un relevo del launcher quedó a medias")));
}

TEST_P(DiarioDelRelevo, UnRelevoLoTerminaSinQuitarNadaDeViejo)
{
    // Over a folder that a dead relay left half new: the next one finishes from .nuevo.
    escribir_archivo(actual / "zevuderudado.exe", "launcher 1.0.2");
    // The launcher folder already has 1.0.2, so .viejo has the last 1.0.1. Without a journal a
    // swap would move the folder's executable over it, as
    // UnViejoQueQuedoDeAntesCedeLoQueSeReemplazaYGuardaLoDemas shows; with one, even an unreadable
    // one, .viejo must be left as it is.
    escribir_archivo(viejo / "zevuderudado.exe", "launcher 1.0.1");
    escribir_archivo(viejo / "resto.txt", "de alguien");
    GetParam().escribir(diario);
    completar_relevo(nuevo, actual);
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.2");
    EXPECT_EQ(leer_archivo(actual / "assets" / "iconos" / "check.svg"), "<svg/>");
    EXPECT_EQ(leer_archivo(viejo / "zevuderudado.exe"), "launcher 1.0.1")
        << "the only copy of the old launcher's file";
    EXPECT_EQ(leer_archivo(viejo / "resto.txt"), "de alguien");
    // Both have to be gone at the end: a journal left behind would stop every later clean-up.
    EXPECT_FALSE(fs::exists(diario));
    EXPECT_FALSE(fs::exists(detalle::carpeta_del_relevo(actual)));
}

// Both tests above run with each case, the readable journal included: whatever the journal holds,
// its presence alone stops the clean-up, and the next relay can finish from .nuevo.
INSTANTIATE_TEST_SUITE_P(
    Tabla, DiarioDelRelevo,
    ::testing::Values(
        // The journal of the fixture's swap, as the dead relay wrote it.
        CasoDiario{"entero",
                   [](const fs::path &d) {
                       // After the header, each line gives the kind of the new entry, what had
                       // that path before, the new file's size (0 for a folder) and the path. So
                       // "archivo nada 6" is a new file of 6 bytes where there was nothing. The
                       // closing line counts the entries: two folders and two files make "fin 4".
                       escribir_archivo(d, "telv-relevo 1\nintentos 1\n"
                                           "carpeta nada 0 assets\n"
                                           "carpeta nada 0 assets/iconos\n"
                                           "archivo nada 6 assets/iconos/check.svg\n"
                                           "archivo archivo 14 zevuderudado.exe\nfin 4\n");
                   }},
        CasoDiario{"basura",
                   [](const fs::path &d) { escribir_archivo(d, std::string("\x7f\0ELF\xff", 6)); }},
        CasoDiario{"vacio", [](const fs::path &d) { escribir_archivo(d, ""); }},
        CasoDiario{"cortado",
                   [](const fs::path &d) {
                       // Breaks off inside a path, as a write cut short would leave it.
                       escribir_archivo(d, "telv-relevo 1\nintentos 1\narchivo archivo 14 "
                                           "zevuderudado.exe\narchivo nada 6 assets/ico");
                   }},
        CasoDiario{"sin_fin",
                   [](const fs::path &d) {
                       // Every line here is complete, so only the absence of the closing count
                       // tells that the journal was not finished.
                       escribir_archivo(d, "telv-relevo 1\nintentos 1\narchivo archivo 14 "
                                           "zevuderudado.exe\n");
                   }},
        CasoDiario{
            "de_otra_version",
            [](const fs::path &d) { escribir_archivo(d, "telv-relevo 2\nintentos 1\nfin 0\n"); }},
        CasoDiario{"ruta_que_sale",
                   [](const fs::path &d) {
                       // Well formed, with a count that matches its single entry; what is wrong is
                       // the path, which climbs out of the launcher folder to a document beside
                       // it.
                       escribir_archivo(d, "telv-relevo 1\nintentos 1\narchivo nada 6 "
                                           "../informe.docx\nfin 1\n");
                   }},
        CasoDiario{"una_carpeta", [](const fs::path &d) { fs::create_directories(d); }}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Relevo, UnaCarpetaDelRelevoSinDiarioEsUnResto)
{
    // What a finished swap could not remove of its working folder: a copy that a death left.
    escribir_archivo(detalle::carpeta_del_relevo(actual) / "archivo.999999999-1.copia", "a med");
    // There is no journal this time, so the working folder alone does not count as a swap left
    // half done, and the clean-up may remove it.
    limpiar_restos(actual);
    EXPECT_FALSE(fs::exists(detalle::carpeta_del_relevo(actual)));
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), "launcher 1.0.1");
}

TEST_F(Relevo, ElDiarioDiceQueHabiaAntesDeCadaEntrada)
{
    // Read at the first step: the journal is whole and lists every entry of the new launcher,
    // the executable last, before anything in the launcher folder has changed.
    std::string leido;
    // The hook is a plain function pointer, which the unary plus makes of the lambda, so the
    // lambda cannot capture; it reaches the test's data through statics.
    static std::string *destino = nullptr;
    destino = &leido;
    static fs::path diario;
    // Assigned apart from the declaration: a static's initialiser runs only once, and the scratch
    // folder may be another one if the test is repeated in the same process.
    diario = detalle::diario_del_relevo(actual);
    detalle::al_dar_paso(+[](const std::string &paso) {
        if (paso == "diario")
            *destino = leer_archivo(diario);
    });
    // Makes assets exist beforehand, so its line reads "carpeta carpeta" while assets/iconos reads
    // "carpeta nada". The file itself is not listed, since the new launcher has no such entry.
    escribir_archivo(actual / "assets" / "viejo.txt", "v");
    completar_relevo(nuevo, actual);
    // The hook writes through a pointer to a local of this test, so it is removed before that
    // local goes away; a later swap would write to a dead string.
    detalle::al_dar_paso(nullptr);
    // A folder comes before what it holds, so that going down the list each parent already exists.
    EXPECT_EQ(leido, "telv-relevo 1\n"
                     "intentos 1\n"
                     "carpeta carpeta 0 assets\n"
                     "carpeta nada 0 assets/iconos\n"
                     "archivo nada 6 assets/iconos/check.svg\n"
                     "archivo archivo 14 zevuderudado.exe\n"
                     "fin 4\n");
}

// --- A launcher kept among the user's own files -----------------------------------------------

// The user keeps the launcher on the Desktop, among documents of their own, one of them even in
// a folder the launcher also has.
class LauncherEnElEscritorio : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path escritorio = tmp / "Escritorio";
    fs::path nuevo = tmp / "Escritorio.nuevo";
    fs::path viejo = tmp / "Escritorio.viejo";
    // Chosen to lie close to the launcher's own files: mio.txt shares a folder with them, and
    // zevuderudado.txt differs from the executable only in its extension.
    const std::map<std::string, std::string> del_usuario{{"informe.docx", "informe"},
                                                         {"proyecto/datos.csv", "1;2;3"},
                                                         {"assets/mio.txt", "mío"},
                                                         {"zevuderudado.txt", "notas"}};

    void SetUp() override
    {
        escribir_archivo(escritorio / "zevuderudado.exe", "launcher 1.0.1");
        escribir_archivo(escritorio / "assets" / "iconos" / "check.svg", "<svg 1.0.1/>");
        // Only the old launcher has this file. Nothing on disk tells it from one of the user's, so
        // the swap and the clean-up must both leave it.
        escribir_archivo(escritorio / "libviejo.dll", "solo en la 1.0.1");
        for (const auto &[ruta, contenido] : del_usuario)
            escribir_archivo(escritorio / ruta, contenido);
        // A function of its own because the clean-up removes .nuevo, and a test that makes a
        // second swap has to fill it again.
        llenar_nuevo();
    }

    // The new launcher, as the engine extracts it.
    void llenar_nuevo()
    {
        escribir_archivo(nuevo / "zevuderudado.exe", "launcher 1.0.2");
        escribir_archivo(nuevo / "assets" / "iconos" / "check.svg", "<svg 1.0.2/>");
        escribir_archivo(nuevo / "lib" / "qt.dll", "qt");
    }

    void lo_del_usuario_sigue_ahi()
    {
        for (const auto &[ruta, contenido] : del_usuario)
            EXPECT_EQ(leer_archivo(escritorio / ruta), contenido) << ruta;
    }
};

TEST_F(LauncherEnElEscritorio, ElRelevoYSuLimpiezaSoloTocanLoDelLauncher)
{
    completar_relevo(nuevo, escritorio);
    lo_del_usuario_sigue_ahi();
    EXPECT_EQ(leer_archivo(escritorio / "zevuderudado.exe"), "launcher 1.0.2");
    EXPECT_EQ(leer_archivo(escritorio / "assets" / "iconos" / "check.svg"), "<svg 1.0.2/>");
    EXPECT_EQ(leer_archivo(escritorio / "lib" / "qt.dll"), "qt");
    // Only what the new launcher replaced was moved aside.
    EXPECT_EQ(pruebas::contenido_de(viejo),
              (std::map<std::string, std::string>{{"assets", "<carpeta>"},
                                                  {"assets/iconos", "<carpeta>"},
                                                  {"assets/iconos/check.svg", "<svg 1.0.1/>"},
                                                  {"zevuderudado.exe", "launcher 1.0.1"}}));

    // The four entries listed above are replaced files and the folders that hold them, so nothing
    // keeps .viejo: once the files go, the emptied folders go too.
    limpiar_restos(escritorio);
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_FALSE(fs::exists(nuevo));
    lo_del_usuario_sigue_ahi();
    EXPECT_EQ(leer_archivo(escritorio / "libviejo.dll"), "solo en la 1.0.1")
        << "a file the new launcher does not have is nobody's to remove";
}

TEST_F(LauncherEnElEscritorio, UnaVueltaAtrasDejaElEscritorioComoEstaba)
{
    const auto antes = pruebas::contenido_de(escritorio);
    // The broken link is inside lib, a folder that the Desktop does not have yet, so going back
    // has to undo a new folder as well as the files.
    fs::create_symlink(tmp / "no-existe", nuevo / "lib" / "roto.dll");
    EXPECT_THROW(completar_relevo(nuevo, escritorio), fs::filesystem_error);
    // Compares the whole Desktop, the user's files and the old launcher's alike, with the listing
    // taken before the swap.
    EXPECT_EQ(pruebas::contenido_de(escritorio), antes);
    EXPECT_FALSE(fs::exists(escritorio / "lib"));
    EXPECT_FALSE(fs::exists(viejo));
}

TEST_F(LauncherEnElEscritorio, UnEnlaceDondeElLauncherTieneCarpetaSeApartaSinSeguirlo)
{
    // The user's "assets" is a link to a folder of theirs elsewhere.
    CarpetaTemporal suya;
    // A scratch folder of its own, outside the Desktop's, so that anything written or removed
    // through the link would show there.
    escribir_archivo(suya / "foto.png", "foto");
    // Frees the name for the link. The user's assets/mio.txt goes with it, which is why this test
    // does not call lo_del_usuario_sigue_ahi.
    fs::remove_all(escritorio / "assets");
    fs::create_directory_symlink(suya.ruta(), escritorio / "assets");
    completar_relevo(nuevo, escritorio);
    EXPECT_EQ(pruebas::contenido_de(suya.ruta()),
              (std::map<std::string, std::string>{{"foto.png", "foto"}}))
        << "nothing written through the link";
    // A real folder has taken the link's place, and the new icons went into it; the link itself
    // was moved to .viejo, still a link.
    EXPECT_FALSE(fs::is_symlink(escritorio / "assets"));
    EXPECT_EQ(leer_archivo(escritorio / "assets" / "iconos" / "check.svg"), "<svg 1.0.2/>");
    EXPECT_TRUE(fs::is_symlink(viejo / "assets"));

    // The link is the user's, not a file the launcher replaced: .viejo keeps it.
    limpiar_restos(escritorio);
    EXPECT_TRUE(fs::is_symlink(viejo / "assets"));
    // The clean-up decides entry by entry: the replaced executable goes although the link beside
    // it keeps .viejo alive.
    EXPECT_FALSE(fs::exists(viejo / "zevuderudado.exe"));
    EXPECT_EQ(leer_archivo(suya / "foto.png"), "foto");
}

TEST_F(LauncherEnElEscritorio, UnViejoConArchivosDelUsuarioSeConservaConUnAviso)
{
    // An older relay moved the whole Desktop aside: the user's files are in .viejo.
    const fs::path registro = tmp / "launcher.log";
    registro::configurar(registro);
    // These two have counterparts on the Desktop and will go; the letter and the photo have none
    // and will stay. The assets folders, once empty, go as well, so they are missing from the
    // listing expected below.
    escribir_archivo(viejo / "zevuderudado.exe", "launcher 1.0.0");
    escribir_archivo(viejo / "assets" / "iconos" / "check.svg", "<svg 1.0.0/>");
    escribir_archivo(viejo / "carta.odt", "carta");
    escribir_archivo(viejo / "fotos" / "a.jpg", "a");

    limpiar_restos(escritorio);
    EXPECT_EQ(pruebas::contenido_de(viejo),
              (std::map<std::string, std::string>{
                  {"carta.odt", "carta"}, {"fotos", "<carpeta>"}, {"fotos/a.jpg", "a"}}));
    const auto lineas = pruebas::lineas(leer_archivo(registro));
    // An ASSERT, since the next check reads the first line and must not run on an empty list.
    ASSERT_EQ(lineas.size(), 1u);
    EXPECT_THAT(lineas[0],
                ::testing::EndsWith(" WARNING Se conserva " + plataforma::texto_de_ruta(viejo) +
                                    ": guarda archivos que no son del launcher"));

    // A relay made then keeps them too.
    llenar_nuevo();
    // This swap adds its own replaced files to a .viejo that already holds the user's, and the
    // clean-up after it has to take out the former only.
    completar_relevo(nuevo, escritorio);
    limpiar_restos(escritorio);
    EXPECT_EQ(pruebas::contenido_de(viejo),
              (std::map<std::string, std::string>{
                  {"carta.odt", "carta"}, {"fotos", "<carpeta>"}, {"fotos/a.jpg", "a"}}));
    lo_del_usuario_sigue_ahi();
}

struct CasoCarpetas
{
    const char *nombre;
    // The relay's two folders, relative to the scratch folder.
    const char *desde;
    // Both folders are passed as they are, so a case can pair any two names, even one that was
    // never created.
    const char *hacia;
    std::string mensaje; // {tmp} stands for the scratch folder
};

void PrintTo(const CasoCarpetas &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Adds nothing to the base: the test builds its own folders, the same for each case, and the
// parameter picks which two to swap.
class CarpetasDelRelevo : public ::testing::TestWithParam<CasoCarpetas>
{
};

TEST_P(CarpetasDelRelevo, FueraDeSuSitioNoSeMueveNada)
{
    CarpetaTemporal tmp;
    // Launcher and Launcher.nuevo make a proper pair. Otra has a launcher but not the sibling's
    // name, and Documentos has the right sibling but no launcher of its own, so each refusal can
    // be tried apart from the others.
    escribir_archivo(tmp / "Launcher" / "zevuderudado.exe", "launcher 1.0.1");
    escribir_archivo(tmp / "Launcher.nuevo" / "zevuderudado.exe", "launcher 1.0.2");
    escribir_archivo(tmp / "Otra" / "zevuderudado.exe", "launcher 1.0.2");
    escribir_archivo(tmp / "Documentos" / "informe.docx", "informe");
    escribir_archivo(tmp / "Documentos.nuevo" / "zevuderudado.exe", "launcher 1.0.2");
    const auto antes = pruebas::contenido_de(tmp.ruta());
    try {
        completar_relevo(tmp / GetParam().desde, tmp / GetParam().hacia);
        FAIL() << "swapped";
    } catch (const ErrorRelevo &e) {
        std::string esperado = GetParam().mensaje;
        // The scratch path is known only at run time, hence the placeholder, whose 5 characters
        // are replaced. This first replacement takes for granted that the message has one; the
        // loop after it deals with the rest. The message for Otra has two: one is replaced here,
        // the other in the loop.
        esperado.replace(esperado.find("{tmp}"), 5, plataforma::texto_de_ruta(tmp.ruta()));
        while (esperado.find("{tmp}") != std::string::npos)
            esperado.replace(esperado.find("{tmp}"), 5, plataforma::texto_de_ruta(tmp.ruta()));
        EXPECT_EQ(std::string(e.what()), esperado);
    }
    // Covers the whole scratch folder, so a refused swap may leave no journal, working folder or
    // .viejo behind.
    EXPECT_EQ(pruebas::contenido_de(tmp.ruta()), antes);
    EXPECT_FALSE(fs::exists(tmp / "Launcher.viejo"));
    EXPECT_FALSE(fs::exists(tmp / "Documentos.viejo"));
}

// In the last case neither Nada nor Nada.nuevo exists, and the message is about the place: where
// the relay comes from is checked before whether the destination has a launcher.
INSTANTIATE_TEST_SUITE_P(
    Casos, CarpetasDelRelevo,
    ::testing::Values(
        CasoCarpetas{"desde_otra_carpeta", "Otra", "Launcher",
                     "El relevo solo se hace desde {tmp}/Launcher.nuevo, no desde {tmp}/Otra"},
        CasoCarpetas{"hacia_una_carpeta_sin_launcher", "Documentos.nuevo", "Documentos",
                     "{tmp}/Documentos no es una carpeta del launcher: no tiene zevuderudado.exe"},
        CasoCarpetas{
            "hacia_una_carpeta_que_no_existe", "Launcher.nuevo", "Nada",
            "El relevo solo se hace desde {tmp}/Nada.nuevo, no desde {tmp}/Launcher.nuevo"}),
    [](const auto &info) { return std::string(info.param.nombre); });

class ArrancarRelevo : public ::testing::TestWithParam<bool>
{
};

TEST_P(ArrancarRelevo, EscribeLaLineaDelRelevo)
{
    const bool iniciar = GetParam();
    CarpetaTemporal tmp;
    const fs::path nuevo = tmp / "Mi Launcher.nuevo";
    // The probe takes the launcher's name, so it is what arrancar_relevo starts; it writes down
    // the arguments and the working folder it was given.
    pruebas::copiar_programa(pruebas::programa_sonda(), nuevo / "zevuderudado.exe");
    const fs::path salida = tmp / "sonda.jsonl";
    // Set before the start, because the child receives the environment as it is at that moment.
    pruebas::VariableDeEntorno entorno("SONDA_SALIDA", salida.string());

    arrancar_relevo(nuevo, tmp / "Mi Launcher", iniciar);
    // The child runs on its own and its record appears some time later, so the test polls for it.
    // An ASSERT, since the first record is read next.
    ASSERT_TRUE(pruebas::esperar_hasta(
        [&] { return pruebas::inicios_de(salida, nuevo / "zevuderudado.exe").size() == 1; }, 10s));
    const auto inicio = pruebas::inicios_de(salida, nuevo / "zevuderudado.exe")[0];
    // The process id is this test's own, the caller of arrancar_relevo. The folder has a blank in
    // its name and must still arrive as a single argument.
    std::vector<std::string> esperados{"--relevar", std::to_string(plataforma::id_proceso_actual()),
                                       (tmp / "Mi Launcher").string()};
    if (iniciar)
        esperados.emplace_back("--iniciar");
    EXPECT_EQ(inicio["args"].get<std::vector<std::string>>(), esperados);
    EXPECT_EQ(fs::path(inicio["cwd"].get<std::string>()), nuevo);
}

INSTANTIATE_TEST_SUITE_P(ConYSinIniciar, ArrancarRelevo, ::testing::Bool());

// A plain TEST can share the name with the fixture's tests, because those run under the prefix
// ConYSinIniciar.
TEST(ArrancarRelevo, SinProgramaEsUnFalloDelSistema)
{
    CarpetaTemporal tmp;
    // The folder exists but is empty, so what fails is starting the program and not entering its
    // working folder.
    fs::create_directories(tmp / "l.nuevo");
    EXPECT_THROW(arrancar_relevo(tmp / "l.nuevo", tmp / "l", true), std::system_error);
}

TEST(EsperarCierre, UnProcesoQueYaTerminoNoSeEspera)
{
    CarpetaTemporal tmp;
    auto proceso = plataforma::iniciar_proceso(pruebas::programa_sonda(), {}, tmp.ruta());
    // The child is collected first: on POSIX one that has ended but has not been waited for still
    // holds its process id and could look alive.
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 10s), 0);
    const auto antes = std::chrono::steady_clock::now();
    esperar_cierre(proceso->pid());
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

TEST(EsperarCierre, EsperaAlProcesoVivoYSeRindeAlLimite)
{
    CarpetaTemporal tmp;
    // The probe sleeps for a moment, so it is still running when the wait begins, and a wait that
    // returned at once would be caught.
    auto corto =
        plataforma::iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "500"}, tmp.ruta());
    esperar_cierre(corto->pid());
    EXPECT_TRUE(corto->sondear().has_value()) << "returned before the process ended";

    auto largo =
        plataforma::iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "5000"}, tmp.ruta());
    // The limit runs out long before the probe's sleep does, so the process has to be still alive
    // on return.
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
