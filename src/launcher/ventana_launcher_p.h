#pragma once

// What the two halves of the launcher window share and nothing else uses: the worker thread,
// the small cards, the size and progress texts, and the clock the transfer speed is measured
// with. The window's tests include it too.

#include "launcher/ventana_launcher.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

class QVariantAnimation;

namespace telv {

// Bytes in whole mebibytes, rounded to nearest with ties to even, digits grouped in threes
// with ".": 1610612736 gives "1.536". No unit.
QString _mb(std::int64_t n);

// The size of a download as its offer gives it, with its unit: whole MB as _mb gives them
// ("3 MB"), or, where that would say 0 MB (up to half a mebibyte), whole KB of 1024 bytes
// rounded the same way and at least 1 ("512 KB").
QString _tamano_de_descarga(std::int64_t n);

// The progress line of a transfer of `total` bytes with `hechos` done, `segundos` after it
// began, at `velocidad` bytes per second (nothing while it cannot be told yet). Speeds under
// 0.1 MB/s are written in KB/s.
QString _texto_progreso(std::int64_t hechos, std::int64_t total, std::optional<double> velocidad,
                        double segundos);

// The speed of a transfer as a moving average over its last few seconds: what arrived since the
// oldest report of that window, over the time since then, so that it falls when nothing
// arrives. Reports where the count goes back (a download that starts again from zero) start it
// again.
class _Velocidad final
{
public:
    // Seconds the average looks back at.
    static constexpr double VENTANA_S = 5.0;

    void informe(double ahora, std::int64_t hechos);
    void reiniciar();
    // Bytes per second now; nothing before two reports.
    std::optional<double> ahora(double ahora) const;
    // When the count last grew; nothing before any report.
    std::optional<double> ultimo_avance() const { return _ultimo_avance; }

private:
    std::deque<std::pair<double, std::int64_t>> _muestras;
    std::optional<double> _ultimo_avance;
};

// The steady clock in seconds, which the transfer speed is measured with.
inline double _ahora()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// What made a worker fail, as far as the window words it differently.
enum class _Causa {
    // The network: no connection, or one that broke or fell silent.
    red,
    // The engine refused what the server sent (a signature, a manifest, a package).
    rechazo,
    // The user's cancel, which the transfer obeyed.
    cancelada,
    // The server answered, with an error status (a 404, a 500, a busy server that stayed busy).
    servidor,
    // Anything else: the disk, the state file, a failure the engine does not convert.
    otra,
};

// The status icon: a label that shows its picture turning while the window is busy (a search,
// the start of the scanner), so that a long wait does not look like a stall.
class _IconoEstado final : public QLabel
{
public:
    explicit _IconoEstado(QWidget *parent);
    _IconoEstado(const _IconoEstado &) = delete;
    _IconoEstado &operator=(const _IconoEstado &) = delete;

    void girar(bool girando);
    bool girando() const;

protected:
    void paintEvent(QPaintEvent *evento) override;

private:
    QVariantAnimation *_giro;
};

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
// signals, in the order emitted: progress reports, then the result of its kind or the failure,
// then QThread::finished.
class _Tarea final : public QThread
{
    Q_OBJECT

public:
    // The search, which reads the worker's cancel flag and reports through it: the offer, or
    // nothing when everything is up to date; it sets `retenida` to the published version that
    // the organisation's highest version held back.
    using Busqueda =
        std::function<std::optional<Oferta>(_Tarea &, std::optional<std::string> &retenida)>;
    // The installation, which reports through the worker and reads its cancel flag: the new
    // launcher folder, or nothing when no launcher was installed.
    using Instalacion = std::function<std::optional<std::filesystem::path>(_Tarea &)>;

    _Tarea(Busqueda busqueda, QObject *parent);
    _Tarea(Instalacion instalacion, QObject *parent);
    _Tarea(const _Tarea &) = delete;
    _Tarea &operator=(const _Tarea &) = delete;

    // Set by the window's thread, read by the work before each block of a transfer and while
    // each wait for the server lasts.
    std::atomic<bool> cancelada{false};

signals:
    void buscada(const std::optional<telv::Oferta> &oferta,
                 const std::optional<std::string> &retenida);
    void instalada(const std::optional<std::filesystem::path> &dir_launcher_nuevo);
    // `causas` holds the causes chained to the failure, one "Causado por: …" line each.
    void fallida(const QString &mensaje, telv::_Causa causa, const QString &causas);
    void progreso(qint32 hechos, qint32 total);
    // The transfer broke off and attempt `intento` of `intentos` follows; progress reports
    // resume once bytes arrive again.
    void reconectando(qint32 intento, qint32 intentos);
    // The server is busy: the same request goes again in `segundos`.
    void esperando(qint32 segundos);

protected:
    void run() override;

private:
    std::variant<Busqueda, Instalacion> _trabajo;
};

} // namespace telv
