// How the launcher window is built and how it presents a status, the footer buttons and the
// release notes, each called directly once the window's own search is over.

#include "soporte_ventana.h"

#include "launcher/version.h"
#include "ui/tema/tema.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest/QTest>

namespace telv {
namespace {

using namespace pruebas;
using tema::pruebas::qtexto;

// Draws the expected icon through the theme itself, with the colour that the current palette holds
// under the token's name. It returns a QImage because images compare pixel by pixel, which QPixmap
// offers no operator for.
QImage imagen_de_icono(std::string_view nombre, std::string_view token, int lado)
{
    return tema::icono(nombre, tema::paleta_actual().campo(token), lado)
        .pixmap(lado, lado)
        .toImage();
}

// Opens the window over an empty publication and lets tests call its presentation methods through
// acceso(), with no search left that could change the screen under them.
class Presentacion : public PruebaVentana
{
protected:
    // The window once its search (against a server with nothing published) is over.
    VentanaLauncher &quieta()
    {
        // The wait has to come before the status is set: a search still running would write its
        // own result over it.
        abrir();
        EXPECT_TRUE(esperar_busqueda());
        // Nothing is published: the search failed. What is measured below is measured under the
        // status of a search that found no server, as a first start without a network shows it,
        // without the failure's "Detalles" in between.
        acceso()._estado(
            QStringLiteral("Sin conexión con el servidor"),
            QStringLiteral("No se pudo buscar actualizaciones. No se pudo conectar con "
                           "el servidor de actualizaciones"),
            "aviso");
        // The fixture keeps ownership; the reference is good until ventana is reset.
        return *ventana;
    }

    // Reads the notes in layout order. A row holds two labels, the mark first and the text second;
    // a row built otherwise gives "?", which fails the comparison instead of indexing past the
    // end.
    std::vector<QString> filas_de_notas() const
    {
        std::vector<QString> textos;
        for (int i = 0; i < acceso().lista_notas()->count(); ++i) {
            QWidget *fila = acceso().lista_notas()->itemAt(i)->widget();
            const auto etiquetas = fila->findChildren<QLabel *>();
            textos.push_back(etiquetas.size() == 2 ? etiquetas[1]->text() : QStringLiteral("?"));
        }
        return textos;
    }

    // Found by type inside the card, since the area has no accessor of its own here.
    QScrollArea *area_notas() const { return acceso().tarjeta()->findChild<QScrollArea *>(); }
};

TEST_F(Presentacion, NadaMasConstruidaMuestraLasFichasYBotonesVaciosHastaElPrimerEstado)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    // A direct start runs on the next turn of the event loop: this is the window as built.
    VentanaLauncher &v = abrir(true);
    const AccesoVentana a(v);
    EXPECT_EQ(v.windowTitle(), QStringLiteral("TELV Scanner"));
    EXPECT_EQ(v.minimumSize(), QSize(720, 560));
    EXPECT_EQ(v.size(), QSize(1040, 660));
    EXPECT_EQ(v.sizeHint(), QSize(1040, 660));
    EXPECT_EQ(v.marca->lbl_pie->text(), QStringLiteral("Launcher 1.0.2"));
    EXPECT_EQ(a.lbl_canal()->text(), QStringLiteral("Canal estable"));
    EXPECT_TRUE(a.lbl_estado()->text().isEmpty());
    EXPECT_TRUE(a.ico_estado()->pixmap().isNull());
    // isVisibleTo() asks whether the widget would show along with the window, so the answer does
    // not depend on the window being on screen yet.
    EXPECT_FALSE(a.tarjeta()->isVisibleTo(&v));
    EXPECT_FALSE(a.bloque_progreso()->isVisibleTo(&v));
    // Both buttons take up their place before the first status, with no text; it is _botones that
    // later fills or hides them.
    for (QPushButton *boton : {a.btn_primario(), a.btn_secundario()}) {
        EXPECT_TRUE(boton->isVisibleTo(&v));
        EXPECT_TRUE(boton->text().isEmpty());
    }
    EXPECT_EQ(a.ficha_instalada()->valor->text(), QStringLiteral("1.0.0"));
    // No search has answered yet, so there is a dash here, while the installed version is already
    // read from disk.
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("—"));
    EXPECT_EQ(a.ficha_launcher()->valor->text(), QStringLiteral("1.0.2"));
    EXPECT_EQ(a.btn_primario()->minimumWidth(), 210);
    EXPECT_TRUE(a.btn_primario()->isDefault());
    EXPECT_EQ(a.btn_primario()->property("variante").toString(), QStringLiteral("primario-grande"));
    EXPECT_EQ(a.btn_secundario()->property("variante").toString(), QStringLiteral("fantasma"));
    EXPECT_EQ(a.btn_primario()->property("tamano").toString(), QStringLiteral("launcher"));
    EXPECT_EQ(a.btn_primario()->height(), 46) << "44 px of content box and the border";
}

