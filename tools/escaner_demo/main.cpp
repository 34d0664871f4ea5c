// The demo scanner: a small program that stands in for TELV Scanner in the local demo
// publication of ./run (the scanner itself lies outside this project). It is published as
// varuvavoduv.exe in each version's package, beside `version.txt` with its version. It shares
// the design system, the application settings and the data folder with the launcher: it logs
// its start to logs/escaner.log there. A file `fallo.txt` in its folder, holding an exit status,
// makes it fail at once with that status, so that the launcher's fallback can be shown.
// Closing its window ends it with status 0.

#include "core/plataforma.h"
#include "core/registro.h"
#include "core/rutas.h"
#include "ui/panel_marca.h"
#include "ui/tema/tema.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace telv;

std::string leer_linea(const fs::path &archivo)
{
    std::ifstream entrada(archivo);
    std::string linea;
    std::getline(entrada, linea);
    while (!linea.empty() && (linea.back() == '\r' || linea.back() == ' '))
        linea.pop_back();
    return linea;
}

void registrar(const std::string &mensaje)
{
    try {
        registro::configurar(rutas::directorio_logs() / "escaner.log");
        registro::info(mensaje);
    } catch (const std::exception &) {
        // A demo that cannot write its log still shows its window.
    }
}

} // namespace

int main(int argc, char **argv)
{
    const fs::path carpeta = plataforma::ejecutable_actual().parent_path();
    std::string version = leer_linea(carpeta / "version.txt");
    if (version.empty())
        version = plataforma::texto_de_ruta(carpeta.filename());
    const std::string proceso = std::to_string(plataforma::id_proceso_actual());

    if (fs::exists(carpeta / "fallo.txt")) {
        const std::string codigo = leer_linea(carpeta / "fallo.txt");
        const int estado = codigo.empty() ? 1 : std::stoi(codigo);
        registrar("TELV Scanner " + version + " falla al arrancar con el estado " +
                  std::to_string(estado) + " (proceso " + proceso + ")");
        return estado;
    }
    registrar("TELV Scanner " + version + " iniciado (proceso " + proceso + ")");

    QApplication aplicacion(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TELV Scanner"));
    QApplication::setOrganizationName(QStringLiteral("TELV"));
    tema::aplicar(aplicacion);
    QApplication::setWindowIcon(tema::icono_ventana());

    const QString titulo = QStringLiteral("TELV Scanner ") + QString::fromStdString(version);
    VentanaConMarca ventana(titulo);
    ventana.setWindowTitle(titulo);
    auto *contenido = new QVBoxLayout(ventana.panel);
    contenido->setContentsMargins(44, 40, 44, 32);
    auto *encabezado = new QLabel(titulo, ventana.panel);
    tema::rol(encabezado, "launcher-estado");
    auto *datos =
        new QLabel(QString::fromStdString(plataforma::texto_de_ruta(rutas::directorio_datos())),
                   ventana.panel);
    tema::rol(datos, "launcher-detalle");
    datos->setWordWrap(true);
    contenido->addWidget(encabezado);
    contenido->addWidget(datos);
    contenido->addStretch(1);
    ventana.resize(1040, 660);
    ventana.show();
    return aplicacion.exec();
}
