/*
 * Paints the launcher's brand panel and places it beside or above a content pane, depending on the
 * window's width. VentanaConMarca::resizeEvent picks the arrangement, passes it on through apilar
 * and then bounds the panel's size; the panel's own resizeEvent fits the emblem to the size that
 * results. The emblem's side depends on both the arrangement and the panel's size, so
 * _ajustar_logo runs when either changes. The background is computed afresh in paintEvent, with
 * its dots taken from detalle::trama.
 */
#include "ui/panel_marca.h"

#include "ui/logo_animado.h"
#include "ui/tema/tema.h"

#include <QBoxLayout>
#include <QColor>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace telv {

namespace {

constexpr int _LADO_INICIAL = 300;
constexpr int _LADO_MIN_APILADO = 110;
constexpr int _ANCHO_MIN_MARCA = 300;
constexpr int _ANCHO_MAX_MARCA = 480;
constexpr int _PASO_TRAMA = 22;
constexpr int _ALFA_MAX_TRAMA = 22;
constexpr int _ALFA_BRILLO = 60;

QColor _color(std::string_view texto, int alfa = 255)
{
    QColor color = QColor::fromString(QAnyStringView(texto));
    color.setAlpha(alfa);
    return color;
}

// The role must match a QLabel[rol="..."] selector of the stylesheet, which gives the label its
// colour and size.
QLabel *_etiqueta(const QString &texto, const char *rol, QWidget *padre)
{
    auto *etiqueta = new QLabel(texto, padre);
    tema::rol(etiqueta, QAnyStringView(rol));
    return etiqueta;
}

} // namespace

namespace detalle {

// A dot's alpha falls linearly with its distance from a point at 60 % of the width and 35 % of the
// height, reaching zero at 0.75 of the longer side. For 400 × 600 that point is (240, 210) and the
// reach 450: the dot at (11, 11) lies about 303 away and gets 7, the one at (231, 209) gets 21.
std::vector<PuntoDeTrama> trama(double ancho, double alto)
{
    const double cx = 0.6 * ancho;
    const double cy = 0.35 * alto;
    const double alcance = 0.75 * std::max(ancho, alto);
    const int fin_x = static_cast<int>(ancho);
    const int fin_y = static_cast<int>(alto);
    std::vector<PuntoDeTrama> puntos;
    // Dots start half a step in, at 11, so a side of 11 px or less has none; at zero size the
    // loops never divide by the zero reach.
    for (int y = _PASO_TRAMA / 2; y < fin_y; y += _PASO_TRAMA) {
        for (int x = _PASO_TRAMA / 2; x < fin_x; x += _PASO_TRAMA) {
            const double d = std::hypot(x - cx, y - cy) / alcance;
            // Without the floor at 0, dots beyond the reach would turn negative and pass the test
            // below.
            const int alfa = static_cast<int>(_ALFA_MAX_TRAMA * std::max(0.0, 1.0 - d));
            if (alfa != 0)
                puntos.push_back({x, y, alfa});
        }
    }
    return puntos;
}

} // namespace detalle

PanelMarca::PanelMarca(const QString &pie, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("launcher-hero"));
    // Fixed to the dark variant because the panel's gradient does not follow the colour mode. The
    // initial side is replaced by apilar at the end of this constructor.
    logo = new LogoAnimado(_LADO_INICIAL, "nocturno", this);
    lbl_marca = _etiqueta(QStringLiteral("Kavendi"), "launcher-marca", this);
    lbl_marca2 = _etiqueta(QStringLiteral("Morrestad"), "launcher-marca", this);
    lbl_lema = _etiqueta(QStringLiteral("TELV Scanner\nTu microscopio, ahora digital"),
                         "launcher-lema", this);
    lbl_lema->setWordWrap(true);
    lbl_pie = _etiqueta(pie, "launcher-pie", this);

    textos = new QVBoxLayout();
    textos->setSpacing(0);
    textos->addWidget(lbl_marca);
    textos->addWidget(lbl_marca2);
    textos->addSpacing(tema::ESP_3);
    textos->addWidget(lbl_lema);

    cuerpo = new QBoxLayout(QBoxLayout::TopToBottom);
    cuerpo->setSpacing(tema::ESP_6);
    cuerpo->addWidget(logo, 0, Qt::AlignCenter);
    cuerpo->addLayout(textos);

    _raiz = new QVBoxLayout(this);
    _raiz->setContentsMargins(tema::ESP_8, tema::ESP_8, tema::ESP_8, tema::ESP_6);
    _raiz->addStretch(1);
    _raiz->addLayout(cuerpo);
    _raiz->addStretch(1);
    _raiz->addWidget(lbl_pie);

    // Must come last: it uses the emblem, the labels and the layouts created above.
    apilar(false);
}

