// Linked into the programs that bench_arranque measures: once the first frame of a window has
// been painted (the turn of the event loop in which the first paint event arrived is over), it
// writes one byte to standard output and ends the process on the spot, so that the parent
// knows the time to the first frame and reads the peak memory up to it.

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <unistd.h>

#include <cstdlib>

namespace {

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
                    const char listo = '1';
                    if (::write(STDOUT_FILENO, &listo, 1) != 1)
                        std::_Exit(3);
                    std::_Exit(0);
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
