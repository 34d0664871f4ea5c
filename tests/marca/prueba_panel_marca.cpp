// The brand panel and the branded window: the brand panel's width and the arrangement for the
// window's width, the emblem's side for the panel's size, what stacking changes, and the
// painted background.

#include "tema/soporte_tema.h"
#include "ui/logo_animado.h"
#include "ui/panel_marca.h"
#include "ui/tema/tema.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QtTest/QTest>

#include <algorithm>

namespace telv {
namespace {

using namespace tema::pruebas;

const QString PIE = QStringLiteral("Launcher 9.9.9");

// Shown at that width, with the resize and the layout it causes done.
void mostrar(VentanaConMarca &ventana, int ancho)
{
    // At a height of 660 the stacked band keeps its full 210 px; lower windows are left to
    // BandaApilada.
    ventana.resize(ancho, 660);
    ventana.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    // The window system may apply the new size later, so the width is awaited before the last 20
    // ms let the pending layout events run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ventana.width() == ancho; }, 5000));
    QTest::qWait(20);
}

struct CasoAncho
{
    const char *nombre;
    int ancho_ventana;
    bool apilada;
    // Stacked cases carry 0 here, and the test does not read it for them.
    int ancho_marca; // side by side only
};

void PrintTo(const CasoAncho &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class AnchoDeLaMarca : public ::testing::TestWithParam<CasoAncho>
{
};

TEST_P(AnchoDeLaMarca, SaleDelAnchoDeLaVentana)
{
    const auto &caso = GetParam();
    VentanaConMarca ventana(PIE);
    // Before the window is first shown and sized, neither arrangement has been chosen, which is a
    // third state apart from true and false.
    EXPECT_EQ(ventana.apilado(), std::nullopt);
    mostrar(ventana, caso.ancho_ventana);

    EXPECT_EQ(ventana.apilado(), caso.apilada);
    EXPECT_EQ(ventana.marca->apilado(), caso.apilada);
    if (caso.apilada) {
        // Stacking must lift the fixed width of the side-by-side column: 0 and QWIDGETSIZE_MAX are
        // Qt's values for no limit. A limit left behind would keep the band from spanning the
        // window.
        EXPECT_EQ(ventana.marca->minimumWidth(), 0);
        EXPECT_EQ(ventana.marca->maximumWidth(), QWIDGETSIZE_MAX);
        EXPECT_EQ(ventana.marca->maximumHeight(), 210);
        EXPECT_EQ(ventana.marca->width(), caso.ancho_ventana);
        EXPECT_LE(ventana.marca->height(), 210);
        // QRect::bottom() is the last row inside the rectangle, so this holds when the two touch
        // without overlapping.
        EXPECT_LE(ventana.marca->geometry().bottom(), ventana.panel->geometry().top());
    } else {
        // An equal minimum and maximum fix the column's width, so the layout gives the rest of the
        // window to the content panel, which starts right where the column ends.
        EXPECT_EQ(ventana.marca->minimumWidth(), caso.ancho_marca);
        EXPECT_EQ(ventana.marca->maximumWidth(), caso.ancho_marca);
        EXPECT_EQ(ventana.marca->maximumHeight(), QWIDGETSIZE_MAX);
        EXPECT_EQ(ventana.marca->width(), caso.ancho_marca);
        EXPECT_EQ(ventana.panel->geometry().left(), caso.ancho_marca);
    }
}

// The widths fit 36 % of the window, rounded down, with a ceiling of 480: 1040 gives 374.4 and so
// 374, 880 gives 316.8 and so 316, and 1680 would give 604. The pair 879 and 880 pins the limit
// between the two arrangements.
INSTANTIATE_TEST_SUITE_P(Casos, AnchoDeLaMarca,
                         ::testing::Values(CasoAncho{"ancho_1040", 1040, false, 374},
                                           CasoAncho{"ancho_880", 880, false, 316},
                                           CasoAncho{"ancho_1680_con_tope", 1680, false, 480},
                                           CasoAncho{"ancho_minimo_720_apila", 720, true, 0},
                                           CasoAncho{"ancho_879_apila", 879, true, 0}),
                         [](const auto &info) { return std::string(info.param.nombre); });

struct CasoEmblema
{
    const char *nombre;
    bool apilado;
    QSize panel;
    int lado;
};

void PrintTo(const CasoEmblema &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LadoDelEmblema : public ::testing::TestWithParam<CasoEmblema>
{
};

TEST_P(LadoDelEmblema, SaleDelTamanoDelPanel)
{
    const auto &caso = GetParam();
    // A panel without a layout around it takes exactly the size it is given.
    QWidget caja;
    caja.resize(caso.panel);
    PanelMarca panel(PIE, &caja);
    EXPECT_EQ(panel.logo->size(), QSize(160, 160))
        << "the side of 300 lasts only until apilar sizes it from the panel's default size";
    caja.show();
    panel.apilar(caso.apilado);
    // The arrangement is set first, so this resize computes the side by the rule of the case.
    panel.setGeometry(QRect(QPoint(0, 0), caso.panel));

    EXPECT_EQ(panel.logo->minimumSize(), QSize(caso.lado, caso.lado));
    EXPECT_EQ(panel.logo->maximumSize(), QSize(caso.lado, caso.lado));
}

// Side by side, the smaller of two limits wins, between 160 and 360. For 374 × 660 the width gives
// 374 - 64 = 310, less than 52 % of the height, 343; for 480 × 600 the height gives 312, less than
// 416. Stacked, the side is the height less 24 px above and below, between 110 and 150: 180 gives
// 132, 210 would give 162 and stops at 150, and 150 would give 102 and is raised to 110.
INSTANTIATE_TEST_SUITE_P(
    Casos, LadoDelEmblema,
    ::testing::Values(CasoEmblema{"lado_a_lado_gana_el_ancho", false, {374, 660}, 310},
                      CasoEmblema{"lado_a_lado_con_tope", false, {480, 1000}, 360},
                      CasoEmblema{"lado_a_lado_con_suelo", false, {374, 250}, 160},
                      CasoEmblema{"lado_a_lado_gana_el_alto", false, {480, 600}, 312},
                      CasoEmblema{"apilado_210", true, {900, 210}, 150},
                      CasoEmblema{"apilado_180", true, {900, 180}, 132},
                      CasoEmblema{"apilado_150_con_suelo", true, {900, 150}, 110}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoDisposicion
{
    const char *nombre;
    int ancho_ventana;
    bool pie_visible;
    Qt::Alignment alineacion;
};

void PrintTo(const CasoDisposicion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Disposicion : public ::testing::TestWithParam<CasoDisposicion>
{
};

TEST_P(Disposicion, ColocaElEmblemaLosTextosYElPie)
{
    const auto &caso = GetParam();
    VentanaConMarca ventana(PIE);
    mostrar(ventana, caso.ancho_ventana);
    const PanelMarca &marca = *ventana.marca;

    EXPECT_EQ(marca.lbl_pie->isVisible(), caso.pie_visible);
    EXPECT_EQ(marca.lbl_pie->text(), PIE);
    for (const QLabel *etiqueta :
         {marca.lbl_marca, marca.lbl_marca2, marca.lbl_lema, marca.lbl_pie})
        EXPECT_EQ(etiqueta->alignment(), caso.alineacion) << etiqueta->text().toStdString();
    const QRect emblema = marca.logo->geometry();
    // The union of the first and the last label spans the whole block of texts.
    const QRect textos = marca.lbl_marca->geometry() | marca.lbl_lema->geometry();
    if (marca.apilado()) {
        EXPECT_LE(emblema.right(), textos.left()) << "emblem and texts in a row";
        // Overlapping vertical ranges show that the two share a row; the check above alone would
        // also pass with the texts lower down.
        EXPECT_TRUE(emblema.top() < textos.bottom() && textos.top() < emblema.bottom());
    } else {
        EXPECT_LE(emblema.bottom(), textos.top()) << "the emblem above the texts";
    }
    EXPECT_EQ(marca.lbl_marca->text(), QStringLiteral("Kavendi"));
    EXPECT_EQ(marca.lbl_marca2->text(), QStringLiteral("Morrestad"));
    EXPECT_EQ(marca.lbl_lema->text(),
              QStringLiteral("TELV Scanner\nTu microscopio, ahora digital"));
}

INSTANTIATE_TEST_SUITE_P(Casos, Disposicion,
                         ::testing::Values(CasoDisposicion{"lado_a_lado", 1040, true,
                                                           Qt::AlignHCenter},
                                           CasoDisposicion{"apilada", 820, false, Qt::AlignLeft}),
                         [](const auto &info) { return std::string(info.param.nombre); });

struct CasoBanda
{
    const char *nombre;
    QSize ventana;
    // The band's maximum height: 210, or what the window lacks below 660 px taken from it.
    int maximo;
};

void PrintTo(const CasoBanda &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class BandaApilada : public ::testing::TestWithParam<CasoBanda>
{
};

TEST_P(BandaApilada, CedeAlContenidoEnUnaVentanaBajaYJuntaElEmblemaConLosTextos)
{
    const auto &caso = GetParam();
    VentanaConMarca ventana(PIE);
    ventana.resize(caso.ventana);
    ventana.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ventana.size() == caso.ventana; }, 5000));
    QTest::qWait(20);
    const PanelMarca &marca = *ventana.marca;
    ASSERT_TRUE(marca.apilado());

    // The texts may need more height than the case's figure, depending on the font, so the panel's
    // own minimum wins when it is larger.
    const int maximo = std::max(caso.maximo, marca.alto_minimo_apilado());
    EXPECT_EQ(marca.maximumHeight(), maximo);
    EXPECT_LE(marca.height(), maximo);
    // The content keeps the 450 px it has in the 660 px design, 660 - 210. If the texts raise the
    // band's maximum, it gets what is left: with 560 and a band of 130, 430.
    EXPECT_GE(ventana.panel->height(), std::min(450, caso.ventana.height() - maximo));
    // The texts are whole, and so is the emblem: 24 px above and below it at most.
    for (const QLabel *etiqueta : {marca.lbl_marca, marca.lbl_marca2, marca.lbl_lema})
        EXPECT_GE(etiqueta->height(), etiqueta->minimumSizeHint().height())
            << etiqueta->text().toStdString();
    const QRect emblema = marca.logo->geometry();
    EXPECT_GE(emblema.top(), 0);
    EXPECT_LE(emblema.bottom(), marca.height() - 1);

    // One group in the middle of the band: the emblem, the 24 px between, and the texts.
    const QRect textos =
        marca.lbl_marca->geometry() | marca.lbl_marca2->geometry() | marca.lbl_lema->geometry();
    // QRect::right() is the last column inside, hence the - 1 to get the empty pixels between the
    // two.
    EXPECT_EQ(textos.left() - emblema.right() - 1, tema::ESP_6);
    const int izquierda = emblema.left();
    const int derecha = marca.width() - 1 - textos.right();
    // An odd remainder cannot be split evenly, so the margins may differ by one pixel.
    EXPECT_LE(std::abs(izquierda - derecha), 1) << izquierda << " and " << derecha;
}

// At 560 the window lacks 100 of the 660 px, so the band drops from 210 to 110; at 600 it lacks 60
// and at 640 it lacks 20.
INSTANTIATE_TEST_SUITE_P(Casos, BandaApilada,
                         ::testing::Values(CasoBanda{"diseno_820_x_660", {820, 660}, 210},
                                           CasoBanda{"minimo_720_x_560", {720, 560}, 110},
                                           CasoBanda{"a_879_x_600", {879, 600}, 150},
                                           CasoBanda{"a_720_x_640", {720, 640}, 190}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST(VentanaConMarca, SoloCruzar880CambiaLaDisposicionPeroElAnchoSeRecalculaSiempre)
{
    VentanaConMarca ventana(PIE);
    mostrar(ventana, 1040);
    // Out of step on purpose: a resize on the same side of 880 must leave the panel alone.
    ventana.marca->apilar(true);
    mostrar(ventana, 1100);
    EXPECT_TRUE(ventana.marca->apilado());
    // The width follows the window even though the arrangement was left alone: 36 % of 1100 is
    // 396.
    EXPECT_EQ(ventana.marca->maximumWidth(), 396);
    mostrar(ventana, 870);
    EXPECT_EQ(ventana.apilado(), true);
    // 870 and then 900 cross the limit in both directions. The second crossing calls for side by
    // side again, which also ends the mismatch forced above.
    mostrar(ventana, 900);
    EXPECT_FALSE(ventana.marca->apilado());
    EXPECT_EQ(ventana.marca->maximumWidth(), 324);
}

TEST(Trama, EmpiezaEnOnceConPasoDe22YBrillaHasta21)
{
    const auto puntos = detalle::trama(374, 660);
    ASSERT_FALSE(puntos.empty());
    EXPECT_EQ(puntos.front().x, 11);
    EXPECT_EQ(puntos.front().y, 11);
    // Columns run from 11 to 363 in steps of 22, which makes 17, and rows from 11 to 649, which
    // makes 30. The first and last points show the order, from the top left to the bottom right.
    EXPECT_EQ(puntos.size(), 30u * 17u) << "every dot of a 374 × 660 panel is within reach";
    EXPECT_EQ(puntos.back().x, 363);
    EXPECT_EQ(puntos.back().y, 649);
    const auto mas_brillante = std::max_element(
        puntos.begin(), puntos.end(), [](const auto &a, const auto &b) { return a.alfa < b.alfa; });
    EXPECT_EQ(mas_brillante->alfa, 21);
}

TEST(Trama, LosPuntosFueraDelAlcanceNoSeDibujan)
{
    // Square: the corners far from the centre (0.6 w, 0.35 h) lie beyond 21/22 of the reach.
    const auto puntos = detalle::trama(660, 660);
    EXPECT_LT(puntos.size(), 30u * 30u);
    for (const auto &p : puntos) {
        // A dot that has faded to alpha 0 must be left out of the list, not returned as an
        // invisible one.
        EXPECT_GE(p.alfa, 1);
        EXPECT_FALSE(p.x == 11 && p.y == 649) << "the bottom-left corner is out of reach";
    }
}

TEST(PanelMarca, PintaElDegradadoDeOscuroAClaroYLosPuntosSobreEl)
{
    QWidget caja;
    caja.resize(374, 660);
    PanelMarca panel(PIE, &caja);
    caja.show();
    panel.setGeometry(0, 0, 374, 660);
    QImage imagen(panel.size(), QImage::Format_ARGB32);
    imagen.fill(Qt::transparent);
    // Without DrawChildren the emblem and the labels stay out of the image, so the pixels read
    // below are the panel's own background.
    panel.render(&imagen, QPoint(), QRegion(), QWidget::DrawWindowBackground);

    const QColor arriba = imagen.pixelColor(2, 2);
    const QColor abajo = imagen.pixelColor(371, 657);
    // The image began transparent, so full alpha shows that the panel painted this corner itself.
    EXPECT_EQ(arriba.alpha(), 255);
    EXPECT_LT(arriba.lightness(), abajo.lightness())
        << "from the top-left dark stop to the bottom-right light one";
    EXPECT_GT(abajo.blue(), abajo.red());
    // A dot near the centre of the grid is lighter than the background beside it.
    EXPECT_GT(imagen.pixelColor(231, 231).lightness(), imagen.pixelColor(242, 231).lightness());
}

} // namespace
} // namespace telv
