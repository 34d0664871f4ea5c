/*
 * Checks the animated WebP emblems in the assets folder. One test makes sure that Qt can read WebP
 * at all, both as an image and as a movie; the other runs once for each emblem, first playing it
 * against the clock and then stepping through it by hand to compare its pictures.
 */
#include "core/plataforma.h"
#include "soporte_tema.h"
#include "ui/tema/iconos.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QMovie>
#include <QSet>
#include <QtTest/QTest>

namespace telv::tema {
namespace {

using namespace pruebas;

TEST(Emblemas, ElLectorDeWebPEstaALMano)
{
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("webp"));
    EXPECT_TRUE(QMovie::supportedFormats().contains("webp"));
}

class Emblema : public ::testing::TestWithParam<const char *>
{
};

TEST_P(Emblema, SeReproduceEnBucleConCuadrosCuadradosQueCambian)
{
    const fs::path ruta =
        iconos::_directorio_assets() / ("emblema-animado-" + std::string(GetParam()) + ".webp");
    QMovie pelicula(qtexto(plataforma::texto_de_ruta(ruta)));
    ASSERT_TRUE(pelicula.isValid()) << pelicula.lastErrorString().toStdString();
    EXPECT_GT(pelicula.frameCount(), 1);
    EXPECT_EQ(pelicula.loopCount(), -1); // for ever

    // A set, so that a frame shown twice counts once: three different frame numbers must come up
    // within five seconds, which a movie stuck on one frame cannot give.
    QSet<int> vistos;
    QObject::connect(&pelicula, &QMovie::frameChanged,
                     [&vistos](int cuadro) { vistos.insert(cuadro); });
    pelicula.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return vistos.size() >= 3; }, 5000)) << vistos.size();
    pelicula.stop();

    // Qt's WebP reader does not seek: the frames are read one after the other.
    QMovie cuadros(qtexto(plataforma::texto_de_ruta(ruta)));
    ASSERT_TRUE(cuadros.jumpToNextFrame());
    const QImage primero = cuadros.currentImage();
    EXPECT_EQ(primero.width(), primero.height());
    EXPECT_GE(primero.width(), 360);
    // Goes a quarter of the way in, 10 frames further for a movie of 40, since neighbouring frames
    // might look alike.
    for (int i = 0; i < cuadros.frameCount() / 4; ++i)
        ASSERT_TRUE(cuadros.jumpToNextFrame());
    EXPECT_EQ(cuadros.currentImage().size(), primero.size());
    EXPECT_NE(cuadros.currentImage(), primero);
}

INSTANTIATE_TEST_SUITE_P(Emblemas, Emblema, ::testing::Values("claro", "nocturno"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace telv::tema
