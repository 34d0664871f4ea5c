// The test support's hold on the processes that tests start, through real sondas: those that run
// from a scratch folder end with it, whoever started them and whatever became of their parents;
// the others are left alone; and whatever a test program leaves behind ends with the program.

#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace telv::pruebas {
namespace {

// A long sleep: a sonda still there at the end of its test was left behind, not slow.
const std::string LARGO_MS = "60000";

bool contiene(const std::vector<std::int64_t> &ids, std::int64_t pid)
{
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

// The last sonda of `programa` that recorded its start in `salida`, once there are `cuantas`.
std::int64_t pid_de_la_sonda(const fs::path &salida, const fs::path &programa, std::size_t cuantas)
{
    std::int64_t pid = 0;
    esperar_hasta(
        [&] {
            const auto inicios = inicios_de(salida, programa);
            if (inicios.size() < cuantas)
                return false;
            pid = inicios.back()["pid"].get<std::int64_t>();
            return true;
        },
        20s);
    return pid;
}

struct CasoCarpeta
{
    const char *nombre;
    bool programa_dentro; // a copy of the sonda in the folder
    bool trabaja_dentro;  // its working folder is the folder
    bool huerfana;        // started by a sonda that has left: an orphan, in a session of its own
    bool termina;         // ends with the folder
};

void PrintTo(const CasoCarpeta &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ProcesosDeUnaCarpeta : public ::testing::TestWithParam<CasoCarpeta>
{
};

TEST_P(ProcesosDeUnaCarpeta, LosQueCorrenEnEllaTerminanConElla)
{
    const auto &caso = GetParam();
    CarpetaTemporal fuera;
    const fs::path salida = fuera / "sonda.jsonl";
    VariableDeEntorno entorno("SONDA_SALIDA", plataforma::texto_de_ruta(salida));
    std::unique_ptr<plataforma::Proceso> primera;
    std::int64_t pid = 0;
    {
        CarpetaTemporal carpeta;
        fs::path programa = programa_sonda();
        if (caso.programa_dentro) {
            programa = carpeta / programa.filename();
            copiar_programa(programa_sonda(), programa);
        }
        primera = plataforma::iniciar_proceso(programa,
                                              {caso.huerfana ? "--lanzar" : "--dormir", LARGO_MS},
                                              caso.trabaja_dentro ? carpeta.ruta() : fuera.ruta());
        if (caso.huerfana) {
            ASSERT_EQ(esperar_hijo(*primera, 20s), 0);
        }
        pid = pid_de_la_sonda(salida, programa, caso.huerfana ? 2 : 1);
        ASSERT_NE(pid, 0);
        EXPECT_EQ(contiene(procesos_en(carpeta.ruta()), pid), caso.termina);
    }
    EXPECT_EQ(plataforma::esperar_fin_de_proceso(pid, caso.termina ? 10s : 0ms), caso.termina);
    if (!caso.termina) {
        EXPECT_TRUE(contiene(procesos_en(fuera.ruta()), pid));
        EXPECT_TRUE(terminar_procesos_en(fuera.ruta()));
        EXPECT_TRUE(plataforma::esperar_fin_de_proceso(pid, 10s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ProcesosDeUnaCarpeta,
    ::testing::Values(CasoCarpeta{"trabaja_en_ella", false, true, false, true},
                      CasoCarpeta{"su_programa_esta_en_ella", true, false, false, true},
                      CasoCarpeta{"huerfana_que_trabaja_en_ella", false, true, true, true},
                      CasoCarpeta{"huerfana_cuyo_programa_esta_en_ella", true, false, true, true},
                      CasoCarpeta{"fuera_de_ella", false, false, false, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The test that the next one runs in a test program of its own: it leaves running an orphaned
// sonda that would sleep on for a minute, in the folder named by CONTENCION_CARPETA.
constexpr const char *_VARIABLE_CARPETA = "CONTENCION_CARPETA";

class _DejaUnaSonda final : public ::testing::Test
{
public:
    void TestBody() override
    {
        const fs::path carpeta =
            plataforma::ruta_de_texto(*plataforma::leer_entorno(_VARIABLE_CARPETA));
        auto primera =
            plataforma::iniciar_proceso(programa_sonda(), {"--lanzar", LARGO_MS}, carpeta);
        // Left only once the one that sleeps is an orphan.
        ASSERT_EQ(esperar_hijo(*primera, 20s), 0);
        ASSERT_NE(
            pid_de_la_sonda(plataforma::ruta_de_texto(*plataforma::leer_entorno("SONDA_SALIDA")),
                            programa_sonda(), 2),
            0);
    }
};

[[maybe_unused]] const bool _registrada = [] {
    if (plataforma::leer_entorno(_VARIABLE_CARPETA))
        ::testing::RegisterTest("Contencion", "DejaUnaSonda", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test * { return new _DejaUnaSonda; });
    return true;
}();

TEST(Contencion, LoQueUnProgramaDePruebasDejaEnMarchaTerminaConEl)
{
    CarpetaTemporal tmp;
    const fs::path salida = tmp / "sonda.jsonl";
    VariableDeEntorno entorno("SONDA_SALIDA", plataforma::texto_de_ruta(salida));
    VariableDeEntorno carpeta(_VARIABLE_CARPETA, plataforma::texto_de_ruta(tmp.ruta()));
    // A test program of its own, which does not count on this one's hold.
    VariableDeEntorno suelto(VARIABLE_CONTENCION, std::nullopt);
    auto programa = plataforma::iniciar_proceso(
        plataforma::ejecutable_actual(), {"--gtest_filter=Contencion.DejaUnaSonda"}, tmp.ruta());
    ASSERT_EQ(esperar_hijo(*programa, 60s), 0);
    const std::int64_t pid = pid_de_la_sonda(salida, programa_sonda(), 2);
    ASSERT_NE(pid, 0) << "the test program started no sonda";
    EXPECT_TRUE(plataforma::esperar_fin_de_proceso(pid, 10s))
        << "the sonda outlived its test program";
}

} // namespace
} // namespace telv::pruebas
