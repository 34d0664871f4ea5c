// The launcher window's presentation: how it is built and laid out, and how it shows a status,
// the footer buttons, the release notes, the cards and the progress of a transfer. When each is
// shown is the flow's business (ventana_launcher_flujo.cpp).

#include "launcher/ventana_launcher.h"
#include "launcher/ventana_launcher_p.h"

#include "core/registro.h"
#include "launcher/politicas.h"
#include "launcher/relevo.h"
#include "launcher/sin_escritura.h"
#include "launcher/version.h"
#include "ui/tema/tema.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace telv {

namespace {

constexpr std::int64_t _MIB = 1048576;
constexpr int _ALTO_MAX_NOTAS = 220;
// The check mark beside each note.
constexpr QSize _MARCA_NOTA(16, 20);
constexpr int _BARRA_LLENA = 1000;
// Between the parts of the progress line. A function, not a static object: the relay role of
// the executable that links this unit builds nothing of Qt.
QString _separador()
{
    return QStringLiteral("  ·  ");
}

// The largest length in logical pixels that fits, once in device pixels, in the screen's
// `logica` logical pixels at the scale `escala`. At a fractional scale Qt gives the screen's
// size rounded to the nearest logical pixel, which may be more than there is: 1366 device
// pixels at 150 % are 910.67 logical pixels, given as 911, and 911 of them are 1367 device
// pixels, one more than the screen has.
int _sin_pasarse(int logica, qreal escala)
{
    const int nativa = static_cast<int>(std::ceil((logica - 0.5) * escala));
    int cabe = logica;
    while (cabe > 0 && qRound(cabe * escala) > nativa)
        --cabe;
    return cabe;
}

// The launcher folder that this launcher may replace itself in: none in a development run, and
// none where this user cannot write it or beside it (an installation for every user, which a
// newer installation updates), as the log says once.
std::optional<std::filesystem::path> _carpeta_para_actualizarse()
{
    std::optional<std::filesystem::path> carpeta = carpeta_launcher();
    if (carpeta) {
        if (const std::optional<SinEscritura> sin_escritura = carpeta_sin_escritura(*carpeta)) {
            registro::info(explicar(*sin_escritura));
            carpeta.reset();
        }
    }
    return carpeta;
}

// Each kind of status with its icon and the palette field that tints it; any other kind is
// shown as the first.
struct _TipoDeEstado
{
    std::string_view tipo;
    std::string_view icono;
    std::string_view token;
};
constexpr std::array<_TipoDeEstado, 7> _ICONO_ESTADO{{
    {"buscando", "refrescar", "procesando"},
    {"nuevo", "descargar", "acento"},
    {"descargando", "descargar", "procesando"},
    {"listo", "check", "correcto"},
    {"aviso", "alerta", "aviso"},
    {"error", "alerta", "grabando"},
    // Information, such as a cancel that the user asked for.
    {"neutro", "alerta", "tinta_media"},
}};

const _TipoDeEstado &_tipo_de_estado(std::string_view tipo)
{
    for (const _TipoDeEstado &fila : _ICONO_ESTADO)
        if (fila.tipo == tipo)
            return fila;
    return _ICONO_ESTADO[0];
}

QPixmap _pixmap(std::string_view icono, std::string_view token, int lado)
{
    return tema::icono(icono, tema::paleta_actual().campo(token), lado).pixmap(lado, lado);
}

QLabel *_etiqueta(const QString &texto, const char *rol, QWidget *padre)
{
    auto *etiqueta = new QLabel(texto, padre);
    tema::rol(etiqueta, QAnyStringView(rol));
    return etiqueta;
}

// A scroll area takes the focus, for the keyboard to scroll it, only when there is something
// to scroll; otherwise Tab would stop on it for nothing.
void _enfocable_si_desplaza(QAbstractScrollArea *area, int maximo)
{
    area->setFocusPolicy(maximo > 0 ? Qt::StrongFocus : Qt::NoFocus);
}

// The release notes' scroll area. It asks for the height that its notes need at the width it
// has, 220 px at most, and makes do with the first note when the window is short, so that the
// notes give way before anything else has to scroll. A word-wrapped label's own size hint is
// taken for a width of Qt's choosing, not the one it gets: the rows are measured here at the
// area's width, each time that width changes. Text that scrolls keeps clear of the scroll bar.
class _AreaNotas final : public QScrollArea
{
public:
    explicit _AreaNotas(QWidget *parent)
        : QScrollArea(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximo) {
            // Notes long enough to scroll keep one spacing away from the scroll bar, which
            // stands right beside the area's viewport.
            if (QLayout *capa = widget() ? widget()->layout() : nullptr) {
                const int margen = maximo > 0 ? tema::ESP_2 : 0;
                if (capa->contentsMargins().right() != margen)
                    capa->setContentsMargins(0, 0, margen, 0);
            }
            _enfocable_si_desplaza(this, maximo);
        });
    }

    // Measures the notes again at the area's current width.
    void medir()
    {
        const QSize vista = maximumViewportSize();
        const int marco = height() - vista.height();
        int necesita = 0;
        int primera = 0;
        if (QWidget *contenido = widget()) {
            QLayout *capa = contenido->layout();
            // The rows' layout keeps what it measured at the width it had before, and one that
            // was asked to lay out while the card was hidden waits for a request that no longer
            // comes: at a new width it measures again and lays the rows out now.
            if (capa) {
                capa->invalidate();
                capa->activate();
            }
            necesita = _alto(contenido, vista.width());
            primera = capa && capa->count() > 0 ? _alto(capa->itemAt(0), vista.width()) : necesita;
        }
        const int alto = std::min(necesita + marco, _ALTO_MAX_NOTAS);
        const int minimo = std::min(primera + marco, alto);
        if (alto == alto_ && minimo == minimo_)
            return;
        alto_ = alto;
        minimo_ = minimo;
        setMaximumHeight(alto_);
        updateGeometry();
    }

    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), alto_}; }
    QSize minimumSizeHint() const override
    {
        return {QScrollArea::minimumSizeHint().width(), minimo_};
    }