TEST_F(Presentacion, TrasSuPrimerCuadroLaVentanaTomaElIconoDeLaAplicacion)
{
    // A widget without an icon of its own reports the application's. Only while that one is null
    // does a non-null windowIcon() show that the window was given its own.
    ASSERT_TRUE(QApplication::windowIcon().isNull()) << "the tests set no application icon";
    VentanaLauncher &v = quieta();
    EXPECT_TRUE(esperar([&] { return !v.windowIcon().isNull(); }, std::chrono::seconds(5)));
    // QIcon has no equality operator, so the sizes on offer stand in for the icon's identity.
    EXPECT_EQ(v.windowIcon().availableSizes(), tema::icono_ventana().availableSizes());
}

TEST_F(Presentacion, LasFichasMuestranSuTituloEnMayusculasYSinVersionDiceNinguna)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    std::vector<QString> titulos;
    // The title is the first label created in each card, and findChildren returns children in that
    // order; valor comes after it.
    for (const _Ficha *ficha : {a.ficha_instalada(), a.ficha_disponible(), a.ficha_launcher()})
        titulos.push_back(ficha->findChildren<QLabel *>().front()->text());
    EXPECT_THAT(titulos,
                ::testing::ElementsAre(QStringLiteral("INSTALADA"), QStringLiteral("DISPONIBLE"),
                                       QStringLiteral("LAUNCHER")));
    EXPECT_EQ(a.ficha_instalada()->valor->text(), QStringLiteral("Ninguna"));
    EXPECT_EQ(a.ficha_instalada()->objectName(), QStringLiteral("ficha"));
}

TEST_F(Presentacion, ElCanalSaleDeLauncherJsonAlAbrir)
{
    escribir_archivo(datos / "launcher.json", R"({"canal": "pruebas"})");
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    EXPECT_EQ(a.lbl_canal()->text(), QStringLiteral("Canal pruebas"));
    escribir_archivo(datos / "launcher.json", R"({"canal": "estable"})");
    EXPECT_EQ(a.lbl_canal()->text(), QStringLiteral("Canal pruebas"))
        << "read once, at construction";
}

// One kind of status, with the icon and the palette token it must be drawn with.
struct CasoTipo
{
    const char *tipo;
    const char *icono;
    const char *token;
};

void PrintTo(const CasoTipo &caso, std::ostream *os)
{
    *os << caso.tipo;
}

// Presentacion is already a fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class TipoDeEstado : public Presentacion, public ::testing::WithParamInterface<CasoTipo>
{
};

TEST_P(TipoDeEstado, MuestraSuIconoTenidoA32)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    a._estado(QStringLiteral("Título"), QString(), GetParam().tipo);
    // Comparing pixels checks drawing, colour and size at once. The label is 36 wide and high
    // around an icon of 32, which leaves 4 pixels over in each direction.
    EXPECT_EQ(a.ico_estado()->pixmap().toImage(),
              imagen_de_icono(GetParam().icono, GetParam().token, 32));
    EXPECT_EQ(a.ico_estado()->size(), QSize(36, 36));
}

