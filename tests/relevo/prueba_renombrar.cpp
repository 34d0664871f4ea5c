/*
 * Checks that a rename is retried only after access-denied errors, for at most 40 attempts with
 * 500 ms between them. The parameterised cases script both the rename and the pause, so they move
 * nothing on disk and run without waiting. The last two tests work on real folders: one counts the
 * calls to the system's own rename, the other passes no operations at all.
 */
#include "core/plataforma.h"
#include "launcher/renombrar.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::error_code DENEGADO(EACCES, std::system_category());
const std::error_code OTRO(ENOSPC, std::system_category());

// A rename that fails with the given errors, one per attempt, and then succeeds.
struct RenombreGuionado
{
    std::vector<std::error_code> fallos;
    int intentos = 0;
    std::vector<std::chrono::milliseconds> pausas;

    // Both functions capture this, so the object must stay alive and in place while the returned
    // operations are in use.
    OperacionesRenombrar operaciones()
    {
        return {[this](const fs::path &o, const fs::path &d) {
                    // The attempt is counted before it can throw, so intentos includes the failed
                    // ones; once the list runs out, the rename succeeds.
                    const auto i = static_cast<std::size_t>(intentos++);
                    if (i < fallos.size())
                        throw fs::filesystem_error("renombrar", o, d, fallos[i]);
                },
                [this](std::chrono::milliseconds p) { pausas.push_back(p); }};
    }
};

struct CasoRenombrar
{
    const char *nombre;
    int denegados;         // access-denied failures first
    bool luego_otro_fallo; // then one failure of another kind
    int intentos_esperados;
    bool debe_fallar;
    std::error_code fallo_esperado;
};

void PrintTo(const CasoRenombrar &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RenombrarConReintentos : public ::testing::TestWithParam<CasoRenombrar>
{
};

TEST_P(RenombrarConReintentos, ReintentaSoloTrasAccesoDenegado)
{
    const auto &caso = GetParam();
    RenombreGuionado guion;
    guion.fallos.assign(static_cast<std::size_t>(caso.denegados), DENEGADO);
    if (caso.luego_otro_fallo)
        guion.fallos.push_back(OTRO);

    const auto ops = guion.operaciones();
    if (caso.debe_fallar) {
        try {
            _renombrar_con_reintentos("a", "b", ops);
            // FAIL() returns from the test, so the counts below are not checked in that case.
            FAIL() << "the rename should have failed";
        } catch (const fs::filesystem_error &e) {
            // Error codes are equal only if value and category both match, so the last error has
            // to arrive unchanged.
            EXPECT_EQ(e.code(), caso.fallo_esperado);
        }
    } else {
        EXPECT_NO_THROW(_renombrar_con_reintentos("a", "b", ops));
    }
    // For 100 denials, 40 attempts give min(100, 39) = 39 pauses; for two denials and then another
    // error, 3 attempts give min(2, 2) = 2.
    EXPECT_EQ(guion.intentos, caso.intentos_esperados);
    // A pause after every failed attempt that is retried, never after the last one.
    EXPECT_EQ(guion.pausas.size(),
              static_cast<std::size_t>(std::min(caso.denegados, caso.intentos_esperados - 1)));
    for (auto p : guion.pausas)
        EXPECT_EQ(p, 500ms);
}

// The cases of 39 and 40 denials sit on either side of the limit: after 39 the last attempt
// succeeds, after 40 none is left.
INSTANTIATE_TEST_SUITE_P(
    Casos, RenombrarConReintentos,
    ::testing::Values(CasoRenombrar{"a_la_primera", 0, false, 1, false, {}},
                      CasoRenombrar{"denegado_39_veces", 39, false, 40, false, {}},
                      CasoRenombrar{"denegado_40_veces", 40, false, 40, true, DENEGADO},
                      CasoRenombrar{"denegado_siempre", 100, false, 40, true, DENEGADO},
                      CasoRenombrar{"otro_fallo_al_primer_intento", 0, true, 1, true, OTRO},
                      CasoRenombrar{"denegado_y_luego_otro_fallo", 2, true, 3, true, OTRO}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(RenombrarConReintentos, UnDestinoQueExisteFallaSinReintentar)
{
    pruebas::CarpetaTemporal tmp;
    fs::create_directories(tmp / "origen");
    // The destination is empty, and POSIX rename() would replace an empty folder without an error;
    // here it must be refused.
    fs::create_directories(tmp / "destino");
    int intentos = 0;
    const OperacionesRenombrar contadas{[&](const fs::path &o, const fs::path &d) {
                                            ++intentos;
                                            operaciones_del_sistema().renombrar(o, d);
                                        },
                                        operaciones_del_sistema().pausar};
    EXPECT_THROW(_renombrar_con_reintentos(tmp / "origen", tmp / "destino", contadas),
                 fs::filesystem_error);
    EXPECT_EQ(intentos, 1);
    EXPECT_TRUE(fs::is_directory(tmp / "origen"));
}

TEST(RenombrarConReintentos, RenombraDeVerdad)
{
    pruebas::CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "origen" / "a.txt", "a");
    _renombrar_con_reintentos(tmp / "origen", tmp / "destino");
    EXPECT_EQ(pruebas::leer_archivo(tmp / "destino" / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(tmp / "origen"));
}

} // namespace
} // namespace telv
