#include "launcher/ventana_launcher.h"

#include "core/plataforma.h"
#include "launcher/relevo.h"
#include "launcher/version.h"
#include "ui/tema/tema.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace telv {

namespace fs = std::filesystem;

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

QString _q(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString _q(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

double _ahora()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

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

ParDeBoton _par(const QString &etiqueta, std::function<void()> accion)
{
    return ParDeBoton{etiqueta, std::move(accion)};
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
    return _q(agrupado);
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
    QString texto = _mb(hechos) + QStringLiteral(" de ") + _mb(total) + QStringLiteral(" MB") +
                    _separador() +
                    _q(std::string_view(cifras, static_cast<std::size_t>(fin - cifras))) +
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

_Tarea::_Tarea(Trabajo trabajo, QObject *parent)
    : QThread(parent)
    , _trabajo(std::move(trabajo))
{}

void _Tarea::run()
{
    try {
        const std::any resultado = _trabajo(*this);
        emit terminada(resultado);
    } catch (const ErrorActualizacion &e) {
        emit fallida(_q(std::string_view(e.what())));
    } catch (const std::exception &e) {
        emit fallida(QStringLiteral("Error inesperado: ") + _q(std::string_view(e.what())));
    } catch (...) {
        // A failure that is no std::exception carries no text of its own.
        emit fallida(QStringLiteral("Error inesperado: "));
    }
}

VentanaLauncher::VentanaLauncher(std::unique_ptr<Actualizador> actualizador, bool iniciar_directo)
    : VentanaConMarca(QStringLiteral("Launcher ") + _q(VERSION_LAUNCHER))
    , _act(std::move(actualizador))
    , _dir_launcher(carpeta_launcher())
{
    setWindowTitle(QStringLiteral("TELV Scanner"));
    setMinimumSize(720, 560);
    resize(1040, 660);
    _construir();

    _temporizador = new QTimer(this);
    _temporizador->setInterval(SONDEO_ARRANQUE_MS);
    connect(_temporizador, &QTimer::timeout, this, &VentanaLauncher::_vigilar_arranque);

    const std::optional<std::string> version = _act->version_para_iniciar();
    if (iniciar_directo && version) {
        QTimer::singleShot(0, this, [this, v = *version] { _iniciar_directo(v); });
    } else {
        // Before the first show, so that the search is already under way when the window
        // appears.
        _buscar();
    }
}

VentanaLauncher::~VentanaLauncher()
{
    for (_Tarea *tarea : findChildren<_Tarea *>(Qt::FindDirectChildrenOnly)) {
        tarea->cancelada = true;
        tarea->wait();
    }
}

QSize VentanaLauncher::sizeHint() const
{
    return {1040, 660};
}

void VentanaLauncher::paintEvent(QPaintEvent *evento)
{
    if (!_con_icono) {
        // The icon file holds every size and is decoded whole: it waits until the window has
        // been painted once. A window of an application that has the icon shows that one.
        _con_icono = true;
        QTimer::singleShot(0, this, [this] {
            if (QApplication::windowIcon().isNull())
                setWindowIcon(tema::icono_ventana());
        });
    }
    VentanaConMarca::paintEvent(evento);
}

bool VentanaLauncher::trabajando() const
{
    const auto tareas = findChildren<_Tarea *>(Qt::FindDirectChildrenOnly);
    return std::any_of(tareas.begin(), tareas.end(),
                       [](const _Tarea *t) { return t->isRunning(); });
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
    lbl_canal = _etiqueta(QStringLiteral("Canal ") + _q(_act->canal()), "chip", panel);
    cabecera->addWidget(lbl_canal);
    capa->addLayout(cabecera);
    capa->addSpacing(tema::ESP_4);

    auto *fila_estado = new QHBoxLayout();
    fila_estado->setSpacing(tema::ESP_4);
    ico_estado = new QLabel(panel);
    ico_estado->setFixedSize(36, 36);
    ico_estado->setAlignment(Qt::AlignTop);
    fila_estado->addWidget(ico_estado, 0, Qt::AlignTop);
    auto *textos_estado = new QVBoxLayout();
    textos_estado->setSpacing(tema::ESP_1);
    lbl_estado = _etiqueta(QString(), "launcher-estado", panel);
    lbl_estado->setWordWrap(true);
    lbl_detalle = _etiqueta(QString(), "launcher-detalle", panel);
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
    ficha_launcher->valor->setText(_q(VERSION_LAUNCHER));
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
    bloque_progreso->hide();
    auto *capa_progreso = new QVBoxLayout(bloque_progreso);
    capa_progreso->setContentsMargins(0, tema::ESP_4, 0, 0);
    capa_progreso->setSpacing(tema::ESP_2);
    barra = new QProgressBar(bloque_progreso);
    barra->setRange(0, _BARRA_LLENA);
    barra->setTextVisible(false);
    lbl_progreso = _etiqueta(QString(), "micro", bloque_progreso);
    capa_progreso->addWidget(barra);
    capa_progreso->addWidget(lbl_progreso);
    capa->addWidget(bloque_progreso);
    capa->addSpacing(tema::ESP_6);

    auto *pie = new QHBoxLayout();
    pie->setSpacing(tema::ESP_3);
    pie->addStretch(1);
    btn_secundario = new QPushButton(panel);
    btn_secundario->setProperty("tamano", QStringLiteral("launcher"));
    tema::variante(btn_secundario, u"fantasma");
    btn_primario = new QPushButton(panel);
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
    return _par(QStringLiteral("Iniciar"), [this, v = *version] { _iniciar(v); });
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
    ficha_instalada->valor->setText(version ? _q(*version) : QStringLiteral("Ninguna"));
}

_Tarea *VentanaLauncher::_lanzar(_Tarea::Trabajo funcion,
                                 std::function<void(const std::any &)> al_terminar,
                                 std::function<void(const QString &)> al_fallar,
                                 std::function<void(qint32, qint32)> al_progresar)
{
    auto *tarea = new _Tarea(std::move(funcion), this);
    // Both are judged when the outcome arrives, not when the worker started: a scanner
    // started meanwhile makes the outcome stale, and so does a window that has closed.
    connect(tarea, &_Tarea::terminada, this,
            [this, tarea, al_terminar = std::move(al_terminar)](const std::any &resultado) {
                if (_cerrada || (tarea->cancelada && _proceso))
                    return;
                al_terminar(resultado);
            });
    connect(tarea, &_Tarea::fallida, this,
            [this, al_fallar = std::move(al_fallar)](const QString &mensaje) {
                if (_cerrada || _proceso)
                    return;
                al_fallar(mensaje);
            });
    if (al_progresar)
        connect(tarea, &_Tarea::progreso, this, std::move(al_progresar));
    connect(tarea, &QThread::finished, tarea, &QObject::deleteLater);
    connect(tarea, &QThread::finished, this, [this, tarea] { _soltar_tarea(tarea); });
    _tarea = tarea;
    tarea->start();
    return tarea;
}

void VentanaLauncher::_soltar_tarea(_Tarea *tarea)
{
    if (_tarea == tarea)
        _tarea = nullptr;
}

void VentanaLauncher::_buscar()
{
    _mostrar_novedades(std::nullopt, {});
    bloque_progreso->hide();
    ficha_disponible->valor->setText(QStringLiteral("…"));
    _estado(QStringLiteral("Buscando actualizaciones…"),
            QStringLiteral("Puedes iniciar el escáner mientras tanto."), "buscando");
    _botones(_boton_iniciar());
    // A development run has no launcher folder to update: the engine then offers no launcher.
    std::optional<std::string> version_launcher;
    if (_dir_launcher)
        version_launcher = std::string(VERSION_LAUNCHER);
    _lanzar(
        [this, version_launcher](_Tarea &) -> std::any { return _act->buscar(version_launcher); },
        [this](const std::any &r) { _al_buscar(std::any_cast<std::optional<Oferta>>(r)); },
        [this](const QString &mensaje) { _al_fallar_busqueda(mensaje); });
}

void VentanaLauncher::_al_buscar(const std::optional<Oferta> &oferta)
{
    _oferta = oferta;
    const std::optional<std::string> instalada = _act->version_para_iniciar();
    if (!oferta) {
        ficha_disponible->valor->setText(instalada ? _q(*instalada) : QStringLiteral("—"));
        if (instalada) {
            _estado(QStringLiteral("Todo listo"),
                    QStringLiteral("Tienes la versión más reciente de TELV Scanner (%1).")
                        .arg(_q(*instalada)),
                    "listo");
            _botones(_par(QStringLiteral("Iniciar"), [this, v = *instalada] { _iniciar(v); }),
                     std::nullopt, "play");
        } else {
            _estado(QStringLiteral("No hay una versión disponible"),
                    QStringLiteral("Vuelve a intentarlo en unos minutos."), "aviso");
            _botones(_par(QStringLiteral("Reintentar"), [this] { _buscar(); }), std::nullopt,
                     "refrescar");
        }
        return;
    }

    const Manifiesto &m = oferta->manifiesto;
    const QString version = _q(m.version);
    ficha_disponible->valor->setText(version);
    if (oferta->escaner) {
        QStringList textos;
        for (const std::string &nota : m.notas)
            textos.append(_q(nota));
        if (textos.isEmpty())
            textos.append(QStringLiteral("Mejoras y correcciones."));
        _mostrar_novedades(QStringLiteral("Novedades de la versión %1").arg(version), textos);
    } else {
        _mostrar_novedades(
            QStringLiteral("Launcher %1").arg(_q(m.launcher->version)),
            {QStringLiteral("Mejoras del programa de inicio. El escáner sigue igual.")});
    }
    const std::int64_t tamano =
        (oferta->escaner ? m.tamano : 0) + (oferta->launcher ? m.launcher->tamano : 0);
    const QString descarga = QStringLiteral("Descarga de %1 MB.").arg(_mb(tamano));
    const auto actualizar = [this] { _actualizar(); };

    if (!instalada) {
        _estado(QStringLiteral("Instala TELV Scanner"),
                QStringLiteral("La versión %1 está lista para instalar. ").arg(version) + descarga,
                "nuevo");
        _botones(_par(QStringLiteral("Instalar e iniciar"), actualizar), std::nullopt, "descargar");
    } else if (oferta->escaner && m.obligatoria) {
        _estado(QStringLiteral("Actualización necesaria"),
                QStringLiteral("La versión %1 es necesaria para seguir usando el escáner. ")
                        .arg(version) +
                    descarga,
                "aviso");
        _botones(_par(QStringLiteral("Actualizar e iniciar"), actualizar), std::nullopt,
                 "descargar");
    } else {
        _estado(QStringLiteral("Hay una versión nueva"),
                QStringLiteral("¿Quieres actualizar ahora? ") + descarga, "nuevo");
        _botones(
            _par(QStringLiteral("Actualizar e iniciar"), actualizar),
            _par(QStringLiteral("Iniciar sin actualizar"), [this, v = *instalada] { _iniciar(v); }),
            "descargar");
    }
}

void VentanaLauncher::_al_fallar_busqueda(const QString &mensaje)
{
    ficha_disponible->valor->setText(QStringLiteral("—"));
    _estado(QStringLiteral("Sin conexión con el servidor"),
            QStringLiteral("No se pudo buscar actualizaciones. ") + mensaje, "aviso");
    const auto reintentar = _par(QStringLiteral("Reintentar"), [this] { _buscar(); });
    if (auto iniciar = _boton_iniciar())
        _botones(std::move(iniciar), reintentar, "play");
    else
        _botones(reintentar, std::nullopt, "refrescar");
}

void VentanaLauncher::_actualizar()
{
    if (!_oferta)
        return;
    barra->setValue(0);
    lbl_progreso->setText(QStringLiteral("Conectando…"));
    bloque_progreso->show();
    _inicio_descarga = _ahora();
    _estado(QStringLiteral("Descargando la actualización"),
            QStringLiteral("Verificamos la firma antes de instalar."), "descargando");
    _botones(std::nullopt, _par(QStringLiteral("Cancelar"), [this] { _cancelar(); }));

    const Oferta oferta = *_oferta;
    const std::optional<fs::path> dir_launcher = _dir_launcher;
    _lanzar(
        [this, oferta, dir_launcher](_Tarea &tarea) -> std::any {
            const ProgresoCb progreso = [&tarea](std::int32_t hechos, std::int32_t total) {
                emit tarea.progreso(hechos, total);
            };
            const Cancelado cancelado = [&tarea] { return tarea.cancelada.load(); };
            if (oferta.escaner)
                _act->instalar(oferta.manifiesto, progreso, cancelado);
            std::optional<fs::path> nuevo;
            if (oferta.launcher && dir_launcher) {
                // Speed and time left start again for the launcher package.
                _inicio_descarga = _ahora();
                nuevo = _act->instalar_launcher(*oferta.manifiesto.launcher, *dir_launcher,
                                                progreso, cancelado);
            }
            return nuevo;
        },
        [this](const std::any &r) { _al_instalar(std::any_cast<std::optional<fs::path>>(r)); },
        [this](const QString &mensaje) { _al_fallar_instalacion(mensaje); },
        [this](qint32 hechos, qint32 total) { _al_progresar(hechos, total); });
}

void VentanaLauncher::_al_progresar(qint32 hechos, qint32 total)
{
    barra->setValue(static_cast<int>(std::int64_t{_BARRA_LLENA} * hechos / std::max(total, 1)));
    lbl_progreso->setText(_texto_progreso(hechos, total, _ahora() - _inicio_descarga));
}

void VentanaLauncher::_cancelar()
{
    if (!_tarea)
        return;
    _tarea->cancelada = true;
    btn_secundario->setEnabled(false);
}

void VentanaLauncher::_al_instalar(const std::optional<fs::path> &dir_launcher_nuevo)
{
    bloque_progreso->hide();
    tarjeta->hide();
    _actualizar_version();
    if (dir_launcher_nuevo) {
        _estado(QStringLiteral("Reiniciando el launcher…"),
                QStringLiteral("Se abrirá el escáner en un momento."), "buscando");
        _botones(std::nullopt);
        try {
            arrancar_relevo(*dir_launcher_nuevo, *_dir_launcher, true);
        } catch (const std::exception &e) {
            _estado(QStringLiteral("No se pudo reiniciar el launcher"),
                    _q(std::string_view(e.what())), "error");
            _botones(_boton_iniciar());
            return;
        }
        // The relay waits for this process to end.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (const std::optional<std::string> version = _act->version_para_iniciar())
        _iniciar(*version);
}

void VentanaLauncher::_al_fallar_instalacion(const QString &mensaje)
{
    bloque_progreso->hide();
    _estado(QStringLiteral("No se completó la actualización"), mensaje, "error");
    std::optional<ParDeBoton> sin_actualizar;
    if (const std::optional<std::string> version = _act->version_para_iniciar();
        version && !_obligatoria())
        sin_actualizar =
            _par(QStringLiteral("Iniciar sin actualizar"), [this, v = *version] { _iniciar(v); });
    _botones(_par(QStringLiteral("Reintentar"), [this] { _actualizar(); }),
             std::move(sin_actualizar), "refrescar");
}

bool VentanaLauncher::_obligatoria() const
{
    return _oferta && _oferta->escaner && _oferta->manifiesto.obligatoria;
}

void VentanaLauncher::_iniciar(const std::string &version)
{
    // A search does not look at the flag: it runs to its end, and its outcome is then ignored.
    if (_tarea && _tarea->isRunning())
        _tarea->cancelada = true;
    try {
        _proceso = _act->iniciar(version);
    } catch (const std::exception &e) {
        _estado(QStringLiteral("No se pudo abrir el escáner"), _q(std::string_view(e.what())),
                "error");
        return;
    }
    _version_iniciada = version;
    _espera = 0;
    _estado(QStringLiteral("Abriendo TELV Scanner %1…").arg(_q(version)),
            QStringLiteral("El launcher se cerrará solo."), "buscando");
    _botones(std::nullopt);
    _temporizador->start();
}

void VentanaLauncher::_iniciar_directo(const std::string &version)
{
    _iniciar(version);
    // A refused direct start has never shown a search: the way on is one.
    if (!_proceso)
        _botones(_par(QStringLiteral("Reintentar"), [this] { _buscar(); }), std::nullopt,
                 "refrescar");
}

void VentanaLauncher::_vigilar_arranque()
{
    _espera += SONDEO_ARRANQUE_MS;
    const std::optional<int> codigo = _proceso->sondear();
    if (!codigo) {
        if (_espera >= ESPERA_ARRANQUE_MS) {
            _temporizador->stop();
            close();
        }
        return;
    }
    _temporizador->stop();
    if (*codigo == 0) {
        close();
        return;
    }

    const std::string version = *_version_iniciada;
    const QString titulo = QStringLiteral("La versión %1 no arrancó").arg(_q(version));
    const auto reintentar =
        _par(QStringLiteral("Reintentar"), [this, version] { _iniciar(version); });
    std::optional<std::string> anterior;
    try {
        anterior = _act->marcar_fallida(version);
    } catch (...) {
        // The failure is not recorded (the state file cannot be written): the same version is
        // still the one to start. The failure goes on to the process's hook, which logs it.
        _estado(titulo, QStringLiteral("Código de salida %1.").arg(*codigo), "error");
        _botones(reintentar, std::nullopt, "refrescar");
        throw;
    }
    _actualizar_version();
    if (anterior) {
        _estado(titulo, QStringLiteral("Puedes seguir trabajando con la %1.").arg(_q(*anterior)),
                "error");
        _botones(_par(QStringLiteral("Iniciar versión %1").arg(_q(*anterior)),
                      [this, v = *anterior] { _iniciar(v); }),
                 std::nullopt, "play");
    } else {
        _estado(titulo, QStringLiteral("Código de salida %1.").arg(*codigo), "error");
        _botones(reintentar, std::nullopt, "refrescar");
    }
}

void VentanaLauncher::closeEvent(QCloseEvent *evento)
{
    if (_tarea && _tarea->isRunning()) {
        _tarea->cancelada = true;
        _tarea->wait(QDeadlineTimer(ESPERA_CIERRE_MS));
    }
    _cerrada = true;
    _temporizador->stop();
    VentanaConMarca::closeEvent(evento);
}

int terminar_ventana(std::unique_ptr<VentanaLauncher> ventana, int estado)
{
    if (ventana && ventana->trabajando()) {
        // Nothing is destroyed under the worker's feet: not the engine, not the HTTP client,
        // not the log. What it may leave half done (a download file, a hidden extraction
        // folder) is what an installation killed at any point leaves, and the next one
        // removes it.
        std::fflush(nullptr);
        std::_Exit(estado);
    }
    ventana.reset();
    return estado;
}

} // namespace telv
