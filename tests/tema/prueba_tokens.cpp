/*
 * Checks the design tokens in three groups: the two colour palettes, the texts of the mode and
 * density enumerations, and the sizes with the font stacks and spacing steps. One table of
 * expected colours drives the test of each field and also fixes the order of the field names, so
 * an edit of the table moves both. How many values a palette must be given is checked by the
 * compiler, so breaking that rule stops the build instead of failing a run. The tests only read
 * constants, so they can run in any order.
 */
#include "ui/tema/dimensiones.h"
#include "ui/tema/paleta.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace telv::tema {
namespace {

using namespace paleta;
using namespace dimensiones;

// One row of the expected palettes: a field's name as campo() takes it, then its text in the light
// and in the dark mode.
struct CasoCampo
{
    const char *campo;
    const char *claro;
    const char *oscuro;
};

// GoogleTest finds this overload by the argument's type and prints the name when a row fails;
// without it the row would show as raw bytes.
void PrintTo(const CasoCampo &caso, std::ostream *os)
{
    *os << caso.campo;
}

// The palettes as the designers wrote them, in the order of the record.
const std::vector<CasoCampo> CAMPOS_ESPERADOS = {
    {"fondo", "#F8FAFC", "#0B1220"},
    {"superficie", "#FFFFFF", "#141C2B"},
    {"superficie_alta", "#F1F5F9", "#1C2739"},
    {"borde", "#E2E8F0", "#1E293B"},
    {"borde_fuerte", "#CBD5E1", "#334155"},
    {"marca", "#0F2A4A", "#101A2C"},
    {"marca_borde", "#1A4A7A", "#24334D"},
    {"marca_tinta", "#FFFFFF", "#E2E8F0"},
    {"marca_tinta_debil", "#A9BDD6", "#8296B4"},
    {"tinta", "#0F172A", "#E2E8F0"},
    {"tinta_media", "#475569", "#A9B9D0"},
    {"tinta_debil", "#64748B", "#7A8CA8"},
    {"tinta_inhabil", "#CBD5E1", "#3F4C63"},
    {"acento", "#2563EB", "#3B82F6"},
    {"acento_hover", "#1D4ED8", "#60A5FA"},
    {"acento_tenue", "#EFF6FF", "#17253F"},
    {"acento_sobre", "#FFFFFF", "#0B1220"},
    {"acento_inhabil", "#BFDBFE", "#1E3A63"},
    {"grabando", "#DC2626", "#F87171"},
    {"grabando_hover", "#B91C1C", "#FCA5A5"},
    {"grabando_tenue", "rgba(220,38,38,0.08)", "rgba(248,113,113,0.12)"},
    {"correcto", "#047857", "#34D399"},
    {"aviso", "#B45309", "#FBBF24"},
    {"aviso_fondo", "#FEF3C7", "#3B2A08"},
    {"aviso_tinta", "#78350F", "#FDE68A"},
    {"procesando", "#2563EB", "#60A5FA"},
    {"visor_fondo", "#0B1220", "#070C16"},
    {"visor_borde", "#1E293B", "#1E293B"},
    {"blanco_referencia", "#FFFFFF", "#FFFFFF"},
};

class CampoDePaleta : public ::testing::TestWithParam<CasoCampo>
{
};

TEST_P(CampoDePaleta, TieneSuPropioValorEnCadaModo)
{
    const CasoCampo &caso = GetParam();
    // The name is looked up at run time, so a name tied to the wrong member shows here: "fondo"
    // must give #F8FAFC in CLARO and #0B1220 in OSCURO.
    EXPECT_EQ(CLARO.campo(caso.campo), caso.claro);
    EXPECT_EQ(OSCURO.campo(caso.campo), caso.oscuro);
    // The same lookup by mode, which fails if the two palettes are swapped in PALETAS.
    EXPECT_EQ(PALETAS[Modo::CLARO].campo(caso.campo), caso.claro);
    EXPECT_EQ(PALETAS[Modo::OSCURO].campo(caso.campo), caso.oscuro);
}

// The field's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Campos, CampoDePaleta, ::testing::ValuesIn(CAMPOS_ESPERADOS),
                         [](const auto &info) { return std::string(info.param.campo); });