// Some kinds share a drawing and differ only in colour, such as "nuevo" and "descargando", or
// "aviso" and "error". An unknown kind falls back to the look of "buscando" instead of showing no
// icon.
INSTANTIATE_TEST_SUITE_P(Casos, TipoDeEstado,
                         ::testing::Values(CasoTipo{"buscando", "refrescar", "procesando"},
                                           CasoTipo{"nuevo", "descargar", "acento"},
                                           CasoTipo{"descargando", "descargar", "procesando"},
                                           CasoTipo{"listo", "check", "correcto"},
                                           CasoTipo{"aviso", "alerta", "aviso"},
                                           CasoTipo{"error", "alerta", "grabando"},
                                           CasoTipo{"otro_cualquiera", "refrescar", "procesando"}),
                         [](const auto &info) { return std::string(info.param.tipo); });

TEST_F(Presentacion, UnEstadoSinDetalleOcultaElDetalleYOtroConDetalleLoVuelveAMostrar)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    a._estado(QStringLiteral("Uno"), QStringLiteral("con detalle"), "listo");
    EXPECT_TRUE(a.lbl_detalle()->isVisible());
    // Detail and kind are left to their defaults; the empty detail must hide the label, not leave
    // the old text on show.
    a._estado(QStringLiteral("Dos"));
    EXPECT_EQ(a.lbl_estado()->text(), QStringLiteral("Dos"));
    EXPECT_FALSE(a.lbl_detalle()->isVisible());
    a._estado(QStringLiteral("Tres"), QStringLiteral("otra vez"));
    EXPECT_TRUE(a.lbl_detalle()->isVisible());
    EXPECT_EQ(a.lbl_detalle()->text(), QStringLiteral("otra vez"));
}

TEST_F(Presentacion, SinParPrimarioElBotonSeOcultaYSeInhabilitaPeroTomaElIcono)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    // Each action adds its own power of ten, so the sum tells which ones ran and how often: 1 + 10
    // = 11 after the first two clicks, and 111 once "Segundo" has added 100.
    int pulsado = 0;
    a._botones(ParDeBoton{QStringLiteral("Hacer"), [&] { ++pulsado; }},
               ParDeBoton{QStringLiteral("Otro"), [&] { pulsado += 10; }});
    EXPECT_EQ(a.btn_primario()->text(), QStringLiteral("  Hacer"));
    EXPECT_EQ(a.btn_secundario()->text(), QStringLiteral("Otro"));
    QTest::mouseClick(a.btn_primario(), Qt::LeftButton);
    QTest::mouseClick(a.btn_secundario(), Qt::LeftButton);
    EXPECT_EQ(pulsado, 11);

    // Disabled by hand so that the next _botones call has something to undo; otherwise the check
    // that it is enabled would pass by itself.
    a.btn_secundario()->setEnabled(false);
    a._botones(std::nullopt, ParDeBoton{QStringLiteral("Segundo"), [&] { pulsado += 100; }},
               "descargar");
    EXPECT_FALSE(a.btn_primario()->isVisible());
    EXPECT_FALSE(a.btn_primario()->isEnabled());
    EXPECT_EQ(a.btn_primario()->text(), QStringLiteral("  Hacer"))
        << "a hidden button keeps its text";
    // Two QIcons share a cache key only when one is a copy of the other, so this also needs
    // tema::icono to return the same cached icon for the same name, colour and size.
    EXPECT_EQ(a.btn_primario()->icon().cacheKey(),
              tema::icono("descargar", tema::paleta_actual().acento_sobre, 16).cacheKey());
    EXPECT_TRUE(a.btn_secundario()->isVisible());
    EXPECT_TRUE(a.btn_secundario()->isEnabled()) << "enabled again";
    a.btn_primario()->click(); // hidden and disabled: no action
    QTest::mouseClick(a.btn_secundario(), Qt::LeftButton);
    EXPECT_EQ(pulsado, 111);
}

