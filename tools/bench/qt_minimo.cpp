// The yardstick of bench_arranque: the least a Qt Widgets program does to show a window of
// the launcher's size. With --texto the window holds one line of text, which is what makes Qt
// load its font database; bench_arranque shows that second figure for reference.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv)
{
    QApplication aplicacion(argc, argv);
    QWidget ventana;
    ventana.resize(1040, 660);
    if (argc > 1 && std::strcmp(argv[1], "--texto") == 0)
        (new QVBoxLayout(&ventana))
            ->addWidget(new QLabel(QStringLiteral("TELV Scanner"), &ventana));
    ventana.show();
    return aplicacion.exec();
}
