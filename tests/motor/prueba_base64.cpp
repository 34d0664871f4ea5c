/*
 * Runs one table of base64 texts through a strict and a flexible decoder, and checks the encoder
 * by exact outputs and a round trip. Each row holds the answer expected of both decoders, so a
 * text shows where they part: the strict one refuses foreign characters and misplaced padding, the
 * flexible one skips them and ends at complete padding. An empty optional means refused, while an
 * empty string is a successful decoding to no bytes.
 */
#include "launcher/base64.h"

#include <gtest/gtest.h>

namespace telv::base64 {
namespace {

struct CasoBase64
{
    const char *nombre;
    std::string texto;
    std::optional<std::string> estricto;
    std::optional<std::string> flexible;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its name
// instead of as a dump of the struct's bytes.
void PrintTo(const CasoBase64 &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Decodificar : public ::testing::TestWithParam<CasoBase64>
{
};

TEST_P(Decodificar, EstrictoYFlexible)
{
    EXPECT_EQ(decodificar_estricto(GetParam().texto), GetParam().estricto);
    EXPECT_EQ(decodificar_flexible(GetParam().texto), GetParam().flexible);
}

const std::nullopt_t NO = std::nullopt;

// The flexible decoder still refuses an incomplete group: after QUJD the lone Q of "QUJDQ" carries
// 6 bits, less than a byte. "-_-_" has no character of the standard alphabet, so skipping leaves
// nothing and the result is an empty string, not a refusal.
INSTANTIATE_TEST_SUITE_P(Casos, Decodificar,
                         ::testing::Values(CasoBase64{"vacio", "", std::string(), std::string()},
                                           CasoBase64{"tres_bytes", "QUJD", "ABC", "ABC"},
                                           CasoBase64{"un_relleno", "QUI=", "AB", "AB"},
                                           CasoBase64{"dos_rellenos", "QQ==", "A", "A"},
                                           CasoBase64{"sin_relleno", "QQ", NO, NO},
                                           CasoBase64{"relleno_incompleto", "QQ=", NO, NO},
                                           CasoBase64{"relleno_de_mas", "QUJD=", NO, "ABC"},
                                           CasoBase64{"tres_rellenos", "Q===", NO, NO},
                                           CasoBase64{"datos_tras_el_relleno", "QQ==QQ==", NO, "A"},
                                           CasoBase64{"con_espacios", "Q Q = =", NO, "A"},
                                           CasoBase64{"con_salto_de_linea", "QUJD\nQUJD", NO,
                                                      "ABCABC"},
                                           CasoBase64{"caracter_ajeno", "QU*JD", NO, "ABC"},
                                           CasoBase64{"no_ascii",
                                                      "QUJ\xc3\xb1"
                                                      "D",
                                                      NO, "ABC"},
                                           CasoBase64{"relleno_delante", "=QUJD", NO, "ABC"},
                                           CasoBase64{"un_caracter_de_sobra", "QUJDQ", NO, NO},
                                           CasoBase64{"alfabeto_url", "-_-_", NO, std::string()}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST(Codificar, IdaYVuelta)
{
    // The length is explicit because the text begins with a null byte, where a plain C string
    // would end: 4 escaped bytes and the 8 of " binario" make 12.
    const std::string bytes("\x00\xff\x10\x80 binario", 12);
    EXPECT_EQ(codificar("ABC"), "QUJD");
    EXPECT_EQ(codificar("A"), "QQ==");
    EXPECT_EQ(decodificar_estricto(codificar(bytes)), bytes);
}

} // namespace
} // namespace telv::base64
