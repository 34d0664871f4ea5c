#pragma once

// The launcher's only window: the branded window with, on its content side, the update channel,
// a status row, three small cards (installed, available, launcher), the release notes, the
// progress of an installation and two footer buttons. It searches for updates on opening,
// offers what the result allows, installs on a worker thread, starts the scanner and watches it
// for eight seconds, falls back to the previous version when the scanner fails at once, and
// hands over to the relay when it has installed a new launcher.
//
// Threads: every widget, the timers and the started scanner belong to the window's thread. A
// search or an installation runs on a worker (_Tarea, in ventana_launcher_p.h) that calls the
// engine and reports through queued signals; the window asks it to stop through its atomic
// cancel flag.
//
// The class is written in two halves: ventana_launcher.cpp builds the window and presents each
// state, ventana_launcher_flujo.cpp runs the flow from the search to the scanner's start.

#include "launcher/actualizador.h"
#include "launcher/motor_red.h"
#include "ui/panel_marca.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QFrame;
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
// How long a search waits for the window's first frame at most: a window shown minimised is
// not painted until it is restored, and its search must not wait for that.
inline constexpr int ESPERA_PRIMER_CUADRO_MS = 1000;
// How long closing the window waits for the current worker.
inline constexpr int ESPERA_CIERRE_MS = 3000;
// How long a search shows at least: a refused connection answers within milliseconds, and a
// "Reintentar" that brought back the same screen at once would seem to do nothing.
inline constexpr int BUSQUEDA_VISIBLE_MS = 700;
// How often the progress line is refreshed while a transfer runs, and after how long without a
// byte it says that it waits for the server rather than keep a speed.
inline constexpr int REFRESCO_PROGRESO_MS = 500;
inline constexpr double SIN_DATOS_S = 3.0;
// The design size; the minimum, which the window never takes below unless the screen is
// smaller still.
inline constexpr QSize TAMANO_VENTANA{1040, 660};
inline constexpr QSize TAMANO_MINIMO{720, 560};

class _Ficha;
class _IconoEstado;
class _Tarea;
class _Velocidad;
enum class _Causa;

// A footer button's label and what it does.
struct ParDeBoton
{
    QString etiqueta;
    std::function<void()> accion;
};

namespace pruebas {
class AccesoVentana;
}
namespace capturas {
class AccesoVentana;
}

class VentanaLauncher final : public VentanaConMarca
{
    Q_OBJECT

public:
    // Takes the engine for the window's whole life; its workers search and install through
    // `red`, which must outlive them. With `iniciar_directo` and a version to start, the
    // scanner starts on the first turn of the event loop without a search; otherwise the
    // search starts at once. The window opens at the design size, or at what of it the screen
    // has room for.
    VentanaLauncher(std::unique_ptr<Actualizador> actualizador, MotorRed &red,
                    bool iniciar_directo = false);
    // Waits for every worker still running: the engine must outlive them.
    ~VentanaLauncher() override;
    VentanaLauncher(const VentanaLauncher &) = delete;
    VentanaLauncher &operator=(const VentanaLauncher &) = delete;

    QSize sizeHint() const override;

    // Whether a worker of this window is still running.
    bool trabajando() const;

protected:
    // Closes at once, whatever runs; the current worker is asked to stop.
    void closeEvent(QCloseEvent *evento) override;
    void paintEvent(QPaintEvent *evento) override;
    void showEvent(QShowEvent *evento) override;
    // Esc closes, as the window's close button does.
    void keyPressEvent(QKeyEvent *evento) override;

private:
    // The tests and the screenshot tool put the window in a given state through these.
    friend class pruebas::AccesoVentana;
    friend class capturas::AccesoVentana;
    friend int terminar_ventana(std::unique_ptr<VentanaLauncher> ventana, int estado);

    // Presentation (ventana_launcher.cpp).
    void _construir();
    // Keeps the window, its frame included, inside the screen's available area.
    void _ajustar_a_pantalla();
    // `causas`, when there are any, wait behind "Detalles", which shows them as text that can be
    // selected and copied.
    void _estado(const QString &titulo, const QString &detalle = {},
                 std::string_view tipo = "buscando", const QString &causas = {});
    void _botones(std::optional<ParDeBoton> primario, std::optional<ParDeBoton> secundario = {},
                  std::string_view icono = "play");
    std::optional<ParDeBoton> _boton_iniciar();
    // With updates disabled by the organisation, what takes the search's place.
    void _sin_actualizaciones();
    void _mostrar_novedades(const std::optional<QString> &titulo, const QStringList &notas);
    void _actualizar_version();
    void _al_progresar(qint32 hechos, qint32 total);
    // The progress line from the last report, the speed over the last seconds, and the silence
    // or the busy server's wait since; run by _al_progresar and every half second.
    void _refrescar_progreso();

