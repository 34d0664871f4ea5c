// The launcher window's flow: the start decision, the workers, the search and what its result
// offers, the installation, the start of the scanner and its watch, the hand-over to the relay,
// and the close. What each step shows is the presentation's (ventana_launcher.cpp).

#include "launcher/ventana_launcher.h"
#include "launcher/ventana_launcher_p.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/politicas.h"
#include "launcher/relevo.h"
#include "launcher/servidor_p.h"
#include "launcher/version.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace telv {

namespace fs = std::filesystem;

namespace {

// The engine's words for a server it could not reach.
constexpr std::string_view _SIN_CONEXION = "No se pudo conectar con el servidor de actualizaciones";

// A watch's milliseconds as the log gives seconds: "0,75".
std::string _segundos_de_espera(int ms)
{
    const std::string centesimas = std::to_string(ms % 1000 / 10 + 100).substr(1);
    return std::to_string(ms / 1000) + "," + centesimas;
}

// Whether the engine's refusal stands for a read from the network that failed (its cause).
bool _por_una_lectura(const ErrorActualizacion &e)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const ErrorDeLectura &) {
        return true;
    } catch (...) {
    }
    return false;
}

// The causes chained to a failure, one "Causado por: …" line each, as telv-motor prints them.
QString _causas_de(const std::exception &e)
{
    QStringList lineas;
    const std::exception *actual = &e;
    for (int nivel = 0; actual != nullptr && nivel < 16; ++nivel) {
        const std::exception *siguiente = nullptr;
        try {
            std::rethrow_if_nested(*actual);
        } catch (const std::exception &causa) {
            lineas << QStringLiteral("Causado por: ") + QString::fromUtf8(causa.what());
            // The exception object outlives this handler: the chain holds it.
            siguiente = &causa;
        } catch (...) {
            lineas << QStringLiteral("Causado por un fallo desconocido");
        }
        actual = siguiente;
    }
    return lineas.join(QLatin1Char('\n'));
}

// A busy server's wait, as the worker reports it to the window, and one record in the log.
EsperaCb _esperas_de(_Tarea &t)
{
    return [&t](const EsperaDelServidor &espera) {
        registro::info(espera.mensaje + "; se reintenta en " + std::to_string(espera.segundos) +
                       " s");
        emit t.esperando(espera.segundos);
    };
}

} // namespace

_Tarea::_Tarea(Busqueda busqueda, QObject *parent)
    : QThread(parent)
    , _trabajo(std::move(busqueda))
{}

_Tarea::_Tarea(Instalacion instalacion, QObject *parent)
    : QThread(parent)
    , _trabajo(std::move(instalacion))
{}

void _Tarea::run()
{
    const bool busqueda = std::holds_alternative<Busqueda>(_trabajo);
    // Each failure goes to the log with its causes, under the words the window shows.
    const char *const que =
        busqueda ? "No se pudo buscar actualizaciones" : "No se completó la actualización";
    try {
        if (busqueda) {
            std::optional<std::string> retenida;
            const std::optional<Oferta> oferta = std::get<Busqueda>(_trabajo)(*this, retenida);
            emit buscada(oferta, retenida);
        } else {
            emit instalada(std::get<Instalacion>(_trabajo)(*this));
        }
    } catch (const ErrorActualizacion &e) {
        const std::string_view mensaje = e.what();
        _Causa causa = _Causa::rechazo;
        if (cancelada && mensaje == DESCARGA_CANCELADA)
            causa = _Causa::cancelada;
        else if (mensaje == _SIN_CONEXION || _por_una_lectura(e))
            causa = _Causa::red;
        else if (dynamic_cast<const ErrorDeEstado *>(&e) != nullptr)
            causa = _Causa::servidor;
        // What the user asked for is no failure to record.
        if (causa != _Causa::cancelada)
            registro::error(que, std::current_exception());
        emit fallida(QString::fromUtf8(e.what()), causa, _causas_de(e));
    } catch (const ErrorDeLectura &e) {
        // The envelope's body, which the engine does not convert: the system's own text.
        registro::error(que, std::current_exception());
        emit fallida(QStringLiteral("Error inesperado: ") + QString::fromUtf8(e.what()),
                     _Causa::red, _causas_de(e));
    } catch (const std::exception &e) {
        registro::error(que, std::current_exception());
        emit fallida(QStringLiteral("Error inesperado: ") + QString::fromUtf8(e.what()),
                     _Causa::otra, _causas_de(e));
    } catch (...) {
        // A failure that is no std::exception carries no text of its own.
        registro::error(que, std::current_exception());
        emit fallida(QStringLiteral("Error inesperado: "), _Causa::otra, QString());
    }
}