protected:
    void resizeEvent(QResizeEvent *evento) override
    {
        QScrollArea::resizeEvent(evento);
        if (evento->size().width() != evento->oldSize().width())
            medir();
    }

private:
    template<typename T> static int _alto(const T *cosa, int ancho)
    {
        return cosa->hasHeightForWidth() ? cosa->heightForWidth(ancho) : cosa->sizeHint().height();
    }

    int alto_ = 0;
    int minimo_ = 0;
};

// What scrolls when the window is too short: everything above the progress block and the
// buttons, which stay in sight. The scroll area around it reads its height for a width as the
// least it needs, the notes given way down to their first row; the notes take more when there
// is room.
class _Contenido final : public QWidget
{
public:
    using QWidget::QWidget;

    int heightForWidth(int ancho) const override
    {
        return layout() ? layout()->minimumHeightForWidth(ancho) : QWidget::heightForWidth(ancho);
    }
};

// What the organisation manages, one setting a line, for the header's tooltip.
QString _texto_politicas(const Politicas &politicas)
{
    QStringList lineas;
    for (const PoliticaIgnorada &i : politicas.ilegibles)
        lineas << QStringLiteral("No se pueden leer las políticas de %1: %2")
                      .arg(QString::fromUtf8(i.lugar), QString::fromUtf8(i.motivo));
    if (!politicas.ilegibles.empty())
        lineas << QStringLiteral("Actualizaciones: desactivadas hasta que se puedan leer");
    if (politicas.vigentes.empty())
        return lineas.join(QLatin1Char('\n'));
    lineas << QStringLiteral("Tu organización gestiona:");
    for (const PoliticaVigente &v : politicas.vigentes) {
        const auto *texto = std::get_if<std::string>(&v.valor);
        const bool activa = texto == nullptr && std::get<std::uint32_t>(v.valor) == 1;
        if (v.nombre == POLITICA_URL_ACTUALIZACIONES)
            lineas << QStringLiteral("Servidor de actualizaciones: ") + QString::fromUtf8(*texto);
        else if (v.nombre == POLITICA_CANAL)
            lineas << QStringLiteral("Canal: ") + QString::fromUtf8(*texto);
        else if (v.nombre == POLITICA_VERSION_MAXIMA)
            lineas << QStringLiteral("Versión máxima: ") + QString::fromUtf8(*texto);
        else if (v.nombre == POLITICA_ACTUALIZACIONES_DESACTIVADAS)
            lineas << (activa ? QStringLiteral("Actualizaciones: desactivadas")
                              : QStringLiteral("Actualizaciones: activadas"));
        else if (v.nombre == POLITICA_LAUNCHER_SIN_ACTUALIZAR)
            lineas << (activa ? QStringLiteral("Actualización del launcher: desactivada")
                              : QStringLiteral("Actualización del launcher: activada"));
    }
    return lineas.join(QLatin1Char('\n'));
}

} // namespace

