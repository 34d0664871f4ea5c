// The launcher window under the organisation's managed settings: the header says so and lists
// them, updates off start the installed version without a search and refuse a first
// installation, and no button gets round a setting.

#include "soporte_ventana.h"

#include "soporte/politicas_de_prueba.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QPushButton>
#include <QRect>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tema::pruebas::qtexto;
using ::testing::IsEmpty;

// The label carries this text even while it is hidden, so the header test compares it in all its
// cases and checks visibility apart.
const QString GESTIONADO = QStringLiteral("Gestionado por tu organización");
// Ends in a full stop, as the window shows it when updates are off before anything starts. The
// refusal of an update already offered has the same words without the stop, so that test spells
// its text out.
const QString DESACTIVADAS =
    QStringLiteral("Las actualizaciones están desactivadas por tu organización.");

// Settings are written to politicas before abrir() when the window must start under them, and
// changed with the window open when a click must read them again.
class PoliticasDeLaVentana : public PruebaVentana
{
protected:
    PoliticasDePrueba politicas;

    // Counts the requests of any kind that the publication's server has received, so 0 proves that
    // nothing was searched for or downloaded.
    std::size_t peticiones() { return pub.servidor().peticiones().size(); }
};

struct CasoCabecera
{
    const char *nombre;
    ordered_json politicas; // "{base}" in a text stands for the publication's base URL
    // With no value, no launcher.json is written and the channel comes from the settings or,
    // failing that, from the default.
    std::optional<std::string> canal_del_usuario;
    const char *canal;
    // The tooltip's lines; none: the label is hidden.
    std::vector<std::string> lineas;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const CasoCabecera &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CabeceraGestionada : public PoliticasDeLaVentana,
                           public ::testing::WithParamInterface<CasoCabecera>
{
};

TEST_P(CabeceraGestionada, DiceQueLoGestionaLaOrganizacionYQue)
{
    const auto &caso = GetParam();
    ordered_json contenido = caso.politicas;
    // The server's address is known only once the fixture runs, after the cases were built, so it
    // is filled in here. The parameter is const, hence the copy; valor refers into that copy, and
    // only a value that is exactly "{base}" is replaced.
    for (auto &[nombre, valor] : contenido.items())
        if (valor == "{base}")
            valor = pub.base();
    politicas.escribir(contenido);
    // Must come before abrir(): the window reads its channel once, while it is built.
    if (caso.canal_del_usuario)
        escribir_archivo(datos / "launcher.json",
                         R"({"canal": ")" + *caso.canal_del_usuario + R"("})");
    publicar("1.0.0");

    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    EXPECT_EQ(a.lbl_canal()->text(), qtexto(caso.canal));
    EXPECT_EQ(a.lbl_gestionado()->text(), GESTIONADO);
    EXPECT_EQ(a.lbl_gestionado()->isVisible(), !caso.lineas.empty());
    if (!caso.lineas.empty()) {
        std::string esperado;
        // Puts a line break between lines and none at the end: "Tu organización gestiona:" and
        // "Canal: estable" give one text with a single "\n".
        for (const std::string &linea : caso.lineas)
            esperado += (esperado.empty() ? "" : "\n") + linea;
        // Here the mark sits inside a longer line, so it is replaced by position; 6 is the length
        // of "{base}". Each search starts again from the front and the loop ends when no mark is
        // left.
        for (auto pos = esperado.find("{base}"); pos != std::string::npos;
             pos = esperado.find("{base}"))
            esperado.replace(pos, 6, pub.base());
        EXPECT_EQ(a.lbl_gestionado()->toolTip(), qtexto(esperado));
        // Right under the channel, flush with it, above the status.
        const QRect gestionado = a.lbl_gestionado()->geometry();
        // The geometries below can be compared only because both labels have the same parent,
        // which the next check makes sure of.
        const QRect canal = a.lbl_canal()->geometry();
        EXPECT_EQ(a.lbl_gestionado()->parentWidget(), a.lbl_canal()->parentWidget());
        EXPECT_EQ(gestionado.right(), canal.right());
        // QRect::bottom() is the last row inside the rectangle. With the channel's bottom at 30,
        // the label may start from 31 to 37: no overlap, and at most 6 empty rows between them.
        EXPECT_GT(gestionado.top(), canal.bottom());
        EXPECT_LT(gestionado.top(), canal.bottom() + 8);
        EXPECT_LT(gestionado.bottom(), a.lbl_estado()->geometry().top());
    }
    // Whatever the case set off in the background has to finish within the test.
    EXPECT_TRUE(esperar([&] { return sin_tareas(); }));
}

// A malformed channel counts as no setting: the user's own stays and no line is listed. A
// well-formed one wins over launcher.json. A flag at 0 still counts as managed, so it gets its
// line, worded as "activadas", and the label shows.
INSTANTIATE_TEST_SUITE_P(
    Casos, CabeceraGestionada,
    ::testing::Values(
        CasoCabecera{"nada_gestionado", ordered_json::object(), "pruebas", "Canal pruebas", {}},
        CasoCabecera{"valor_mal_formado", {{"Canal", "beta"}}, "pruebas", "Canal pruebas", {}},
        CasoCabecera{"canal",
                     {{"Canal", "estable"}},
                     "pruebas",
                     "Canal estable",
                     {"Tu organización gestiona:", "Canal: estable"}},
        CasoCabecera{"todo",
                     {{"UrlActualizaciones", "{base}"},
                      {"Canal", "pruebas"},
                      {"VersionMaxima", "2.0.0"},
                      {"ActualizacionesDesactivadas", 1},
                      {"LauncherSinActualizar", 1}},
                     std::nullopt,
                     "Canal pruebas",
                     {"Tu organización gestiona:", "Servidor de actualizaciones: {base}",
                      "Canal: pruebas", "Versión máxima: 2.0.0", "Actualizaciones: desactivadas",
                      "Actualización del launcher: desactivada"}},
        CasoCabecera{"banderas_en_cero",
                     {{"ActualizacionesDesactivadas", 0}, {"LauncherSinActualizar", 0}},
                     std::nullopt,
                     "Canal estable",
                     {"Tu organización gestiona:", "Actualizaciones: activadas",
                      "Actualización del launcher: activada"}}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(PoliticasDeLaVentana, SinActualizacionesIniciaLaVersionInstaladaSinBuscar)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    // Something newer is on offer, so starting 1.0.0 is the setting's doing and not the lack of an
    // update.
    publicar("2.0.0");
    politicas.escribir({{"ActualizacionesDesactivadas", 1}});

    abrir();
    ASSERT_TRUE(esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.0.0…")));
    // The whole list is compared: the scanner starts once, and in the installed version.
    EXPECT_TRUE(
        esperar([&] { return eventos_escaner() == std::vector<std::string>{"inicio 1.0.0"}; }));
    EXPECT_TRUE(sin_tareas());
    EXPECT_EQ(peticiones(), 0u);
}

TEST_F(PoliticasDeLaVentana, SinActualizacionesNoHayPrimeraInstalacion)
{
    publicar("1.0.0");
    politicas.escribir({{"ActualizacionesDesactivadas", 1}});

    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    // Read without waiting: the refusal must already be on show when abrir() returns, since no
    // search comes before it.
    EXPECT_EQ(estado(), QStringLiteral("No se puede instalar TELV Scanner"));
    EXPECT_EQ(detalle(), DESACTIVADAS);
    EXPECT_EQ(primario(), QStringLiteral("  Reintentar"));
    EXPECT_EQ(secundario(), std::nullopt);
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("—"));
    EXPECT_EQ(a.ficha_instalada()->valor->text(), QStringLiteral("Ninguna"));
    EXPECT_TRUE(sin_tareas());

    // Still off: the same again, and still nothing asked of the server.
    pulsar(a.btn_primario());
    EXPECT_EQ(estado(), QStringLiteral("No se puede instalar TELV Scanner"));
    EXPECT_TRUE(sin_tareas());
    EXPECT_EQ(peticiones(), 0u);

    // "Reintentar" reads the settings again: once the administrator allows updates, it searches.
    politicas.quitar();
    pulsar(a.btn_primario());
    EXPECT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    EXPECT_GT(peticiones(), 0u);
}

TEST_F(PoliticasDeLaVentana, UnInicioRechazadoSinActualizacionesVuelveAOfrecerIniciar)
{
    // A version folder whose executable the system cannot run.
    escribir_archivo(datos / "versiones" / "1.0.0" / "varuvavoduv.exe", "no es un programa");
    // The state names 1.0.0 as the current version, so the window tries to run the file above and
    // the system refuses it.
    con_estado("1.0.0");
    publicar("2.0.0");
    politicas.escribir({{"ActualizacionesDesactivadas", 1}});

    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("No se pudo abrir el escáner")));
    EXPECT_EQ(primario(), QStringLiteral("  Reintentar"));
    // The retry does not launch again by itself, which would only repeat the failure; it goes back
    // to an offer with "Iniciar" and leaves the start to the user.
    pulsar(a.btn_primario());
    EXPECT_EQ(estado(), QStringLiteral("Actualizaciones desactivadas"));
    EXPECT_EQ(detalle(), DESACTIVADAS);
    EXPECT_EQ(primario(), QStringLiteral("  Iniciar"));
    EXPECT_EQ(secundario(), std::nullopt);
    EXPECT_TRUE(sin_tareas());
    EXPECT_EQ(peticiones(), 0u);
}