void VentanaLauncher::_empezar(bool iniciar_directo)
{
    _temporizador = new QTimer(this);
    _temporizador->setInterval(SONDEO_ARRANQUE_MS);
    connect(_temporizador, &QTimer::timeout, this, &VentanaLauncher::_vigilar_arranque);
    _refresco = new QTimer(this);
    _refresco->setInterval(REFRESCO_PROGRESO_MS);
    connect(_refresco, &QTimer::timeout, this, [this] {
        if (bloque_progreso->isVisible())
            _refrescar_progreso();
        else
            _refrescar_busqueda();
    });

    const std::optional<std::string> version = _act->version_para_iniciar();
    // With updates disabled by the organisation there is nothing to decide before the start.
    if ((iniciar_directo || leer_politicas().actualizaciones_desactivadas) && version) {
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

bool VentanaLauncher::trabajando() const
{
    const auto tareas = findChildren<_Tarea *>(Qt::FindDirectChildrenOnly);
    return std::any_of(tareas.begin(), tareas.end(),
                       [](const _Tarea *t) { return t->isRunning(); });
}

void VentanaLauncher::_lanzar(
    _Tarea *tarea, std::function<void(const QString &, _Causa, const QString &)> al_fallar)
{
    // Judged when the failure arrives, not when the worker started: a scanner started
    // meanwhile makes it stale, and so does a window that has closed.
    connect(tarea, &_Tarea::fallida, this,
            [this, al_fallar = std::move(al_fallar)](const QString &mensaje, _Causa causa,
                                                     const QString &causas) {
                if (_cerrada || _proceso)
                    return;
                al_fallar(mensaje, causa, causas);
            });
    connect(tarea, &_Tarea::esperando, this, &VentanaLauncher::_al_esperar);
    connect(tarea, &QThread::finished, tarea, &QObject::deleteLater);
    connect(tarea, &QThread::finished, this, [this, tarea] { _soltar_tarea(tarea); });
    _tarea = tarea;
    tarea->start();
}

void VentanaLauncher::_tras_la_busqueda(std::function<void()> paso)
{
    const qint64 falta = _busqueda_visible.remainingTime();
    if (falta <= 0) {
        paso();
        return;
    }
    QTimer::singleShot(falta, Qt::PreciseTimer, this,
                       [this, paso = std::move(paso), busqueda = _busquedas] {
                           if (_cerrada || _proceso || busqueda != _busquedas)
                               return;
                           paso();
                       });
}

void VentanaLauncher::_al_primer_cuadro()
{
    {
        const std::lock_guard<std::mutex> cerrojo(_cerrojo_cuadro);
        _pintada = true;
    }
    _cuadro.notify_all();
}

void VentanaLauncher::_esperar_primer_cuadro()
{
    std::unique_lock<std::mutex> cerrojo(_cerrojo_cuadro);
    _cuadro.wait_for(cerrojo, std::chrono::milliseconds(ESPERA_PRIMER_CUADRO_MS),
                     [this] { return _pintada; });
}

bool VentanaLauncher::_resultado_vigente(const _Tarea &tarea) const
{
    // As for a failure, judged when the result arrives; a search that a start has asked to
    // stop ran to its end all the same, and what it found is no longer wanted.
    return !_cerrada && !(tarea.cancelada && _proceso);
}

void VentanaLauncher::_soltar_tarea(_Tarea *tarea)
{
    if (_tarea == tarea)
        _tarea = nullptr;
}

void VentanaLauncher::_buscar()
{
    if (leer_politicas().actualizaciones_desactivadas) {
        _sin_actualizaciones();
        return;
    }
    _mostrar_novedades(std::nullopt, {});
    bloque_progreso->hide();
    ficha_disponible->valor->setText(QStringLiteral("…"));
    auto iniciar = _boton_iniciar();
    // With nothing installed there is no scanner to start meanwhile.
    _estado(QStringLiteral("Buscando actualizaciones…"),
            iniciar ? QStringLiteral("Puedes iniciar el escáner mientras tanto.")
                    : QStringLiteral("Cuando termine, verás si hay una versión para instalar."),
            "buscando");
    _botones(std::move(iniciar));
    // A development run has no launcher folder to update, nor has a launcher that this user
    // cannot replace: the engine then offers no launcher.
    std::optional<std::string> version_launcher;
    if (_dir_launcher)
        version_launcher = std::string(VERSION_LAUNCHER);
    ++_busquedas;
    _busqueda_visible = QDeadlineTimer(BUSQUEDA_VISIBLE_MS);
    _ocupado_hasta.reset();
    // The search looks at the worker's cancel flag only while it waits (for the server, or for
    // a busy server's wait): set when the window closes, or once the scanner has started.
    auto *tarea = new _Tarea(
        _Tarea::Busqueda([this, version_launcher](_Tarea &t, std::optional<std::string> &retenida) {
            _esperar_primer_cuadro();
            return _red.buscar(
                *_act, version_launcher, [&t] { return t.cancelada.load(); }, _esperas_de(t),
                &retenida);
        }),
        this);
    connect(tarea, &_Tarea::buscada, this,
            [this, tarea](const std::optional<Oferta> &oferta,
                          const std::optional<std::string> &retenida) {
                if (_resultado_vigente(*tarea))
                    _tras_la_busqueda([this, oferta, retenida] { _al_buscar(oferta, retenida); });
            });
    _lanzar(tarea, [this](const QString &mensaje, _Causa causa, const QString &causas) {
        _tras_la_busqueda(
            [this, mensaje, causa, causas] { _al_fallar_busqueda(mensaje, causa, causas); });
    });
}

void VentanaLauncher::_sin_actualizaciones()
{
    _mostrar_novedades(std::nullopt, {});
    bloque_progreso->hide();
    ficha_disponible->valor->setText(QStringLiteral("—"));
    // Settings that cannot be read keep updates off as well, and say why.
    const QString motivo =
        leer_politicas().ilegibles.empty()
            ? QString::fromUtf8(ACTUALIZACIONES_DESACTIVADAS) + QLatin1Char('.')
            : QStringLiteral("No se pueden leer las políticas de tu organización: las "
                             "actualizaciones quedan desactivadas.");
    if (auto iniciar = _boton_iniciar()) {
        _estado(QStringLiteral("Actualizaciones desactivadas"), motivo, "aviso");
        _botones(std::move(iniciar));
        return;
    }
    // A first installation is an update too. "Reintentar" reads the settings again: the
    // administrator may have allowed updates meanwhile.
    _estado(QStringLiteral("No se puede instalar TELV Scanner"), motivo, "aviso");
    _botones(ParDeBoton{QStringLiteral("Reintentar"), [this] { _buscar(); }}, std::nullopt,
             "refrescar");
}

void VentanaLauncher::_al_buscar(const std::optional<Oferta> &oferta,
                                 const std::optional<std::string> &retenida)
{
    _ocupado_hasta.reset();
    _refresco->stop();
    _oferta = oferta;
    const std::optional<std::string> instalada = _act->version_para_iniciar();
    if (!oferta && retenida) {
        // Not "the most recent", nor "try again later": the organisation holds it back.
        ficha_disponible->valor->setText(instalada ? QString::fromUtf8(*instalada)
                                                   : QStringLiteral("—"));
        if (instalada) {
            _estado(QStringLiteral("Tu organización mantiene la versión %1")
                        .arg(QString::fromUtf8(*instalada)),
                    QStringLiteral("La versión %1 ya está publicada, pero tu organización aún no "
                                   "la permite.")
                        .arg(QString::fromUtf8(*retenida)),
                    "listo");
            _botones(ParDeBoton{QStringLiteral("Iniciar"), [this, v = *instalada] { _iniciar(v); }},
                     std::nullopt, "play");
        } else {
            const std::optional<std::string> maxima = leer_politicas().version_maxima;
            _estado(QStringLiteral("No se puede instalar TELV Scanner"),
                    QStringLiteral("Tu organización mantiene la versión %1, y la publicada es la "
                                   "%2.")
                        .arg(QString::fromUtf8(maxima.value_or("—")), QString::fromUtf8(*retenida)),
                    "aviso");
            _botones(ParDeBoton{QStringLiteral("Reintentar"), [this] { _buscar(); }}, std::nullopt,
                     "refrescar");
        }
        return;
    }
    if (!oferta) {
        ficha_disponible->valor->setText(instalada ? QString::fromUtf8(*instalada)
                                                   : QStringLiteral("—"));
        if (instalada) {
            _estado(QStringLiteral("Todo listo"),
                    QStringLiteral("Tienes la versión más reciente de TELV Scanner (%1).")
                        .arg(QString::fromUtf8(*instalada)),
                    "listo");
            _botones(ParDeBoton{QStringLiteral("Iniciar"), [this, v = *instalada] { _iniciar(v); }},
                     std::nullopt, "play");
        } else {
            _estado(QStringLiteral("No hay una versión disponible"),
                    QStringLiteral("Vuelve a intentarlo en unos minutos."), "aviso");
            _botones(ParDeBoton{QStringLiteral("Reintentar"), [this] { _buscar(); }}, std::nullopt,
                     "refrescar");
        }
        return;
    }

    const Manifiesto &m = oferta->manifiesto;
    const QString version = QString::fromUtf8(m.version);
    ficha_disponible->valor->setText(version);
    if (oferta->escaner) {
        QStringList textos;
        for (const std::string &nota : m.notas)
            textos.append(QString::fromUtf8(nota));
        if (textos.isEmpty())
            textos.append(QStringLiteral("Mejoras y correcciones."));
        _mostrar_novedades(QStringLiteral("Novedades de la versión %1").arg(version), textos);
    } else {
        _mostrar_novedades(
            QStringLiteral("Launcher %1").arg(QString::fromUtf8(m.launcher->version)),
            {QStringLiteral("Mejoras del programa de inicio. El escáner sigue igual.")});
    }
    const std::int64_t tamano =
        (oferta->escaner ? m.tamano : 0) + (oferta->launcher ? m.launcher->tamano : 0);
    const QString descarga = QStringLiteral("Descarga de %1.").arg(_tamano_de_descarga(tamano));
    const auto actualizar = [this] { _actualizar(); };

    if (!instalada) {
        _estado(QStringLiteral("Instala TELV Scanner"),
                QStringLiteral("La versión %1 está lista para instalar. ").arg(version) + descarga,
                "nuevo");
        _botones(ParDeBoton{QStringLiteral("Instalar e iniciar"), actualizar}, std::nullopt,
                 "descargar");
    } else if (oferta->escaner && m.obligatoria) {
        _estado(QStringLiteral("Actualización necesaria"),
                QStringLiteral("La versión %1 es necesaria para seguir usando el escáner. ")
                        .arg(version) +
                    descarga,
                "aviso");
        _botones(ParDeBoton{QStringLiteral("Actualizar e iniciar"), actualizar}, std::nullopt,
                 "descargar");
    } else {
        _estado(QStringLiteral("Hay una versión nueva"),
                QStringLiteral("¿Quieres actualizar ahora? ") + descarga, "nuevo");
        _botones(ParDeBoton{QStringLiteral("Actualizar e iniciar"), actualizar},
                 ParDeBoton{QStringLiteral("Iniciar sin actualizar"),
                            [this, v = *instalada] { _iniciar(v); }},
                 "descargar");
    }
}

void VentanaLauncher::_al_fallar_busqueda(const QString &mensaje, _Causa causa,
                                          const QString &causas)
{
    _ocupado_hasta.reset();
    _refresco->stop();
    ficha_disponible->valor->setText(QStringLiteral("—"));
    // The title names the cause: only the network's failures are "Sin conexión".
    QString titulo = QStringLiteral("No se completó la búsqueda");
    if (causa == _Causa::red)
        titulo = QStringLiteral("Sin conexión con el servidor");
    else if (causa == _Causa::rechazo)
        titulo = QStringLiteral("Actualización rechazada");
    _estado(titulo, QStringLiteral("No se pudo buscar actualizaciones. ") + mensaje, "aviso",
            causas);
    const auto reintentar = ParDeBoton{QStringLiteral("Reintentar"), [this] { _buscar(); }};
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
    _velocidad->reiniciar();
    _hechos = -1;
    _total = 0;
    _reconectando = false;
    _ocupado_hasta.reset();
    // A first installation is no update: it is named as its offer named it.
    const QString titulo = _oferta->escaner && !_act->version_para_iniciar()
                               ? QStringLiteral("Descargando TELV Scanner %1")
                                     .arg(QString::fromUtf8(_oferta->manifiesto.version))
                               : QStringLiteral("Descargando la actualización");
    _estado(titulo, QStringLiteral("Verificamos la firma antes de instalar."), "descargando");
    _botones(std::nullopt, ParDeBoton{QStringLiteral("Cancelar"), [this] { _cancelar(); }});

    const Oferta oferta = *_oferta;
    const std::optional<fs::path> dir_launcher = _dir_launcher;
    auto *tarea = new _Tarea(
        _Tarea::Instalacion([this, oferta, dir_launcher](_Tarea &t) -> std::optional<fs::path> {
            const ProgresoCb progreso = [&t](std::int32_t hechos, std::int32_t total) {
                emit t.progreso(hechos, total);
            };
            const Cancelado cancelado = [&t] { return t.cancelada.load(); };
            const ReconexionCb reconexion = [&t](int intento, int intentos) {
                emit t.reconectando(intento, intentos);
            };
            const EsperaCb esperas = _esperas_de(t);
            if (oferta.escaner)
                _red.instalar(*_act, oferta.manifiesto, progreso, cancelado, reconexion, esperas);
            std::optional<fs::path> nuevo;
            if (oferta.launcher && dir_launcher) {
                // Speed and time left start again for the launcher package.
                _inicio_descarga = _ahora();
                nuevo = _red.instalar_launcher(*_act, *oferta.manifiesto.launcher, *dir_launcher,
                                               progreso, cancelado, reconexion, esperas);
            }
            return nuevo;
        }),
        this);
    connect(tarea, &_Tarea::instalada, this, [this, tarea](const std::optional<fs::path> &nuevo) {
        if (_resultado_vigente(*tarea))
            _al_instalar(nuevo);
    });
    // In place before the worker's first report.
    connect(tarea, &_Tarea::progreso, this, &VentanaLauncher::_al_progresar);
    connect(tarea, &_Tarea::reconectando, this, [this](qint32 intento, qint32 intentos) {
        _reconectando = true;
        _ocupado_hasta.reset();
        lbl_progreso->setText(
            QStringLiteral("Reconectando… (intento %1 de %2)").arg(intento).arg(intentos));
    });
    _lanzar(tarea, [this](const QString &mensaje, _Causa causa, const QString &causas) {
        _al_fallar_instalacion(mensaje, causa, causas);
    });
    _refresco->start();
}

void VentanaLauncher::_al_esperar(qint32 segundos)
{
    _ocupado_hasta = _ahora() + segundos;
    _reconectando = false;
    if (bloque_progreso->isVisible())
        _refrescar_progreso();
    else
        _refrescar_busqueda();
    _refresco->start();
}

void VentanaLauncher::_refrescar_busqueda()
{
    if (!_ocupado_hasta) {
        _refresco->stop();
        return;
    }
    const double falta = *_ocupado_hasta - _ahora();
    if (falta <= 0) {
        // The request goes again: the search shows as it did.
        _ocupado_hasta.reset();
        _refresco->stop();
        lbl_detalle->setText(QStringLiteral("Puedes iniciar el escáner mientras tanto."));
        return;
    }
    lbl_detalle->setText(QString::fromUtf8(texto_de_espera(static_cast<int>(std::ceil(falta)))));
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
    _refresco->stop();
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
            registro::error("No se pudo reiniciar el launcher", std::current_exception());
            _estado(QStringLiteral("No se pudo reiniciar el launcher"), QString::fromUtf8(e.what()),
                    "error");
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

void VentanaLauncher::_al_fallar_instalacion(const QString &mensaje, _Causa causa,
                                             const QString &causas)
{
    _refresco->stop();
    bloque_progreso->hide();
    // What the user asked for is no failure: it shows as plain information.
    _estado(QStringLiteral("No se completó la actualización"), mensaje,
            causa == _Causa::cancelada ? "neutro" : "error", causas);
    std::optional<ParDeBoton> sin_actualizar;
    if (const std::optional<std::string> version = _act->version_para_iniciar();
        version && !_obligatoria())
        sin_actualizar = ParDeBoton{QStringLiteral("Iniciar sin actualizar"),
                                    [this, v = *version] { _iniciar(v); }};
    _botones(ParDeBoton{QStringLiteral("Reintentar"), [this] { _actualizar(); }},
             std::move(sin_actualizar), "refrescar");
}

bool VentanaLauncher::_obligatoria() const
{
    return _oferta && _oferta->escaner && _oferta->manifiesto.obligatoria;
}

void VentanaLauncher::_iniciar(const std::string &version)
{
    try {
        _proceso = _act->iniciar(version);
    } catch (const std::exception &e) {
        registro::error("No se pudo abrir el escáner " + version, std::current_exception());
        // The search goes on: its outcome replaces this status when it comes.
        _estado(QStringLiteral("No se pudo abrir el escáner"), QString::fromUtf8(e.what()),
                "error");
        return;
    }
    // Its outcome is ignored now; a search that waits for a busy server stops waiting.
    if (_tarea && _tarea->isRunning())
        _tarea->cancelada = true;
    _version_iniciada = version;
    _espera = 0;
    _estado(QStringLiteral("Abriendo TELV Scanner %1…").arg(QString::fromUtf8(version)),
            QStringLiteral("El launcher se cerrará solo."), "buscando");
    _botones(std::nullopt);
    _temporizador->start();
}

void VentanaLauncher::_iniciar_directo(const std::string &version)
{
    _iniciar(version);
    // A refused direct start has never shown a search: the way on is one.
    if (!_proceso)
        _botones(ParDeBoton{QStringLiteral("Reintentar"), [this] { _buscar(); }}, std::nullopt,
                 "refrescar");
}

void VentanaLauncher::_vigilar_arranque()
{
    _espera += SONDEO_ARRANQUE_MS;
    const std::optional<int> codigo = _proceso->sondear();
    const std::string version = *_version_iniciada;
    const std::string escaner =
        "El escáner " + version + " (proceso " + std::to_string(_proceso->pid()) + ")";
    if (!codigo) {
        if (_espera >= ESPERA_ARRANQUE_MS) {
            registro::info(escaner + " sigue en marcha a los " +
                           std::to_string(ESPERA_ARRANQUE_MS / 1000) + " s: arrancó");
            _temporizador->stop();
            close();
        }
        return;
    }
    _temporizador->stop();
    registro::info(escaner + " terminó con el código " + std::to_string(*codigo) + " a los " +
                   _segundos_de_espera(_espera) + " s");
    if (*codigo == 0) {
        close();
        return;
    }

    const QString titulo =
        QStringLiteral("La versión %1 no arrancó").arg(QString::fromUtf8(version));
    const auto reintentar =
        ParDeBoton{QStringLiteral("Reintentar"), [this, version] { _iniciar(version); }};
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
    registro::info("Se marca como fallida la versión " + version +
                   (anterior ? "; se ofrece la " + *anterior : "; no hay otra a la que volver"));
    if (anterior) {
        _estado(
            titulo,
            QStringLiteral("Puedes seguir trabajando con la %1.").arg(QString::fromUtf8(*anterior)),
            "error");
        _botones(ParDeBoton{QStringLiteral("Iniciar versión %1").arg(QString::fromUtf8(*anterior)),
                            [this, v = *anterior] { _iniciar(v); }},
                 std::nullopt, "play");
    } else {
        _estado(titulo, QStringLiteral("Código de salida %1.").arg(*codigo), "error");
        _botones(reintentar, std::nullopt, "refrescar");
    }
}

void VentanaLauncher::closeEvent(QCloseEvent *evento)
{
    // The window goes at once, and the event loop with it. The worker is asked to stop and is
    // given ESPERA_CIERRE_MS from now, which terminar_ventana waits out: the window's thread
    // no longer blocks with the window on the screen, frozen.
    if (!_cerrada) {
        _cerrada = true;
        _plazo_de_cierre = QDeadlineTimer(ESPERA_CIERRE_MS);
    }
    _temporizador->stop();
    _refresco->stop();
    if (_tarea && _tarea->isRunning())
        _tarea->cancelada = true;
    VentanaConMarca::closeEvent(evento);
}

int terminar_ventana(std::unique_ptr<VentanaLauncher> ventana, int estado)
{
    if (ventana) {
        const QDeadlineTimer plazo =
            ventana->_cerrada ? ventana->_plazo_de_cierre : QDeadlineTimer(ESPERA_CIERRE_MS);
        for (_Tarea *tarea : ventana->findChildren<_Tarea *>(Qt::FindDirectChildrenOnly)) {
            tarea->cancelada = true;
            tarea->wait(plazo);
        }
    }
    if (ventana && ventana->trabajando()) {
        // Nothing is destroyed under the worker's feet: not the engine, not the HTTP client,
        // not the log. Its download file goes now (on Windows, once the process has ended);
        // whatever else it may leave half done (a hidden extraction folder, a download still
        // open elsewhere) is what an installation killed at any point leaves, and the next
        // start removes it.
        archivos::borrar_temporales_al_cerrar();
        std::fflush(nullptr);
        std::_Exit(estado);
    }
    ventana.reset();
    return estado;
}

} // namespace telv
