// The launcher window's presentation: how it is built and laid out, and how it shows a status,
// the footer buttons, the release notes, the cards and the progress of a transfer. When each is
// shown is the flow's business (ventana_launcher_flujo.cpp).

#include "launcher/ventana_launcher.h"
#include "launcher/ventana_launcher_p.h"

#include "launcher/relevo.h"
#include "launcher/version.h"
#include "ui/tema/tema.h"

#include <QHBoxLayout>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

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

// Each kind of status with its icon and the palette field that tints it; any other kind is
// shown as the first.
struct _TipoDeEstado
{
    std::string_view tipo;
    std::string_view icono;
    std::string_view token;
};
constexpr std::array<_TipoDeEstado, 6> _ICONO_ESTADO{{
    {"buscando", "refrescar", "procesando"},
    {"nuevo", "descargar", "acento"},
    {"descargando", "descargar", "procesando"},
    {"listo", "check", "correcto"},
    {"aviso", "alerta", "aviso"},
    {"error", "alerta", "grabando"},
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

// The release notes' scroll area asks for its maximum height, which _mostrar_novedades sets
// to what the notes need (220 px at most), but it may be given less when the window has no room
// for more: stacked at 660 px during an installation, the full height would push the card over
// the progress block and the buttons. What does not show scrolls. (QScrollArea's own hint is
// its content's size hint taken once, when the content was still empty, and its minimum is
// the height of its scroll bar's parts.)
class _AreaNotas final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        if (maximumHeight() < QWIDGETSIZE_MAX)
            hint.setHeight(maximumHeight());
        return hint;
    }

    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), 0}; }
};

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