TEST_F(Presentacion, UnaAccionQueCambiaLosBotonesAlPulsarseTerminaBien)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    int veces = 0;
    // The action replaces itself while it is running. If _botones destroyed the stored function at
    // that moment, the increment after the call would use captures that no longer exist, so the
    // button has to keep the running action alive until it returns.
    a._botones(ParDeBoton{QStringLiteral("Cambiar"), [&] {
                              a._botones(ParDeBoton{QStringLiteral("Nuevo"), [] {}});
                              ++veces;
                          }});
    QTest::mouseClick(a.btn_primario(), Qt::LeftButton);
    // One click runs one action: the new one, set during the click, must wait for the next.
    EXPECT_EQ(veces, 1);
    EXPECT_EQ(a.btn_primario()->text(), QStringLiteral("  Nuevo"));
}

TEST_F(Presentacion, LasNotasDeUnaSegundaLlamadaReemplazanALasDeLaPrimera)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    a._mostrar_novedades(QStringLiteral("Novedades de la versión 1.2.0"),
                         {QStringLiteral("uno"), QStringLiteral("dos"), QStringLiteral("tres")});
    // The second call comes with no pause, while the first call's three rows may still await
    // deletion.
    a._mostrar_novedades(QStringLiteral("Novedades de la versión 1.2.1"),
                         {QStringLiteral("cuatro")});
    EXPECT_EQ(a.lbl_nueva()->text(), QStringLiteral("NOVEDADES DE LA VERSIÓN 1.2.1"));
    EXPECT_THAT(filas_de_notas(), ::testing::ElementsAre(QStringLiteral("cuatro")));
    EXPECT_TRUE(a.tarjeta()->isVisible());
    // findChildren also sees widgets that have left the layout, so the event loop gets a moment to
    // carry out deferred deletions before the labels are counted.
    QTest::qWait(20);
    EXPECT_EQ(a.notas()->findChildren<QLabel *>().size(), 2)
        << "the old rows are deleted: one mark, one text";

    const auto marca = a.notas()->findChildren<QLabel *>().front();
    EXPECT_EQ(marca->size(), QSize(16, 20));
    EXPECT_EQ(marca->pixmap().toImage(), imagen_de_icono("check", "acento", 16));

    // No title means no card at all, and the rows go too; a title with an empty list keeps the
    // card.
    a._mostrar_novedades(std::nullopt, {});
    EXPECT_FALSE(a.tarjeta()->isVisible());
    EXPECT_EQ(a.lista_notas()->count(), 0);
}

TEST_F(Presentacion, DoceNotasSeDesplazanEnDoscientosVeintePixelesYUnaSolaOcupaSuFila)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    QStringList doce;
    for (int i = 1; i <= 12; ++i)
        doce.append(QStringLiteral("Nota número %1").arg(i));
    a._mostrar_novedades(QStringLiteral("Novedades"), doce);
    // The area is capped at 220 pixels, and the notes beyond that are reached by scrolling.
    EXPECT_EQ(area_notas()->height(), 220);
    // The scroll range is worked out when the layout is processed, after the call returns, hence
    // the wait.
    EXPECT_TRUE(esperar([&] { return area_notas()->verticalScrollBar()->maximum() > 0; },
                        std::chrono::seconds(5)))
        << "the twelve notes scroll";

    a._mostrar_novedades(QStringLiteral("Novedades"), {QStringLiteral("Una nota corta")});
    const QWidget *fila = a.lista_notas()->itemAt(0)->widget();
    // The height must also shrink again after the twelve notes. It equals both the row's hint and
    // that of the whole content, so one note has no spare space around it.
    EXPECT_EQ(area_notas()->height(), fila->sizeHint().height());
    EXPECT_EQ(area_notas()->height(), a.notas()->sizeHint().height());
}