    // Flow (ventana_launcher_flujo.cpp). _empezar, the end of construction, creates the watch
    // timer and starts the scanner directly or searches.
    void _empezar(bool iniciar_directo);
    // Makes `tarea`, whose result the caller has connected, the current worker and starts it;
    // a failure that still counts goes to `al_fallar` with what caused it.
    void _lanzar(_Tarea *tarea,
                 std::function<void(const QString &, _Causa, const QString &)> al_fallar);
    // Whether a result of `tarea` that arrives now still counts.
    bool _resultado_vigente(const _Tarea &tarea) const;
    void _soltar_tarea(_Tarea *tarea);
    void _al_primer_cuadro();
    void _esperar_primer_cuadro();
    void _buscar();
    // Runs `paso`, the outcome of the search started last, once that search has shown for
    // BUSQUEDA_VISIBLE_MS, unless the scanner has been started or the window closed meanwhile.
    void _tras_la_busqueda(std::function<void()> paso);
    // `retenida`: the published version that the organisation's highest version held back.
    void _al_buscar(const std::optional<Oferta> &oferta,
                    const std::optional<std::string> &retenida = std::nullopt);
    void _al_fallar_busqueda(const QString &mensaje, _Causa causa, const QString &causas);
    // A busy server: the search or the installation asks again in `segundos`.
    void _al_esperar(qint32 segundos);
    // What a search that waits for a busy server shows, every half second.
    void _refrescar_busqueda();
    void _actualizar();
    void _cancelar();
    void _al_instalar(const std::optional<std::filesystem::path> &dir_launcher_nuevo);
    void _al_fallar_instalacion(const QString &mensaje, _Causa causa, const QString &causas);
    bool _obligatoria() const;
    void _iniciar(const std::string &version);
    void _iniciar_directo(const std::string &version);
    void _vigilar_arranque();

    // What the window shows.
    QLabel *lbl_canal;
    // "Gestionado por tu organización", shown when any setting is managed; its tooltip lists
    // them.
    QLabel *lbl_gestionado;
    _IconoEstado *ico_estado;
    QLabel *lbl_estado;
    QLabel *lbl_detalle;
    // "Detalles", and the causes of a failure it shows and hides.
    QPushButton *btn_detalles;
    QLabel *lbl_causas;
    _Ficha *ficha_instalada;
    _Ficha *ficha_disponible;
    _Ficha *ficha_launcher;
    QFrame *tarjeta;
    QLabel *lbl_nueva;
    QWidget *notas;
    QVBoxLayout *lista_notas;
    QScrollArea *_area_notas;
    // Everything above the progress block and the buttons, which scrolls when the window is
    // too short for it.
    QScrollArea *_area_contenido;
    QWidget *bloque_progreso;
    QProgressBar *barra;
    QLabel *lbl_progreso;
    QPushButton *btn_primario;
    QPushButton *btn_secundario;
    std::function<void()> _accion_primaria;
    std::function<void()> _accion_secundaria;
    bool _con_icono = false;
    bool _ajustada = false;

    // The flow.
    std::unique_ptr<Actualizador> _act;
    MotorRed &_red;
    // The launcher folder that a launcher update replaces: none in a development run, nor
    // where this user cannot write it (sin_escritura.h).
    std::optional<std::filesystem::path> _dir_launcher;
    QPointer<_Tarea> _tarea;
    // Whether the window's first frame is out. A search's first step loads the engine's
    // network half (motor_bajo_demanda.h), which must neither delay that frame nor add to its
    // memory: its worker, started with the window, waits for this first.
    std::mutex _cerrojo_cuadro;
    std::condition_variable _cuadro;
    bool _pintada = false;
    std::optional<Oferta> _oferta;
    std::unique_ptr<plataforma::Proceso> _proceso;
    std::optional<std::string> _version_iniciada;
    int _espera = 0;
    std::atomic<double> _inicio_descarga{0.0};
    // The transfer as its reports and the refresh show it: the last report (none yet while
    // _hechos is negative), its speed, whether the line says that the transfer reconnects, and
    // until when a busy server is waited for (also in a search).
    std::unique_ptr<_Velocidad> _velocidad;
    qint32 _hechos = -1;
    qint32 _total = 0;
    bool _reconectando = false;
    std::optional<double> _ocupado_hasta;
    // Every half second while a transfer runs or a search waits for a busy server.
    QTimer *_refresco;
    QTimer *_temporizador;
    // Counts the searches started, so that a late outcome knows whether it is the last one's.
    int _busquedas = 0;
    QDeadlineTimer _busqueda_visible;
    // Once closed, late outcomes of a worker change nothing (a closed launcher must not start
    // the scanner after all).
    bool _cerrada = false;
    // Until when, from the close on, the workers are waited for.
    QDeadlineTimer _plazo_de_cierre;
};

// The end of the window role once its event loop has returned with `estado`. It waits for the
// window's workers until ESPERA_CIERRE_MS after the window closed. With no worker left running
// it destroys the window (and with it the engine) and returns `estado`. A worker that the close
// could not stop (blocked in a network read, or extracting, which does not look at the cancel
// flag) may still be using the engine: then the process ends here with `estado`, without
// destroying anything, and this never returns.
int terminar_ventana(std::unique_ptr<VentanaLauncher> ventana, int estado);

} // namespace telv
