// The animated emblem: which file it plays, and the square it paints the frame into. The
// geometry cases run in an installed copy of this program whose assets folder holds emblems
// made by the test: plain opaque pictures, whose painted area is then easy to measure.

#include "tema/soporte_tema.h"
#include "ui/logo_animado.h"
#include "ui/tema/iconos.h"
#include "ui/tema/tema.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <QMovie>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace telv {
namespace {

using namespace tema::pruebas;

// A case with no variante leaves the choice of file to the theme's mode; one that names a variante
// must get that file whatever the mode.
struct CasoVariante
{
    const char *nombre;
    tema::Modo modo;
    std::optional<std::string_view> variante;
    const char *archivo;
};

void PrintTo(const CasoVariante &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class VarianteDelEmblema : public ::testing::TestWithParam<CasoVariante>
{
protected:
    // The theme is applied to the one application that the tests share, so a case in light mode
    // would otherwise leave it light for the next test.
    void TearDown() override { tema::aplicar(app(), tema::Modo::OSCURO); }
};

TEST_P(VarianteDelEmblema, ReproduceElArchivoDeLaVarianteElegida)
{
    const auto &caso = GetParam();
    // The mode is applied before the emblem is built, so that it is already in force when the
    // emblem picks its file.
    tema::aplicar(app(), caso.modo);
    LogoAnimado logo(160, caso.variante);

    const QMovie *pelicula = logo.findChild<QMovie *>();
    ASSERT_NE(pelicula, nullptr);
    EXPECT_EQ(fs::path(pelicula->fileName().toStdString()),
              tema::iconos::_directorio_assets() / caso.archivo);
    EXPECT_EQ(pelicula->cacheMode(), QMovie::CacheAll);
    // Checked before show(), because the wait below lets the event loop run and the first paint
    // starts the film.
    EXPECT_EQ(pelicula->state(), QMovie::NotRunning) << "it plays from the first paint on";
    logo.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pelicula->state() == QMovie::Running; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pelicula->currentPixmap().isNull(); }, 5000));
    EXPECT_EQ(logo.minimumSize(), QSize(160, 160));
    EXPECT_EQ(logo.maximumSize(), QSize(160, 160));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, VarianteDelEmblema,
    ::testing::Values(CasoVariante{"modo_claro", tema::Modo::CLARO, std::nullopt,
                                   "emblema-animado-claro.webp"},
                      CasoVariante{"modo_oscuro", tema::Modo::OSCURO, std::nullopt,
                                   "emblema-animado-nocturno.webp"},
                      CasoVariante{"la_variante_dada_gana_al_modo", tema::Modo::CLARO, "nocturno",
                                   "emblema-animado-nocturno.webp"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The rectangle, in device pixels, of what the widget paints at least half opaque.
QRect pintado(QWidget &widget, qreal escala)
{
    // The image is measured in device pixels: a 301 × 300 widget at scale 2 needs 602 × 600.
    QImage imagen(widget.size() * escala, QImage::Format_ARGB32_Premultiplied);
    imagen.setDevicePixelRatio(escala);
    imagen.fill(Qt::transparent);
    // Without the window background that a top-level widget gets.
    widget.render(&imagen, QPoint(), QRegion(), QWidget::DrawChildren);
    // Starts null, and uniting a null rectangle with a pixel gives just that pixel. If no pixel
    // reaches alpha 128 it is returned still null, which sin_emblema relies on.
    QRect caja;
    for (int y = 0; y < imagen.height(); ++y)
        for (int x = 0; x < imagen.width(); ++x)
            if (qAlpha(imagen.pixel(x, y)) >= 128)
                caja |= QRect(x, y, 1, 1);
    return caja;
}

// The emblem of variant "claro" in this copy's own assets: one opaque frame of that size.
void emblema_propio(QSize cuadro)
{
    QImage imagen(cuadro, QImage::Format_ARGB32);
    imagen.fill(QColor(200, 30, 30));
    QImageWriter escritor(qtexto((assets_propios() / "emblema-animado-claro.webp").string()),
                          "webp");
    escritor.setQuality(100);
    ASSERT_TRUE(escritor.write(imagen)) << escritor.errorString().toStdString();
}

struct CasoCuadro
{
    const char *nombre;
    QSize cuadro;
    QSize widget;
    qreal escala;
    QRect esperado; // device pixels
};

void PrintTo(const CasoCuadro &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// A 300 × 200 widget holds a square of 200, with (300 - 200) / 2 = 50 px to its left. At 301 × 300
// the margin is half a pixel, which at scale 2 is exactly 1 device pixel; rounding it first would
// give 0 or 2. A 400 × 300 frame fills the whole 160 × 160, where keeping its proportions would
// leave it 120 high.
const CasoCuadro CASOS_CUADRO[] = {
    {"mas_ancho_que_alto", {64, 64}, {300, 200}, 1, {50, 0, 200, 200}},
    {"medio_pixel_sin_redondear", {64, 64}, {301, 300}, 2, {1, 0, 600, 600}},
    {"cuadro_no_cuadrado_se_estira", {400, 300}, {160, 160}, 1, {0, 0, 160, 160}},
};

PRUEBA_HIJA(cuadro_pintado)
{
    // Runs in the child process, which learns its case by name from the variable that the parent
    // test sets.
    const std::string nombre = std::getenv("TELV_CASO_CUADRO");
    const auto &caso = *std::find_if(std::begin(CASOS_CUADRO), std::end(CASOS_CUADRO),
                                     [&](const CasoCuadro &c) { return c.nombre == nombre; });
    emblema_propio(caso.cuadro);
    LogoAnimado logo(160, "claro");
    // Replaces the fixed 160 × 160 from the constructor, so that the widget need not be square.
    logo.setFixedSize(caso.widget);
    logo.show();
    const QMovie *pelicula = logo.findChild<QMovie *>();
    // The frame must be decoded before the widget is rendered, or there would be no painted area
    // to measure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pelicula->currentPixmap().isNull(); }, 5000));
    EXPECT_EQ(pintado(logo, caso.escala), caso.esperado);
}

class CuadroDelEmblema : public ::testing::TestWithParam<CasoCuadro>
{
};

TEST_P(CuadroDelEmblema, LlenaElMayorCuadradoCentrado)
{
    CopiaInstalada copia;
    // Set before the child starts, since a process gets its environment at launch.
    telv::pruebas::VariableDeEntorno caso("TELV_CASO_CUADRO", std::string(GetParam().nombre));
    EXPECT_EQ(correr_hija("cuadro_pintado", copia.programa()), "");
}

INSTANTIATE_TEST_SUITE_P(Casos, CuadroDelEmblema, ::testing::ValuesIn(CASOS_CUADRO),
                         [](const auto &info) { return std::string(info.param.nombre); });

PRUEBA_HIJA(sin_emblema)
{
    // Created before the emblem, so that messages given while it looks for its file are collected
    // too.
    MensajesDeQt mensajes;
    LogoAnimado logo(120, "claro");
    logo.show();
    // Nothing is expected to happen, so there is no condition to wait for: the event loop just
    // gets 100 ms in which a paint or a message could show up.
    QTest::qWait(100);
    EXPECT_EQ(logo.size(), QSize(120, 120));
    EXPECT_TRUE(pintado(logo, 1).isNull()) << "nothing is painted";
    EXPECT_TRUE(mensajes.mensajes().isEmpty()) << mensajes.mensajes().join(u'\n').toStdString();
}

TEST(LogoAnimado, SinArchivoQuedaVacioDelLadoPedidoYSinMensajes)
{
    CopiaInstalada copia;
    EXPECT_EQ(correr_hija("sin_emblema", copia.programa()), "");
}

} // namespace
} // namespace telv