TEST(Paleta, LosNombresSonLosVeintinueveCamposEnElOrdenDelRegistro)
{
    std::vector<std::string_view> esperados;
    for (const CasoCampo &caso : CAMPOS_ESPERADOS)
        esperados.emplace_back(caso.campo);
    // Compares names, number and order at once: a field added to CAMPOS without a row above, or
    // two fields swapped, fails.
    EXPECT_EQ(std::vector<std::string_view>(CAMPOS.begin(), CAMPOS.end()), esperados);
}

TEST(Paleta, UnNombreQueNoEsCampoEsUnErrorDeProgramacion)
{
    // Near misses of real names: a capital, a trailing blank, a hyphen for the underscore, the
    // beginning of "blanco_referencia". The lookup must match whole names and throw, not fall back
    // to some colour.
    for (const char *nombre : {"", "Correcto", "correcto ", "grabando-tenue", "blanco", "campo"}) {
        SCOPED_TRACE(nombre);
        EXPECT_THROW((void)OSCURO.campo(nombre), std::logic_error);
    }
}

TEST(Paleta, LaMarcaDePaletasEsLaDeCadaModo)
{
    // Compares addresses, not colours: PALETAS must refer to these very objects, so a copy with
    // equal values fails.
    EXPECT_EQ(&PALETAS[Modo::CLARO], &CLARO);
    EXPECT_EQ(&PALETAS[Modo::OSCURO], &OSCURO);
    EXPECT_FALSE(CLARO == OSCURO);
}

// A palette names every role but the reference white: leaving one out does not compile.
template<std::size_t> using Texto = const char *;
// A requires-expression gives false for an initialiser that does not compile, instead of an error,
// so the asserts below can also demand that one is refused.
template<typename P, typename... Valores>
concept SeConstruyeCon = requires(Valores... valores)
{
    P{valores...};
};
// Turns the indices 0 to N-1 into N arguments of type const char *: a sequence of 3 asks whether
// Paleta{a, b, c} compiles.
template<std::size_t... I> constexpr bool construye_con(std::index_sequence<I...>)
{
    return SeConstruyeCon<Paleta, Texto<I>...>;
}
// 29 values fill every field, 28 leave blanco_referencia to its default, and 27 leave visor_borde
// without a value and must be refused. A new field without a default breaks the assert for 28, so
// these numbers move with the record.
static_assert(construye_con(std::make_index_sequence<29>()));
static_assert(construye_con(std::make_index_sequence<28>()));
static_assert(!construye_con(std::make_index_sequence<27>()));

TEST(Paleta, SinBlancoDeReferenciaLoTomaBlanco)
{
    // 28 different values in the order of the fields: the last, #000028, lands in visor_borde and
    // none is left for blanco_referencia.
    constexpr Paleta propia{
        "#000001", "#000002", "#000003", "#000004", "#000005", "#000006", "#000007",
        "#000008", "#000009", "#000010", "#000011", "#000012", "#000013", "#000014",
        "#000015", "#000016", "#000017", "#000018", "#000019", "#000020", "#000021",
        "#000022", "#000023", "#000024", "#000025", "#000026", "#000027", "#000028",
    };
    EXPECT_EQ(propia.blanco_referencia, "#FFFFFF");
    EXPECT_EQ(propia.campo("visor_borde"), "#000028");
    EXPECT_EQ(propia.campo("blanco_referencia"), "#FFFFFF");
}

struct CasoTexto
{
    const char *nombre;
    // A std::string, so that a row can hold a null byte inside the text.
    std::string texto;
    // Each text goes to both conversions, so a row gives both answers; nullopt means that the
    // conversion must refuse it.
    std::optional<Modo> modo;
    std::optional<Densidad> densidad;
};

