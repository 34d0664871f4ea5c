/*
 * Exercises the theme service and then reads back what Qt ended up with: style sheet, native
 * palette, fonts, sizes and rendered pixels. The service keeps its mode and density for the whole
 * process and stores the mode in QSettings, so the ServicioDeTema fixture clears the store and the
 * sheet around its tests; tests that depend on the mode apply one first. Expected sheets are
 * generated from the same palette and metrics, which checks the choice made by the service and not
 * the text of the sheet. Start-up values can be seen just in a new process, so that case runs as a
 * child through correr_hija.
 */
#include "soporte_tema.h"
#include "ui/tema/hoja.h"
#include "ui/tema/tema.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QToolTip>
#include <QtTest/QTest>

#include <stdexcept>

namespace telv::tema {
namespace {

using namespace pruebas;

// Has to be the key the service itself uses, since the tests both read what it stores and plant
// values for it to find.
const QString CLAVE = QStringLiteral("apariencia/modo");

QString hoja_de(const Paleta &p, const Metricas &m)
{
    return qtexto(hoja::generar(p, m));
}

// Every test starts with nothing stored and no sheet, and leaves the normal density.
class ServicioDeTema : public ::testing::Test
{
protected:
    // The mode is not reset here: with the store empty, a plain aplicar(app()) gives the dark one
    // whatever the test before left.
    void SetUp() override
    {
        // Removes everything stored under the organisation and application names in use, not the
        // mode alone.
        QSettings().clear();
        app().setStyleSheet(QString());
    }
    void TearDown() override
    {
        // Comes before the sheet is cleared because a change of density generates a new sheet; in
        // the opposite order that sheet would stay for the next test.
        aplicar_densidad(app(), Densidad::NORMAL);
        app().setStyleSheet(QString());
        QSettings().clear();
    }
};

TEST_F(ServicioDeTema, AplicarSinModoNiNadaGuardadoDaElOscuroYNoEscribeNada)
{
    aplicar(app());
    EXPECT_EQ(modo_actual(), Modo::OSCURO);
    // Addresses are compared, here and for the metrics: the service must hand out the shared
    // constant and not a copy of it.
    EXPECT_EQ(&paleta_actual(), &OSCURO);
    EXPECT_EQ(&metricas_actuales(), &dimensiones::NORMAL);
    EXPECT_EQ(app().styleSheet(), hoja_de(OSCURO, dimensiones::NORMAL));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), qcolor(OSCURO.fondo));
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(ServicioDeTema, AplicarConClaroLoGuardaYElProcesoSiguienteArrancaEnClaro)
{
    aplicar(app(), Modo::CLARO);
    EXPECT_EQ(modo_actual(), Modo::CLARO);
    EXPECT_EQ(app().styleSheet(), hoja_de(CLARO, dimensiones::NORMAL));
    EXPECT_EQ(QSettings().value(CLAVE), QVariant(QStringLiteral("claro")));
    // The child shares these settings, so the mode must be stored before it starts.
    const std::string informe = correr_hija("ArrancaConLosValoresInicialesYLuegoElModoGuardado");
    EXPECT_TRUE(informe.empty()) << informe;
    // The child only read it.
    EXPECT_EQ(QSettings().value(CLAVE), QVariant(QStringLiteral("claro")));
}

PRUEBA_HIJA(ArrancaConLosValoresInicialesYLuegoElModoGuardado)
{
    // Without the value planted by the parent the checks below would prove nothing. This child
    // does not use the ServicioDeTema fixture, whose SetUp would erase it.
    ASSERT_EQ(QSettings().value(CLAVE), QVariant(QStringLiteral("claro")));
    // Before the first aplicar the service ignores what is stored.
    EXPECT_EQ(modo_actual(), Modo::OSCURO);
    EXPECT_EQ(&paleta_actual(), &OSCURO);
    EXPECT_EQ(&metricas_actuales(), &dimensiones::NORMAL);
    // color already works before the first aplicar, with the dark palette.
    EXPECT_EQ(color("fondo"), qcolor(OSCURO.fondo));
    EXPECT_TRUE(app().styleSheet().isEmpty());
    aplicar(app());
    EXPECT_EQ(modo_actual(), Modo::CLARO);
    EXPECT_EQ(&paleta_actual(), &CLARO);
    EXPECT_EQ(app().styleSheet(), hoja_de(CLARO, dimensiones::NORMAL));
}

struct CasoGuardado
{
    const char *nombre;
    // A QVariant and not a string, so that a stored number can be tried too.
    QVariant guardado;
    Modo esperado;
};

void PrintTo(const CasoGuardado &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base. PaletaNativa and
// AnilloDelTeclado do the same.
class ModoGuardado : public ServicioDeTema, public ::testing::WithParamInterface<CasoGuardado>
{
};

TEST_P(ModoGuardado, SoloClaroDaElModoClaro)
{
    const CasoGuardado &caso = GetParam();
    // From the other mode, so that the result cannot be left over from an earlier test.
    aplicar(app(), caso.esperado == Modo::CLARO ? Modo::OSCURO : Modo::CLARO);
    // Must follow the aplicar above, which writes its own mode to the store. For
    // mayuscula_inicial: CLARO is applied and stored as "claro", "Claro" replaces it, and the next
    // aplicar reads that and gives OSCURO.
    QSettings().setValue(CLAVE, caso.guardado);
    aplicar(app());
    EXPECT_EQ(modo_actual(), caso.esperado);
    // Reading an unknown value does not correct it in the store.
    EXPECT_EQ(QSettings().value(CLAVE), caso.guardado);
}

// The match is exact and case sensitive; anything else, a number or an empty text included, falls
// back to dark. The case names end up in the test names, hence the underscores.
INSTANTIATE_TEST_SUITE_P(
    Tema, ModoGuardado,
    ::testing::Values(CasoGuardado{"claro", QStringLiteral("claro"), Modo::CLARO},
                      CasoGuardado{"oscuro", QStringLiteral("oscuro"), Modo::OSCURO},
                      CasoGuardado{"mayuscula_inicial", QStringLiteral("Claro"), Modo::OSCURO},
                      CasoGuardado{"todo_mayusculas", QStringLiteral("CLARO"), Modo::OSCURO},
                      CasoGuardado{"vacio", QString(), Modo::OSCURO},
                      CasoGuardado{"otra_palabra", QStringLiteral("nocturno"), Modo::OSCURO},
                      CasoGuardado{"numero", QVariant(1), Modo::OSCURO}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(ServicioDeTema, AlternarVaYVuelveGuardandoCadaVezYSinTocarLaDensidad)
{
    aplicar(app());
    // Returns true because the density really changes: TearDown leaves the normal one behind.
    ASSERT_TRUE(aplicar_densidad(app(), Densidad::COMPACTA));
    EXPECT_EQ(alternar_modo(app()), Modo::CLARO);
    EXPECT_EQ(QSettings().value(CLAVE), QVariant(QStringLiteral("claro")));
    EXPECT_EQ(app().styleSheet(), hoja_de(CLARO, dimensiones::COMPACTA));
    EXPECT_EQ(alternar_modo(app()), Modo::OSCURO);
    EXPECT_EQ(QSettings().value(CLAVE), QVariant(QStringLiteral("oscuro")));
    EXPECT_EQ(&metricas_actuales(), &dimensiones::COMPACTA);
    EXPECT_EQ(app().styleSheet(), hoja_de(OSCURO, dimensiones::COMPACTA));
}

TEST_F(ServicioDeTema, LaDensidadSoloRegeneraLaHojaCuandoCambia)
{
    aplicar(app());
    // Kept so that the application palette can be put back at the end; the fixture does not
    // restore it.
    const QPalette nativa = QApplication::palette();
    EXPECT_TRUE(aplicar_densidad(app(), Densidad::COMPACTA));
    EXPECT_EQ(&metricas_actuales(), &dimensiones::COMPACTA);
    EXPECT_EQ(app().styleSheet(), hoja_de(OSCURO, dimensiones::COMPACTA));
    QPushButton boton(QStringLiteral("Grabar"));
    // The widget is never shown, so this is what makes the sheet apply to it before its height is
    // read.
    boton.ensurePolished();
    EXPECT_EQ(boton.minimumHeight(), 28 + 2);

    const QString centinela = QStringLiteral("QLabel { color: #123456; }");
    // A foreign sheet as a marker: if the repeated density generated the sheet again, this text
    // would be gone.
    app().setStyleSheet(centinela);
    EXPECT_FALSE(aplicar_densidad(app(), Densidad::COMPACTA));
    EXPECT_EQ(app().styleSheet(), centinela);
    EXPECT_TRUE(QSettings().allKeys().isEmpty());

    // The native palette does not depend on the density and is left as it is.
    QPalette otra = nativa;
    otra.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
    QApplication::setPalette(otra);
    // It has to be a real change, from compact to normal: a repeated density would return early
    // and say nothing about the palette.
    EXPECT_TRUE(aplicar_densidad(app(), Densidad::NORMAL));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
    QApplication::setPalette(nativa);
}

TEST(DensidadPara, CompactaPorDebajoDelCorte)
{
    EXPECT_EQ(densidad_para(1280), Densidad::NORMAL);
    EXPECT_EQ(densidad_para(1680), Densidad::NORMAL);
    EXPECT_EQ(densidad_para(1279), Densidad::COMPACTA);
    EXPECT_EQ(densidad_para(0), Densidad::COMPACTA);
    // The cut itself belongs to the normal density: 1280 is normal and 1279 is compact.
    EXPECT_EQ(densidad_para(CORTE_COMPACTA), Densidad::NORMAL);
}

// Counts the polishes of the widgets that use it.
class EstiloQueCuenta final : public QProxyStyle
{
public:
    using QProxyStyle::polish;
    // Overriding one overload hides the others, for the palette and the application; the using
    // declaration above brings them back. The base call keeps the normal polishing.
    void polish(QWidget *widget) override
    {
        ++pulidos;
        QProxyStyle::polish(widget);
    }
    int pulidos = 0;
};

TEST_F(ServicioDeTema, UnValorRepetidoNiSeFijaNiRepule)
{
    // Declared before the label so that it is destroyed after it: setStyle does not take
    // ownership.
    EstiloQueCuenta estilo;
    QLabel etiqueta(QStringLiteral("Firmado"));
    etiqueta.setStyle(&estilo);
    // Drops whatever setting the style may have counted, so that the numbers below come from the
    // property calls alone.
    estilo.pulidos = 0;
    rol(&etiqueta, "micro");
    EXPECT_EQ(etiqueta.property("rol"), QVariant(QStringLiteral("micro")));
    EXPECT_EQ(estilo.pulidos, 1);
    rol(&etiqueta, "micro");
    EXPECT_EQ(estilo.pulidos, 1);
    rol(&etiqueta, std::string("seccion"));
    EXPECT_EQ(etiqueta.property("rol"), QVariant(QStringLiteral("seccion")));
    EXPECT_EQ(estilo.pulidos, 2);
    // The same text as the role, but in another property: the comparison is made per property, so
    // it polishes again.
    estado(&etiqueta, QStringLiteral("seccion"));
    EXPECT_EQ(estilo.pulidos, 3);
    // Takes the label back to the application style while the counting one still exists.
    etiqueta.setStyle(nullptr);
}

TEST_F(ServicioDeTema, CambiarUnaPropiedadReestilaElWidgetEnElActo)
{
    aplicar(app());
    QLabel etiqueta(QStringLiteral("Buscando"));
    // Fixes the plain look first. Qt does not evaluate property selectors again on its own when a
    // property changes, so the new look after each call below comes from the service polishing the
    // widget again.
    etiqueta.ensurePolished();
    EXPECT_EQ(etiqueta.palette().color(QPalette::WindowText), qcolor(OSCURO.tinta_media));
    rol(&etiqueta, "micro");
    EXPECT_EQ(etiqueta.font().pixelSize(), 11);
    EXPECT_EQ(etiqueta.palette().color(QPalette::WindowText), qcolor(OSCURO.tinta_debil));
    estado(&etiqueta, "error");
    // The state is set on top of the micro role and its colour wins: tinta_debil gives way to
    // grabando.
    EXPECT_EQ(etiqueta.palette().color(QPalette::WindowText), qcolor(OSCURO.grabando));
    EXPECT_EQ(etiqueta.font().weight(), 600);

    QPushButton boton(QStringLiteral("Iniciar"));
    boton.ensurePolished();
    variante(&boton, "primario-grande");
    EXPECT_EQ(boton.minimumHeight(), 40 + 2);
}

TEST_F(ServicioDeTema, AplicarReestilaLosWidgetsQueYaExisten)
{
    QLabel etiqueta(QStringLiteral("Todo listo"));
    aplicar(app());
    etiqueta.ensurePolished();
    EXPECT_EQ(etiqueta.palette().color(QPalette::WindowText), qcolor(OSCURO.tinta_media));
    // The label was polished under the dark sheet and nobody polishes it here: applying the mode
    // has to reach it.
    aplicar(app(), Modo::CLARO);
    EXPECT_EQ(etiqueta.palette().color(QPalette::WindowText), qcolor(CLARO.tinta_media));
}

TEST_F(ServicioDeTema, ColorSigueLaPaletaYReemplazaElAlfa)
{
    aplicar(app());
    EXPECT_EQ(color("correcto"), QColor(0x34, 0xD3, 0x99));
    EXPECT_EQ(color("correcto").alpha(), 255);
    EXPECT_EQ(color("correcto", 200), QColor(0x34, 0xD3, 0x99, 200));
    // Zero is a real alpha, fully transparent, and does not mean that none was given.
    EXPECT_EQ(color("correcto", 0).alpha(), 0);
    // The one token in rgba notation: its own alpha, or the one given instead.
    EXPECT_EQ(color("grabando_tenue"), QColor(248, 113, 113, 31));
    EXPECT_EQ(color("grabando_tenue", 128), QColor(248, 113, 113, 128));
    aplicar(app(), Modo::CLARO);
    EXPECT_EQ(color("correcto"), QColor(0x04, 0x78, 0x57));
    // The light palette has its own alpha for this token, 20 instead of 31.
    EXPECT_EQ(color("grabando_tenue"), QColor(220, 38, 38, 20));
}

TEST_F(ServicioDeTema, ColorDeUnNombreQueNoEsCampoFalla)
{
    EXPECT_THROW((void)color("verde"), std::logic_error);
    // Names are case sensitive: "correcto" is a field and "Correcto" is not, and giving an alpha
    // does not change that.
    EXPECT_THROW((void)color("Correcto", 100), std::logic_error);
}

struct CasoPapel
{
    const char *nombre;
    QPalette::ColorGroup grupo;
    QPalette::ColorRole papel;
    // Name of the palette field, looked up in whichever palette is in force, so one row serves
    // both modes.
    const char *campo;
};

void PrintTo(const CasoPapel &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class PaletaNativa : public ServicioDeTema, public ::testing::WithParamInterface<CasoPapel>
{
};

TEST_P(PaletaNativa, TomaElCampoDeLaPaletaEnVigor)
{
    const CasoPapel &caso = GetParam();
    // Going through both modes shows that the native palette is replaced at each aplicar and not
    // just at the first.
    for (const Modo modo : {Modo::CLARO, Modo::OSCURO}) {
        aplicar(app(), modo);
        EXPECT_EQ(QApplication::palette().color(caso.grupo, caso.papel),
                  qcolor(paleta_actual().campo(caso.campo)))
            << paleta::valor(modo);
    }
}

// This is the Active group alone; the Inactive and Disabled groups have rows of their own at the
// end of the table.
constexpr auto TODOS = QPalette::Active;
INSTANTIATE_TEST_SUITE_P(
    Tema, PaletaNativa,
    ::testing::Values(
        CasoPapel{"Window", TODOS, QPalette::Window, "fondo"},
        CasoPapel{"WindowText", TODOS, QPalette::WindowText, "tinta"},
        CasoPapel{"Base", TODOS, QPalette::Base, "superficie"},
        CasoPapel{"AlternateBase", TODOS, QPalette::AlternateBase, "superficie_alta"},
        CasoPapel{"Text", TODOS, QPalette::Text, "tinta"},
        CasoPapel{"Button", TODOS, QPalette::Button, "superficie"},
        CasoPapel{"ButtonText", TODOS, QPalette::ButtonText, "tinta"},
        CasoPapel{"Highlight", TODOS, QPalette::Highlight, "acento"},
        CasoPapel{"HighlightedText", TODOS, QPalette::HighlightedText, "acento_sobre"},
        CasoPapel{"ToolTipBase", TODOS, QPalette::ToolTipBase, "superficie"},
        CasoPapel{"ToolTipText", TODOS, QPalette::ToolTipText, "tinta"},
        CasoPapel{"PlaceholderText", TODOS, QPalette::PlaceholderText, "tinta_debil"},
        CasoPapel{"Inactive_Text", QPalette::Inactive, QPalette::Text, "tinta"},
        CasoPapel{"Disabled_Window", QPalette::Disabled, QPalette::Window, "fondo"},
        CasoPapel{"Disabled_Text", QPalette::Disabled, QPalette::Text, "tinta_inhabil"},
        CasoPapel{"Disabled_ButtonText", QPalette::Disabled, QPalette::ButtonText, "tinta_inhabil"},
        CasoPapel{"Disabled_WindowText", QPalette::Disabled, QPalette::WindowText,
                  "tinta_inhabil"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(ServicioDeTema, UnaLineaInhabilitadaSinHojaEscribeEnTintaInhabil)
{
    aplicar(app(), Modo::CLARO);
    // Must follow aplicar, which sets a sheet. With the sheet gone, the colour can come just from
    // the native palette.
    app().setStyleSheet(QString());
    QLabel linea(QStringLiteral("Carpeta"));
    linea.setEnabled(false);
    linea.ensurePolished();
    EXPECT_EQ(linea.palette().color(QPalette::Disabled, QPalette::WindowText),
              qcolor(CLARO.tinta_inhabil));
}

// The keyboard's ring, in each mode: Tab shows it in the accent, a click takes it away.
class AnilloDelTeclado : public ServicioDeTema, public ::testing::WithParamInterface<Modo>
{
};

TEST_P(AnilloDelTeclado, SoloElTecladoLoMuestraYEsDelAcento)
{
    aplicar(app(), GetParam());
    const Paleta &p = paleta_actual();
    QWidget ventana;
    // The layout makes both buttons children of the window, which deletes them when the test ends.
    auto *capa = new QHBoxLayout(&ventana);
    auto *uno = new QPushButton(QStringLiteral("Uno"));
    auto *dos = new QPushButton(QStringLiteral("Dos"));
    capa->addWidget(uno);
    capa->addWidget(dos);
    ventana.show();
    QApplication::setActiveWindow(&ventana);
    // Without an active window there is no focus widget, and the focus checks below would fail for
    // a reason that has nothing to do with the ring.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
    // The colour of the button's left edge, one pixel in, half-way down.
    const auto borde = [](QPushButton *boton) {
        const QImage imagen = boton->grab().toImage();
        // QColor::name gives lower-case letters, so the text is raised to upper case to compare it
        // with the palette's.
        return imagen.pixelColor(1, imagen.height() / 2).name(QColor::HexRgb).toUpper();
    };
    const auto anillo = [](const QWidget *w) {
        return w->property("foco").toString() == QStringLiteral("teclado");
    };

    QTest::mouseClick(uno, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), uno);
    EXPECT_FALSE(anillo(uno)) << "a click";
    EXPECT_NE(borde(uno), qtexto(p.acento));
    // Taken while dos has no ring. The same size later shows that the ring takes no room and the
    // layout does not move.
    const QSize tamano = dos->size();

    QTest::keyClick(uno, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dos);
    EXPECT_TRUE(anillo(dos));
    EXPECT_FALSE(anillo(uno)) << "only the widget with the focus";
    EXPECT_EQ(borde(dos), qtexto(p.acento));
    EXPECT_EQ(dos->size(), tamano);

    // dos already has the focus, so this click moves no focus: the ring has to go because of the
    // click itself.
    QTest::mouseClick(dos, Qt::LeftButton);
    EXPECT_FALSE(anillo(dos)) << "the click takes it away";
    EXPECT_NE(borde(dos), qtexto(p.acento));
}

INSTANTIATE_TEST_SUITE_P(Modos, AnilloDelTeclado, ::testing::Values(Modo::CLARO, Modo::OSCURO),
                         [](const auto &info) { return std::string(paleta::valor(info.param)); });

TEST_F(ServicioDeTema, LaAyudaTieneElRellenoDeLaHojaUnaSolaVez)
{
    aplicar(app());
    QWidget ventana;
    ventana.show();
    QToolTip::showText(ventana.mapToGlobal(QPoint(10, 10)),
                       QStringLiteral("Solo se instalan versiones firmadas por TELV"), &ventana);
    QLabel *ayuda = nullptr;
    // The tooltip is a private Qt class, so it can be found just by its class name among the
    // top-level widgets. The wait gives it time to appear.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                ayuda = static_cast<QLabel *>(w);
        return ayuda != nullptr;
    }));
    // 1 px of border and the padding of ESP_2 above and below, ESP_3 beside: nothing more.
    EXPECT_EQ(ayuda->margin(), 0);
    EXPECT_EQ(ayuda->contentsRect().topLeft(), QPoint(1 + ESP_3, 1 + ESP_2));
    EXPECT_EQ(ayuda->height() - ayuda->contentsRect().height(), 2 * (1 + ESP_2));
    EXPECT_EQ(ayuda->height(), ayuda->sizeHint().height());
    // The frame plus less than two line heights: the text fits on one line and there is no second
    // padding hidden in the height.
    EXPECT_LT(ayuda->height(), 2 * (1 + ESP_2) + 2 * ayuda->fontMetrics().height());
    // The tooltip is a top-level widget that could otherwise still be visible in a later test.
    QToolTip::hideText();
}

TEST_F(ServicioDeTema, LaBarraDeProgresoEsUnaPistaDeEsp2)
{
    aplicar(app());
    QWidget ventana;
    auto *capa = new QHBoxLayout(&ventana);
    auto *barra = new QProgressBar;
    capa->addWidget(barra);
    ventana.resize(300, 100);
    ventana.show();
    // The layout gives the bar its final size when the window is shown; a height read earlier
    // would not be the real one.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    // The window is 100 pixels high, so the bar has room to grow and must still keep its height.
    EXPECT_EQ(barra->height(), ESP_2);
}

} // namespace
} // namespace telv::tema
