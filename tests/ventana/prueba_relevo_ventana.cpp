// A scanner and a launcher update in an installed build: both packages are installed, then the
// window hands over to the relay, started from <launcher folder>.nuevo, and closes. The window
// runs in a copy of this test program placed in a launcher folder of a scratch folder, so that
// <launcher folder>.nuevo lies there too. The new launcher is a sonda that records how it was
// started.

#include "soporte_ventana.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QProgressBar>
#include <QtTest/QTest>

#include <cstdlib>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using tema::pruebas::correr_hija;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Without `launcher_ejecutable`, the new launcher is no program at all and the system refuses
// to start it.
void instalar_con_launcher(bool launcher_ejecutable)
{
    EscenaVentana escena;
    escena.instalar("1.0.0");
    escena.con_estado("1.0.0");
    auto entradas =
        entradas_de_launcher("1.0.3", launcher_ejecutable ? leer_archivo(programa_sonda())
                                                          : std::string("no es un programa"));
    // Octal for a regular file with rwxr-xr-x. It is set in both cases, so the refused start comes
    // from contents that are no program, not from a missing execute permission.
    entradas[0].modo_unix = 0100755u;
    entradas.emplace_back("assets/iconos/check.svg", "<svg/>");
    const Paquete launcher = escena.pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", entradas);
    // The callback adds the launcher to the manifest, so a single press of the button has two
    // packages to install.
    escena.publicar("1.1.0", {0, 60000},
                    [&](nlohmann::ordered_json &m) { m["launcher"] = como_json(launcher); });
    VentanaLauncher &v = escena.abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(escena.esperar_estado(QStringLiteral("Hay una versión nueva")));
    escena.pulsar(a.btn_primario());
    int llenas = 0;
    // With the window as context object, the lambda runs in the window's thread, where the bar may
    // be read. A report counts when done equals total and the bar already shows 1000, so a final
    // report that the bar has not followed adds nothing.
    QObject::connect(v.findChild<_Tarea *>(), &_Tarea::progreso, &v,
                     [&](qint32 hechos, qint32 total) {
                         if (hechos == total && a.barra()->value() == 1000)
                             ++llenas;
                     });

    // The suffix is appended to the path's text, not joined with `/`: "/x/Mi Launcher" gives the
    // sibling "/x/Mi Launcher.nuevo", not a folder inside it.
    const fs::path nuevo = plataforma::ejecutable_actual().parent_path().string() + ".nuevo";
    if (launcher_ejecutable) {
        // Closing hides the window, but `v` stays alive, so its last texts can still be read
        // below.
        ASSERT_TRUE(esperar([&] { return !v.isVisible(); }));
        EXPECT_EQ(escena.estado(), QStringLiteral("Reiniciando el launcher…"));
        EXPECT_EQ(escena.detalle(), QStringLiteral("Se abrirá el escáner en un momento."));
        EXPECT_EQ(escena.primario(), std::nullopt);
        EXPECT_EQ(escena.secundario(), std::nullopt);
    } else {
        ASSERT_TRUE(escena.esperar_estado(QStringLiteral("No se pudo reiniciar el launcher")));
        EXPECT_FALSE(escena.detalle().isEmpty()) << "the system's text";
        EXPECT_EQ(escena.primario(), QStringLiteral("  Iniciar"));
        EXPECT_EQ(escena.secundario(), std::nullopt);
        EXPECT_TRUE(v.isVisible());
    }
    // From here on both outcomes must agree: a relay that does not start undoes nothing, so 1.1.0
    // stays recorded and the unpacked launcher stays in its folder.
    EXPECT_EQ(llenas, 2) << "the bar fills once per package";
    EXPECT_FALSE(a.bloque_progreso()->isVisible());
    EXPECT_FALSE(a.tarjeta()->isVisible());
    EXPECT_EQ(a.ficha_instalada()->valor->text(), QStringLiteral("1.1.0"));
    EXPECT_EQ(escena.estado_local().actual, "1.1.0");
    EXPECT_TRUE(fs::is_regular_file(nuevo / "zevuderudado.exe"));
    EXPECT_TRUE(fs::is_regular_file(nuevo / "assets" / "iconos" / "check.svg"));
    // Gives a scanner started by mistake time to write its event; an immediate look could find the
    // list empty just because it came too early.
    QTest::qWait(300);
    EXPECT_THAT(escena.eventos_escaner(), IsEmpty()) << "the new launcher opens the scanner";
}

PRUEBA_HIJA(relevo_arranca)
{
    instalar_con_launcher(true);
}

PRUEBA_HIJA(relevo_no_arranca)
{
    instalar_con_launcher(false);
}

struct CasoRelevo
{
    const char *nombre;
    // Must match the name of a PRUEBA_HIJA above, since it is what `correr_hija` is told to run.
    const char *hija;
    bool arranca;
};

void PrintTo(const CasoRelevo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RelevoDesdeLaVentana : public ::testing::TestWithParam<CasoRelevo>
{
};

TEST_P(RelevoDesdeLaVentana, TrasInstalarAmbosPaquetesPasaElTurnoAlRelevo)
{
    CarpetaTemporal tmp;
    // The space shows that the folder reaches the relay as one argument: split there, the count
    // below would be 5 instead of 4.
    const fs::path carpeta = tmp / "Mi Launcher";
    const fs::path programa = carpeta / plataforma::ejecutable_actual().filename();
    copiar_programa(plataforma::ejecutable_actual(), programa);
    const fs::path salida = tmp / "sonda.jsonl";
    // Set before the child starts, because a process receives its environment at its start and
    // hands it on to the launcher it starts in turn.
    VariableDeEntorno sonda("SONDA_SALIDA", salida.string());

    EXPECT_EQ(correr_hija(GetParam().hija, programa), "");

    const auto inicios = inicios_de(salida, tmp / "Mi Launcher.nuevo" / "zevuderudado.exe");
    if (!GetParam().arranca) {
        EXPECT_THAT(inicios, IsEmpty());
        return;
    }
    ASSERT_EQ(inicios.size(), 1u);
    const auto args = inicios[0]["args"].get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "--relevar");
    EXPECT_THAT(args[1], ::testing::MatchesRegex("[0-9]+"));
    EXPECT_EQ(fs::path(args[2]), carpeta);
    EXPECT_EQ(args[3], "--iniciar");
    // The relay works in the new folder, not in the one it is to replace.
    EXPECT_EQ(fs::path(inicios[0]["cwd"].get<std::string>()), tmp / "Mi Launcher.nuevo");
}

INSTANTIATE_TEST_SUITE_P(Tabla, RelevoDesdeLaVentana,
                         ::testing::Values(CasoRelevo{"relevo_arranca", "relevo_arranca", true},
                                           CasoRelevo{"relevo_no_arranca", "relevo_no_arranca",
                                                      false}),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
