// telv-capturas: the launcher window in each of its main states (searching, up to date, an
// optional update with its notes, installing at 40 %, a failed installation, a failed start),
// at 1040 × 660 and at 820 × 660 (stacked), in both colour modes, written as PNG files, and a
// check of every picture for texts cut off or overlapping.
//
//   telv-capturas [--salida CARPETA]      CARPETA by default: capturas/ beside bin/
//
// The states come from the real window and engine: a search and a download against a local
// server that never answers stay under way, the flow's own steps present the offers and the
// failures, and a scanner that ends with status 1 at once gives the failed start. Nothing of
// the user's is read or written: data and settings live in a scratch folder.

#include "opciones.h"
#include "revision.h"
#include "servidor_mudo.h"

#include "core/plataforma.h"
#include "launcher/actualizador.h"
#include "launcher/servidor.h"
#include "launcher/ventana_launcher.h"
#include "ui/tema/tema.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace telv::capturas {

// The flow's steps that put the window in each state without the server's answer.
class AccesoVentana final
{
public:
    explicit AccesoVentana(VentanaLauncher &ventana)
        : _ventana(ventana)
    {}

    void _al_buscar(const std::optional<Oferta> &oferta) const { _ventana._al_buscar(oferta); }
    void _actualizar() const { _ventana._actualizar(); }
    void _al_progresar(qint32 hechos, qint32 total) const { _ventana._al_progresar(hechos, total); }
    void _al_fallar_instalacion(const QString &mensaje) const
    {
        _ventana._al_fallar_instalacion(mensaje);
    }
    void _iniciar(const std::string &version) const { _ventana._iniciar(version); }

private:
    VentanaLauncher &_ventana;
};

} // namespace telv::capturas

namespace {

namespace fs = std::filesystem;
using namespace telv;
using namespace telv::herramientas;

const char *const AYUDA = R"(Uso: telv-capturas [--salida CARPETA]

Dibuja la ventana del launcher en cada estado principal (buscando, al día, actualización
opcional con notas, instalando al 40 %, instalación fallida, arranque fallido), a 1040 × 660
y a 820 × 660 (apilada), en modo claro y oscuro, en archivos PNG de CARPETA (por omisión,
capturas/ junto a la carpeta bin/ del programa), y revisa que ningún texto quede cortado ni
se solape con otro.

Estado de salida: 0 sin problemas, 1 con textos cortados o solapados, 2 mal uso.
)";

constexpr int ANCHOS[] = {1040, 820};
constexpr int ALTO = 660;