TEST_F(Presentacion, ApiladaYDescargandoLasNotasCedenSitioYSeDesplazanEnLugarDeMontarse)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    v.resize(820, 660);
    // Four notes, the progress block and a footer button together need more height than 660 pixels
    // give in the stacked layout, so something has to yield.
    a._mostrar_novedades(QStringLiteral("Novedades"),
                         {QStringLiteral("Primera nota"), QStringLiteral("Segunda nota"),
                          QStringLiteral("Tercera nota"), QStringLiteral("Cuarta nota")});
    // What an installation shows.
    a._estado(QStringLiteral("Descargando la actualización"),
              QStringLiteral("Verificamos la firma antes de instalar."), "descargando");
    a.bloque_progreso()->show();
    a._botones(std::nullopt, ParDeBoton{QStringLiteral("Cancelar"), [] {}});
    // Waits for the new width and for the stacked arrangement, because the second follows from the
    // first and the measurements below hold only for it.
    ASSERT_TRUE(
        esperar([&] { return v.width() == 820 && v.apilado() == true; }, std::chrono::seconds(5)));
    QTest::qWait(50);

    EXPECT_GE(a.tarjeta()->height(), a.tarjeta()->minimumSizeHint().height())
        << "the card is not squeezed";
    // The widgets need not share a parent, so their positions are brought into the window's
    // coordinates before they are compared.
    const auto en_la_ventana = [&v](const QWidget *w) {
        return QRect(w->mapTo(&v, QPoint(0, 0)), w->size());
    };
    EXPECT_LE(en_la_ventana(a.tarjeta()).bottom(), en_la_ventana(a.bloque_progreso()).top());
    EXPECT_LE(en_la_ventana(a.bloque_progreso()).bottom(), en_la_ventana(a.btn_secundario()).top());
    EXPECT_GT(area_notas()->height(), 0);
    // Below its maximum, the area has given up height; with a scroll range above 0, the notes it
    // no longer shows can still be reached.
    EXPECT_LT(area_notas()->height(), area_notas()->maximumHeight());
    EXPECT_GT(area_notas()->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
}

struct CasoNotasQueCaben
{
    const char *nombre;
    QSize tamano;
    // At least 1: the expected gaps are a vector of cuantas - 1 elements, and a negative count
    // would turn into a huge size.
    int cuantas;
};

