// The window's size and progress texts, as tables.

#include "launcher/ventana_launcher_p.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace telv {
namespace {

// Being 64 bits wide, it keeps the largest row, 1000000 * MIB (about 1.05e12), from overflowing;
// MIB / 2 is exact, so the tables can hit the ties precisely.
constexpr std::int64_t MIB = 1048576;

// Shared by the Mb and TamanoDeDescarga suites, whose expected texts differ for the same bytes:
// MIB / 2 is "0" in the first and "512 KB" in the second.
struct CasoMb
{
    // Becomes the end of the test's name, so it must be unique within its suite and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *nombre;
    std::int64_t bytes;
    const char *texto;
};

void PrintTo(const CasoMb &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Mb : public ::testing::TestWithParam<CasoMb>
{
};

// Ties go to the even neighbour: 1.5 MiB gives 2 and 2.5 MiB gives 2 as well, where rounding
// halves up would give 3.
TEST_P(Mb, MebibytesEnterosRedondeadosAlParYAgrupadosConPunto)
{
    EXPECT_EQ(_mb(GetParam().bytes).toStdString(), GetParam().texto);
}

// One byte past half a MiB already gives 1. The last rows check the dot between groups of three
// digits: 1073741824 bytes are 1024 MiB, written "1.024".
INSTANTIATE_TEST_SUITE_P(Casos, Mb,
                         ::testing::Values(CasoMb{"cero", 0, "0"},
                                           CasoMb{"medio_mib_al_par_0", MIB / 2, "0"},
                                           CasoMb{"medio_mib_y_un_byte", MIB / 2 + 1, "1"},
                                           CasoMb{"uno_y_medio_al_par_2", MIB + MIB / 2, "2"},
                                           CasoMb{"dos_y_medio_al_par_2", 2 * MIB + MIB / 2, "2"},
                                           CasoMb{"setecientos", 700 * MIB, "700"},
                                           CasoMb{"novecientos_noventa_y_nueve", 999 * MIB, "999"},
                                           CasoMb{"un_gib", 1073741824, "1.024"},
                                           CasoMb{"gib_y_medio", 1610612736, "1.536"},
                                           CasoMb{"dos_grupos", 1000000 * MIB, "1.000.000"}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// The size in an offer: what whole MB would give as 0 is given in whole KB.
class TamanoDeDescarga : public ::testing::TestWithParam<CasoMb>
{
};

// The rounded MB figure picks the unit: 524288 bytes round to 0 MB and are given as 512 KB, while
// one byte more rounds to 1 and stays in MB.
TEST_P(TamanoDeDescarga, EnMbEnterosOEnKbSiNoLlegaANingunMb)
{
    EXPECT_EQ(_tamano_de_descarga(GetParam().bytes).toStdString(), GetParam().texto);
}

// KB follow the same tie rule, 1536 and 2560 bytes both giving 2, but with a floor of 1: 512 bytes
// would round to the even 0 and are expected as "1 KB".
INSTANTIATE_TEST_SUITE_P(Casos, TamanoDeDescarga,
                         ::testing::Values(CasoMb{"un_byte", 1, "1 KB"},
                                           CasoMb{"medio_kib_al_par_0_es_1", 512, "1 KB"},
                                           CasoMb{"kib_y_medio_al_par_2", 1536, "2 KB"},
                                           CasoMb{"dos_kib_y_medio_al_par_2", 2560, "2 KB"},
                                           CasoMb{"trescientos_kib", 300 * 1024, "300 KB"},
                                           CasoMb{"medio_mib_que_seria_0_mb", MIB / 2, "512 KB"},
                                           CasoMb{"medio_mib_y_un_byte", MIB / 2 + 1, "1 MB"},
                                           CasoMb{"tres_mib", 3 * MIB, "3 MB"},
                                           CasoMb{"un_gib", 1073741824, "1.024 MB"}),
                         [](const auto &info) { return std::string(info.param.nombre); });

struct CasoProgreso
{
    const char *nombre;
    std::int64_t hechos;
    std::int64_t total;
    // No value means that no speed is known, and the text stops after the sizes; 0.0 is a known
    // speed, shown as "0.0 KB/s" without a remaining time.
    std::optional<double> velocidad; // bytes per second
    // Time the transfer has run: the remaining time is expected at 2 s but not at exactly 1.5 s.
    double segundos;
    const char *texto;
};

void PrintTo(const CasoProgreso &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class TextoDeProgreso : public ::testing::TestWithParam<CasoProgreso>
{
};

TEST_P(TextoDeProgreso, HechoTotalVelocidadYTiempoRestante)
{
    const auto &caso = GetParam();
    EXPECT_EQ(_texto_progreso(caso.hechos, caso.total, caso.velocidad, caso.segundos).toStdString(),
              caso.texto);
}

// Remaining time is the missing bytes over the speed, rounded up: 3 MiB at 8000 bytes a second
// take 393.2 s, shown as 6 min 34 s. Sizes keep the half-to-even rule, so a total of 100.5 MiB
// reads 100 while its 60.5 s left read 1 min 01 s. One byte before the end both sizes already read
// 200, yet the speed is still shown: the verifying text waits for equal byte counts.
INSTANTIATE_TEST_SUITE_P(
    Casos, TextoDeProgreso,
    ::testing::Values(
        // 62.5 s left: rounded up.
        CasoProgreso{"con_minutos", 50 * MIB, 300 * MIB, 4.0 * MIB, 12.5,
                     "50 de 300 MB  ·  4.0 MB/s  ·  quedan 1 min 03 s"},
        CasoProgreso{"con_segundos", 25 * MIB, 300 * MIB, 12.5 * MIB, 2,
                     "25 de 300 MB  ·  12.5 MB/s  ·  quedan 22 s"},
        CasoProgreso{"sin_restante_antes_de_1_5_s", 262144, 300 * MIB, 262144, 1,
                     "0 de 300 MB  ·  0.2 MB/s"},
        CasoProgreso{"sin_restante_a_1_5_s_justos", 3 * MIB, 300 * MIB, 2.0 * MIB, 1.5,
                     "3 de 300 MB  ·  2.0 MB/s"},
        CasoProgreso{"un_minuto_justo", 60 * MIB, 120 * MIB, 1.0 * MIB, 60,
                     "60 de 120 MB  ·  1.0 MB/s  ·  quedan 1 min 00 s"},
        // Less than a second left, but bytes remain: never "0 s".
        CasoProgreso{"diez_mb_a_gran_velocidad_queda_un_segundo", 190 * MIB, 200 * MIB, 47.5 * MIB,
                     4, "190 de 200 MB  ·  47.5 MB/s  ·  quedan 1 s"},
        CasoProgreso{"un_byte_queda_un_segundo", 200 * MIB - 1, 200 * MIB, 50.0 * MIB, 4,
                     "200 de 200 MB  ·  50.0 MB/s  ·  quedan 1 s"},
        CasoProgreso{"medio_segundo_de_mas_sube_al_siguiente", 40 * MIB, 100 * MIB + MIB / 2,
                     1.0 * MIB, 40, "40 de 100 MB  ·  1.0 MB/s  ·  quedan 1 min 01 s"},
        CasoProgreso{"un_byte_mas_que_un_segundo_son_dos", 10 * MIB, 11 * MIB + 1, 1.0 * MIB, 10,
                     "10 de 11 MB  ·  1.0 MB/s  ·  quedan 2 s"},
        CasoProgreso{"mil_megas_por_segundo", MIB, 2 * MIB, 1000.0 * MIB, 0.001,
                     "1 de 2 MB  ·  1000.0 MB/s"},
        // A tenth of a megabyte a second is still written in megabytes; less, in kilobytes.
        CasoProgreso{"una_decima_de_mega_en_megas", 10 * MIB, 300 * MIB, 0.1 * MIB, 1,
                     "10 de 300 MB  ·  0.1 MB/s"},
        CasoProgreso{"bajo_una_decima_en_kilobytes", 10 * MIB, 300 * MIB, 0.1 * MIB - 1, 1,
                     "10 de 300 MB  ·  102.4 KB/s"},
        // 64 kbit/s: 8000 bytes a second, which in megabytes would read 0.0.
        CasoProgreso{"a_64_kbit_por_segundo", 2 * MIB, 5 * MIB, 8000, 300,
                     "2 de 5 MB  ·  7.8 KB/s  ·  quedan 6 min 34 s"},
        CasoProgreso{"sin_bytes_en_kilobytes_y_sin_restante", 0, 300 * MIB, 0.0, 30,
                     "0 de 300 MB  ·  0.0 KB/s"},
        // The first report: no speed can be told yet.
        CasoProgreso{"sin_velocidad_todavia", 5 * MIB, 300 * MIB, std::nullopt, 0.3, "5 de 300 MB"},
        CasoProgreso{"completo", 300 * MIB, 300 * MIB, 30.0 * MIB, 10,
                     "Verificando la firma e instalando…"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The speed as a moving average: reports at given moments, then the speed asked at another.
struct CasoVelocidad
{
    const char *nombre;
    // Bytes are the running total at each moment, not what arrived since the previous report; a
    // total that drops stands for a restart.
    std::vector<std::pair<double, std::int64_t>> informes; // {seconds, bytes}
    double ahora;
    std::optional<double> velocidad; // bytes per second
};

void PrintTo(const CasoVelocidad &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class VelocidadMedia : public ::testing::TestWithParam<CasoVelocidad>
{
};

TEST_P(VelocidadMedia, CuentaLosUltimosSegundos)
{
    _Velocidad v;
    for (const auto &[t, h] : GetParam().informes)
        v.informe(t, h);
    const auto velocidad = v.ahora(GetParam().ahora);
    // Stops the test when only one side has a value, so the dereferences below cannot meet an
    // empty optional.
    ASSERT_EQ(velocidad.has_value(), GetParam().velocidad.has_value());
    if (velocidad) {
        // One byte a second of slack absorbs floating-point rounding.
        EXPECT_NEAR(*velocidad, *GetParam().velocidad, 1.0);
    }
}

// The average covers the five seconds before the moment asked, with bytes spread evenly between
// reports: asked at 14, it takes 1'000'000 bytes from 9 to 10 plus the 400'000 after. Asked at 7
// with nothing since 5, it divides the 3000 bytes from 2 to 5 by the full 5 s, giving 600. With a
// shorter history the divisor is the time covered, as in 2000 bytes over 1 s.
INSTANTIATE_TEST_SUITE_P(
    Casos, VelocidadMedia,
    ::testing::Values(CasoVelocidad{"un_informe_no_dice_nada", {{0.3, 262144}}, 0.3, std::nullopt},
                      CasoVelocidad{"dos_informes", {{1, 1000}, {2, 3000}}, 2, 2000.0},
                      // 10 s at 1 MB/s, then 4 s at 100 kB/s: the last five seconds say 0.28 MB/s,
                      // not the 0.74 of the whole transfer.
                      CasoVelocidad{"olvida_lo_que_paso_antes_de_la_ventana",
                                    {{0, 0}, {10, 10'000'000}, {14, 10'400'000}},
                                    14,
                                    (1'000'000.0 + 400'000.0) / 5},
                      // Nothing for two seconds: the speed falls, it is not kept.
                      CasoVelocidad{"cae_cuando_no_llega_nada", {{0, 0}, {5, 5000}}, 7, 3000.0 / 5},
                      CasoVelocidad{"cero_tras_la_ventana_sin_nada", {{0, 0}, {5, 5000}}, 20, 0.0},
                      // A download that starts again from zero starts the average again.
                      CasoVelocidad{"un_reinicio_empieza_de_nuevo",
                                    {{0, 0}, {1, 100'000}, {2, 50'000}, {3, 80'000}},
                                    3,
                                    30'000.0}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
