#include "tema.h"

#include "core/plataforma.h"
#include "ui/tema/hoja.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMetaType>
#include <QPalette>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <charconv>
#include <cmath>

namespace telv::tema {

namespace {

// The stored mode, in Qt's default settings object of the application.
constexpr std::string_view _CLAVE_MODO = "apariencia/modo";

// One state per process, shared by every window.
Modo _modo = Modo::OSCURO;
Densidad _densidad = Densidad::NORMAL;

QString _clave_modo()
{
    return QString::fromUtf8(_CLAVE_MODO);
}

// A missing, empty or unknown stored text is the dark mode, silently.
Modo _modo_guardado()
{
    const QString guardado = QSettings().value(_clave_modo(), QString()).toString();
    return paleta::modo_de_valor(guardado.toStdString()).value_or(Modo::OSCURO);
}

// The one palette field in the rgba(r,g,b,a) notation serves the stylesheet; hand painting gets
// the same colour rather than an invalid one.
std::optional<QColor> _rgba(std::string_view texto)
{
    constexpr std::string_view inicio = "rgba(";
    if (!texto.starts_with(inicio) || !texto.ends_with(')'))
        return std::nullopt;
    texto = texto.substr(inicio.size(), texto.size() - inicio.size() - 1);
    int canales[3] = {};
    for (int &canal : canales) {
        const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), canal);
        if (error != std::errc() || fin == texto.data() + texto.size() || *fin != ',')
            return std::nullopt;
        texto.remove_prefix(static_cast<std::size_t>(fin - texto.data()) + 1);
    }
    double alfa = 0;
    const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), alfa);
    if (error != std::errc() || fin != texto.data() + texto.size())
        return std::nullopt;
    QColor color(canales[0], canales[1], canales[2]);
    color.setAlpha(static_cast<int>(std::lround(alfa * 255)));
    return color;
}

QColor _qcolor(std::string_view texto)
{
    if (const std::optional<QColor> rgba = _rgba(texto))
        return *rgba;
    return QColor::fromString(QString::fromUtf8(texto));
}