QString _mb(std::int64_t n)
{
    // nearbyint under the default rounding mode: to nearest, ties to even.
    const auto entero = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) / _MIB));
    const std::string digitos = std::to_string(entero < 0 ? -entero : entero);
    std::string agrupado = entero < 0 ? "-" : "";
    for (std::size_t i = 0; i < digitos.size(); ++i) {
        if (i > 0 && (digitos.size() - i) % 3 == 0)
            agrupado += '.';
        agrupado += digitos[i];
    }
    return QString::fromUtf8(agrupado);
}

QString _tamano_de_descarga(std::int64_t n)
{
    // Whole KB, not a fraction of a MB: "." already groups the thousands of the MB and is the
    // decimal point of the speed, so "0.5 MB" would read as five hundred MB or as a fraction.
    if (n <= 0 || std::nearbyint(static_cast<double>(n) / _MIB) > 0)
        return _mb(n) + QStringLiteral(" MB");
    const auto kib = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(n) / 1024));
    return QString::number(std::max<std::int64_t>(kib, 1)) + QStringLiteral(" KB");
}

// A number with one decimal, exactly rounded (0.25 gives 0.2) and never in the user's locale,
// which QApplication has made the C library's: to_chars, not printf or QString::number.
QString _un_decimal(double valor)
{
    char cifras[64];
    const auto fin =
        std::to_chars(cifras, cifras + sizeof cifras, valor, std::chars_format::fixed, 1).ptr;
    return QString::fromUtf8(std::string_view(cifras, static_cast<std::size_t>(fin - cifras)));
}

QString _texto_progreso(std::int64_t hechos, std::int64_t total, std::optional<double> velocidad,
                        double segundos)
{
    if (hechos >= total)
        return QStringLiteral("Verificando la firma e instalando…");
    QString texto = _mb(hechos) + QStringLiteral(" de ") + _mb(total) + QStringLiteral(" MB");
    if (!velocidad)
        return texto;
    const double v = std::max(*velocidad, 0.0);
    // Below a tenth of a megabyte a second, megabytes would read 0.0 on a slow link that moves.
    if (v < 0.1 * _MIB)
        texto += _separador() + _un_decimal(v / 1024) + QStringLiteral(" KB/s");
    else
        texto += _separador() + _un_decimal(v / _MIB) + QStringLiteral(" MB/s");
    if (v > 0 && segundos > 1.5) {
        // Rounded up: while a byte remains, so does at least a second. A whole number of
        // seconds stays whole: the rounding of the division must not add one.
        const double segundos_que_quedan = static_cast<double>(total - hechos) / v;
        const auto quedan = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(std::ceil(segundos_que_quedan * (1 - 1e-12))));
        if (quedan >= 60) {
            texto += _separador() + QStringLiteral("quedan %1 min %2 s")
                                        .arg(quedan / 60)
                                        .arg(quedan % 60, 2, 10, QLatin1Char('0'));
        } else {
            texto += _separador() + QStringLiteral("quedan %1 s").arg(quedan);
        }
    }
    return texto;
}

void _Velocidad::informe(double ahora, std::int64_t hechos)
{
    if (!_muestras.empty() && hechos < _muestras.back().second)
        _muestras.clear();
    if (_muestras.empty() || hechos > _muestras.back().second)
        _ultimo_avance = ahora;
    _muestras.emplace_back(ahora, hechos);
    // The oldest report kept is the last one before the window: the average spans all of it.
    while (_muestras.size() > 2 && _muestras[1].first <= ahora - VENTANA_S)
        _muestras.pop_front();
}

void _Velocidad::reiniciar()
{
    _muestras.clear();
    _ultimo_avance.reset();
}

std::optional<double> _Velocidad::ahora(double ahora) const
{
    if (_muestras.size() < 2)
        return std::nullopt;
    const double desde = std::max(_muestras.front().first, ahora - VENTANA_S);
    // The count at the start of the window, between the two reports around it in proportion.
    double base = static_cast<double>(_muestras.front().second);
    for (std::size_t i = 0; i + 1 < _muestras.size(); ++i) {
        const auto &[t0, h0] = _muestras[i];
        const auto &[t1, h1] = _muestras[i + 1];
        if (desde >= t1) {
            base = static_cast<double>(h1);
            continue;
        }
        if (desde > t0)
            base = static_cast<double>(h0) +
                   static_cast<double>(h1 - h0) * (desde - t0) / std::max(t1 - t0, 1e-9);
        break;
    }
    return (static_cast<double>(_muestras.back().second) - base) / std::max(ahora - desde, 0.001);
}