TEST_F(PoliticasDeLaVentana, UnaOfertaAnteriorNoSaltaLasActualizacionesDesactivadasDespues)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("2.0.0");

    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Hay una versión nueva")));
    // The search must be over before the setting changes, so that the refusal can only come from
    // the click on an offer made while updates were allowed.
    ASSERT_TRUE(esperar([&] { return sin_tareas(); }));
    politicas.escribir({{"ActualizacionesDesactivadas", 1}});
    pulsar(a.btn_primario());
    ASSERT_TRUE(esperar_estado(QStringLiteral("No se completó la actualización")));
    EXPECT_EQ(detalle(),
              QStringLiteral("Las actualizaciones están desactivadas por tu organización"));
    EXPECT_EQ(secundario(), QStringLiteral("Iniciar sin actualizar"));
    // The refusal leaves the disk as it was: no folder for 2.0.0, and the state still points to
    // 1.0.0, which the second button can start.
    EXPECT_FALSE(fs::exists(datos / "versiones" / "2.0.0"));
    EXPECT_EQ(estado_local().actual, "1.0.0");
}

TEST_F(PoliticasDeLaVentana, PorEncimaDeLaVersionMaximaLaVentanaDiceQueSeMantiene)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("2.0.0");
    // The limit lies between the two versions: 1.0.0 is allowed and 2.0.0 is not. The "Disponible"
    // card therefore shows 1.0.0, the newest the organisation lets through here.
    politicas.escribir({{"VersionMaxima", "1.5.0"}});

    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    // Not "up to date", nor "try again later": the organisation holds the published one back.
    ASSERT_TRUE(esperar_estado(QStringLiteral("Tu organización mantiene la versión 1.0.0")));
    EXPECT_EQ(detalle(), QStringLiteral("La versión 2.0.0 ya está publicada, pero tu organización "
                                        "aún no la permite."));
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("1.0.0"));
    EXPECT_EQ(primario(), QStringLiteral("  Iniciar"));
    EXPECT_FALSE(a.tarjeta()->isVisible());
}

