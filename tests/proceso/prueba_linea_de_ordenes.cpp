/*
 * Checks how interpretar_argumentos turns a list of arguments into an Orden. The rows give the
 * arguments and the expected fields, and one body compares all six, so a row also shows what must
 * stay unset. Together they fix the rules of position: --version and --relevar count just in first
 * place, and --relevar takes the next two arguments as pid and folder.
 */
#include "core/linea_de_ordenes.h"

#include <gtest/gtest.h>

namespace telv {
namespace {

struct CasoOrden
{
    const char *nombre;
    // Without the program's name: the first element is the first real argument.
    std::vector<std::string> argumentos;
    bool relevar;
    // Text, not a number. The row with "doce" expects it back untouched, so whoever uses the pid
    // has to check that it is numeric.
    std::string pid;
    std::string carpeta;
    bool iniciar;
    // The defaults let most rows stop after iniciar. Initialisation goes by position, so a row
    // that sets sin_iniciar_launcher must write version as well.
    bool version = false;
    bool sin_iniciar_launcher = false;
};

void PrintTo(const CasoOrden &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LineaDeOrdenes : public ::testing::TestWithParam<CasoOrden>
{
};

TEST_P(LineaDeOrdenes, EligeElPapelYLosDatos)
{
    const auto &caso = GetParam();
    const Orden orden = interpretar_argumentos(caso.argumentos);
    EXPECT_EQ(orden.relevar, caso.relevar);
    EXPECT_EQ(orden.pid, caso.pid);
    EXPECT_EQ(orden.carpeta, caso.carpeta);
    EXPECT_EQ(orden.iniciar, caso.iniciar);
    EXPECT_EQ(orden.version, caso.version);
    EXPECT_EQ(orden.sin_iniciar_launcher, caso.sin_iniciar_launcher);
}

// The two flags differ in where they are looked for. In {"--relevar", "12", "--iniciar"} the third
// argument is the folder and still sets iniciar, since --iniciar counts in any place. In
// {"--relevar", "0", "--sin-iniciar-launcher"} it is the folder alone and the flag stays false.
// With fewer than two arguments after it, --relevar yields no relay and the pid stays empty, even
// if one was given. Extra arguments are passed over, and flags in other letter case are not
// recognised.
INSTANTIATE_TEST_SUITE_P(
    Casos, LineaDeOrdenes,
    ::testing::Values(
        CasoOrden{"sin_argumentos", {}, false, "", "", false},
        CasoOrden{"iniciar_solo", {"--iniciar"}, false, "", "", true},
        CasoOrden{"version", {"--version"}, false, "", "", false, true},
        // Only as the first argument: the launcher writes every other line itself.
        CasoOrden{"version_tras_iniciar", {"--iniciar", "--version"}, false, "", "", true, false},
        CasoOrden{"relevo_con_version",
                  {"--relevar", "12", "/opt/l", "--version"},
                  true,
                  "12",
                  "/opt/l",
                  false,
                  false},
        CasoOrden{"relevar_con_un_solo_argumento", {"--relevar", "12"}, false, "", "", false},
        CasoOrden{"relevar_sin_argumentos", {"--relevar"}, false, "", "", false},
        CasoOrden{"relevo",
                  {"--relevar", "12", "C:\\TELV\\Launcher"},
                  true,
                  "12",
                  "C:\\TELV\\Launcher",
                  false},
        CasoOrden{"relevo_con_iniciar",
                  {"--relevar", "12", "/opt/l", "--iniciar"},
                  true,
                  "12",
                  "/opt/l",
                  true},
        CasoOrden{"relevo_con_argumentos_de_mas",
                  {"--relevar", "12", "/opt/l", "x", "--iniciar"},
                  true,
                  "12",
                  "/opt/l",
                  true},
        CasoOrden{
            "relevar_no_primero", {"--iniciar", "--relevar", "12", "/opt/l"}, false, "", "", true},
        CasoOrden{"relevar_no_primero_sin_iniciar",
                  {"x", "--relevar", "12", "/opt/l"},
                  false,
                  "",
                  "",
                  false},
        CasoOrden{
            "pid_no_numerico", {"--relevar", "doce", "/opt/l"}, true, "doce", "/opt/l", false},
        CasoOrden{"iniciar_como_carpeta",
                  {"--relevar", "12", "--iniciar"},
                  true,
                  "12",
                  "--iniciar",
                  true},
        // The installer's relay.
        CasoOrden{"relevo_sin_iniciar_launcher",
                  {"--relevar", "0", "C:\\TELV", "--sin-iniciar-launcher"},
                  true,
                  "0",
                  "C:\\TELV",
                  false,
                  false,
                  true},
        CasoOrden{"relevo_con_iniciar_y_sin_iniciar_launcher",
                  {"--relevar", "0", "/opt/l", "--sin-iniciar-launcher", "--iniciar"},
                  true,
                  "0",
                  "/opt/l",
                  true,
                  false,
                  true},
        // Only after the relay's folder: anywhere else it is a path or no relay at all.
        CasoOrden{"sin_iniciar_launcher_como_carpeta",
                  {"--relevar", "0", "--sin-iniciar-launcher"},
                  true,
                  "0",
                  "--sin-iniciar-launcher",
                  false},
        CasoOrden{
            "sin_iniciar_launcher_sin_relevo", {"--sin-iniciar-launcher"}, false, "", "", false},
        CasoOrden{"mayusculas_no_cuentan",
                  {"--RELEVAR", "12", "/opt/l", "--Iniciar"},
                  false,
                  "",
                  "",
                  false}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
