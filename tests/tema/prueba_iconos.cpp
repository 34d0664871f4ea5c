/*
 * Checks how icons, the logo and the window icon come out of the assets folder: tint, pixel size,
 * caching, and what is returned when a file is missing or unreadable. Some tests read the assets
 * beside the test program. Those that write or delete files make a CopiaInstalada and have
 * correr_hija run a PRUEBA_HIJA by name; the report it returns must be empty. Icons and logos are
 * remembered for the life of the process, empty ones included, so inside a child the order of
 * writing, asking and deleting is part of the test, and a step that must read a file again uses a
 * new colour or size.
 */
#include "core/plataforma.h"
#include "soporte_tema.h"
#include "ui/tema/iconos.h"
#include "ui/tema/tema.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

namespace telv::tema {
namespace {

using namespace pruebas;
using namespace iconos;
using telv::pruebas::escribir_archivo;

// What an icon shows at `tam` logical pixels on a double-density screen.
QPixmap dibujo(const QIcon &icono, int tam)
{
    // The ratio is passed explicitly so that the result does not depend on the screen the tests
    // run on: 16 gives a pixmap of 32 by 32 device pixels.
    return icono.pixmap(QSize(tam, tam), 2.0);
}

// The colours are the status colours of both palettes.
struct CasoIcono
{
    const char *nombre;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CasoIcono; without it a failure would print the raw bytes of the struct.
void PrintTo(const CasoIcono &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class IconoDelLauncher : public ::testing::TestWithParam<CasoIcono>
{
};

TEST_P(IconoDelLauncher, SeDibujaConElColorPedido)
{
    for (const char *color : {"#DC2626", "#34D399", "#FFFFFF"}) {
        SCOPED_TRACE(color);
        const QIcon icono = tema::icono(GetParam().nombre, color, 16);
        ASSERT_FALSE(icono.isNull());
        const QPixmap pixmap = dibujo(icono, 16);
        EXPECT_EQ(pixmap.size(), QSize(32, 32));
        const Tinte tinte = medir_tinte(pixmap.toImage(), qcolor(color));
        EXPECT_GT(tinte.opacos, 20); // a stroke, not a stray pixel
        EXPECT_EQ(tinte.de_otro_color, 0);
    }
}

// The last argument turns the icon name into the test name, where GoogleTest accepts just letters,
// digits and underscores, and no repeats. The loop of the next test holds the same six names, so a
// new icon belongs in both lists.
INSTANTIATE_TEST_SUITE_P(Iconos, IconoDelLauncher,
                         ::testing::Values(CasoIcono{"escudo"}, CasoIcono{"refrescar"},
                                           CasoIcono{"descargar"}, CasoIcono{"check"},
                                           CasoIcono{"alerta"}, CasoIcono{"play"}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST(Iconos, LosArchivosDibujanConCurrentColorSobreUnCuadrado)
{
    const fs::path carpeta = _directorio_assets() / "iconos";
    EXPECT_TRUE(fs::is_regular_file(carpeta / "LICENSE-lucide.txt"));
    for (const char *nombre : {"escudo", "refrescar", "descargar", "check", "alerta", "play"}) {
        SCOPED_TRACE(nombre);
        QFile archivo(qtexto(plataforma::texto_de_ruta(carpeta / (std::string(nombre) + ".svg"))));
        ASSERT_TRUE(archivo.open(QIODevice::ReadOnly));
        const QByteArray svg = archivo.readAll();
        // currentColor is what takes the requested colour; a drawing with fixed colours would
        // ignore the tint, as the fijo.svg case further down shows.
        EXPECT_TRUE(svg.contains("stroke=\"currentColor\""));
        QSvgRenderer lector(svg);
        ASSERT_TRUE(lector.isValid());
        // Icons are drawn on a square pixmap, so a square viewBox gives both axes the same scale.
        EXPECT_EQ(lector.viewBoxF().width(), lector.viewBoxF().height());
    }
}

TEST(Iconos, A14PuntosSonVeintiochoPixelesARazonDos)
{
    const QIcon icono = tema::icono("escudo", "#7A8CA8", 14);
    // One stored size, in device pixels: 14 × 2 = 28.
    EXPECT_EQ(icono.availableSizes(), QList<QSize>{QSize(28, 28)});
    const QPixmap pixmap = dibujo(icono, 14);
    EXPECT_EQ(pixmap.size(), QSize(28, 28));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
}

TEST(Iconos, CadaNombreColorYTamanoSeDibujaUnaVez)
{
    const QIcon primero = tema::icono("check", "#047857", 16);
    // Equal cache keys mean that both QIcon objects share the same data, so nothing was drawn the
    // second time. The next two lines change the colour alone and then the size alone, and each
    // gives another icon.
    EXPECT_EQ(tema::icono("check", "#047857", 16).cacheKey(), primero.cacheKey());
    EXPECT_NE(tema::icono("check", "#34D399", 16).cacheKey(), primero.cacheKey());
    EXPECT_NE(tema::icono("check", "#047857", 32).cacheKey(), primero.cacheKey());
}

TEST(Iconos, UnIconoQueNoExisteEsUnIconoVacio)
{
    EXPECT_TRUE(tema::icono("no-existe", "#FFFFFF", 16).isNull());
    // Leaving out the size takes the default one; the outcome for an unknown name is the same null
    // icon, not an error.
    EXPECT_TRUE(tema::icono("no-existe", "#FFFFFF").isNull());
}

TEST(Iconos, RasterizarDibujaElDocumentoEnteroSobreElCuadrado)
{
    const QByteArray cuadrado = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                                R"(<rect x="0" y="0" width="5" height="10" fill="#FF0000"/></svg>)";
    // The 10-unit viewBox is spread over 40 pixels, 4 per unit, so the red half covers x from 0 to
    // 19. Pixel 10 falls inside it and pixel 30 in the half that nothing paints.
    const QImage imagen = sin_premultiplicar(_rasterizar(cuadrado, 40).toImage());
    ASSERT_EQ(imagen.size(), QSize(40, 40));
    EXPECT_EQ(imagen.pixelColor(10, 20), QColor(255, 0, 0));
    EXPECT_EQ(imagen.pixelColor(30, 20).alpha(), 0);
}

TEST(Iconos, UnTextoIlegibleDaUnCuadradoTransparente)
{
    MensajesDeQt silencio; // the renderer says what it could not read
    const QImage imagen = _rasterizar("esto no es svg", 24).toImage();
    // Unreadable text still yields a pixmap of the requested size, not a null one; the check below
    // finds nothing painted on it.
    ASSERT_EQ(imagen.size(), QSize(24, 24));
    EXPECT_EQ(medir_tinte(imagen, Qt::black, 1).opacos, 0);
}

TEST(Logo, LaMascaraDelLauncherSeTineYCabeEnElCuadrado)
{
    const QPixmap pixmap = logo("#2563EB", 50);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
    // The 50 bounds the longer side, whichever it is: 50 × 2 = 100 device pixels. The other side
    // follows the proportions of the mask.
    EXPECT_EQ(std::max(pixmap.width(), pixmap.height()), 100);
    const Tinte tinte = medir_tinte(pixmap.toImage(), QColor(0x25, 0x63, 0xEB));
    EXPECT_GT(tinte.opacos, 100);
    EXPECT_EQ(tinte.de_otro_color, 0);
}

TEST(IconoDeVentana, EsElIcoConTodosSusTamanos)
{
    const QIcon icono = icono_ventana();
    ASSERT_FALSE(icono.isNull());
    EXPECT_TRUE(icono.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icono.availableSizes().contains(QSize(256, 256)));
}

TEST(Iconos, LosTamanosDeLosControlesSon18Y20)
{
    EXPECT_EQ(TAM, 18);
    EXPECT_EQ(TAM_GRANDE, 20);
}

TEST(CarpetaDeAssets, EnUnaCompilacionInstaladaEstaJuntoAlEjecutable)
{
    // Test programs live in build/tests: installed builds.
    EXPECT_EQ(_directorio_assets(), plataforma::ejecutable_actual().parent_path() / "assets");
    EXPECT_TRUE(fs::is_regular_file(_directorio_assets() / "iconos" / "escudo.svg"));
}

TEST(CarpetaDeAssets, EnDesarrolloEsLaDelArbolDeFuentes)
{
    const fs::path raiz = "/fuentes/telv";
    // With false the folder hangs from the source root and the path of the executable plays no
    // part. These paths need not exist, as the results are compared as text.
    EXPECT_EQ(detalle::carpeta_assets(false, "/fuentes/telv/build/bin/zevuderudado.exe", raiz),
              raiz / "src" / "assets");
    // With true it is the other way round: the folder of the executable decides and the source
    // root is ignored.
    EXPECT_EQ(detalle::carpeta_assets(true, "/opt/telv/launcher/zevuderudado.exe", raiz),
              fs::path("/opt/telv/launcher/assets"));
    // An empty executable path is enough here because the development case does not use it. This
    // time the folder must really exist in the source tree.
    EXPECT_TRUE(fs::is_directory(detalle::carpeta_assets(false, {}, telv::pruebas::raiz_fuentes()) /
                                 "iconos"));
}

// In an installed copy whose assets folder the test makes itself.

std::string svg(std::string_view cuerpo)
{
    // The bodies passed in are drawn on a grid of 10 by 10 units, whatever the final pixel size.
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)") +
           std::string(cuerpo) + "</svg>";
}

TEST(Iconos, EnUnaCopiaInstaladaLosArchivosSeLeenComoDice)
{
    CopiaInstalada copia;
    // The name must match a PRUEBA_HIJA. The child runs as the program of the copy, so the assets
    // folder it sees is the one of that copy.
    const std::string informe = correr_hija("IconosDeUnaCarpetaPropia", copia.programa());
    EXPECT_TRUE(informe.empty()) << informe;
}

PRUEBA_HIJA(IconosDeUnaCarpetaPropia)
{
    const fs::path iconos = assets_propios() / "iconos";

    // currentColor in a fill and in a stroke alike.
    escribir_archivo(
        iconos / "mitades.svg",
        svg(R"(<rect x="0" y="0" width="5" height="10" fill="currentColor"/>)"
            R"(<line x1="7.5" y1="0" x2="7.5" y2="10" stroke="currentColor" stroke-width="3"/>)"));
    QImage mitades =
        sin_premultiplicar(dibujo(tema::icono("mitades", "#00FF00", 10), 10).toImage());
    EXPECT_EQ(mitades.pixelColor(4, 10), QColor(0, 255, 0));
    EXPECT_EQ(mitades.pixelColor(15, 10), QColor(0, 255, 0));

    // A drawing without currentColor keeps its own colours.
    escribir_archivo(iconos / "fijo.svg", svg(R"(<rect width="10" height="10" fill="#FF0000"/>)"));
    EXPECT_EQ(sin_premultiplicar(dibujo(tema::icono("fijo", "#00FF00", 10), 10).toImage())
                  .pixelColor(10, 10),
              QColor(255, 0, 0));

    // A file that was missing is looked for again under a new key, not under the same one.
    EXPECT_TRUE(tema::icono("tardio", "#112233", 16).isNull());
    escribir_archivo(iconos / "tardio.svg",
                     svg(R"(<rect width="10" height="10" fill="currentColor"/>)"));
    EXPECT_TRUE(tema::icono("tardio", "#112233", 16).isNull());
    EXPECT_FALSE(tema::icono("tardio", "#445566", 16).isNull());
    // A new size alone also makes a new key, with the colour that failed before.
    EXPECT_FALSE(tema::icono("tardio", "#112233", 18).isNull());

    // A file that exists is read once: gone afterwards, it still serves new colours.
    escribir_archivo(iconos / "unico.svg",
                     svg(R"(<rect width="10" height="10" fill="currentColor"/>)"));
    // This call has to come before the remove: it is what brings the text of the file into memory.
    ASSERT_FALSE(tema::icono("unico", "#AABBCC", 16).isNull());
    fs::remove(iconos / "unico.svg");
    const QIcon otro = tema::icono("unico", "#aabbcc", 16);
    ASSERT_FALSE(otro.isNull());
    // The same colour in other letters is another entry with the same look.
    EXPECT_NE(otro.cacheKey(), tema::icono("unico", "#AABBCC", 16).cacheKey());
    // The images are compared because the cache keys differ by design.
    EXPECT_EQ(dibujo(otro, 16).toImage(),
              dibujo(tema::icono("unico", "#AABBCC", 16), 16).toImage());
}

// A mask twice as wide as high: opaque on the left, half transparent on the right.
void escribir_mascara(const fs::path &ruta)
{
    QImage mascara(400, 200, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the half-transparent fill below blends with
    // whatever is under it.
    mascara.fill(Qt::transparent);
    QPainter pintor(&mascara);
    pintor.fillRect(0, 0, 200, 200, QColor(255, 255, 255, 255));
    pintor.fillRect(200, 0, 200, 200, QColor(255, 255, 255, 128));
    // The painter must let go of the image before it is saved.
    pintor.end();
    // A failed ASSERT leaves just this helper, not the test that called it; it also requires a
    // function that returns void.
    ASSERT_TRUE(mascara.save(qtexto(plataforma::texto_de_ruta(ruta)), "PNG"));
}

void escribir_ico(const fs::path &ruta, const QColor &color)
{
    QImage imagen(32, 32, QImage::Format_ARGB32);
    imagen.fill(color);
    QImageWriter escritor(qtexto(plataforma::texto_de_ruta(ruta)), "ico");
    // Qt writes this format through an image plugin, so the error text tells a missing plugin from
    // a path that cannot be written.
    ASSERT_TRUE(escritor.write(imagen)) << escritor.errorString().toStdString();
}

TEST(Logo, EnUnaCopiaInstaladaLaMascaraSeTineYSeGuarda)
{
    CopiaInstalada copia;
    escribir_mascara(copia.assets() / "logo-telv.png");
    const std::string informe = correr_hija("LogoDeUnaMascaraAncha", copia.programa());
    EXPECT_TRUE(informe.empty()) << informe;
}

PRUEBA_HIJA(LogoDeUnaMascaraAncha)
{
    const fs::path mascara = assets_propios() / "logo-telv.png";
    const QPixmap pixmap = logo("#FF0000", 50);
    ASSERT_FALSE(pixmap.isNull());
    // The mask is 400 by 200: its longer side goes to 50 × 2 = 100 pixels and the other to 50,
    // which is 50 by 25 in logical units.
    EXPECT_EQ(pixmap.size(), QSize(100, 50));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(50, 25));
    const QImage imagen = sin_premultiplicar(pixmap.toImage());
    EXPECT_EQ(imagen.pixelColor(25, 25), QColor(255, 0, 0, 255));
    // The mask's own alpha stays.
    const QColor medio = imagen.pixelColor(75, 25);
    EXPECT_EQ(medio.red(), 255);
    // Scaling and premultiplied storage round the alpha, hence the margin of 2 around 128.
    EXPECT_NEAR(medio.alpha(), 128, 2);

    // Each (colour, height) is made once: the file is not read again for it.
    fs::remove(mascara);
    EXPECT_EQ(logo("#FF0000", 50).cacheKey(), pixmap.cacheKey());
    // Height 40 is a new key, so the file is needed and it is gone.
    EXPECT_TRUE(logo("#FF0000", 40).isNull());
    escribir_mascara(mascara);
    EXPECT_TRUE(logo("#FF0000", 40).isNull()); // the empty one is remembered too
    EXPECT_FALSE(logo("#00FF00", 40).isNull());

    // A file that does not decode is an empty logo.
    escribir_archivo(mascara, "no es un png");
    // The colour has not been used before in this process, so the broken file is really read.
    EXPECT_TRUE(logo("#0000FF", 40).isNull());
}

TEST(IconoDeVentana, EnUnaCopiaInstaladaSaleDelIcoODelLogo)
{
    CopiaInstalada copia;
    const std::string informe = correr_hija("IconoDeVentanaDeUnaCarpetaPropia", copia.programa());
    EXPECT_TRUE(informe.empty()) << informe;
}

TEST(IconoDeVentana, SinIcoNiLogoEsUnIconoVacio)
{
    // A process of its own: the empty logo is remembered for the rest of the process.
    CopiaInstalada copia;
    const std::string informe = correr_hija("IconoDeVentanaSinArchivos", copia.programa());
    EXPECT_TRUE(informe.empty()) << informe;
}

PRUEBA_HIJA(IconoDeVentanaSinArchivos)
{
    ASSERT_TRUE(fs::is_empty(assets_propios() / "iconos"));
    EXPECT_TRUE(icono_ventana().isNull());
}

PRUEBA_HIJA(IconoDeVentanaDeUnaCarpetaPropia)
{
    const fs::path assets = assets_propios();
    escribir_mascara(assets / "logo-telv.png");
    const QIcon del_logo = icono_ventana();
    ASSERT_FALSE(del_logo.isNull());
    const QPixmap blanco = del_logo.pixmap(QSize(128, 128), 2.0);
    // Without telv.ico the icon is the logo in white. The 2:1 mask fills 128 × 2 = 256 pixels of
    // width and half that in height.
    EXPECT_EQ(blanco.size(), QSize(256, 128));
    EXPECT_EQ(blanco.devicePixelRatio(), 2.0);
    EXPECT_EQ(sin_premultiplicar(blanco.toImage()).pixelColor(50, 50), QColor(255, 255, 255));
    // The fallback comes from the logo cache: the same picture the second time.
    EXPECT_EQ(icono_ventana().pixmap(QSize(128, 128), 2.0).cacheKey(), blanco.cacheKey());

    // From here on telv.ico exists and wins over the logo, although the mask is still there and
    // its picture already cached.
    escribir_ico(assets / "telv.ico", QColor(0, 0, 255));
    const QImage azul = icono_ventana().pixmap(QSize(32, 32), 1.0).toImage();
    EXPECT_EQ(sin_premultiplicar(azul).pixelColor(16, 16), QColor(0, 0, 255));
    // The icon file is loaded again at every call.
    escribir_ico(assets / "telv.ico", QColor(255, 0, 0));
    const QImage rojo = icono_ventana().pixmap(QSize(32, 32), 1.0).toImage();
    EXPECT_EQ(sin_premultiplicar(rojo).pixelColor(16, 16), QColor(255, 0, 0));
}

} // namespace
} // namespace telv::tema
