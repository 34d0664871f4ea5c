/*
 * Checks how versions are parsed and compared, how a refused text is quoted in an error message,
 * and how the data of a package is validated. Each group is a table of rows run by one
 * parameterised test, with a PrintTo that names the row in the reports. The groups lean on one
 * another: the message for a bad version contains the quoted text, and validating a package begins
 * with its version. Refusals arrive as ErrorActualizacion and are compared by their full text, so
 * changing a message in the launcher means changing it here.
 */
#include "launcher/manifiesto.h"
#include "launcher/version_texto.h"
#include "launcher/version_texto_p.h"

#include <gtest/gtest.h>

namespace telv {
namespace {

struct CasoVersion
{
    const char *nombre;
    std::string texto;
    std::optional<ValorVersion> valor; // nothing: refused
};

void PrintTo(const CasoVersion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ParsearVersion : public ::testing::TestWithParam<CasoVersion>
{
};

// A row with a value must parse to exactly that value; a row without one must throw, with the
// refused text quoted in the message.
TEST_P(ParsearVersion, AceptaSoloTresGruposDeUnoACuatroDigitos)
{
    const auto &caso = GetParam();
    if (caso.valor) {
        EXPECT_EQ(parsear_version(caso.texto), *caso.valor);
        return;
    }
    try {
        parsear_version(caso.texto);
        FAIL() << "accepted " << caso.texto;
    } catch (const ErrorActualizacion &e) {
        // The expected text is built with the launcher's own quoting function, so this test does
        // not prove the quoting: the table of LiteralEntreComillas does. For "1.2.3" with a line
        // break at the end, the message shows the break as an escape and stays on one line.
        EXPECT_EQ(std::string(e.what()),
                  "Versión con formato no válido: " + detalle::literal_entre_comillas(caso.texto));
    }
}

// The limit is on the digits of a group and not on its value: 0000 is accepted as 0, 9999 is the
// highest, and 10000 is refused for its fifth digit. The whole text has to match, so a final line
// break or dot is refused. The bytes d9 a1 are U+0661, a digit in Unicode but not in ASCII.
INSTANTIATE_TEST_SUITE_P(
    Casos, ParsearVersion,
    ::testing::Values(CasoVersion{"simple", "0.3.1", ValorVersion{0, 3, 1}},
                      CasoVersion{"dos_cifras", "12.0.7", ValorVersion{12, 0, 7}},
                      CasoVersion{"maxima", "9999.9999.9999", ValorVersion{9999, 9999, 9999}},
                      CasoVersion{"ceros_a_la_izquierda", "1.02.3", ValorVersion{1, 2, 3}},
                      CasoVersion{"cuatro_ceros", "0000.0.0", ValorVersion{0, 0, 0}},
                      CasoVersion{"salto_de_linea_al_final", "1.2.3\n", std::nullopt},
                      CasoVersion{"cinco_cifras", "10000.0.0", std::nullopt},
                      CasoVersion{"dos_grupos", "1.2", std::nullopt},
                      CasoVersion{"cuatro_grupos", "1.2.3.4", std::nullopt},
                      CasoVersion{"letra_delante", "v1.2.3", std::nullopt},
                      CasoVersion{"blanco_delante", " 1.2.3", std::nullopt},
                      CasoVersion{"grupo_vacio", "1..3", std::nullopt},
                      CasoVersion{"vacia", "", std::nullopt},
                      CasoVersion{"signo", "+1.2.3", std::nullopt},
                      CasoVersion{"negativo", "1.2.-3", std::nullopt},
                      CasoVersion{"cifras_no_ascii", "\xd9\xa1.2.3", std::nullopt},
                      CasoVersion{"punto_final", "1.2.3.", std::nullopt}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoOrden
{
    const char *a;
    const char *b;
    // Whether a is strictly newer than b; equal versions give false.
    bool mas_nueva;
};

void PrintTo(const CasoOrden &caso, std::ostream *os)
{
    *os << caso.a << " > " << caso.b;
}

class EsMasNueva : public ::testing::TestWithParam<CasoOrden>
{
};

TEST_P(EsMasNueva, ComparaNumeroANumero)
{
    EXPECT_EQ(es_mas_nueva(GetParam().a, GetParam().b), GetParam().mas_nueva);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EsMasNueva,
    ::testing::Values(CasoOrden{"1.2.4", "1.2.3", true}, CasoOrden{"1.2.3", "1.2.4", false},
                      CasoOrden{"1.2.3", "1.2.3", false}, CasoOrden{"1.02.3", "1.2.3", false},
                      CasoOrden{"1.2.3", "1.02.3", false}, CasoOrden{"1.10.0", "1.9.0", true},
                      CasoOrden{"2.0.0", "1.9999.9999", true}, CasoOrden{"0.0.1", "0.1.0", false}));

// With both texts wrong, the message has to name the first one. The second call has a good first
// version, which shows that the other is checked as well.
TEST(EsMasNueva, UnaPrimeraVersionMalFormadaSeInformaAntesQueLaSegunda)
{
    try {
        es_mas_nueva("1.x", "nada");
        FAIL();
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), "Versión con formato no válido: '1.x'");
    }
    try {
        es_mas_nueva("1.2.3", "nada");
        FAIL();
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), "Versión con formato no válido: 'nada'");
    }
}

struct CasoLiteral
{
    const char *nombre;
    // A std::string and not a const char *, because one row holds a null byte, at which a C string
    // would end.
    std::string texto;
    std::string literal;
};

void PrintTo(const CasoLiteral &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LiteralEntreComillas : public ::testing::TestWithParam<CasoLiteral>
{
};

TEST_P(LiteralEntreComillas, EscribeElTextoComoLiteral)
{
    EXPECT_EQ(detalle::literal_entre_comillas(GetParam().texto), GetParam().literal);
}

// Single quotes are the rule. A text with a single quote and no double one goes in double quotes,
// and with both kinds it goes in single quotes with the inner single ones escaped. Line break,
// return and tab have short escapes, and other control characters are written as \x and two
// digits. That goes by character and not by byte: U+0085, stored as c2 85, comes out as \x85,
// while ñ is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Casos, LiteralEntreComillas,
    ::testing::Values(CasoLiteral{"simple", "1.2", "'1.2'"}, CasoLiteral{"vacio", "", "''"},
                      CasoLiteral{"comilla_simple", "it's", "\"it's\""},
                      CasoLiteral{"ambas_comillas", "a'b\"c", "'a\\'b\"c'"},
                      CasoLiteral{"comilla_doble", "a\"b", "'a\"b'"},
                      CasoLiteral{"salto_de_linea", "1.2.3\n", "'1.2.3\\n'"},
                      CasoLiteral{"retorno_y_tabulador", "\r\t", "'\\r\\t'"},
                      CasoLiteral{"barra_invertida", "a\\b", "'a\\\\b'"},
                      CasoLiteral{"control", std::string("\x01\x1f\x7f", 3), "'\\x01\\x1f\\x7f'"},
                      CasoLiteral{"nulo", std::string("\0", 1), "'\\x00'"},
                      CasoLiteral{"control_c1", "\xc2\x85", "'\\x85'"},
                      CasoLiteral{"no_ascii", "ñandú", "'ñandú'"},
                      CasoLiteral{"comilla_dentro_de_dobles", "it's \\", "\"it's \\\\\""}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoPaquete
{
    const char *nombre;
    Paquete paquete;
    const char *error; // nullptr: accepted
};

void PrintTo(const CasoPaquete &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Round brackets on purpose: they give 64 times the letter a, whereas braces would make a string
// of two characters. It has the length and the lower-case hexadecimal digits that the check asks
// for, and no file stands behind it.
const std::string HUELLA(64, 'a');

// Keeps the rows short and fixes the order of the values: version, file name, hash, size.
Paquete paquete(std::string version, std::string archivo, std::string sha256, std::int64_t tamano)
{
    return {std::move(version), std::move(archivo), std::move(sha256), tamano};
}

class ValidarPaquete : public ::testing::TestWithParam<CasoPaquete>
{
};

// The first check that fails decides the message, so a package with several faults tells which one
// is looked at first.
TEST_P(ValidarPaquete, CompruebaVersionNombreHuellaYTamanoEnEseOrden)
{
    const auto &caso = GetParam();
    if (caso.error == nullptr) {
        EXPECT_NO_THROW(_validar_paquete(caso.paquete));
        return;
    }
    try {
        _validar_paquete(caso.paquete);
        FAIL() << "accepted";
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), caso.error);
    }
}

const char *const NOMBRE = "Nombre de paquete no válido en el manifiesto";
const char *const HUELLA_MAL = "Huella SHA-256 no válida en el manifiesto";
const char *const TAMANO = "Tamaño de paquete fuera de rango";

// Rows come in pairs around each limit: 120 characters before .zip pass and 121 do not, and
// 1073741824 bytes (2 to the 30th) pass and one more does not. "...zip" is valid because two dots
// remain before the extension, while ".zip" has nothing there. The last three rows are wrong in
// several fields at once and fix the order: with version 1.2, name "a b", hash "x" and size 0,
// only the version is reported.
INSTANTIATE_TEST_SUITE_P(
    Casos, ValidarPaquete,
    ::testing::Values(
        CasoPaquete{"valido", paquete("1.2.3", "escaner-1.2.3.zip", HUELLA, 1000), nullptr},
        CasoPaquete{"nombre_de_120", paquete("1.2.3", std::string(120, 'a') + ".zip", HUELLA, 1),
                    nullptr},
        CasoPaquete{"nombre_de_121", paquete("1.2.3", std::string(121, 'a') + ".zip", HUELLA, 1),
                    NOMBRE},
        CasoPaquete{"solo_extension", paquete("1.2.3", ".zip", HUELLA, 1), NOMBRE},
        CasoPaquete{"extension_en_mayusculas", paquete("1.2.3", "a.ZIP", HUELLA, 1), NOMBRE},
        CasoPaquete{"extension_mixta", paquete("1.2.3", "a.Zip", HUELLA, 1), NOMBRE},
        CasoPaquete{"con_espacio", paquete("1.2.3", "mi paquete.zip", HUELLA, 1), NOMBRE},
        CasoPaquete{"con_barra", paquete("1.2.3", "sub/a.zip", HUELLA, 1), NOMBRE},
        CasoPaquete{"sin_extension", paquete("1.2.3", "a.tar", HUELLA, 1), NOMBRE},
        CasoPaquete{"dos_puntos_antes", paquete("1.2.3", "...zip", HUELLA, 1), nullptr},
        CasoPaquete{"zip_dos_veces", paquete("1.2.3", "a.zip.zip", HUELLA, 1), nullptr},
        CasoPaquete{"guiones_y_subrayados", paquete("1.2.3", "A_b-9.zip", HUELLA, 1), nullptr},
        CasoPaquete{"huella_63", paquete("1.2.3", "a.zip", std::string(63, 'a'), 1), HUELLA_MAL},
        CasoPaquete{"huella_65", paquete("1.2.3", "a.zip", std::string(65, 'a'), 1), HUELLA_MAL},
        CasoPaquete{"huella_no_hex", paquete("1.2.3", "a.zip", std::string(63, 'a') + "g", 1),
                    HUELLA_MAL},
        CasoPaquete{"huella_mayusculas", paquete("1.2.3", "a.zip", std::string(64, 'A'), 1),
                    HUELLA_MAL},
        CasoPaquete{"tamano_cero", paquete("1.2.3", "a.zip", HUELLA, 0), TAMANO},
        CasoPaquete{"tamano_negativo", paquete("1.2.3", "a.zip", HUELLA, -1), TAMANO},
        CasoPaquete{"tamano_maximo", paquete("1.2.3", "a.zip", HUELLA, 1073741824), nullptr},
        CasoPaquete{"tamano_de_mas", paquete("1.2.3", "a.zip", HUELLA, 1073741825), TAMANO},
        CasoPaquete{"version_antes_que_nombre", paquete("1.2", "a b", "x", 0),
                    "Versión con formato no válido: '1.2'"},
        CasoPaquete{"nombre_antes_que_huella", paquete("1.2.3", "a b", "x", 0), NOMBRE},
        CasoPaquete{"huella_antes_que_tamano", paquete("1.2.3", "a.zip", "x", 0), HUELLA_MAL}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