void PrintTo(const CasoNotasQueCaben &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class NotasQueCaben : public Presentacion, public ::testing::WithParamInterface<CasoNotasQueCaben>
{
};

TEST_P(NotasQueCaben, SinBarraFilasEquidistantesYLaMarcaEnLaPrimeraLinea)
{
    const auto &caso = GetParam();
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    v.resize(caso.tamano);
    // A resize may be applied later by the platform, and notes laid out at the old width could
    // wrap differently.
    ASSERT_TRUE(esperar([&] { return v.size() == caso.tamano; }, std::chrono::seconds(5)));
    QStringList textos;
    for (int i = 1; i <= caso.cuantas; ++i)
        textos.append(QStringLiteral("Nota corta número %1").arg(i));
    a._mostrar_novedades(QStringLiteral("Novedades"), textos);
    QTest::qWait(50);

    EXPECT_EQ(area_notas()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(area_notas()->verticalScrollBar()->isVisible());
    EXPECT_EQ(area_notas()->height(), a.notas()->height()) << "as high as its rows";
    std::vector<int> huecos;
    for (int i = 0; i < a.lista_notas()->count(); ++i) {
        const QWidget *fila = a.lista_notas()->itemAt(i)->widget();
        // Each row is as high as its text needs at that width. A stretched row would keep the
        // spacing right and still look uneven.
        EXPECT_EQ(fila->height(), fila->heightForWidth(fila->width())) << i;
        if (i > 0) {
            const QWidget *antes = a.lista_notas()->itemAt(i - 1)->widget();
            // bottom() is the last row inside, hence the 1: a row 20 high at top 0 has its bottom
            // at 19, and with the next one starting at 28 the gap is 28 - 19 - 1 = 8.
            huecos.push_back(fila->geometry().top() - antes->geometry().bottom() - 1);
        }
        const auto etiquetas = fila->findChildren<QLabel *>();
        ASSERT_EQ(etiquetas.size(), 2);
        EXPECT_EQ(etiquetas[0]->geometry().top(), etiquetas[1]->geometry().top())
            << "the mark beside the first line";
    }
    // Three notes give two gaps, and a single note gives an empty list on both sides.
    EXPECT_EQ(huecos, std::vector<int>(caso.cuantas - 1, tema::ESP_2)) << "one spacing apart";
}

// The widths 879 and 880 are neighbours, and 560 is the window's minimum height, so notes have to
// fit at tight sizes as well as at the design size.
INSTANTIATE_TEST_SUITE_P(Casos, NotasQueCaben,
                         ::testing::Values(CasoNotasQueCaben{"tres_a_820_x_660", {820, 660}, 3},
                                           CasoNotasQueCaben{"una_a_879_x_660", {879, 660}, 1},
                                           CasoNotasQueCaben{"cuatro_a_1040_x_660", {1040, 660}, 4},
                                           CasoNotasQueCaben{"dos_a_880_x_560", {880, 560}, 2}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Presentacion, UnaNotaLargaEmpiezaJuntoALaMarcaYSuTextoNoLlegaALaBarra)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    QStringList largas;
    for (int i = 1; i <= 12; ++i)
        largas.append(QStringLiteral("Nota %1, larga: se ha revisado a fondo, responde antes, "
                                     "recuerda los ajustes de cada muestra y avisa con claridad "
                                     "cuando algo no sale bien.")
                          .arg(i));
    a._mostrar_novedades(QStringLiteral("Novedades"), largas);
    // The bar takes width from the text only when it appears, so nothing is measured before that.
    ASSERT_TRUE(esperar([&] { return area_notas()->verticalScrollBar()->isVisible(); },
                        std::chrono::seconds(5)));
    const QScrollBar *barra = area_notas()->verticalScrollBar();
    const QWidget *fila = a.lista_notas()->itemAt(0)->widget();
    const auto etiquetas = fila->findChildren<QLabel *>();
    ASSERT_EQ(etiquetas.size(), 2);
    // The mark is 20 high, so a text above 40 has wrapped over several lines. Only then does the
    // check on the mark's position tell the first line from the middle.
    EXPECT_GT(etiquetas[1]->height(), 2 * etiquetas[0]->height()) << "the note wraps";
    EXPECT_EQ(etiquetas[0]->geometry().top(), 0) << "the mark at the first line, not the middle";
    // Distance from the right edge of the text to the left edge of the bar, both in the area's
    // coordinates. It is measured anew at each call because the text may be narrowed only after
    // the bar has shown; a negative value would mean that the text runs under it.
    const auto hueco_hasta_la_barra = [&] {
        return barra->mapTo(area_notas(), QPoint(0, 0)).x() -
               etiquetas[1]->mapTo(area_notas(), QPoint(etiquetas[1]->width(), 0)).x();
    };
    EXPECT_TRUE(
        esperar([&] { return hueco_hasta_la_barra() >= tema::ESP_2; }, std::chrono::seconds(5)))
        << "clear of the scroll bar: " << hueco_hasta_la_barra();
}

TEST_F(Presentacion, LaBarraDeProgresoEsUnaPistaDe8Pixeles)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    // Hidden outside an installation; it is shown here and given a moment so that the layout sets
    // the bar's real height.
    a.bloque_progreso()->show();
    QTest::qWait(20);
    EXPECT_EQ(a.barra()->height(), tema::ESP_2);
}

TEST_F(Presentacion, EscCierraComoElBotonDeCerrar)
{
    VentanaLauncher &v = quieta();
    int cierres = 0;
    // Counts the close events that reach the window. Just hiding it would send none, so visibility
    // alone could not tell the two apart.
    struct Contador final : QObject
    {
        int *cuenta;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Close)
                ++*cuenta;
            // Lets the event go on to the window, which still has to handle it and close.
            return false;
        }
    } contador;
    // The pointer has no value until here, so it is set before the filter can receive an event.
    contador.cuenta = &cierres;
    v.installEventFilter(&contador);
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_FALSE(v.isVisible());
    EXPECT_EQ(cierres, 1) << "through closeEvent, as the close button";
    v.removeEventFilter(&contador);
}