QString _texto_progreso(std::int64_t hechos, std::int64_t total, double segundos)
{
    if (hechos >= total)
        return QStringLiteral("Verificando la firma e instalando…");
    const double transcurrido = std::max(segundos, 0.001);
    const double velocidad = static_cast<double>(hechos) / transcurrido;
    // to_chars, not printf or QString::number: exactly rounded (0.25 gives 0.2) and never in
    // the user's locale, which QApplication has made the C library's.
    char cifras[64];
    const auto fin =
        std::to_chars(cifras, cifras + sizeof cifras, velocidad / _MIB, std::chars_format::fixed, 1)
            .ptr;
    QString texto =
        _mb(hechos) + QStringLiteral(" de ") + _mb(total) + QStringLiteral(" MB") + _separador() +
        QString::fromUtf8(std::string_view(cifras, static_cast<std::size_t>(fin - cifras))) +
        QStringLiteral(" MB/s");
    if (velocidad > 0 && transcurrido > 1.5) {
        const auto quedan =
            static_cast<std::int64_t>(static_cast<double>(total - hechos) / velocidad);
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
    , _dir_launcher(carpeta_launcher())
{
    setWindowTitle(QStringLiteral("TELV Scanner"));
    setMinimumSize(720, 560);
    resize(1040, 660);
    _construir();
    _empezar(iniciar_directo);
}

QSize VentanaLauncher::sizeHint() const
{
    return {1040, 660};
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
    auto *capa = new QVBoxLayout(panel);
    capa->setContentsMargins(44, 40, 44, 32);
    capa->setSpacing(0);

    auto *cabecera = new QHBoxLayout();
    cabecera->setSpacing(tema::ESP_2);
    cabecera->addWidget(_etiqueta(QStringLiteral("ACTUALIZACIONES"), "seccion", panel));
    cabecera->addStretch(1);
    auto *escudo = new QLabel(panel);
    escudo->setPixmap(_pixmap("escudo", "correcto", 14));
    escudo->setToolTip(QStringLiteral("Solo se instalan versiones firmadas por TELV"));
    cabecera->addWidget(escudo);
    cabecera->addWidget(_etiqueta(QStringLiteral("Firmadas digitalmente"), "micro", panel));
    cabecera->addSpacing(tema::ESP_2);
    lbl_canal =
        _etiqueta(QStringLiteral("Canal ") + QString::fromUtf8(_act->canal()), "chip", panel);
    lbl_canal->setObjectName(QStringLiteral("lbl_canal"));
    cabecera->addWidget(lbl_canal);
    capa->addLayout(cabecera);
    capa->addSpacing(tema::ESP_4);

    auto *fila_estado = new QHBoxLayout();
    fila_estado->setSpacing(tema::ESP_4);
    ico_estado = new QLabel(panel);
    ico_estado->setObjectName(QStringLiteral("ico_estado"));
    ico_estado->setFixedSize(36, 36);
    ico_estado->setAlignment(Qt::AlignTop);
    fila_estado->addWidget(ico_estado, 0, Qt::AlignTop);
    auto *textos_estado = new QVBoxLayout();
    textos_estado->setSpacing(tema::ESP_1);
    lbl_estado = _etiqueta(QString(), "launcher-estado", panel);
    lbl_estado->setObjectName(QStringLiteral("lbl_estado"));
    lbl_estado->setWordWrap(true);
    lbl_detalle = _etiqueta(QString(), "launcher-detalle", panel);
    lbl_detalle->setObjectName(QStringLiteral("lbl_detalle"));
    lbl_detalle->setWordWrap(true);
    textos_estado->addWidget(lbl_estado);
    textos_estado->addWidget(lbl_detalle);
    fila_estado->addLayout(textos_estado, 1);
    capa->addLayout(fila_estado);
    capa->addSpacing(tema::ESP_6);

    auto *fichas = new QHBoxLayout();
    fichas->setSpacing(tema::ESP_3);
    ficha_instalada = new _Ficha(QStringLiteral("Instalada"), panel);
    ficha_disponible = new _Ficha(QStringLiteral("Disponible"), panel);
    ficha_launcher = new _Ficha(QStringLiteral("Launcher"), panel);
    ficha_launcher->valor->setText(QString::fromUtf8(VERSION_LAUNCHER));
    for (_Ficha *ficha : {ficha_instalada, ficha_disponible, ficha_launcher})
        fichas->addWidget(ficha, 1);
    capa->addLayout(fichas);
    capa->addSpacing(tema::ESP_4);

    tarjeta = new QFrame(panel);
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

    bloque_progreso = new QWidget(panel);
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
    capa->addWidget(bloque_progreso);
    capa->addSpacing(tema::ESP_6);

    auto *pie = new QHBoxLayout();
    pie->setSpacing(tema::ESP_3);
    pie->addStretch(1);
    btn_secundario = new QPushButton(panel);
    btn_secundario->setObjectName(QStringLiteral("btn_secundario"));
    btn_secundario->setProperty("tamano", QStringLiteral("launcher"));
    tema::variante(btn_secundario, u"fantasma");
    btn_primario = new QPushButton(panel);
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
    capa->addLayout(pie);

    _accion_primaria = nullptr;
    _accion_secundaria = nullptr;
    _actualizar_version();
}

void VentanaLauncher::_estado(const QString &titulo, const QString &detalle, std::string_view tipo)
{
    lbl_estado->setText(titulo);
    lbl_detalle->setText(detalle);
    lbl_detalle->setVisible(!detalle.isEmpty());
    const _TipoDeEstado &fila = _tipo_de_estado(tipo);
    ico_estado->setPixmap(_pixmap(fila.icono, fila.token, 32));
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
        capa->addWidget(marca_nota, 0, Qt::AlignVCenter);
        auto *etiqueta = _etiqueta(texto, "nota", fila);
        etiqueta->setWordWrap(true);
        capa->addWidget(etiqueta, 1);
        lista_notas->addWidget(fila);
        // A new child of a visible widget stays hidden until it is shown, and the size below
        // would not count it.
        fila->show();
    }
    notas->adjustSize();
    const int alto = std::min(notas->sizeHint().height(), _ALTO_MAX_NOTAS);
    _area_notas->setMaximumHeight(alto);
    _area_notas->updateGeometry();
    tarjeta->show();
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
    lbl_progreso->setText(_texto_progreso(hechos, total, _ahora() - _inicio_descarga));
}

} // namespace telv