TEST_F(PoliticasDeLaVentana, PorEncimaDeLaVersionMaximaSinNadaInstaladoNoSeDiceVuelveAIntentarlo)
{
    publicar("2.0.0");
    // With nothing installed there is no version to keep, so the detail names the limit, 1.5.0,
    // beside the published 2.0.0.
    politicas.escribir({{"VersionMaxima", "1.5.0"}});

    abrir();
    ASSERT_TRUE(esperar_estado(QStringLiteral("No se puede instalar TELV Scanner")));
    EXPECT_EQ(
        detalle(),
        QStringLiteral("Tu organización mantiene la versión 1.5.0, y la publicada es la 2.0.0."));
    EXPECT_EQ(primario(), QStringLiteral("  Reintentar"));
}

TEST_F(PoliticasDeLaVentana, SinActualizarElLauncherNoSeOfreceElLauncher)
{
    instalar("1.1.0");
    con_estado("1.1.0");
    const Paquete launcher{"1.0.3", "launcher-1.0.3.zip", std::string(64, 'b'), 2 * 1048576};
    publicar("1.1.0", {}, [&](ordered_json &m) { m["launcher"] = como_json(launcher); });
    {
        abrir();
        ASSERT_TRUE(esperar_estado(QStringLiteral("Hay una versión nueva")));
        ASSERT_TRUE(esperar([&] { return sin_tareas(); }));
        // The first window goes before the setting is written, so the second one starts afresh
        // under it.
        ventana.reset();
    }
    politicas.escribir({{"LauncherSinActualizar", 1}});
    abrir();
    EXPECT_TRUE(esperar_estado(QStringLiteral("Todo listo")));
}

} // namespace
} // namespace telv