// What Qt draws without consulting the sheet: its own dialogs, context menus, the text cursor.
QPalette _palette_nativa(const Paleta &p)
{
    QPalette nativa;
    const auto poner = [&nativa](QPalette::ColorRole papel, std::string_view color) {
        nativa.setColor(papel, _qcolor(color));
    };
    poner(QPalette::Window, p.fondo);
    poner(QPalette::WindowText, p.tinta);
    poner(QPalette::Base, p.superficie);
    poner(QPalette::AlternateBase, p.superficie_alta);
    poner(QPalette::Text, p.tinta);
    poner(QPalette::Button, p.superficie);
    poner(QPalette::ButtonText, p.tinta);
    poner(QPalette::Highlight, p.acento);
    poner(QPalette::HighlightedText, p.acento_sobre);
    poner(QPalette::ToolTipBase, p.superficie);
    poner(QPalette::ToolTipText, p.tinta);
    poner(QPalette::PlaceholderText, p.tinta_debil);
    // After the roles of every group, or they would overwrite these.
    const QColor inhabil = _qcolor(p.tinta_inhabil);
    for (const QPalette::ColorRole papel :
         {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        nativa.setColor(QPalette::Disabled, papel, inhabil);
    return nativa;
}

void _poner_hoja(QApplication &app)
{
    app.setStyleSheet(QString::fromUtf8(hoja::generar(paleta_actual(), metricas_actuales())));
}

// The frame that the system draws around a window (its title bar) in the mode in force, so that
// it matches what the window draws inside. Only windows that have a native one and a frame.
void _marco(QWidget *ventana)
{
    const Qt::WindowType tipo = ventana->windowType();
    if ((tipo == Qt::Window || tipo == Qt::Dialog) && ventana->internalWinId() != 0)
        plataforma::marco_oscuro(static_cast<std::uintptr_t>(ventana->internalWinId()),
                                 _modo == Modo::OSCURO);
}

void _fijar(QWidget *widget, const char *propiedad, QAnyStringView valor)
{
    const QString texto = valor.toString();
    const QVariant actual = widget->property(propiedad);
    if (actual.typeId() == QMetaType::QString && actual.toString() == texto)
        return;
    widget->setProperty(propiedad, texto);
    repintar(widget);
}

// Where the sheet cannot say what the design says, this watches the application's events.
//
// Keyboard focus: Qt's sheets know :focus, which holds after a click as much as after Tab, and
// Qt itself moves the focus with the reason "Tab" when the focused button is hidden. What
// decides is the last thing the user touched: after a key the widget with the focus carries
// foco="teclado", which the sheet draws as a ring; a click takes it away.
//
// Tooltips: Qt's tooltip label adds the sheet's border and padding once more as its margin, so
// that it would show twice the padding that the sheet gives it.
class _Vigia final : public QObject
{
public:
    explicit _Vigia(QObject *parent)
        : QObject(parent)
    {
        setObjectName(QStringLiteral("telv-vigia-del-tema"));
    }

    bool eventFilter(QObject *objeto, QEvent *evento) override
    {
        switch (evento->type()) {
        case QEvent::KeyPress:
            teclado_ = true;
            marcar(QApplication::focusWidget());
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            teclado_ = false;
            marcar(nullptr);
            break;
        case QEvent::FocusIn:
            if (auto *widget = qobject_cast<QWidget *>(objeto)) {
                // A click gives the focus before the application sees the press.
                if (static_cast<QFocusEvent *>(evento)->reason() == Qt::MouseFocusReason)
                    teclado_ = false;
                marcar(teclado_ ? widget : nullptr);
            }
            break;
        case QEvent::FocusOut:
            if (objeto == marcado_)
                marcar(nullptr);
            break;
        case QEvent::Show:
            // Before the system first shows it: its frame is drawn dark or light from the start.
            if (objeto->isWidgetType() && static_cast<QWidget *>(objeto)->isWindow())
                _marco(static_cast<QWidget *>(objeto));
            if (objeto->inherits("QTipLabel")) {
                auto *ayuda = static_cast<QLabel *>(objeto);
                if (ayuda->margin() != 0) {
                    ayuda->setMargin(0);
                    // One pixel more in width, as Qt gives its own tooltips.
                    ayuda->resize(ayuda->sizeHint() + QSize(1, 0));
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void marcar(QWidget *widget)
    {
        if (widget == marcado_)
            return;
        if (marcado_) {
            marcado_->setProperty(_FOCO, QVariant());
            repintar(marcado_);
        }
        marcado_ = widget;
        if (widget)
            _fijar(widget, _FOCO, u"teclado");
    }

    static constexpr const char *_FOCO = "foco";
    bool teclado_ = false;
    QPointer<QWidget> marcado_;
};

void _vigilar(QApplication &app)
{
    if (app.findChild<QObject *>(QStringLiteral("telv-vigia-del-tema"), Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new _Vigia(&app));
}

} // namespace

void aplicar(QApplication &app, std::optional<Modo> modo)
{
    _modo = modo.value_or(_modo_guardado());
    app.setPalette(_palette_nativa(paleta_actual()));
    _poner_hoja(app);
    _vigilar(app);
    for (QWidget *ventana : QApplication::topLevelWidgets())
        _marco(ventana);
    if (modo) {
        // Not examined: a store that cannot be written keeps the mode for this process only.
        QSettings().setValue(_clave_modo(), QString::fromUtf8(paleta::valor(*modo)));
    }
}

Modo alternar_modo(QApplication &app)
{
    const Modo nuevo = _modo == Modo::OSCURO ? Modo::CLARO : Modo::OSCURO;
    aplicar(app, nuevo);
    return nuevo;
}

bool aplicar_densidad(QApplication &app, Densidad densidad)
{
    // Called on every resize of a root panel: cheap unless the breakpoint is crossed.
    if (densidad == _densidad)
        return false;
    _densidad = densidad;
    _poner_hoja(app);
    return true;
}

Densidad densidad_para(int ancho)
{
    return ancho < CORTE_COMPACTA ? Densidad::COMPACTA : Densidad::NORMAL;
}

Modo modo_actual()
{
    return _modo;
}

const Paleta &paleta_actual()
{
    return paleta::PALETAS[_modo];
}

const Metricas &metricas_actuales()
{
    return dimensiones::METRICAS[_densidad];
}

QColor color(std::string_view token, int alfa)
{
    QColor resultado = _qcolor(paleta_actual().campo(token));
    if (alfa != 255)
        resultado.setAlpha(alfa);
    return resultado;
}

void repintar(QWidget *widget)
{
    // Qt does not evaluate the sheet again when a dynamic property changes; this makes it.
    QStyle *estilo = widget->style();
    estilo->unpolish(widget);
    estilo->polish(widget);
    widget->update();
}

void variante(QWidget *widget, QAnyStringView valor)
{
    _fijar(widget, "variante", valor);
}

void rol(QWidget *widget, QAnyStringView valor)
{
    _fijar(widget, "rol", valor);
}

void estado(QWidget *widget, QAnyStringView valor)
{
    _fijar(widget, "estado", valor);
}

} // namespace telv::tema
