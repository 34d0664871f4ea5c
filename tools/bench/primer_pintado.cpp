// Linked into the programs that bench_arranque measures: once the first frame of a window has
// been painted (the turn of the event loop in which the first paint event arrived is over), it
// writes one byte to standard output and ends the process on the spot, so that the parent
// knows the time to the first frame and reads the peak memory up to it.

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <dlfcn.h>

#include <unistd.h>

#include <cstdlib>

namespace {

void _escribir_y_seguir()
{
    const char listo = '1';
    if (::write(STDOUT_FILENO, &listo, 1) != 1)
        std::_Exit(3);
}

// With TELV_BENCH_HASTA_EL_MOTOR, the launcher goes on after its first frame until its first
// worker has loaded the engine's module beside the executable (with libcurl, libzip and
// OpenSSL), and writes a second byte then.
bool _motor_cargado()
{
    static const QByteArray modulo =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/telv_motor.so")).toLocal8Bit();
    void *manejador = ::dlopen(modulo.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!manejador)
        return false;
    ::dlclose(manejador);
    return true;
}

class _PrimerPintado final : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *evento) override
    {
        if (evento->type() == QEvent::Paint && !visto_) {
            visto_ = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    _escribir_y_seguir();
                    if (!std::getenv("TELV_BENCH_HASTA_EL_MOTOR"))
                        std::_Exit(0);
                    auto *sondeo = new QTimer(QCoreApplication::instance());
                    QObject::connect(sondeo, &QTimer::timeout, [] {
                        if (!_motor_cargado())
                            return;
                        _escribir_y_seguir();
                        std::_Exit(0);
                    });
                    sondeo->start(1);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool visto_ = false;
};

void _vigilar_el_primer_pintado()
{
    QCoreApplication::instance()->installEventFilter(new _PrimerPintado);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(_vigilar_el_primer_pintado)