_IconoEstado::_IconoEstado(QWidget *parent)
    : QLabel(parent)
    , _giro(new QVariantAnimation(this))
{
    // One turn in a little over a second, for as long as it turns.
    _giro->setStartValue(0.0);
    _giro->setEndValue(360.0);
    _giro->setDuration(1200);
    _giro->setLoopCount(-1);
    connect(_giro, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void _IconoEstado::girar(bool girando)
{
    if (girando == this->girando())
        return;
    if (girando) {
        _giro->start();
    } else {
        _giro->stop();
        update();
    }
}

bool _IconoEstado::girando() const
{
    return _giro->state() == QAbstractAnimation::Running;
}

void _IconoEstado::paintEvent(QPaintEvent *evento)
{
    const QPixmap imagen = pixmap();
    if (!girando() || imagen.isNull()) {
        QLabel::paintEvent(evento);
        return;
    }
    // The picture sits at the top left of the label, as the label draws it at rest.
    const QSizeF lado = imagen.deviceIndependentSize();
    QPainter pintor(this);
    pintor.setRenderHint(QPainter::SmoothPixmapTransform, true);
    pintor.translate(lado.width() / 2, lado.height() / 2);
    pintor.rotate(_giro->currentValue().toDouble());
    pintor.drawPixmap(QPointF(-lado.width() / 2, -lado.height() / 2), imagen);
}

_Ficha::_Ficha(const QString &titulo, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ficha"));
    auto *capa = new QVBoxLayout(this);
    capa->setContentsMargins(tema::ESP_4, tema::ESP_3, tema::ESP_4, tema::ESP_3);
    capa->setSpacing(2);
    capa->addWidget(_etiqueta(titulo.toUpper(), "seccion", this));
    valor = _etiqueta(QStringLiteral("—"), "ficha-valor", this);
    capa->addWidget(valor);
}

VentanaLauncher::VentanaLauncher(std::unique_ptr<Actualizador> actualizador, MotorRed &red,
                                 bool iniciar_directo)
    : VentanaConMarca(QStringLiteral("Launcher ") + QString::fromUtf8(VERSION_LAUNCHER))
    , _act(std::move(actualizador))
    , _red(red)
    , _dir_launcher(_carpeta_para_actualizarse())
    , _velocidad(std::make_unique<_Velocidad>())
{
    setWindowTitle(QStringLiteral("TELV Scanner"));
    setMinimumSize(TAMANO_MINIMO);
    resize(TAMANO_VENTANA);
    _ajustar_a_pantalla();
    _construir();
    _empezar(iniciar_directo);
}

QSize VentanaLauncher::sizeHint() const
{
    return TAMANO_VENTANA;
}

void VentanaLauncher::_ajustar_a_pantalla()
{
    const QScreen *pantalla = screen();
    if (!pantalla)
        return;
    // The frame is known once the window exists (at its first show); before, it counts as none.
    const QMargins marco = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect area = pantalla->availableGeometry();
    const qreal escala = pantalla->devicePixelRatio();
    const QRect disponible = QRect(area.topLeft(), QSize(_sin_pasarse(area.width(), escala),
                                                         _sin_pasarse(area.height(), escala)))
                                 .marginsRemoved(marco);
    if (disponible.isEmpty())
        return;
    setMinimumSize(TAMANO_MINIMO.boundedTo(disponible.size()));
    const QSize tamano = size().boundedTo(disponible.size()).expandedTo(minimumSize());
    if (tamano != size())
        resize(tamano);
    if (tamano != TAMANO_VENTANA) {
        // Where the system would place it, the bottom might lie beyond the screen: a window that
        // had to shrink opens in the middle of the room it has.
        QRect lugar(QPoint(), tamano);
        lugar.moveCenter(disponible.center());
        lugar.moveTopLeft(QPoint(std::max(lugar.left(), disponible.left()),
                                 std::max(lugar.top(), disponible.top())));
        move(lugar.topLeft() - QPoint(marco.left(), marco.top()));
    }
}

void VentanaLauncher::showEvent(QShowEvent *evento)
{
    if (!_ajustada) {
        // Now with the real frame.
        _ajustada = true;
        _ajustar_a_pantalla();
    }
    VentanaConMarca::showEvent(evento);
}

void VentanaLauncher::keyPressEvent(QKeyEvent *evento)
{
    if (evento->key() == Qt::Key_Escape && evento->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    VentanaConMarca::keyPressEvent(evento);
}

void VentanaLauncher::paintEvent(QPaintEvent *evento)
{
    if (!_con_icono) {
        // The icon file holds every size and is decoded whole (about a sixth of the start-up):
        // the application's icon, and this window's, wait until the window has been painted
        // once.
        _con_icono = true;
        QTimer::singleShot(0, this, [this] {
            _al_primer_cuadro();
            const QIcon icono = tema::icono_ventana();
            QApplication::setWindowIcon(icono);
            setWindowIcon(icono);
        });
    }
    VentanaConMarca::paintEvent(evento);
}

void VentanaLauncher::_construir()
{
    // The panel: above, what scrolls when the window is too short; below, the progress block
    // and the buttons, always in sight.
    auto *capa_panel = new QVBoxLayout(panel);
    capa_panel->setContentsMargins(0, 0, 0, 0);
    capa_panel->setSpacing(0);
    _area_contenido = new QScrollArea(panel);
    _area_contenido->setObjectName(QStringLiteral("contenido"));
    _area_contenido->setWidgetResizable(true);
    _area_contenido->setFrameShape(QFrame::NoFrame);
    _area_contenido->setFocusPolicy(Qt::NoFocus);
    auto *contenido = new _Contenido();
    capa_panel->addWidget(_area_contenido, 1);
    auto *abajo = new QWidget(panel);
    capa_panel->addWidget(abajo);
    auto *capa_abajo = new QVBoxLayout(abajo);
    capa_abajo->setContentsMargins(44, 0, 44, 32);
    capa_abajo->setSpacing(0);
    connect(_area_contenido->verticalScrollBar(), &QScrollBar::rangeChanged, _area_contenido,
            [area = _area_contenido, capa_abajo](int, int maximo) {
                _enfocable_si_desplaza(area, maximo);
                // While the content scrolls, its scroll bar narrows it: the progress bar and the
                // buttons below keep to the same right edge.
                const int barra = maximo > 0 ? area->verticalScrollBar()->sizeHint().width() : 0;
                capa_abajo->setContentsMargins(44, 0, 44 + barra, 32);
            });

    auto *capa = new QVBoxLayout(contenido);
    capa->setContentsMargins(44, 40, 44, 0);
    capa->setSpacing(0);

    auto *cabecera = new QHBoxLayout();
    cabecera->setSpacing(tema::ESP_2);
    cabecera->addWidget(_etiqueta(QStringLiteral("ACTUALIZACIONES"), "seccion", contenido));
    cabecera->addStretch(1);
    auto *escudo = new QLabel(contenido);
    escudo->setObjectName(QStringLiteral("escudo"));
    escudo->setPixmap(_pixmap("escudo", "correcto", 14));
    escudo->setToolTip(QStringLiteral("Solo se instalan versiones firmadas por TELV"));
    cabecera->addWidget(escudo);
    cabecera->addWidget(_etiqueta(QStringLiteral("Firmadas digitalmente"), "micro", contenido));
    cabecera->addSpacing(tema::ESP_2);
    lbl_canal =
        _etiqueta(QStringLiteral("Canal ") + QString::fromUtf8(_act->canal()), "chip", contenido);
    lbl_canal->setObjectName(QStringLiteral("lbl_canal"));
    cabecera->addWidget(lbl_canal);
    capa->addLayout(cabecera);
    // Under the channel, on a line of its own: beside it the header has no room left at the
    // default width. Hidden, it takes no height, and the window is laid out as when nothing is
    // managed. Read once, like the channel.
    const Politicas politicas = leer_politicas();
    // Settings that cannot be read are managed too: what they say is unknown, and updates stay
    // off meanwhile.
    lbl_gestionado = _etiqueta(
        politicas.ilegibles.empty()
            ? QStringLiteral("Gestionado por tu organización")
            : QStringLiteral("Gestionado por tu organización: no se pueden leer sus políticas"),
        "micro", panel);
    lbl_gestionado->setObjectName(QStringLiteral("lbl_gestionado"));
    lbl_gestionado->setToolTip(_texto_politicas(politicas));
    lbl_gestionado->setVisible(!politicas.vigentes.empty() || !politicas.ilegibles.empty());
    lbl_gestionado->setContentsMargins(0, tema::ESP_1, 0, 0);
    capa->addWidget(lbl_gestionado, 0, Qt::AlignRight);
    capa->addSpacing(tema::ESP_4);

    auto *fila_estado = new QHBoxLayout();
    fila_estado->setSpacing(tema::ESP_4);
    ico_estado = new _IconoEstado(contenido);
    ico_estado->setObjectName(QStringLiteral("ico_estado"));
    ico_estado->setFixedSize(36, 36);
    ico_estado->setAlignment(Qt::AlignTop);
    fila_estado->addWidget(ico_estado, 0, Qt::AlignTop);
    auto *textos_estado = new QVBoxLayout();
    textos_estado->setSpacing(tema::ESP_1);
    lbl_estado = _etiqueta(QString(), "launcher-estado", contenido);
    lbl_estado->setObjectName(QStringLiteral("lbl_estado"));
    lbl_estado->setWordWrap(true);
    lbl_detalle = _etiqueta(QString(), "launcher-detalle", contenido);
    lbl_detalle->setObjectName(QStringLiteral("lbl_detalle"));
    lbl_detalle->setWordWrap(true);
    // A failure's causes, for whoever must find out why (an administrator, support): behind a
    // button, so that the sentence for the user stays short, and as text that can be selected
    // and copied.
    btn_detalles = new QPushButton(QStringLiteral("Detalles"), contenido);
    btn_detalles->setObjectName(QStringLiteral("btn_detalles"));
    tema::variante(btn_detalles, u"sutil");
    btn_detalles->setCheckable(true);
    btn_detalles->hide();
    lbl_causas = _etiqueta(QString(), "launcher-causas", contenido);
    lbl_causas->setObjectName(QStringLiteral("lbl_causas"));
    lbl_causas->setWordWrap(true);
    lbl_causas->setTextFormat(Qt::PlainText);
    lbl_causas->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lbl_causas->hide();
    connect(btn_detalles, &QPushButton::toggled, lbl_causas, &QWidget::setVisible);
    textos_estado->addWidget(lbl_estado);
    textos_estado->addWidget(lbl_detalle);
    textos_estado->addWidget(btn_detalles, 0, Qt::AlignLeft);
    textos_estado->addWidget(lbl_causas);
    fila_estado->addLayout(textos_estado, 1);
    capa->addLayout(fila_estado);
    capa->addSpacing(tema::ESP_6);

    auto *fichas = new QHBoxLayout();
    fichas->setSpacing(tema::ESP_3);
    ficha_instalada = new _Ficha(QStringLiteral("Instalada"), contenido);
    ficha_disponible = new _Ficha(QStringLiteral("Disponible"), contenido);
    ficha_launcher = new _Ficha(QStringLiteral("Launcher"), contenido);
    ficha_launcher->valor->setText(QString::fromUtf8(VERSION_LAUNCHER));
    for (_Ficha *ficha : {ficha_instalada, ficha_disponible, ficha_launcher})
        fichas->addWidget(ficha, 1);
    capa->addLayout(fichas);
    capa->addSpacing(tema::ESP_4);

    tarjeta = new QFrame(contenido);
    tarjeta->setObjectName(QStringLiteral("card"));
    tarjeta->hide();
    auto *capa_tarjeta = new QVBoxLayout(tarjeta);
    capa_tarjeta->setContentsMargins(tema::ESP_6, tema::ESP_4, tema::ESP_6, tema::ESP_4);
    capa_tarjeta->setSpacing(tema::ESP_2);
    lbl_nueva = _etiqueta(QString(), "seccion", tarjeta);
    lbl_nueva->setObjectName(QStringLiteral("lbl_nueva"));
    capa_tarjeta->addWidget(lbl_nueva);
    _area_notas = new _AreaNotas(tarjeta);
    _area_notas->setObjectName(QStringLiteral("notas"));
    _area_notas->setWidgetResizable(true);
    _area_notas->setFrameShape(QFrame::NoFrame);
    notas = new QWidget();
    lista_notas = new QVBoxLayout(notas);
    lista_notas->setContentsMargins(0, 0, 0, 0);
    lista_notas->setSpacing(tema::ESP_2);
    _area_notas->setWidget(notas);
    capa_tarjeta->addWidget(_area_notas, 1);
    capa->addWidget(tarjeta);

    capa->addStretch(1);
    _area_contenido->setWidget(contenido);

    bloque_progreso = new QWidget(abajo);
    bloque_progreso->setObjectName(QStringLiteral("bloque_progreso"));
    bloque_progreso->hide();
    auto *capa_progreso = new QVBoxLayout(bloque_progreso);
    capa_progreso->setContentsMargins(0, tema::ESP_4, 0, 0);
    capa_progreso->setSpacing(tema::ESP_2);
    barra = new QProgressBar(bloque_progreso);
    barra->setObjectName(QStringLiteral("barra"));
    barra->setRange(0, _BARRA_LLENA);
    barra->setTextVisible(false);
    lbl_progreso = _etiqueta(QString(), "micro", bloque_progreso);
    lbl_progreso->setObjectName(QStringLiteral("lbl_progreso"));
    capa_progreso->addWidget(barra);
    capa_progreso->addWidget(lbl_progreso);
    capa_abajo->addWidget(bloque_progreso);
    capa_abajo->addSpacing(tema::ESP_6);

    auto *pie = new QHBoxLayout();
    pie->setSpacing(tema::ESP_3);
    pie->addStretch(1);
    btn_secundario = new QPushButton(abajo);
    btn_secundario->setObjectName(QStringLiteral("btn_secundario"));
    btn_secundario->setProperty("tamano", QStringLiteral("launcher"));
    tema::variante(btn_secundario, u"fantasma");
    btn_primario = new QPushButton(abajo);
    btn_primario->setObjectName(QStringLiteral("btn_primario"));
    btn_primario->setProperty("tamano", QStringLiteral("launcher"));
    tema::variante(btn_primario, u"primario-grande");
    btn_primario->setMinimumWidth(210);
    btn_primario->setIconSize(QSize(16, 16));
    btn_primario->setDefault(true);
    // A copy runs: the action may replace itself through _botones while it runs.
    connect(btn_primario, &QPushButton::clicked, this, [this] {
        if (const auto accion = _accion_primaria)
            accion();
    });
    connect(btn_secundario, &QPushButton::clicked, this, [this] {
        if (const auto accion = _accion_secundaria)
            accion();
    });
    pie->addWidget(btn_secundario);
    pie->addWidget(btn_primario);
    capa_abajo->addLayout(pie);

    // Tab goes from the action the window offers first to the other one, then to what can be
    // scrolled: the notes, and the whole content when the window is too short for it. The
    // primary action is thus also the one a window that opens gives the focus to.
    setTabOrder(btn_primario, btn_secundario);
    setTabOrder(btn_secundario, btn_detalles);
    setTabOrder(btn_detalles, lbl_causas);
    setTabOrder(lbl_causas, _area_notas);
    setTabOrder(_area_notas, _area_contenido);

    _accion_primaria = nullptr;
    _accion_secundaria = nullptr;
    _actualizar_version();
}

void VentanaLauncher::_estado(const QString &titulo, const QString &detalle, std::string_view tipo,
                              const QString &causas)
{
    lbl_estado->setText(titulo);
    lbl_detalle->setText(detalle);
    lbl_detalle->setVisible(!detalle.isEmpty());
    // Folded again for every status: what a new failure shows is its own sentence first.
    btn_detalles->setChecked(false);
    btn_detalles->setVisible(!causas.isEmpty());
    lbl_causas->setText(causas);
    lbl_causas->hide();
    const _TipoDeEstado &fila = _tipo_de_estado(tipo);
    ico_estado->setPixmap(_pixmap(fila.icono, fila.token, 32));
    // Work under way: a search, the start of the scanner, the hand-over to the relay.
    ico_estado->girar(fila.tipo == "buscando");
}

void VentanaLauncher::_botones(std::optional<ParDeBoton> primario,
                               std::optional<ParDeBoton> secundario, std::string_view icono)
{
    const auto poner = [](QPushButton *boton, std::function<void()> &accion,
                          std::optional<ParDeBoton> &par, const QString &antes) {
        boton->setVisible(par.has_value());
        boton->setEnabled(par.has_value());
        if (par) {
            boton->setText(antes + par->etiqueta);
            accion = std::move(par->accion);
        } else {
            accion = nullptr;
        }
    };
    poner(btn_primario, _accion_primaria, primario, QStringLiteral("  "));
    poner(btn_secundario, _accion_secundaria, secundario, QString());
    btn_primario->setIcon(tema::icono(icono, tema::paleta_actual().acento_sobre, 16));
    // A button that held the focus and was hidden or disabled gave it to nobody when no other
    // could take it (a search, an installation): Enter and Space would then do nothing until
    // Tab. The primary action takes it back as soon as it shows.
    if (btn_primario->isVisibleTo(this)) {
        const QWidget *foco = focusWidget();
        if (foco == nullptr || !foco->isVisibleTo(this) || !foco->isEnabled())
            btn_primario->setFocus(Qt::OtherFocusReason);
    }
}

std::optional<ParDeBoton> VentanaLauncher::_boton_iniciar()
{
    const std::optional<std::string> version = _act->version_para_iniciar();
    if (!version)
        return std::nullopt;
    return ParDeBoton{QStringLiteral("Iniciar"), [this, v = *version] { _iniciar(v); }};
}

void VentanaLauncher::_mostrar_novedades(const std::optional<QString> &titulo,
                                         const QStringList &textos)
{
    while (QLayoutItem *item = lista_notas->takeAt(0)) {
        if (QWidget *fila = item->widget()) {
            // Off screen at once; gone on a later turn of the event loop.
            fila->hide();
            fila->deleteLater();
        }
        delete item;
    }
    if (!titulo) {
        tarjeta->hide();
        return;
    }
    lbl_nueva->setText(titulo->toUpper());
    for (const QString &texto : textos) {
        auto *fila = new QWidget(notas);
        auto *capa = new QHBoxLayout(fila);
        capa->setContentsMargins(0, 0, 0, 0);
        capa->setSpacing(tema::ESP_3);
        auto *marca_nota = new QLabel(fila);
        marca_nota->setPixmap(_pixmap("check", "acento", 16));
        marca_nota->setFixedSize(_MARCA_NOTA);
        marca_nota->setAlignment(Qt::AlignCenter);
        // Beside the note's first line: the mark is as high as one line of the note's text.
        capa->addWidget(marca_nota, 0, Qt::AlignTop);
        auto *etiqueta = _etiqueta(texto, "nota", fila);
        etiqueta->setWordWrap(true);
        capa->addWidget(etiqueta, 1);
        lista_notas->addWidget(fila);
        // A new child of a visible widget stays hidden until it is shown, and the size below
        // would not count it.
        fila->show();
    }
    // Measured at the width the area had, shown (which lays the card out at once), and
    // measured again at the width it has on the screen, so that what shows right after this
    // call is already the notes' true height.
    auto *area = static_cast<_AreaNotas *>(_area_notas);
    area->medir();
    tarjeta->show();
    area->medir();
    if (QLayout *capa = tarjeta->parentWidget()->layout())
        capa->activate();
}

void VentanaLauncher::_actualizar_version()
{
    const std::optional<std::string> version = _act->version_para_iniciar();
    ficha_instalada->valor->setText(version ? QString::fromUtf8(*version)
                                            : QStringLiteral("Ninguna"));
}

void VentanaLauncher::_al_progresar(qint32 hechos, qint32 total)
{
    barra->setValue(static_cast<int>(std::int64_t{_BARRA_LLENA} * hechos / std::max(total, 1)));
    // A report of another package (the launcher's after the scanner's) starts the speed again.
    if (total != _total)
        _velocidad->reiniciar();
    _velocidad->informe(_ahora(), hechos);
    _hechos = hechos;
    _total = total;
    _reconectando = false;
    _ocupado_hasta.reset();
    _refrescar_progreso();
    // A package that is all there is checked and unpacked, which does not look at the cancel
    // flag: "Cancelar" could not act until the next package's transfer, if there is one.
    if (_tarea)
        btn_secundario->setEnabled(hechos < total && !_tarea->cancelada);
}

void VentanaLauncher::_refrescar_progreso()
{
    const double ahora = _ahora();
    if (_ocupado_hasta && *_ocupado_hasta > ahora) {
        const auto segundos = static_cast<int>(std::ceil(*_ocupado_hasta - ahora));
        lbl_progreso->setText(QString::fromUtf8(texto_de_espera(segundos)));
        return;
    }
    if (_ocupado_hasta) {
        // The wait is over and the request goes again.
        _ocupado_hasta.reset();
        if (_hechos < 0) {
            lbl_progreso->setText(QStringLiteral("Conectando…"));
            return;
        }
    }
    // "Reconectando…" and "Conectando…" stay until bytes arrive.
    if (_reconectando || _hechos < 0)
        return;
    const std::optional<double> avance = _velocidad->ultimo_avance();
    if (_hechos < _total && avance && ahora - *avance > SIN_DATOS_S) {
        lbl_progreso->setText(_mb(_hechos) + QStringLiteral(" de ") + _mb(_total) +
                              QStringLiteral(" MB") + _separador() +
                              QStringLiteral("Esperando al servidor…"));
        return;
    }
    lbl_progreso->setText(
        _texto_progreso(_hechos, _total, _velocidad->ahora(ahora), ahora - _inicio_descarga));
}

} // namespace telv
