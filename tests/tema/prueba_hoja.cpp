/*
 * Checks the style sheet that hoja::generar writes from a palette and a set of metrics, in two
 * ways. As text, it is split into declarations and compared between palettes and densities. As Qt
 * applies it, it is set on the whole application and then the sizes, fonts, colours and drawn
 * pixels of real widgets are read back. The sheet is shared by every widget of the program, so
 * each of those tests holds a HojaPuesta, made before its widgets and outliving them. The contrast
 * function is tested on known pairs and also serves to judge the keyboard's ring.
 */
#include "soporte_tema.h"
#include "ui/tema/hoja.h"
#include "ui/tema/hoja_p.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGraphicsView>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace telv::tema {
namespace {

using namespace pruebas;
using dimensiones::Metricas;
using paleta::Paleta;

// One line of the sheet, with the selector of its block repeated in it, so that a declaration can
// be compared or looked up without its neighbours.
struct Declaracion
{
    std::string selector;
    std::string propiedad;
    std::string valor;
};

// The sheet as (selector, property, value) in order. The generator writes one declaration per
// line inside braces; anything else in the text is a fault of the generator.
std::vector<Declaracion> declaraciones(const std::string &hoja)
{
    std::vector<Declaracion> resultado;
    std::istringstream flujo(hoja);
    std::string selector;
    for (std::string linea; std::getline(flujo, linea);) {
        if (linea.empty() || linea == "}")
            continue;
        // Tested before the search for ": ", so a selector is never taken for a declaration. It
        // stays in force for the lines that follow until the next opening line; the closing brace
        // does not clear it.
        if (linea.ends_with(" {")) {
            selector = linea.substr(0, linea.size() - 2);
            continue;
        }
        // The first ": " divides the line, so a value that held another one would stay whole.
        const auto dos_puntos = linea.find(": ");
        if (!linea.starts_with("    ") || !linea.ends_with(";") ||
            dos_puntos == std::string::npos) {
            ADD_FAILURE() << "línea inesperada en la hoja: " << linea;
            continue;
        }
        // The 4 is the indent, and the 3 at the end is the ": " and the final ";". In "    color:
        // #FFFFFF;", 19 characters long, the separator is at 9: the property is 5 characters from
        // 4, and the value is 19 - 9 - 3 = 7 characters from 11.
        resultado.push_back({selector, linea.substr(4, dos_puntos - 4),
                             linea.substr(dos_puntos + 2, linea.size() - dos_puntos - 3)});
    }
    return resultado;
}

// Takes the first match in the order of the sheet. A missing declaration gives a text that no
// expected value equals, so the comparison in the test fails and its message says why.
std::string valor_de(const std::vector<Declaracion> &hoja, std::string_view selector,
                     std::string_view propiedad)
{
    for (const Declaracion &d : hoja)
        if (d.selector == selector && d.propiedad == propiedad)
            return d.valor;
    return "(no está)";
}

// The palette and the metrics are pointed at, not owned: they must outlive the tests, as the
// global ones do. The name ends up in the names of the tests, where GoogleTest takes letters,
// digits and underscores only.
struct Combinacion
{
    const char *nombre;
    const Paleta *p;
    const Metricas *m;
};

// GoogleTest finds this by the type of its argument and uses it in its messages, in place of a
// dump of the bytes of the struct.
void PrintTo(const Combinacion &c, std::ostream *os)
{
    *os << c.nombre;
}

// The order matters: the first is the reference that the others are compared with, and the suites
// below choose by index. [0] and [3] cover both palettes and both densities in two runs; [0] and
// [2] are the two palettes at normal density.
const std::vector<Combinacion> COMBINACIONES = {
    {"claro_normal", &paleta::CLARO, &dimensiones::NORMAL},
    {"claro_compacta", &paleta::CLARO, &dimensiones::COMPACTA},
    {"oscuro_normal", &paleta::OSCURO, &dimensiones::NORMAL},
    {"oscuro_compacta", &paleta::OSCURO, &dimensiones::COMPACTA},
};

std::string generar(const Combinacion &c)
{
    return hoja::generar(*c.p, *c.m);
}

// Sets a sheet on the application for the life of the object.
class HojaPuesta final
{
public:
    explicit HojaPuesta(const std::string &hoja) { app().setStyleSheet(qtexto(hoja)); }
    // Leaves the application with no sheet, not with the one it had before, so two of these must
    // not be nested.
    ~HojaPuesta() { app().setStyleSheet(QString()); }
    // A copy would clear the sheet on its destruction while the original still counted on it.
    HojaPuesta(const HojaPuesta &) = delete;
    HojaPuesta &operator=(const HojaPuesta &) = delete;
};

// One widget of every kind that the sheet names, with the names and properties that its rules
// select, shown so that Qt evaluates every rule that applies to it.
class Muestrario final
{
public:
    Muestrario()
    {
        auto *capa = new QVBoxLayout(&raiz_);
        raiz_.setObjectName(QStringLiteral("raiz"));
        // The layout belongs to raiz_, so adding a frame to it hands the frame to raiz_, which
        // deletes it. The same goes for every widget added to capa below.
        const auto marco = [&](const char *nombre) {
            auto *f = new QFrame;
            f->setObjectName(QLatin1StringView(nombre));
            capa->addWidget(f);
            return f;
        };
        for (const char *nombre : {"topbar", "barra", "barra-busqueda", "toolbar", "pie",
                                   "barra-inferior", "panel-lateral", "seccion", "card", "ficha"})
            marco(nombre);
        // Makes a second "topbar" with a label inside, so that rules for a label within the bar
        // have something to apply to.
        new QLabel(QStringLiteral("texto"), marco("topbar"));
        for (const char *rol :
             {"titulo", "subtitulo", "etiqueta", "micro", "seccion", "codigo", "marca",
              "marca-codigo", "marca-debil", "cronometro", "launcher-marca", "launcher-lema",
              "launcher-pie", "launcher-estado", "launcher-detalle", "launcher-causas", "chip",
              "ficha-valor", "nota"})
            capa->addWidget(etiqueta("rol", rol));
        for (const char *estado : {"neutro", "conectado", "info", "aviso", "grabando", "error"})
            capa->addWidget(etiqueta("estado", estado));
        auto *banner = new QLabel(QStringLiteral("perdido"));
        banner->setObjectName(QStringLiteral("banner-perdido"));
        capa->addWidget(banner);
        for (const char *variante : {"", "primario", "fantasma", "sutil", "peligro", "grabar",
                                     "grabar-grande", "primario-grande", "icono", "marca"}) {
            auto *b = new QPushButton(QStringLiteral("botón"));
            b->setCheckable(true);
            // Properties are set before the widget is first polished. Qt matches selectors such as
            // [variante="primario"] at that moment and does not look again by itself when a
            // property changes later.
            b->setProperty("variante", QLatin1StringView(variante));
            b->setProperty("tamano", QStringLiteral("launcher"));
            capa->addWidget(b);
        }
        auto *campo = new QLineEdit;
        campo->setProperty("rol", QStringLiteral("buscador"));
        capa->addWidget(campo);
        auto *campo_grande = new QLineEdit;
        campo_grande->setProperty("tamano", QStringLiteral("launcher"));
        capa->addWidget(campo_grande);
        capa->addWidget(new QPlainTextEdit);
        auto *combo = new QComboBox;
        combo->addItems({QStringLiteral("uno"), QStringLiteral("dos")});
        capa->addWidget(combo);
        capa->addWidget(new QCheckBox(QStringLiteral("casilla")));
        capa->addWidget(new QProgressBar);
        auto *tabla = new QTableWidget(2, 2);
        // The table takes ownership of the button. It is there for rules that reach a button
        // through the table that holds it.
        tabla->setCellWidget(0, 0, new QPushButton(QStringLiteral("en fila")));
        capa->addWidget(tabla);
        auto *visor = new QGraphicsView;
        visor->setObjectName(QStringLiteral("visor"));
        capa->addWidget(visor);
        auto *notas = new QScrollArea;
        notas->setObjectName(QStringLiteral("notas"));
        notas->setWidget(new QLabel(QStringLiteral("nota")));
        capa->addWidget(notas);
        auto *divisor = new QSplitter;
        divisor->addWidget(new QLabel(QStringLiteral("a")));
        divisor->addWidget(new QLabel(QStringLiteral("b")));
        capa->addWidget(divisor);
        auto *panel = new QWidget;
        panel->setObjectName(QStringLiteral("launcher-panel"));
        capa->addWidget(panel);
        capa->addWidget(new QStackedWidget);
        capa->addWidget(new QScrollBar(Qt::Horizontal));

        ventana_.setCentralWidget(new QLabel(QStringLiteral("ventana")));
        caja_.setText(QStringLiteral("mensaje"));
        progreso_.setLabelText(QStringLiteral("progreso"));
        // These five have no parent and are windows of their own, so showing one does not show the
        // others.
        for (QWidget *w :
             std::initializer_list<QWidget *>{&raiz_, &ventana_, &dialogo_, &caja_, &progreso_}) {
            w->show();
            w->ensurePolished();
        }
        // The tooltip is a widget that Qt makes on demand: it has to be on show for its rules to
        // be applied.
        QToolTip::showText(QPoint(10, 10), QStringLiteral("ayuda"), &raiz_);
        QCoreApplication::processEvents();
        // Grabbing draws the widget with its children at once, without waiting for the window
        // system to ask for a paint, so rules that are consulted only while drawing are used too.
        raiz_.grab();
        caja_.grab();
        progreso_.grab();
        QToolTip::hideText();
    }

private:
    // The value doubles as the text of the label. The caller must add the label to a layout, which
    // gives it an owner.
    static QLabel *etiqueta(const char *propiedad, const char *valor)
    {
        auto *l = new QLabel(QLatin1StringView(valor));
        l->setProperty(propiedad, QLatin1StringView(valor));
        return l;
    }

