// The zip reader on its own: how Windows reads entry names, the archives of libzip's own
// inconsistency set one by one, and the cause that a refusal carries.

#include "launcher/error_actualizacion.h"
#include "launcher/nombres_windows.h"
#include "launcher/paquete_zip.h"
#include "soporte/datos_publicos.h"
#include "soporte/soporte.h"
#include "soporte/zips.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace telv {
namespace {

namespace fs = std::filesystem;
using nombres_windows::Defecto;
using pruebas::CarpetaTemporal;
using pruebas::leer_archivo;
using ::testing::HasSubstr;

// The sentence a refusal shows to the user, which is the exception's own what(). The tests compare
// it whole, so a change of wording in the engine has to be made here too. The detail about the
// entry travels apart, as the nested exception that causa_de reads.
const char *const DANADO = "El paquete descargado está dañado";
const char *const GRANDE = "El paquete descomprimido es demasiado grande";

// One name between two separators of a path, with the verdict expected for it. An empty optional
// means that the name is accepted.
struct CasoComponente
{
    const char *componente;
    std::optional<Defecto> defecto;
};

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// struct. The quotes make a final space visible: 'x.exe ' and 'x.exe' would otherwise look alike
// in a failure.
void PrintTo(const CasoComponente &caso, std::ostream *os)
{
    *os << '\'' << caso.componente << '\'';
}

class ComponentesDeWindows : public ::testing::TestWithParam<CasoComponente>
{
};

TEST_P(ComponentesDeWindows, SeJuzganComoLosLeeWindows)
{
    // Both sides are optionals, so a single comparison covers the accepted names as well as the
    // kind of defect. A name refused for the wrong reason fails too.
    EXPECT_EQ(nombres_windows::defecto_de_componente(GetParam().componente), GetParam().defecto);
}

// Names are UTF-8 bytes. C2 B9 and C2 B3 are the superscripts ¹ and ³, which count as the digit of
// a COM or LPT device, while C2 B4 is an acute accent and does not. A device is recognised in
// either case and with an extension after it, even with a space before the dot ("nul .txt"), but
// COM10, with two digits, and LPT, with none, are ordinary names. There is no name generator,
// since these texts are not valid test names: GoogleTest numbers the cases and PrintTo identifies
// them.
INSTANTIATE_TEST_SUITE_P(Casos, ComponentesDeWindows,
                         ::testing::Values(CasoComponente{"Qt6Core.dll", std::nullopt},
                                           CasoComponente{"varuvavoduv.exe", std::nullopt},
                                           CasoComponente{".oculto", std::nullopt},
                                           CasoComponente{" espacio delante", std::nullopt},
                                           CasoComponente{"señal ñ.txt", std::nullopt},
                                           CasoComponente{"CONSOLA", std::nullopt},
                                           CasoComponente{"COM10", std::nullopt},
                                           CasoComponente{"LPT", std::nullopt},
                                           CasoComponente{"COM\xC2\xB4", std::nullopt},
                                           CasoComponente{"xCON", std::nullopt},
                                           CasoComponente{"CON", Defecto::dispositivo},
                                           CasoComponente{"con", Defecto::dispositivo},
                                           CasoComponente{"Aux.dll", Defecto::dispositivo},
                                           CasoComponente{"NUL.tar.gz", Defecto::dispositivo},
                                           CasoComponente{"nul .txt", Defecto::dispositivo},
                                           CasoComponente{"COM9", Defecto::dispositivo},
                                           CasoComponente{"lpt0.log", Defecto::dispositivo},
                                           CasoComponente{"CONIN$", Defecto::dispositivo},
                                           CasoComponente{"conout$", Defecto::dispositivo},
                                           CasoComponente{"com\xC2\xB9", Defecto::dispositivo},
                                           CasoComponente{"LPT\xC2\xB3.txt", Defecto::dispositivo},
                                           CasoComponente{"D:", Defecto::tiene_dos_puntos},
                                           CasoComponente{"x.dll:flujo", Defecto::tiene_dos_puntos},
                                           CasoComponente{"a::$DATA", Defecto::tiene_dos_puntos},
                                           CasoComponente{"x.exe.", Defecto::final_que_se_pierde},
                                           CasoComponente{"x.exe ", Defecto::final_que_se_pierde},
                                           CasoComponente{"...", Defecto::final_que_se_pierde},
                                           CasoComponente{"a<b", Defecto::caracter_prohibido},
                                           CasoComponente{"a\"b", Defecto::caracter_prohibido},
                                           CasoComponente{"a|b", Defecto::caracter_prohibido},
                                           CasoComponente{"a*", Defecto::caracter_prohibido},
                                           CasoComponente{"\x1f", Defecto::caracter_prohibido}));

// Two names and whether they have to give the same key, that is, whether Windows would take them
// for one file.
struct CasoMayusculas
{
    const char *a;
    const char *b;
    bool iguales;
};

void PrintTo(const CasoMayusculas &caso, std::ostream *os)
{
    *os << caso.a << " / " << caso.b;
}

class MayusculasDeWindows : public ::testing::TestWithParam<CasoMayusculas>
{
};

TEST_P(MayusculasDeWindows, DosNombresSonUnoSiWindowsLosIguala)
{
    // Only the equality of the two keys is tested, never their content, so the form of the key can
    // change without touching this table.
    EXPECT_EQ(nombres_windows::clave_sin_mayusculas(GetParam().a) ==
                  nombres_windows::clave_sin_mayusculas(GetParam().b),
              GetParam().iguales);
}

// The pairs fit a key made by turning each UTF-16 unit into its capital. "ς" and "Σ" match because
// both end in Σ, whereas going to small letters would keep ς apart from σ. The Kelvin sign,
// U+212A, is already a capital, so it never meets "k". U+10400 and U+10428 are a capital and its
// small letter, but each takes two units and stays as it is. In the last pair the byte FF is not
// valid UTF-8: a key must still come out, with the letter before it folded.
INSTANTIATE_TEST_SUITE_P(
    Casos, MayusculasDeWindows,
    ::testing::Values(CasoMayusculas{"Qt6Core.dll", "qt6core.DLL", true},
                      // The last letter of a-z.
                      CasoMayusculas{"zlib.dll", "ZLIB.DLL", true},
                      CasoMayusculas{"ñandú", "ÑANDÚ", true},
                      CasoMayusculas{"straße", "STRASSE", false}, // one unit never becomes two
                      CasoMayusculas{"Σ", "σ", true}, CasoMayusculas{"ς", "Σ", true},
                      CasoMayusculas{"привет", "ПРИВЕТ", true},
                      CasoMayusculas{"\xE2\x84\xAA", "k", false}, // the Kelvin sign keeps its case
                      CasoMayusculas{"e\xCC\x81", "\xC3\xA9", false}, // no normalisation
                      CasoMayusculas{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8",
                                     false}, // beyond the BMP
                      CasoMayusculas{"a\xFF", "A\xFF", true}));

// libzip's own archives whose central directory, local headers, sizes, CRCs or offsets
// disagree. Without libzip's consistency check (which also refuses the archives of bsdtar,
// streamed Info-ZIP and `zip -fz`), each is judged by what the engine reads: the central
// directory's names, methods and sizes, the data where the local header's lengths put it, a
// byte count per entry and the CRC. What passes is extracted within its declared sizes.
struct CasoIncoherente
{
    // File name inside the libzip-incons folder. It also gives the test its name, and
    // TablaDeIncoherentes looks it up.
    const char *archivo;
    // Passed to extraer_paquete as the executable. An accepted archive must really hold this
    // entry, or it would be refused for lacking it instead of being judged by its inconsistency.
    const char *ejecutable; // the entry that must be at the top
    const char *mensaje;    // nullptr: extracted
};

void PrintTo(const CasoIncoherente &caso, std::ostream *os)
{
    *os << caso.archivo;
}

class IncoherentesDeLibzip : public ::testing::TestWithParam<CasoIncoherente>
{
};

TEST_P(IncoherentesDeLibzip, SeExtraenDentroDeSusTamanosOSeRechazan)
{
    const fs::path zip = pruebas::datos_publicos() / "libzip-incons" / GetParam().archivo;
    TELV_SIN_DATOS_PUBLICOS(zip);
    CarpetaTemporal tmp;
    // Neither "versiones" nor "1.0.0" exists yet, so the extraction has to make the parent folder
    // as well.
    const fs::path destino = tmp / "versiones" / "1.0.0";
    // This text stays if nothing is thrown, so one comparison below covers both results: an
    // archive extracted when a refusal was expected, and the opposite, with the engine's sentence
    // shown in the failure. An exception of another type is not caught here and fails the test.
    std::string mensaje = "(extraído)";
    try {
        extraer_paquete(zip, destino, GetParam().ejecutable);
    } catch (const ErrorActualizacion &e) {
        mensaje = e.what();
    }
    EXPECT_EQ(mensaje, GetParam().mensaje ? GetParam().mensaje : "(extraído)");
    // The working folder sits beside the destination and takes its name from it: "1.0.0" gives
    // ".1.0.0.instalando". It is checked before the two results part, because it must be gone
    // after a success and after a refusal alike.
    EXPECT_FALSE(fs::exists(tmp / "versiones" / ".1.0.0.instalando"));
    // A refusal may come when some entries have already been written, so the destination must not
    // exist at all, not even in part.
    if (GetParam().mensaje) {
        EXPECT_FALSE(fs::exists(destino));
        return;
    }
    // Every file as large as its entry declares, and nothing else beside the entries.
    const ArchivoZip archivo(zip);
    // Counts the entries that are files, to be compared with the files found on disk.
    std::size_t archivos = 0;
    for (const auto &e : archivo.entradas()) {
        if (e.es_carpeta)
            continue;
        ++archivos;
        const fs::path ruta = destino / plataforma::ruta_de_texto(e.nombre);
        // An assertion that stops the test, because file_size throws when the file is not there.
        ASSERT_TRUE(fs::is_regular_file(ruta)) << e.nombre;
        EXPECT_EQ(fs::file_size(ruta), e.tamano) << e.nombre;
    }
    // The loop above shows that every entry has its file; this count, taken from the disk, shows
    // that there are no others. Two entries written to the same file would also make the totals
    // differ.
    std::size_t extraidos = 0;
    for (const auto &e : fs::recursive_directory_iterator(destino))
        extraidos += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(extraidos, archivos);
}

// A table of its own because two tests read it: the parameterised one and TablaDeIncoherentes. The
// pairs show which copy of a field rules: incons-central-crc.zip is refused and
// incons-local-crc.zip is extracted, since the CRC compared with the data is the central
// directory's. The same holds for the compression method.
const CasoIncoherente INCOHERENTES[] = {
    // libzip cannot read the central directory itself.
    CasoIncoherente{"incons-archive-comment-longer.zip", "a", DANADO},
    CasoIncoherente{"incons-cdoffset.zip", "a", DANADO},
    CasoIncoherente{"incons-cdsize-large.zip", "a", DANADO},
    CasoIncoherente{"incons-cdsize-small.zip", "a", DANADO},
    CasoIncoherente{"incons-central-file-comment-longer.zip", "a", DANADO},
    CasoIncoherente{"incons-central-file-comment-shorter.zip", "a", DANADO},
    CasoIncoherente{"incons-central-magic-bad.zip", "a", DANADO},
    CasoIncoherente{"incons-central-magic-bad2.zip", "a", DANADO},
    CasoIncoherente{"incons-ef-central-size-wrong.zip", "a", DANADO},
    CasoIncoherente{"incons-eocd-magic-bad.zip", "a", DANADO},
    CasoIncoherente{"incons-file-count-high.zip", "a", DANADO},
    CasoIncoherente{"incons-file-count-low.zip", "file1", DANADO},
    CasoIncoherente{"incons-file-count-overflow.zip", "-", DANADO},
    // The data does not match the central directory: CRC, length or method.
    CasoIncoherente{"incons-central-compression-method.zip", "a", DANADO},
    CasoIncoherente{"incons-central-compsize-larger-toolarge.zip", "a", DANADO},
    CasoIncoherente{"incons-central-compsize-larger.zip", "a", DANADO},
    CasoIncoherente{"incons-central-compsize-smaller.zip", "aaaaaaaaa", DANADO},
    CasoIncoherente{"incons-central-crc.zip", "a", DANADO},
    CasoIncoherente{"incons-central-size-larger.zip", "a", DANADO},
    CasoIncoherente{"incons-data.zip", "a", DANADO},
    CasoIncoherente{"incons-ef-local-size.zip", "a", DANADO},
    CasoIncoherente{"incons-local-filename-long.zip", "a", DANADO},
    CasoIncoherente{"incons-local-filename-short.zip", "a", DANADO},
    CasoIncoherente{"incons-stored-size.zip", "test", DANADO},
    // An entry that declares 2^64 - 1 bytes.
    CasoIncoherente{"incons-zip64-checkcons-overflow.zip", "A", GRANDE},
    // The central directory and the data agree; what differs lies where the engine does
    // not look (comments, dates, local header fields, extra fields, gaps, trailing bytes).
    CasoIncoherente{"incons-archive-comment-shorter.zip", "a", nullptr},
    CasoIncoherente{"incons-central-date.zip", "a", nullptr},
    CasoIncoherente{"incons-central-file-comment-utf8-ascii.zip", "test", nullptr},
    CasoIncoherente{"incons-ef-local-dupe-utf8comment.zip", "test", nullptr},
    CasoIncoherente{"incons-ef-local-dupe-utf8name.zip", "test", nullptr},
    CasoIncoherente{"incons-ef-local-dupe-zip64-v1.zip", "-", nullptr},
    CasoIncoherente{"incons-ef-local-dupe-zip64-v2.zip", "-", nullptr},
    CasoIncoherente{"incons-ef-local-id-size.zip", "a", nullptr},
    CasoIncoherente{"incons-ef-local-id.zip", "a", nullptr},
    CasoIncoherente{"incons-ef-local-utf8name-ascii.zip", "test", nullptr},
    CasoIncoherente{"incons-eocd64-gap.zip", "-", nullptr},
    CasoIncoherente{"incons-eocd64.zip", "-", nullptr},
    // libzip reads the NUL byte of "te\0t" as a space.
    CasoIncoherente{"incons-filename-nul-byte.zip", "te t", nullptr},
    CasoIncoherente{"incons-gap-before-cd.zip", "test", nullptr},
    CasoIncoherente{"incons-gap-before-eocd.zip", "test", nullptr},
    CasoIncoherente{"incons-gap-before-local.zip", "test1", nullptr},
    CasoIncoherente{"incons-local-compression-method.zip", "a", nullptr},
    CasoIncoherente{"incons-local-compsize-larger.zip", "a", nullptr},
    CasoIncoherente{"incons-local-compsize-smaller.zip", "aaaaaaaaa", nullptr},
    CasoIncoherente{"incons-local-crc.zip", "a", nullptr},
    CasoIncoherente{"incons-local-filename.zip", "a", nullptr},
    CasoIncoherente{"incons-local-filename-missing.zip", "a", nullptr},
    CasoIncoherente{"incons-local-magic-bad.zip", "a", nullptr},
    CasoIncoherente{"incons-local-size-larger.zip", "a", nullptr},
    CasoIncoherente{"incons-streamed.zip", "-", nullptr},
    CasoIncoherente{"incons-streamed-2.zip", "-", nullptr},
    CasoIncoherente{"incons-trailing-garbage.zip", "test", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Casos, IncoherentesDeLibzip, ::testing::ValuesIn(INCOHERENTES),
                         [](const auto &info) {
                             // GoogleTest takes only letters, digits and underscores in the name
                             // of a case: "incons-local-crc.zip" becomes "incons_local_crc". Names
                             // must also be unique, so two files that differ only in '-' and '_'
                             // would clash.
                             std::string nombre = fs::path(info.param.archivo).stem().string();
                             for (auto &c : nombre)
                                 if (c == '-')
                                     c = '_';
                             return nombre;
                         });

// Guards the table when the set of archives grows: a .zip in the folder without a row fails here,
// where otherwise nobody would notice that it is not tested. The opposite, a row without its file,
// is not looked for.
TEST(TablaDeIncoherentes, NombraCadaArchivoDelJuego)
{
    const fs::path carpeta = pruebas::datos_publicos() / "libzip-incons";
    TELV_SIN_DATOS_PUBLICOS(carpeta);
    std::set<std::string> en_la_tabla;
    for (const auto &caso : INCOHERENTES)
        en_la_tabla.insert(caso.archivo);
    for (const auto &e : fs::directory_iterator(carpeta)) {
        if (e.path().extension() == ".zip") {
            // Does not stop at the first one, so a single run names all the archives that lack a
            // row.
            EXPECT_EQ(en_la_tabla.count(e.path().filename().string()), 1u)
                << e.path().filename() << " falta en la tabla";
        }
    }
}

// The cause chained to a refusal names the entry and what is wrong with it: it reaches the log
// and the publishing tool, while the user reads the engine's sentence.
std::string causa_de(const std::function<void()> &accion)
{
    // Joins the refusal and its cause as "sentence | cause". The other two endings have texts of
    // their own, so a failed comparison tells whether nothing was thrown or the refusal came
    // without a cause.
    try {
        accion();
    } catch (const ErrorActualizacion &e) {
        try {
            // Does nothing when the exception carries no nested one, and control then reaches the
            // "(sin causa)" return below. Only the first level of the chain is read.
            std::rethrow_if_nested(e);
        } catch (const std::exception &causa) {
            return std::string(e.what()) + " | " + causa.what();
        }
        return std::string(e.what()) + " | (sin causa)";
    }
    return "(sin fallo)";
}

TEST(CausaDelRechazo, NombraLaEntradaYElMotivo)
{
    CarpetaTemporal tmp;
    pruebas::crear_zip(tmp / "crc.zip",
                       {{"varuvavoduv.exe", "programa"}, {"lib/x.dll", std::string(500, 'x')}});
    // Only the CRC changes. The size still says 500 and 500 bytes come out, so the length is right
    // and the CRC alone decides. The entry altered is the second, which shows that the cause names
    // the guilty one and not simply the first.
    pruebas::cambiar_cabeceras(tmp / "crc.zip", "lib/x.dll", std::nullopt, 0x12345678u);
    EXPECT_EQ(causa_de([&] { extraer_paquete(tmp / "crc.zip", tmp / "v", "varuvavoduv.exe"); }),
              std::string(DANADO) +
                  " | el contenido de la entrada 'lib/x.dll' no coincide con su CRC");

    pruebas::crear_zip(tmp / "largo.zip",
                       {{"varuvavoduv.exe", "programa"}, {"lib/x.dll", std::string(500, 'x')}});
    // Declares 100 bytes for an entry that holds 500. The expected cause gives the declared size
    // but not the real one, unlike the short entry further down.
    pruebas::cambiar_cabeceras(tmp / "largo.zip", "lib/x.dll", 100u, std::nullopt);
    EXPECT_EQ(causa_de([&] { extraer_paquete(tmp / "largo.zip", tmp / "v", "varuvavoduv.exe"); }),
              std::string(DANADO) +
                  " | la entrada 'lib/x.dll' trae más datos de los 100 bytes que declara");

    pruebas::crear_zip(tmp / "corto.zip",
                       {{"varuvavoduv.exe", "programa"}, {"lib/x.dll", std::string(500, 'x')}});
    // The opposite case: 900 declared and 500 present. The shortage is known only once the data
    // has ended, so the cause can give both figures.
    pruebas::cambiar_cabeceras(tmp / "corto.zip", "lib/x.dll", 900u, std::nullopt);
    EXPECT_THAT(causa_de([&] { extraer_paquete(tmp / "corto.zip", tmp / "v", "varuvavoduv.exe"); }),
                HasSubstr("la entrada 'lib/x.dll' trae 500 bytes y declara 900"));

    // Neither entry is the executable asked for, yet the expected refusal is about the clash of
    // names: that has to be judged before the executable is missed.
    pruebas::crear_zip_de(tmp / "mayusculas.zip", {"Qt6Core.dll", "qt6core.DLL"});
    EXPECT_EQ(
        causa_de([&] { extraer_paquete(tmp / "mayusculas.zip", tmp / "v", "varuvavoduv.exe"); }),
        std::string(pruebas::NOMBRES_DE_WINDOWS) +
            " | las entradas 'Qt6Core.dll' y 'qt6core.DLL' son el mismo archivo en Windows, que no "
            "distingue mayúsculas");
    // The four extractions share this destination, so one check covers them all: none of the
    // refusals left anything there.
    EXPECT_FALSE(fs::exists(tmp / "v"));
}

} // namespace
} // namespace telv