void turnar(int ms)
{
    QElapsedTimer reloj;
    reloj.start();
    while (reloj.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

bool esperar(const std::function<bool()> &condicion, int ms = 10000)
{
    QElapsedTimer reloj;
    reloj.start();
    while (!condicion()) {
        if (reloj.elapsed() > ms)
            return false;
        turnar(10);
    }
    return true;
}

void escribir(const fs::path &ruta, const std::string &texto, fs::perms permisos = fs::perms::none)
{
    fs::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary) << texto;
    if (permisos != fs::perms::none)
        fs::permissions(ruta, permisos);
}

// Two versions: 1.1.0 fails at once, 1.0.0 is the one to go back to.
void preparar_datos(const fs::path &datos)
{
    const auto ejecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
    escribir(datos / "versiones" / "1.0.0" / "varuvavoduv.exe", "#!/bin/sh\nexit 0\n", ejecutable);
    escribir(datos / "versiones" / "1.1.0" / "varuvavoduv.exe", "#!/bin/sh\nexit 1\n", ejecutable);
    EstadoLocal estado;
    estado.actual = "1.1.0";
    estado.anterior = "1.0.0";
    Actualizador(datos).guardar_estado(estado);
}

Oferta oferta_opcional()
{
    Manifiesto m;
    m.version = "1.2.0";
    m.canal = "estable";
    m.secuencia = 12;
    m.archivo = "escaner-1.2.0.zip";
    m.sha256 = std::string(64, '0');
    m.tamano = 182 * 1048576;
    m.notas = {"Enfoque automático más rápido con los objetivos de 40×",
               "Exportación de grabaciones largas en MP4 sin cortes",
               "Corrección del balance de blancos con iluminación LED",
               "El visor recuerda el último zoom de cada muestra"};
    return Oferta{m, true, false};
}

class Capturador final
{
public:
    Capturador(fs::path salida, std::string modo)
        : salida_(std::move(salida))
        , modo_(std::move(modo))
    {}

    void capturar(VentanaLauncher &ventana, const std::string &estado)
    {
        for (const int ancho : ANCHOS) {
            ventana.resize(ancho, ALTO);
            esperar([&] { return ventana.width() == ancho; });
            // The layout, the re-polish and a few frames of the emblem.
            turnar(150);
            const fs::path archivo =
                salida_ / (modo_ + "-" + estado + "-" + std::to_string(ancho) + ".png");
            ventana.grab().save(QString::fromStdString(archivo.string()), "PNG");
            QStringList encontrados = capturas::problemas(ventana);
            if (ventana.size() != QSize(ancho, ALTO))
                encontrados.prepend(QStringLiteral("la ventana mide %1×%2")
                                        .arg(ventana.width())
                                        .arg(ventana.height()));
            std::cout << archivo.string() << (encontrados.isEmpty() ? "" : ":") << "\n";
            for (const QString &problema : encontrados)
                std::cout << "  " << problema.toStdString() << "\n";
            problemas_ += encontrados.size();
        }
    }

    int problemas() const { return problemas_; }

private:
    fs::path salida_;
    std::string modo_;
    int problemas_ = 0;
};

int capturar_modo(QApplication &aplicacion, tema::Modo modo, const fs::path &datos,
                  const fs::path &salida, capturas::ServidorMudo &mudo)
{
    tema::aplicar(aplicacion, modo);
    preparar_datos(datos);
    Capturador capturador(salida, std::string(tema::paleta::valor(modo)));

    auto ventana = std::make_unique<VentanaLauncher>(std::make_unique<Actualizador>(datos),
                                                     motor_red_en_proceso());
    const capturas::AccesoVentana flujo(*ventana);
    const QLabel *estado = ventana->findChild<QLabel *>(QStringLiteral("lbl_estado"));
    ventana->show();
    capturador.capturar(*ventana, "buscando");
    flujo._al_buscar(std::nullopt);
    capturador.capturar(*ventana, "al-dia");
    flujo._al_buscar(oferta_opcional());
    capturador.capturar(*ventana, "actualizacion-opcional");
    flujo._actualizar();
    // Long enough for the speed and the time left to show.
    turnar(2000);
    const qint32 total = static_cast<qint32>(oferta_opcional().manifiesto.tamano);
    flujo._al_progresar(total / 10 * 4, total);
    capturador.capturar(*ventana, "instalando-40");
    flujo._al_fallar_instalacion(
        QStringLiteral("El paquete descargado no coincide con el publicado: se descarta"));
    capturador.capturar(*ventana, "instalacion-fallida");
    flujo._iniciar("1.1.0");
    if (!esperar([&] { return estado->text() == QStringLiteral("La versión 1.1.0 no arrancó"); }))
        std::cerr << "telv-capturas: el arranque fallido no llegó a verse\n";
    capturador.capturar(*ventana, "arranque-fallido");

    // The blocked search and download fail at once, and the window can go.
    mudo.cortar();
    esperar([&] { return !ventana->trabajando(); }, 30000);
    terminar_ventana(std::move(ventana), 0);
    return capturador.problemas();
}

} // namespace

int main(int argc, char **argv)
{
    fs::path salida;
    try {
        const Opciones opciones = leer_opciones(plataforma::argumentos_del_proceso(argc, argv),
                                                {"--salida"}, {"--help"}, 0);
        if (opciones.banderas.contains("--help")) {
            std::cout << AYUDA;
            return HECHO;
        }
        const std::optional<std::string> pedida = opciones.opcional("--salida");
        salida = pedida ? plataforma::ruta_de_texto(*pedida)
                        : plataforma::ejecutable_actual().parent_path().parent_path() / "capturas";
    } catch (const MalUso &e) {
        std::cerr << "telv-capturas: " << e.what() << "\n\n" << AYUDA;
        return MAL_USO;
    }

    QTemporaryDir temporal;
    const fs::path trabajo = temporal.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (trabajo / "ajustes").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((trabajo / "ajustes").string()));

    capturas::ServidorMudo claro;
    capturas::ServidorMudo oscuro;
    // No answer ever comes: the window keeps the state it is put in until the connections go.
    detalle::ConfiguracionCliente cliente = detalle::configuracion_cliente();
    cliente.tiempo_espera = std::chrono::minutes(5);
    detalle::configurar_cliente(cliente);

    QApplication aplicacion(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TELV Scanner"));
    QApplication::setOrganizationName(QStringLiteral("TELV"));
    fs::create_directories(salida);

    int problemas = 0;
    for (const auto &[modo, mudo] :
         {std::pair{tema::Modo::CLARO, &claro}, std::pair{tema::Modo::OSCURO, &oscuro}}) {
        ::setenv(TELV_ACTUALIZACIONES,
                 ("http://127.0.0.1:" + std::to_string(mudo->puerto()) + "/").c_str(), 1);
        problemas += capturar_modo(aplicacion, modo, trabajo / "datos", salida, *mudo);
    }
    if (problemas) {
        std::cout << problemas << " problemas\n";
        return RECHAZADO;
    }
    return HECHO;
}