void PanelMarca::apilar(bool apilado)
{
    const Qt::Alignment alineacion = apilado ? Qt::AlignLeft : Qt::AlignHCenter;
    // Set before _ajustar_logo, which chooses its formula by it.
    _apilado = apilado;
    cuerpo->setDirection(apilado ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stacked, the band keeps above and below its emblem the 48 px that the emblem's side
    // leaves it (see _ajustar_logo), so that the band is no higher than the emblem needs.
    _raiz->setContentsMargins(tema::ESP_8, apilado ? tema::ESP_6 : tema::ESP_8, tema::ESP_8,
                              tema::ESP_6);
    _ajustar_logo();
    lbl_pie->setVisible(!apilado);
    for (QLabel *etiqueta : {lbl_marca, lbl_marca2, lbl_lema, lbl_pie})
        etiqueta->setAlignment(alineacion);
    cuerpo->setAlignment(textos, Qt::AlignVCenter);
    // In a row, the emblem and the texts keep their own widths and stand together in the
    // middle of the band; spread over it, a wide band would part them.
    _raiz->setAlignment(cuerpo, apilado ? Qt::AlignHCenter : Qt::Alignment());
}

// Reads the margins in force, so it holds only after apilar(true): 24 + 24 plus at least 110 gives
// 158 or more.
int PanelMarca::alto_minimo_apilado() const
{
    const QMargins margenes = _raiz->contentsMargins();
    return margenes.top() + margenes.bottom() +
           std::max(_LADO_MIN_APILADO, textos->minimumSize().height());
}

// Stacked, a band 180 high gives 132, and one 210 high gives 162, cut to 150. Unstacked, a panel
// of 400 × 600 gives the least of 336, 312 and 360, so 312. The lower bounds win even where the
// panel is smaller.
void PanelMarca::_ajustar_logo()
{
    int lado;
    if (_apilado) {
        lado = std::max(_LADO_MIN_APILADO, std::min(height() - 48, 150));
    } else {
        // ⌊52 × alto / 100⌋ is the whole part of 0.52 × alto, without the rounding of 0.52.
        lado = std::max(160, std::min({width() - 2 * tema::ESP_8, 52 * height() / 100, 360}));
    }
    logo->setFixedSize(lado, lado);
}

void PanelMarca::resizeEvent(QResizeEvent *evento)
{
    _ajustar_logo();
    QWidget::resizeEvent(evento);
}

void PanelMarca::paintEvent(QPaintEvent *)
{
    const QRectF r(0, 0, width(), height());
    QPainter pintor(this);
    pintor.setRenderHint(QPainter::Antialiasing, true);

    // Painted from back to front: the gradient, the translucent glow, then the dots.
    QLinearGradient degradado(r.topLeft(), r.bottomRight());
    const auto &paradas = tema::MARCA_DEGRADADO;
    degradado.setColorAt(0.0, _color(paradas[0]));
    degradado.setColorAt(0.55, _color(paradas[1]));
    degradado.setColorAt(1.0, _color(paradas[2]));
    pintor.fillRect(r, degradado);

    const QPointF centro(0.78 * r.width(), 0.18 * r.height());
    QRadialGradient brillo(centro, 0.7 * std::max(r.width(), r.height()), centro);
    brillo.setColorAt(0.0, _color(tema::MARCA_BRILLO, _ALFA_BRILLO));
    brillo.setColorAt(1.0, _color(tema::MARCA_BRILLO, 0));
    pintor.fillRect(r, brillo);

    pintor.setPen(Qt::NoPen);
    for (const detalle::PuntoDeTrama &punto : detalle::trama(r.width(), r.height())) {
        pintor.setBrush(_color(tema::MARCA_TRAMA, punto.alfa));
        pintor.drawEllipse(QPointF(punto.x, punto.y), 1.1, 1.1);
    }
}

VentanaConMarca::VentanaConMarca(const QString &pie)
    : QWidget(nullptr)
{
    marca = new PanelMarca(pie, this);
    panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("launcher-panel"));
    // The panel's background comes from the stylesheet, which a plain QWidget only paints
    // with this attribute.
    panel->setAttribute(Qt::WA_StyledBackground, true);

    _raiz = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _raiz->setContentsMargins(0, 0, 0, 0);
    _raiz->setSpacing(0);
    _raiz->addWidget(marca, 0);
    _raiz->addWidget(panel, 1);
}

void VentanaConMarca::resizeEvent(QResizeEvent *evento)
{
    const bool apilado = width() < ANCHO_APILADO;
    // An empty _apilado differs from both values, so the first resize always sets the arrangement.
    if (apilado != _apilado) {
        _apilado = apilado;
        _raiz->setDirection(apilado ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        // Lifts the band's height limit, since the side-by-side branch below sets only the width.
        if (!apilado)
            marca->setMaximumHeight(QWIDGETSIZE_MAX);
        marca->apilar(apilado);
    }
    if (apilado) {
        // Undoes the fixed width of the side-by-side arrangement, which would keep the band from
        // spanning the window.
        marca->setMinimumWidth(0);
        marca->setMaximumWidth(QWIDGETSIZE_MAX);
        // A window 640 high gives a band of up to 190, one 700 high stops at 210. The inner min
        // keeps the lower bound from exceeding the upper one, which std::clamp requires.
        marca->setMaximumHeight(std::clamp(height() - ALTO_CONTENIDO_APILADO,
                                           std::min(marca->alto_minimo_apilado(), ALTO_MAX_APILADO),
                                           ALTO_MAX_APILADO));
    } else {
        // 36 % of the width in whole pixels: 1000 gives 360, and 1400 gives 504, cut to 480.
        marca->setFixedWidth(
            std::max(_ANCHO_MIN_MARCA, std::min(36 * width() / 100, _ANCHO_MAX_MARCA)));
    }
    QWidget::resizeEvent(evento);
}

} // namespace telv
