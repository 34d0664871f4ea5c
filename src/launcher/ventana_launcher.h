#pragma once

// The launcher's only window: the branded window with, on its content side, the update channel,
// a status row, three small cards (installed, available, launcher), the release notes, the
// progress of an installation and two footer buttons. It searches for updates on opening,
// offers what the result allows, installs on a worker thread, starts the scanner and watches it
// for eight seconds, falls back to the previous version when the scanner fails at once, and
// hands over to the relay when it has installed a new launcher.
//
// Threads: every widget, the timers and the started scanner belong to the window's thread. A
// search or an installation runs on a worker (_Tarea) that calls the engine and reports through
// queued signals; the window asks it to stop through its atomic cancel flag.

#include "launcher/actualizador.h"
#include "ui/panel_marca.h"

#include <QFrame>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace telv {

// The watch of a started scanner: polled this often, and counted as started once it has run
// this long.
inline constexpr int SONDEO_ARRANQUE_MS = 250;
inline constexpr int ESPERA_ARRANQUE_MS = 8000;
// How long closing the window waits for the current worker.
inline constexpr int ESPERA_CIERRE_MS = 3000;

// Bytes in whole mebibytes, rounded to nearest with ties to even, digits grouped in threes
// with ".": 1610612736 gives "1.536". No unit.
QString _mb(std::int64_t n);

// The progress line of a transfer of `total` bytes with `hechos` done after `segundos`.
QString _texto_progreso(std::int64_t hechos, std::int64_t total, double segundos);

// Each kind of status with its icon and the palette field that tints it; any other kind is
// shown as the first.
struct _TipoDeEstado
{
    std::string_view tipo;
    std::string_view icono;
    std::string_view token;
};
inline constexpr std::array<_TipoDeEstado, 6> _ICONO_ESTADO{{
    {"buscando", "refrescar", "procesando"},
    {"nuevo", "descargar", "acento"},
    {"descargando", "descargar", "procesando"},
    {"listo", "check", "correcto"},
    {"aviso", "alerta", "aviso"},
    {"error", "alerta", "grabando"},
}};

// A small card with an upper-cased title and one value ("—" until it is set).
class _Ficha final : public QFrame
{
    Q_OBJECT

public:
    explicit _Ficha(const QString &titulo, QWidget *parent = nullptr);
    _Ficha(const _Ficha &) = delete;
    _Ficha &operator=(const _Ficha &) = delete;

    QLabel *valor;
};

// One search or installation on a thread of its own. Its outcome reaches the window as queued
// signals, in the order emitted: progress reports, then the result or the failure, then
// QThread::finished.
class _Tarea final : public QThread
{
    Q_OBJECT

public:
    using Trabajo = std::function<std::any(_Tarea &)>;

    _Tarea(Trabajo trabajo, QObject *parent);
    _Tarea(const _Tarea &) = delete;
    _Tarea &operator=(const _Tarea &) = delete;

    // Set by the window's thread, read by the work before each block of a transfer.
    std::atomic<bool> cancelada{false};

signals:
    void terminada(const std::any &resultado);
    void fallida(const QString &mensaje);
    void progreso(qint32 hechos, qint32 total);

protected:
    void run() override;

private:
    Trabajo _trabajo;
};

// A footer button's label and what it does.
struct ParDeBoton
{
    QString etiqueta;
    std::function<void()> accion;
};

class VentanaLauncher final : public VentanaConMarca
{
    Q_OBJECT

public:
    // Takes the engine for the window's whole life. With `iniciar_directo` and a version to
    // start, the scanner starts on the first turn of the event loop without a search;
    // otherwise the search starts at once.
    explicit VentanaLauncher(std::unique_ptr<Actualizador> actualizador,
                             bool iniciar_directo = false);
    // Waits for every worker still running: the engine must outlive them.
    ~VentanaLauncher() override;
    VentanaLauncher(const VentanaLauncher &) = delete;
    VentanaLauncher &operator=(const VentanaLauncher &) = delete;

    QSize sizeHint() const override;

    // Whether a worker of this window is still running.
    bool trabajando() const;

    // What the window shows.
    QLabel *lbl_canal;
    QLabel *ico_estado;
    QLabel *lbl_estado;
    QLabel *lbl_detalle;
    _Ficha *ficha_instalada;
    _Ficha *ficha_disponible;
    _Ficha *ficha_launcher;
    QFrame *tarjeta;
    QLabel *lbl_nueva;
    QWidget *notas;
    QVBoxLayout *lista_notas;
    QWidget *bloque_progreso;
    QProgressBar *barra;
    QLabel *lbl_progreso;
    QPushButton *btn_primario;
    QPushButton *btn_secundario;

    // The presentation and the steps of the flow. They run on the window's thread; they are
    // public so that the tests and the screenshot tool can put the window in a given state.
    void _estado(const QString &titulo, const QString &detalle = {},
                 std::string_view tipo = "buscando");
    void _botones(std::optional<ParDeBoton> primario, std::optional<ParDeBoton> secundario = {},
                  std::string_view icono = "play");
    std::optional<ParDeBoton> _boton_iniciar();
    void _mostrar_novedades(const std::optional<QString> &titulo, const QStringList &notas);
    void _actualizar_version();

    _Tarea *_lanzar(_Tarea::Trabajo funcion, std::function<void(const std::any &)> al_terminar,
                    std::function<void(const QString &)> al_fallar,
                    std::function<void(qint32, qint32)> al_progresar = {});
    void _soltar_tarea(_Tarea *tarea);
    void _buscar();
    void _al_buscar(const std::optional<Oferta> &oferta);
    void _al_fallar_busqueda(const QString &mensaje);
    void _actualizar();
    void _al_progresar(qint32 hechos, qint32 total);
    void _cancelar();
    void _al_instalar(const std::optional<std::filesystem::path> &dir_launcher_nuevo);
    void _al_fallar_instalacion(const QString &mensaje);
    bool _obligatoria() const;
    void _iniciar(const std::string &version);
    void _vigilar_arranque();

protected:
    void closeEvent(QCloseEvent *evento) override;
    void paintEvent(QPaintEvent *evento) override;

private:
    void _construir();
    void _iniciar_directo(const std::string &version);

    std::unique_ptr<Actualizador> _act;
    std::optional<std::filesystem::path> _dir_launcher;
    QPointer<_Tarea> _tarea;
    std::optional<Oferta> _oferta;
    std::unique_ptr<plataforma::Proceso> _proceso;
    std::optional<std::string> _version_iniciada;
    int _espera = 0;
    std::atomic<double> _inicio_descarga{0.0};
    QTimer *_temporizador;
    std::function<void()> _accion_primaria;
    std::function<void()> _accion_secundaria;
    QScrollArea *_area_notas;
    // Once closed, late outcomes of a worker change nothing (a closed launcher must not start
    // the scanner after all).
    bool _cerrada = false;
    bool _con_icono = false;
};

// The end of the window role once its event loop has returned with `estado`. With no worker
// left running it destroys the window (and with it the engine) and returns `estado`. A worker
// that the close could not stop (blocked in a network read, or extracting, which does not look
// at the cancel flag) may still be using the engine: then the process ends here with `estado`,
// without destroying anything, and this never returns.
int terminar_ventana(std::unique_ptr<VentanaLauncher> ventana, int estado);

} // namespace telv