TEST_F(Presentacion, TabRecorreLaAccionPrincipalLaOtraYLasNotasYSoloElTecladoMuestraElAnillo)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    QStringList doce;
    for (int i = 1; i <= 12; ++i)
        doce.append(QStringLiteral("Nota número %1").arg(i));
    a._mostrar_novedades(QStringLiteral("Novedades"), doce);
    a._botones(ParDeBoton{QStringLiteral("Actualizar e iniciar"), [] {}},
               ParDeBoton{QStringLiteral("Iniciar sin actualizar"), [] {}}, "descargar");
    ASSERT_TRUE(esperar([&] { return area_notas()->verticalScrollBar()->maximum() > 0; },
                        std::chrono::seconds(5)));
    // Without an active window QApplication::focusWidget() is null, and the keys below are sent to
    // that widget.
    QApplication::setActiveWindow(&v);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    // The ring follows the "foco" property, which reads "teclado" only when the focus came from
    // the keyboard.
    const auto anillo = [](const QWidget *w) {
        return w->property("foco").toString() == QStringLiteral("teclado");
    };
    // Sizes without the ring, to compare once each button has it: a border that made a button grow
    // would shift the footer at every Tab.
    const QSize primario = a.btn_primario()->size();
    const QSize secundario = a.btn_secundario()->size();

    std::vector<QWidget *> recorrido;
    // The mouse was used last: the focus that the window gives shows no ring.
    QTest::mouseClick(a.lbl_estado(), Qt::LeftButton);
    a.btn_primario()->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_FALSE(anillo(a.btn_primario()));
    // From the main button, three presses visit the other button and the notes and come back to
    // the start, so the order is a closed loop with no other stop in it. The key goes to whichever
    // widget has the focus at that moment.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        recorrido.push_back(QApplication::focusWidget());
        EXPECT_TRUE(anillo(QApplication::focusWidget()));
    }
    EXPECT_EQ(recorrido,
              (std::vector<QWidget *>{a.btn_secundario(), area_notas(), a.btn_primario()}));
    EXPECT_EQ(a.btn_primario()->size(), primario) << "the ring keeps the button's size";
    // A fourth press puts the ring on the second button, so that its size can be measured too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(a.btn_secundario()->size(), secundario);

    // The main button gets the focus by mouse after having had the ring, so the earlier keyboard
    // mark must not come back, nor stay on the button left behind.
    QTest::mouseClick(a.btn_primario(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), a.btn_primario());
    EXPECT_FALSE(anillo(a.btn_primario())) << "a click is no keyboard's";
    EXPECT_FALSE(anillo(a.btn_secundario()));
}

TEST_F(Presentacion, UnTituloSinNotasMuestraLaTarjetaConElAreaVacia)
{
    VentanaLauncher &v = quieta();
    const AccesoVentana a(v);
    // An empty list is not the same as no title: the card stays on show with its heading, as for a
    // release that brings no notes.
    a._mostrar_novedades(QStringLiteral("Launcher 1.0.3"), {});
    EXPECT_TRUE(a.tarjeta()->isVisible());
    EXPECT_EQ(a.lbl_nueva()->text(), QStringLiteral("LAUNCHER 1.0.3"));
    // The same rule as with notes, the content's own height up to 220, applied to a content
    // without rows.
    EXPECT_EQ(area_notas()->height(), std::min(a.notas()->sizeHint().height(), 220));
    EXPECT_EQ(a.lista_notas()->count(), 0);
}

} // namespace
} // namespace telv