    // Held by value and without a parent, so each is destroyed once, here, and takes its children
    // with it.
    QWidget raiz_;
    QMainWindow ventana_;
    QDialog dialogo_;
    QMessageBox caja_;
    QProgressDialog progreso_;
};

class CadaCombinacion : public ::testing::TestWithParam<Combinacion>
{
};

// Sets each sheet on the full set of widgets and looks through what Qt logged meanwhile. Only
// messages with "Could not parse" count; others do not fail the test.
TEST_P(CadaCombinacion, QtLeeLaHojaSinUnaQueja)
{
    // Declared outside the inner block, so that the capture spans the setting of the sheet, the
    // life of the widgets and their removal, and is read when all of that is over.
    MensajesDeQt mensajes;
    {
        HojaPuesta hoja(generar(GetParam()));
        Muestrario muestrario;
        // The sheet did reach the widgets: a plain label takes its colour from it.
        QLabel etiqueta(QStringLiteral("x"));
        etiqueta.ensurePolished();
        EXPECT_EQ(etiqueta.palette().color(QPalette::WindowText),
                  qcolor(GetParam().p->tinta_media));
    }
    for (const QString &m : mensajes.mensajes())
        EXPECT_FALSE(m.contains(QStringLiteral("Could not parse"))) << m.toStdString();
}

TEST_P(CadaCombinacion, TieneLosMismosSelectoresYPropiedadesEnElMismoOrden)
{
    // The reference is light and normal, which in its own run is compared with itself. Values are
    // left out on purpose: only the selectors, the properties and their order must agree, because
    // the order decides which rule wins.
    const auto referencia = declaraciones(generar(COMBINACIONES.front()));
    const auto esta = declaraciones(generar(GetParam()));
    // Stops the test if the sizes differ, since the loop uses one index for both lists.
    ASSERT_EQ(esta.size(), referencia.size());
    // Without a floor, two sheets that came out empty would agree and the test would pass.
    ASSERT_GT(esta.size(), 300u);
    for (std::size_t i = 0; i < esta.size(); ++i) {
        EXPECT_EQ(esta[i].selector, referencia[i].selector) << i;
        EXPECT_EQ(esta[i].propiedad, referencia[i].propiedad) << i;
    }
}

// These three colours are written out here and not taken from the palette, so that a change of
// mode that reached them would show. The loop also makes sure that no selector mentions
// "launcher-hero".
TEST_P(CadaCombinacion, LosTextosDelPanelDeMarcaNoCambianConElModo)
{
    const auto hoja = declaraciones(generar(GetParam()));
    EXPECT_EQ(valor_de(hoja, R"(QLabel[rol="launcher-marca"])", "color"), "#FFFFFF");
    EXPECT_EQ(valor_de(hoja, R"(QLabel[rol="launcher-lema"])", "color"), "#A9BDD6");
    EXPECT_EQ(valor_de(hoja, R"(QLabel[rol="launcher-pie"])", "color"), "#6F87A8");
    for (const Declaracion &d : hoja)
        EXPECT_EQ(d.selector.find("launcher-hero"), std::string::npos) << d.selector;
}

INSTANTIATE_TEST_SUITE_P(Hoja, CadaCombinacion, ::testing::ValuesIn(COMBINACIONES),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST(Hoja, QtSeQuejaDeUnaHojaRota)
{
    // The capture of the test above sees Qt's complaint when there is one.
    MensajesDeQt mensajes;
    {
        HojaPuesta hoja("QLabel { color: #FFFFFF; }} QPushButton [ {");
        // A label is made and polished because Qt needs a widget to apply the sheet to.
        QLabel etiqueta(QStringLiteral("x"));
        etiqueta.ensurePolished();
    }
    EXPECT_TRUE(
        mensajes.mensajes().join(QLatin1Char('\n')).contains(QStringLiteral("Could not parse")));
}

TEST(Hoja, EntreDensidadesSoloCambianLosValoresDeLasMetricas)
{
    const auto normal = declaraciones(hoja::generar(paleta::CLARO, dimensiones::NORMAL));
    const auto compacta = declaraciones(hoja::generar(paleta::CLARO, dimensiones::COMPACTA));
    ASSERT_EQ(normal.size(), compacta.size());
    // Each change is kept with its value before and after. Being a set, it ignores the order, and
    // a change repeated word for word counts once.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> cambios;
    for (std::size_t i = 0; i < normal.size(); ++i)
        if (normal[i].valor != compacta[i].valor)
            cambios.emplace(normal[i].selector, normal[i].propiedad, normal[i].valor,
                            compacta[i].valor);
    // With the ring the totals stay the same. A plain button is 32 px of content plus a 1 px
    // border twice, 34; with the ring it is 30 plus 2 px twice, 34 again. On the left, 1 + 12
    // becomes 2 + 11. The "grabar-grande" variant keeps its 40 px with the ring.
    const std::set<std::tuple<std::string, std::string, std::string, std::string>> esperados = {
        {"QPushButton", "padding", "0 12px", "0 8px"},
        {"QPushButton", "min-height", "32px", "28px"},
        {R"(QPushButton[variante="primario"])", "padding", "0 16px", "0 12px"},
        {R"(QPushButton[variante="grabar-grande"])", "min-height", "40px", "34px"},
        {R"(QPushButton[variante="primario-grande"])", "min-height", "40px", "34px"},
        {R"(QPushButton[variante="icono"])", "min-width", "32px", "28px"},
        {R"(QPushButton[variante="icono"])", "max-width", "32px", "28px"},
        {"QLineEdit", "min-height", "32px", "28px"},
        {"QComboBox", "min-height", "32px", "28px"},
        {"QMessageBox QPushButton", "min-height", "32px", "28px"},
        // The keyboard's ring gives back what its wider border takes.
        {R"(QPushButton[foco="teclado"])", "padding", "0 11px", "0 7px"},
        {R"(QPushButton[foco="teclado"])", "min-height", "30px", "26px"},
        {R"(QPushButton[variante="primario"][foco="teclado"])", "padding", "0 15px", "0 11px"},
        {R"(QPushButton[variante="grabar-grande"][foco="teclado"])", "min-height", "40px", "34px"},
        {R"(QPushButton[variante="primario-grande"][foco="teclado"])", "min-height", "38px",
         "32px"},
        {R"(QPushButton[variante="icono"][foco="teclado"])", "min-height", "30px", "26px"},
        {R"(QPushButton[variante="icono"][foco="teclado"])", "min-width", "30px", "26px"},
        {R"(QPushButton[variante="icono"][foco="teclado"])", "max-width", "30px", "26px"},
    };
    // Equality works both ways: a change that is not listed fails, and so does a listed one that
    // no longer happens. A new metric in the sheet needs its line above.
    EXPECT_EQ(cambios, esperados);
}

TEST(Hoja, GenerarNoGuardaNada)
{
    // The call in between differs in both palette and metrics, so anything that the generator kept
    // from it would show in the third sheet.
    const std::string primera = hoja::generar(paleta::OSCURO, dimensiones::NORMAL);
    (void)hoja::generar(paleta::CLARO, dimensiones::COMPACTA);
    EXPECT_EQ(hoja::generar(paleta::OSCURO, dimensiones::NORMAL), primera);
}

// How Qt lays out a push button under the sheet in force.
struct MedidasDeBoton
{
    int alto_minimo;    // of the widget, border included
    int alto_contenido; // of the content box at the minimum height
    int izquierda;      // border plus padding on the left
    // In pixels. Qt gives -1 here for a font whose size was set in points.
    int tamano_letra;
};

// Needs a HojaPuesta alive in the caller. An empty text leaves the property unset, which is how a
// button without a variant or a size is measured.
MedidasDeBoton medir(const char *variante, const char *tamano)
{
    QPushButton boton(QStringLiteral("Iniciar"));
    if (*variante)
        boton.setProperty("variante", QLatin1StringView(variante));
    if (*tamano)
        boton.setProperty("tamano", QLatin1StringView(tamano));
    // Must come after the properties and before the measuring: polishing is when the sheet's
    // min-height becomes the minimumHeight() of the widget, and when its font is set.
    boton.ensurePolished();
    // At exactly the minimum height, what is left inside the border and the padding is the
    // min-height that the sheet asked for.
    boton.resize(boton.sizeHint().width(), boton.minimumHeight());
    QStyleOptionButton opcion;
    opcion.initFrom(&boton);
    opcion.text = boton.text();
    // The style answers with the rectangle left for the text, in the coordinates of the button, so
    // its left edge is the border plus the padding.
    const QRect contenido =
        boton.style()->subElementRect(QStyle::SE_PushButtonContents, &opcion, &boton);
    return {boton.minimumHeight(), contenido.height(), contenido.left(), boton.font().pixelSize()};
}

class EnCadaDensidad : public ::testing::TestWithParam<Combinacion>
{
};

TEST_P(EnCadaDensidad, ElBotonPrimarioGrandeDelLauncherMide44DeContenidoCon24DeRelleno)
{
    HojaPuesta hoja(generar(GetParam()));
    // Both properties together give a fixed size: 44 px in either density, where the variant alone
    // gives 40 in normal and 34 in compact.
    const MedidasDeBoton grande = medir("primario-grande", "launcher");
    EXPECT_EQ(grande.alto_contenido, 44);
    EXPECT_EQ(grande.alto_minimo, 44 + 2); // and its 1 px border above and below
    EXPECT_EQ(grande.izquierda, 1 + 24);
    EXPECT_EQ(grande.tamano_letra, 15);
    // Without the size it follows the density.
    EXPECT_EQ(medir("primario-grande", "").alto_contenido, GetParam().m->alto_control_grande);
}

TEST_P(EnCadaDensidad, ElBotonFantasmaDelLauncherMide44ConRellenoDe16)
{
    HojaPuesta hoja(generar(GetParam()));
    const MedidasDeBoton fantasma = medir("fantasma", "launcher");
    EXPECT_EQ(fantasma.alto_contenido, 44);
    EXPECT_EQ(fantasma.izquierda, 1 + 16);
}

TEST_P(EnCadaDensidad, ElTamanoDelLauncherNoAlcanzaAOtrasVariantes)
{
    HojaPuesta hoja(generar(GetParam()));
    // The size is set on a variant that has no rule for it and must change nothing. The last two
    // checks tie the plain button to the metrics, so that the comparison is not between two wrong
    // buttons: its padding of 16 px in normal density puts the text at 17, and 12 px in compact at
    // 13.
    const MedidasDeBoton con = medir("primario", "launcher");
    const MedidasDeBoton sin = medir("primario", "");
    EXPECT_EQ(con.alto_minimo, sin.alto_minimo);
    EXPECT_EQ(con.izquierda, sin.izquierda);
    EXPECT_EQ(con.tamano_letra, sin.tamano_letra);
    EXPECT_EQ(sin.alto_contenido, GetParam().m->alto_control);
    EXPECT_EQ(sin.izquierda, 1 + GetParam().m->pad_boton + dimensiones::ESP_1);
}

// A button by its variant and size, where an empty text means that the property is not set. The
// name is apart from the variant because it goes into the name of the test, which admits no
// hyphens.
struct CasoAnillo
{
    const char *nombre;
    const char *variante;
    const char *tamano;
};

void PrintTo(const CasoAnillo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class AnilloEnLaHoja : public ::testing::TestWithParam<std::tuple<Combinacion, CasoAnillo>>
{
};

TEST_P(AnilloEnLaHoja, NoCambiaElTamanoDelBotonNiDondeEmpiezaSuTexto)
{
    const auto &[combinacion, caso] = GetParam();
    HojaPuesta hoja(generar(combinacion));
    // Builds a new button for each measure, so nothing of the state without the ring is carried
    // over to the one with it. The "foco" property is set by hand, with no need for real keyboard
    // focus.
    const auto medir_con = [&](bool anillo) {
        QPushButton boton(QStringLiteral("Iniciar sin actualizar"));
        if (*caso.variante)
            boton.setProperty("variante", QLatin1StringView(caso.variante));
        if (*caso.tamano)
            boton.setProperty("tamano", QLatin1StringView(caso.tamano));
        if (anillo)
            boton.setProperty("foco", QStringLiteral("teclado"));
        boton.ensurePolished();
        boton.resize(boton.sizeHint());
        QStyleOptionButton opcion;
        opcion.initFrom(&boton);
        opcion.text = boton.text();
        const QRect contenido =
            boton.style()->subElementRect(QStyle::SE_PushButtonContents, &opcion, &boton);
        // Compares the centre of the content and not its rectangle, which does change with the
        // ring. In a button 34 px high the content goes from rows 1 to 32 without it and from 2 to
        // 31 with it, and both have their centre at 16.
        return std::tuple{boton.sizeHint(), boton.minimumSize(), boton.maximumSize(),
                          contenido.center()};
    };
    const auto sin = medir_con(false);
    const auto con = medir_con(true);
    EXPECT_EQ(std::get<0>(con), std::get<0>(sin));
    EXPECT_EQ(std::get<1>(con), std::get<1>(sin));
    EXPECT_EQ(std::get<2>(con), std::get<2>(sin));
    EXPECT_EQ(std::get<3>(con), std::get<3>(sin));
}

// Two combinations by twelve buttons, 24 tests.
INSTANTIATE_TEST_SUITE_P(
    Hoja, AnilloEnLaHoja,
    ::testing::Combine(
        ::testing::Values(COMBINACIONES[0], COMBINACIONES[3]),
        ::testing::Values(CasoAnillo{"base", "", ""}, CasoAnillo{"primario", "primario", ""},
                          CasoAnillo{"fantasma", "fantasma", ""}, CasoAnillo{"sutil", "sutil", ""},
                          CasoAnillo{"peligro", "peligro", ""}, CasoAnillo{"grabar", "grabar", ""},
                          CasoAnillo{"grabar_grande", "grabar-grande", ""},
                          CasoAnillo{"primario_grande", "primario-grande", ""},
                          CasoAnillo{"icono", "icono", ""}, CasoAnillo{"marca", "marca", ""},
                          CasoAnillo{"primario_grande_del_launcher", "primario-grande", "launcher"},
                          CasoAnillo{"fantasma_del_launcher", "fantasma", "launcher"})),
    [](const auto &info) {
        // Gives names such as claro_normal_primario_grande. They must not repeat within the suite,
        // so two cases of one variant need different names.
        return std::string(std::get<0>(info.param).nombre) + "_" + std::get<1>(info.param).nombre;
    });

// WCAG 2's contrast ratio, on pairs whose ratio is known.
struct CasoContraste
{
    const char *a;
    const char *b;
    // The ratio of the lighter colour to the darker, from 1 for equal colours up to 21 for black
    // and white.
    double razon;
};

void PrintTo(const CasoContraste &caso, std::ostream *os)
{
    *os << caso.a << " / " << caso.b;
}

class Contraste : public ::testing::TestWithParam<CasoContraste>
{
};

TEST_P(Contraste, EsLaRazonDeLasLuminanciasDeWcag)
{
    // Half of the second decimal is allowed, so 4.54 stands for 4.535 to 4.545. The pair is then
    // tried the other way round, because the ratio must not depend on which colour comes first.
    EXPECT_NEAR(hoja::contraste(GetParam().a, GetParam().b), GetParam().razon, 0.005);
    EXPECT_NEAR(hoja::contraste(GetParam().b, GetParam().a), GetParam().razon, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Hoja, Contraste,
                         ::testing::Values(CasoContraste{"#000000", "#FFFFFF", 21.0},
                                           CasoContraste{"#2563EB", "#2563EB", 1.0},
                                           // The grey that just passes 4.5:1 on white.
                                           CasoContraste{"#767676", "#ffffff", 4.54},
                                           CasoContraste{"#777777", "#FFFFFF", 4.48},
                                           CasoContraste{"#FF0000", "#FFFFFF", 3.998},
                                           CasoContraste{"#0000FF", "#000000", 2.44}));

// On a button filled with the accent, the keyboard's ring must stand out from the fill, 3:1 at
// least as WCAG asks of what shows a control's state, and from the page around the button, or
// it would read as the button shrinking. Measured on the button as Qt draws it, halfway down
// its left edge, where the rounded corners do not reach.
class AnilloSobreElRelleno : public ::testing::TestWithParam<std::tuple<Combinacion, CasoAnillo>>
{
};

TEST_P(AnilloSobreElRelleno, ContrastaAlMenosTresAUnoConElRellenoYConLaPagina)
{
    const auto &[combinacion, caso] = GetParam();
    HojaPuesta hoja(generar(combinacion));
    QPushButton boton(QStringLiteral("Iniciar"));
    boton.setProperty("variante", QLatin1StringView(caso.variante));
    if (*caso.tamano)
        boton.setProperty("tamano", QLatin1StringView(caso.tamano));
    boton.setProperty("foco", QStringLiteral("teclado"));
    boton.ensurePolished();
    boton.resize(boton.sizeHint());
    const QImage imagen = boton.grab().toImage();
    // Along this row the ring is at x = 0 and 1, and x = 4 is already the fill, still short of the
    // text because of the padding.
    const int y = imagen.height() / 2;
    const std::string anillo = imagen.pixelColor(0, y).name().toStdString();
    EXPECT_EQ(imagen.pixelColor(1, y).name().toStdString(), anillo) << "a ring of 2 px";
    const std::string relleno = imagen.pixelColor(4, y).name().toStdString();
    // Makes sure of the sample before using it: if x = 4 fell on something else, the ratio below
    // would be of the wrong colours. Both sides are compared as colours, so the case of the
    // hexadecimal letters does not matter.
    ASSERT_EQ(qcolor(relleno), qcolor(combinacion.p->acento)) << "a button filled with the accent";
    EXPECT_GE(hoja::contraste(anillo, relleno), 3.0) << anillo << " sobre " << relleno;
    EXPECT_GE(hoja::contraste(anillo, combinacion.p->fondo), 3.0)
        << anillo << " sobre la página, " << std::string(combinacion.p->fondo);
}

// Both palettes at normal density are enough, since the density changes sizes and not colours.
INSTANTIATE_TEST_SUITE_P(
    Hoja, AnilloSobreElRelleno,
    ::testing::Combine(::testing::Values(COMBINACIONES[0], COMBINACIONES[2]),
                       ::testing::Values(CasoAnillo{"primario", "primario", ""},
                                         CasoAnillo{"primario_grande", "primario-grande", ""},
                                         CasoAnillo{"primario_grande_del_launcher",
                                                    "primario-grande", "launcher"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).nombre) + "_" + std::get<1>(info.param).nombre;
    });

INSTANTIATE_TEST_SUITE_P(Hoja, EnCadaDensidad,
                         ::testing::Values(COMBINACIONES[0], COMBINACIONES[3]),
                         [](const auto &info) { return std::string(info.param.nombre); });

struct CasoCascada
{
    const char *nombre;
    const char *rol;
    const char *estado;
    // Picks the expected colour out of whichever palette is being tried, so one row serves for
    // light and dark.
    paleta::Color (*color)(const Paleta &);
    int peso;
};

void PrintTo(const CasoCascada &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RolYEstado : public ::testing::TestWithParam<CasoCascada>
{
};

// The label has a role and a state at once, and both set its colour and weight. Between rules that
// are equally specific the later one in the sheet wins, so this fixes the order in which the
// generator must write them.
TEST_P(RolYEstado, GanaLaReglaPosterior)
{
    const CasoCascada &caso = GetParam();
    for (const Paleta *p : {&paleta::CLARO, &paleta::OSCURO}) {
        // Lives for one turn of the loop: the label goes first, then the sheet is cleared, and the
        // next palette starts from nothing.
        HojaPuesta hoja(hoja::generar(*p, dimensiones::NORMAL));
        QLabel etiqueta(QStringLiteral("Estado"));
        etiqueta.setProperty("rol", QLatin1StringView(caso.rol));
        etiqueta.setProperty("estado", QLatin1StringView(caso.estado));
        etiqueta.ensurePolished();
        EXPECT_EQ(etiqueta.palette().color(QPalette::WindowText), qcolor(caso.color(*p)));
        EXPECT_EQ(etiqueta.font().weight(), caso.peso);
    }
}

// The state wins over "micro", "titulo" and "marca-debil", and loses to "cronometro" and to the
// launcher's roles. A "cronometro" with the state "info", for example, keeps the colour grabando
// and weight 600.
INSTANTIATE_TEST_SUITE_P(
    Hoja, RolYEstado,
    ::testing::Values(CasoCascada{"estado_sobre_micro", "micro", "conectado",
                                  [](const Paleta &p) { return p.correcto; }, 500},
                      CasoCascada{"estado_sobre_titulo", "titulo", "neutro",
                                  [](const Paleta &p) { return p.tinta_debil; }, 400},
                      CasoCascada{"estado_sobre_marca_debil", "marca-debil", "aviso",
                                  [](const Paleta &p) { return p.aviso; }, 600},
                      CasoCascada{"cronometro_sobre_estado", "cronometro", "info",
                                  [](const Paleta &p) { return p.grabando; }, 600},
                      CasoCascada{"rol_del_launcher_sobre_estado", "launcher-detalle", "conectado",
                                  [](const Paleta &p) { return p.tinta_media; }, 500},
                      CasoCascada{"marca_del_launcher_sobre_estado", "launcher-marca", "error",
                                  [](const Paleta &) { return paleta::Color("#FFFFFF"); }, 600}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoFondo
{
    const char *nombre;
    // Only "QFrame" is told apart; any other text makes a plain QWidget.
    const char *clase;
    const char *objeto;
    paleta::Color (*color)(const Paleta &);
};

void PrintTo(const CasoFondo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class FondoPintado : public ::testing::TestWithParam<CasoFondo>
{
};

TEST_P(FondoPintado, EsElDeLaPaletaEnVigor)
{
    const CasoFondo &caso = GetParam();
    for (const Paleta *p : {&paleta::CLARO, &paleta::OSCURO}) {
        HojaPuesta hoja(hoja::generar(*p, dimensiones::NORMAL));
        std::unique_ptr<QWidget> widget;
        if (std::string_view(caso.clase) == "QFrame")
            widget = std::make_unique<QFrame>();
        else
            widget = std::make_unique<QWidget>();
        widget->setObjectName(QLatin1StringView(caso.objeto));
        widget->resize(80, 60);
        const QImage imagen = widget->grab().toImage();
        // The middle of a widget of 80 by 60, far from borders and rounded corners, and with no
        // children that could cover it.
        EXPECT_EQ(imagen.pixelColor(40, 30), qcolor(caso.color(*p))) << p->fondo;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hoja, FondoPintado,
    ::testing::Values(
        CasoFondo{"panel_del_launcher", "QWidget", "launcher-panel",
                  [](const Paleta &p) { return p.fondo; }},
        CasoFondo{"tarjeta", "QFrame", "card", [](const Paleta &p) { return p.superficie; }},
        CasoFondo{"ficha", "QFrame", "ficha", [](const Paleta &p) { return p.superficie; }},
        CasoFondo{"visor_oscuro_en_ambos_modos", "QWidget", "visor",
                  [](const Paleta &p) { return p.visor_fondo; }}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv::tema