void PrintTo(const CasoTexto &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class TextoDeEnumeracion : public ::testing::TestWithParam<CasoTexto>
{
};

TEST_P(TextoDeEnumeracion, SoloLosTextosExactosConvierten)
{
    const CasoTexto &caso = GetParam();
    EXPECT_EQ(modo_de_valor(caso.texto), caso.modo);
    EXPECT_EQ(densidad_de_valor(caso.texto), caso.densidad);
}

// The row "con_nulo" has six characters, "claro" and a null byte: a comparison that stopped at the
// null would take it for "claro".
INSTANTIATE_TEST_SUITE_P(
    Casos, TextoDeEnumeracion,
    ::testing::Values(CasoTexto{"claro", "claro", Modo::CLARO, std::nullopt},
                      CasoTexto{"oscuro", "oscuro", Modo::OSCURO, std::nullopt},
                      CasoTexto{"normal", "normal", std::nullopt, Densidad::NORMAL},
                      CasoTexto{"compacta", "compacta", std::nullopt, Densidad::COMPACTA},
                      CasoTexto{"mayuscula_inicial", "Claro", std::nullopt, std::nullopt},
                      CasoTexto{"todo_mayusculas", "OSCURO", std::nullopt, std::nullopt},
                      CasoTexto{"densidad_en_mayusculas", "Normal", std::nullopt, std::nullopt},
                      CasoTexto{"vacio", "", std::nullopt, std::nullopt},
                      CasoTexto{"con_blanco", "claro ", std::nullopt, std::nullopt},
                      CasoTexto{"con_nulo", std::string("claro\0", 6), std::nullopt, std::nullopt},
                      CasoTexto{"otra_palabra", "nocturno", std::nullopt, std::nullopt},
                      CasoTexto{"numero", "1", std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(Enumeraciones, CadaMiembroLlevaSuTexto)
{
    EXPECT_EQ(valor(Modo::CLARO), "claro");
    EXPECT_EQ(valor(Modo::OSCURO), "oscuro");
    EXPECT_EQ(valor(Densidad::NORMAL), "normal");
    EXPECT_EQ(valor(Densidad::COMPACTA), "compacta");
}

TEST(Metricas, LasDosDensidadesTienenSusMedidas)
{
    // The numbers follow the order of the list built in the loop, so both change together: for
    // NORMAL, 28 is alto_control_chico and the last 12 is pad_boton.
    const std::vector<std::pair<const Metricas *, std::vector<int>>> casos = {
        {&NORMAL, {28, 32, 40, 48, 56, 16, 24, 8, 12}},
        {&COMPACTA, {26, 28, 34, 40, 48, 12, 16, 4, 8}},
    };
    for (const auto &[m, esperadas] : casos) {
        const std::vector<int> medidas = {m->alto_control_chico,
                                          m->alto_control,
                                          m->alto_control_grande,
                                          m->alto_barra,
                                          m->alto_barra_principal,
                                          m->margen,
                                          m->margen_tarjeta,
                                          m->hueco,
                                          m->pad_boton};
        EXPECT_EQ(medidas, esperadas);
    }
    EXPECT_EQ(&METRICAS[Densidad::NORMAL], &NORMAL);
    EXPECT_EQ(&METRICAS[Densidad::COMPACTA], &COMPACTA);
}

TEST(Escalas, LasFamiliasSonLasPrimerasDeSusPilasYLosMargenesPasosDeLaEscala)
{
    EXPECT_TRUE(FUENTE.starts_with("\"" + std::string(FAMILIA) + "\", "));
    EXPECT_TRUE(FUENTE_MONO.starts_with("\"" + std::string(FAMILIA_MONO) + "\", "));
    EXPECT_TRUE(FUENTE.ends_with(", sans-serif"));
    EXPECT_TRUE(FUENTE_MONO.ends_with(", monospace"));
    // Ties the margins to steps of the scale: with the sizes above, ESP_4 is 16, ESP_6 is 24,
    // ESP_2 is 8 and ESP_3 is 12. The extra parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(
        (std::vector<int>{NORMAL.margen, NORMAL.margen_tarjeta, NORMAL.hueco, NORMAL.pad_boton}),
        (std::vector<int>{ESP_4, ESP_6, ESP_2, ESP_3}));
    EXPECT_EQ((std::vector<int>{COMPACTA.margen, COMPACTA.margen_tarjeta, COMPACTA.hueco,
                                COMPACTA.pad_boton}),
              (std::vector<int>{ESP_3, ESP_4, ESP_1, ESP_2}));
}

} // namespace
} // namespace telv::tema
