// telv-capturas: the launcher window in each of its main states (searching, up to date, a
// version that the organisation holds back, an optional update with its notes, a mandatory
// update, twelve long notes, installing at 40 %, a failed installation, a failed start; the
// first run with nothing installed: searching, the offer of a package under a megabyte, the
// offer with the keyboard's ring on its button, the download at 40 %; and managed by the
// organisation with updates off and nothing installed, or with settings that cannot be read),
// at the design sizes 1040 × 660 and 820 × 660 (stacked), at the minimum 720 × 560, at
// 879 × 600 and 880 × 560 on either side of the stacking width, in both colour modes, written
// as PNG files, and a check of every picture for texts cut off or overlapping and for buttons
// out of sight. A second run of the tool in a process of its own opens the window at the size
// it takes by itself on a 1366 × 768 screen at 125 %, the common laptop setting, and checks that
// the window fits that screen.
//
//   telv-capturas [--salida CARPETA] [--pantalla ANCHOxALTO --escala FACTOR]
//
// The states come from the real window and engine: a search and a download against a local
// server that never answers stay under way, the flow's own steps present the offers and the
// failures, and a scanner that ends with status 1 at once gives the failed start. Nothing of
// the user's or the machine's is read or written: data, settings and the organisation's managed
// settings live in a scratch folder.

#include "opciones.h"
#include "revision.h"
#include "servidor_mudo.h"
#include "sistema_capturas.h"

#include "core/plataforma.h"
#include "launcher/actualizador.h"
#include "launcher/servidor.h"
#include "launcher/ventana_launcher.h"
#include "launcher/ventana_launcher_p.h"
#include "ui/tema/tema.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <charconv>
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

    void _al_buscar(const std::optional<Oferta> &oferta,
                    const std::optional<std::string> &retenida = std::nullopt) const
    {
        _ventana._al_buscar(oferta, retenida);
    }
    void _actualizar() const { _ventana._actualizar(); }
    void _al_progresar(qint32 hechos, qint32 total) const { _ventana._al_progresar(hechos, total); }
    void _al_fallar_instalacion(const QString &mensaje) const
    {
        _ventana._al_fallar_instalacion(mensaje, _Causa::rechazo, QString());
    }
    // A search that the network failed, its causes unfolded behind "Detalles".
    void _al_fallar_busqueda_con_detalles(const QString &mensaje, const QString &causas) const
    {
        _ventana._al_fallar_busqueda(mensaje, _Causa::red, causas);
        _ventana.btn_detalles->setChecked(true);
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

const char *const AYUDA =
    R"(Uso: telv-capturas [--salida CARPETA] [--pantalla ANCHOxALTO --escala FACTOR | --sin-portatil]

Dibuja la ventana del launcher en cada estado principal (buscando, al día, versión retenida
por la organización, actualización opcional con notas, actualización obligatoria, doce notas
largas, instalando al 40 %, instalación fallida, búsqueda fallida con sus detalles, arranque
fallido; la primera vez, sin versión instalada: buscando, la oferta de un paquete de menos de
1 MB, la oferta con el anillo del teclado en su botón y la descarga al 40 %; y gestionada por
la organización sin actualizaciones ni versión instalada, o con políticas que no se pueden
leer) a 1040 × 660 y 820 × 660 (apilada), al mínimo de 720 × 560, a 879 × 600 y a 880 × 560,
en modo claro y oscuro, en archivos PNG de CARPETA (por omisión,
capturas/ junto a la carpeta bin/ del programa), y revisa que ningún texto quede cortado ni
se solape con otro y que ningún botón quede fuera de la vista. Después abre la ventana, con
el tamaño que toma por sí misma, en una pantalla de 1366 × 768 al 125 % y revisa además que
quepa en ella.

Con --pantalla y --escala solo hace esto último, en una pantalla de ANCHOxALTO píxeles con
el factor de escala FACTOR (QT_SCALE_FACTOR). Con --sin-portatil no lo hace: donde Qt no tiene
la plataforma offscreen, que simula esa pantalla (el Qt para Windows compilado aquí).

Estado de salida: 0 sin problemas, 1 con problemas, 2 mal uso.
)";

struct Tamano
{
    int ancho;
    int alto;
};

constexpr Tamano TAMANOS[] = {{1040, 660}, {820, 660}, {720, 560}, {879, 600}, {880, 560}};
// A screen on which every size above fits, for the run at the sizes the tool sets itself.
constexpr Tamano PANTALLA_AMPLIA{1920, 1080};
// The common laptop: 1366 × 768 at 125 %.
constexpr Tamano PANTALLA_PORTATIL{1366, 768};
constexpr const char *ESCALA_PORTATIL = "1.25";

void turnar(int ms)
{
    QElapsedTimer reloj;
    reloj.start();
    while (reloj.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// What the checks read of a window's layout: its size and the ranges of its scroll bars.
QList<int> huella_del_diseno(const QWidget &ventana)
{
    QList<int> huella{ventana.width(), ventana.height()};
    for (const QScrollBar *barra : ventana.findChildren<QScrollBar *>())
        huella << barra->minimum() << barra->maximum() << barra->isVisible();
    return huella;
}

// Turns the event loop until the layout has held still for 150 ms (at most 3 s): on a real
// windowing system (Windows, also under Wine) a resize arrives in steps, and a scroll area's
// range follows it a turn later, so a fixed wait can check a layout half done.
void asentar(const QWidget &ventana)
{
    QList<int> antes = huella_del_diseno(ventana);
    for (int i = 0; i < 20; ++i) {
        turnar(150);
        const QList<int> ahora = huella_del_diseno(ventana);
        if (ahora == antes)
            return;
        antes = ahora;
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
    capturas::escribir_escaner(datos / "versiones" / "1.0.0", 0);
    capturas::escribir_escaner(datos / "versiones" / "1.1.0", 1);
    EstadoLocal estado;
    estado.actual = "1.1.0";
    estado.anterior = "1.0.0";
    Actualizador(datos).guardar_estado(estado);
}

Oferta oferta(std::vector<std::string> notas, bool obligatoria = false,
              std::int64_t tamano = 182 * 1048576)
{
    Manifiesto m;
    m.version = "1.2.0";
    m.canal = "estable";
    m.secuencia = 12;
    m.archivo = "escaner-1.2.0.zip";
    m.sha256 = std::string(64, '0');
    m.tamano = tamano;
    m.obligatoria = obligatoria;
    m.notas = std::move(notas);
    return Oferta{m, true, false};
}

std::vector<std::string> notas_cortas()
{
    return {"Enfoque automático más rápido con los objetivos de 40×",
            "Exportación de grabaciones largas en MP4 sin cortes",
            "Corrección del balance de blancos con iluminación LED",
            "El visor recuerda el último zoom de cada muestra"};
}

// Twelve notes of two lines or more at every width: the list scrolls inside its card.
std::vector<std::string> notas_largas()
{
    const char *const temas[] = {
        "El enfoque automático",           "La exportación de grabaciones",
        "El balance de blancos",           "El visor de muestras",
        "La calibración de la platina",    "La medición de distancias",
        "El mosaico de campos amplios",    "Las anotaciones sobre la imagen",
        "La cámara de alta velocidad",     "La compresión de vídeo",
        "La iluminación por campo oscuro", "El informe en PDF"};
    std::vector<std::string> notas;
    for (const char *tema : temas)
        notas.push_back(std::string(tema) +
                        " se ha revisado a fondo: responde antes, recuerda los ajustes de cada "
                        "muestra entre sesiones y avisa con claridad cuando algo no sale bien.");
    return notas;
}

// A key that changes nothing, pressed where the window has its focus: from then on the focus
// shows the keyboard's ring, as after any key.
void tecla_sin_efecto(QWidget &ventana)
{
    QApplication::setActiveWindow(&ventana);
    esperar([&] { return ventana.isActiveWindow(); }, 2000);
    QWidget *foco = ventana.focusWidget() ? ventana.focusWidget() : &ventana;
    QKeyEvent pulsada(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(foco, &pulsada);
    QKeyEvent soltada(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(foco, &soltada);
}

// A click where it changes nothing: the keyboard's ring goes, as after any click.
void clic_sin_efecto(QWidget &ventana)
{
    QWidget *donde = ventana.findChild<QWidget *>(QStringLiteral("lbl_estado"));
    if (donde == nullptr)
        donde = &ventana;
    const QPointF punto(1, 1);
    QMouseEvent pulsado(QEvent::MouseButtonPress, punto, donde->mapToGlobal(punto), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(donde, &pulsado);
    QMouseEvent soltado(QEvent::MouseButtonRelease, punto, donde->mapToGlobal(punto),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(donde, &soltado);
}

class Capturador final
{
public:
    Capturador(fs::path salida, std::string modo, std::optional<std::string> pantalla)
        : salida_(std::move(salida))
        , modo_(std::move(modo))
        , pantalla_(std::move(pantalla))
    {}

    void capturar(VentanaLauncher &ventana, const std::string &estado)
    {
        if (pantalla_) {
            // The size the window took by itself on this screen.
            asentar(ventana);
            guardar(ventana, estado + "-pantalla-" + *pantalla_);
            return;
        }
        for (const Tamano tamano : TAMANOS) {
            ventana.resize(tamano.ancho, tamano.alto);
            esperar([&] { return ventana.size() == QSize(tamano.ancho, tamano.alto); });
            // The layout, the re-polish and a few frames of the emblem.
            asentar(ventana);
            QStringList encontrados;
            if (ventana.size() != QSize(tamano.ancho, tamano.alto))
                encontrados.append(QStringLiteral("la ventana mide %1×%2")
                                       .arg(ventana.width())
                                       .arg(ventana.height()));
            guardar(ventana,
                    estado + "-" + std::to_string(tamano.ancho) + "x" + std::to_string(tamano.alto),
                    encontrados);
        }
    }

    int problemas() const { return problemas_; }

private:
    void guardar(VentanaLauncher &ventana, const std::string &nombre, QStringList encontrados = {})
    {
        const fs::path archivo = salida_ / (modo_ + "-" + nombre + ".png");
        ventana.grab().save(QString::fromStdString(archivo.string()), "PNG");
        encontrados += capturas::problemas(ventana);
        std::cout << archivo.string() << (encontrados.isEmpty() ? "" : ":") << "\n";
        for (const QString &problema : encontrados)
            std::cout << "  " << problema.toStdString() << "\n";
        problemas_ += static_cast<int>(encontrados.size());
    }

    fs::path salida_;
    std::string modo_;
    std::optional<std::string> pantalla_;
    int problemas_ = 0;
};

int capturar_modo(QApplication &aplicacion, tema::Modo modo, const fs::path &datos,
                  const fs::path &salida, capturas::ServidorMudo &mudo,
                  const std::optional<std::string> &pantalla)
{
    tema::aplicar(aplicacion, modo);
    preparar_datos(datos);
    Capturador capturador(salida, std::string(tema::paleta::valor(modo)), pantalla);

    auto ventana = std::make_unique<VentanaLauncher>(std::make_unique<Actualizador>(datos),
                                                     motor_red_en_proceso());
    const capturas::AccesoVentana flujo(*ventana);
    const QLabel *estado = ventana->findChild<QLabel *>(QStringLiteral("lbl_estado"));
    ventana->show();
    capturador.capturar(*ventana, "buscando");
    flujo._al_buscar(std::nullopt);
    capturador.capturar(*ventana, "al-dia");
    flujo._al_buscar(std::nullopt, std::string("1.2.0"));
    capturador.capturar(*ventana, "version-retenida");
    flujo._al_buscar(oferta(notas_cortas()));
    capturador.capturar(*ventana, "actualizacion-opcional");
    flujo._al_buscar(oferta(notas_cortas(), true));
    capturador.capturar(*ventana, "actualizacion-obligatoria");
    flujo._al_buscar(oferta(notas_largas()));
    capturador.capturar(*ventana, "notas-largas");
    flujo._al_buscar(oferta(notas_cortas()));
    flujo._actualizar();
    // Long enough for the speed and the time left to show, which two reports tell.
    turnar(1500);
    const qint32 total = static_cast<qint32>(oferta({}).manifiesto.tamano);
    flujo._al_progresar(total / 10 * 3, total);
    turnar(500);
    flujo._al_progresar(total / 10 * 4, total);
    capturador.capturar(*ventana, "instalando-40");
    flujo._al_fallar_instalacion(
        QStringLiteral("El paquete descargado no coincide con el publicado: se descarta"));
    capturador.capturar(*ventana, "instalacion-fallida");
    flujo._al_fallar_busqueda_con_detalles(
        QStringLiteral("No se pudo conectar con el servidor de actualizaciones"),
        QStringLiteral("Causado por: actualizaciones.telv.example:443: su certificado no es de "
                       "una autoridad de confianza (SSL certificate problem: unable to get local "
                       "issuer certificate)"));
    capturador.capturar(*ventana, "busqueda-fallida-detalles");
    flujo._iniciar("1.1.0");
    if (!esperar([&] { return estado->text() == QStringLiteral("La versión 1.1.0 no arrancó"); }))
        std::cerr << "telv-capturas: el arranque fallido no llegó a verse\n";
    capturador.capturar(*ventana, "arranque-fallido");

    // The first run, nothing installed: the search, which offers no scanner to start meanwhile;
    // the offer, of a package under a megabyte and with the keyboard's ring on its button; the
    // first installation's download.
    const fs::path trabajo = datos.parent_path();
    auto primera = std::make_unique<VentanaLauncher>(
        std::make_unique<Actualizador>(trabajo /
                                       ("primera-" + std::string(tema::paleta::valor(modo)))),
        motor_red_en_proceso());
    const capturas::AccesoVentana flujo_primera(*primera);
    primera->show();
    capturador.capturar(*primera, "primera-buscando");
    flujo_primera._al_buscar(oferta(notas_cortas(), false, 300 * 1024));
    capturador.capturar(*primera, "primera-instalacion-pequena");
    flujo_primera._al_buscar(oferta(notas_cortas()));
    tecla_sin_efecto(*primera);
    capturador.capturar(*primera, "primera-instalacion-teclado");
    clic_sin_efecto(*primera);
    flujo_primera._actualizar();
    turnar(2000);
    flujo_primera._al_progresar(total / 10 * 4, total);
    capturador.capturar(*primera, "primera-descargando-40");

    // The blocked searches and downloads fail at once, and the windows can go.
    mudo.cortar();
    esperar([&] { return !ventana->trabajando() && !primera->trabajando(); }, 30000);
    terminar_ventana(std::move(ventana), 0);
    terminar_ventana(std::move(primera), 0);

    // Managed by the organisation, updates off and nothing installed: the header's label and
    // the refused first installation.
    escribir(trabajo / "politicas.json",
             R"({"Canal": "pruebas", "VersionMaxima": "1.1.0", "ActualizacionesDesactivadas": 1})");
    if (!capturas::usar_politicas(trabajo / "politicas.json")) {
        std::cout << "sin capturas de la ventana gestionada: las políticas de este sistema son "
                     "las del registro\n";
        return capturador.problemas();
    }
    auto gestionada = std::make_unique<VentanaLauncher>(
        std::make_unique<Actualizador>(trabajo /
                                       ("sin-versiones-" + std::string(tema::paleta::valor(modo)))),
        motor_red_en_proceso());
    gestionada->show();
    capturador.capturar(*gestionada, "gestionada-sin-actualizaciones");
    terminar_ventana(std::move(gestionada), 0);

    // Settings that do not parse: updates stay off, and the header says why.
    escribir(trabajo / "politicas.json", "{\"Canal\": \"pruebas\",}\n");
    auto ilegible = std::make_unique<VentanaLauncher>(
        std::make_unique<Actualizador>(trabajo /
                                       ("sin-versiones-" + std::string(tema::paleta::valor(modo)))),
        motor_red_en_proceso());
    ilegible->show();
    capturador.capturar(*ilegible, "gestionada-politicas-ilegibles");
    terminar_ventana(std::move(ilegible), 0);
    capturas::usar_politicas(trabajo / "sin-politicas.json");
    return capturador.problemas();
}

std::optional<Tamano> leer_tamano(const std::string &texto)
{
    Tamano t{};
    const char *fin = texto.data() + texto.size();
    const auto [x, e1] = std::from_chars(texto.data(), fin, t.ancho);
    if (e1 != std::errc() || x == fin || *x != 'x')
        return std::nullopt;
    const auto [resto, e2] = std::from_chars(x + 1, fin, t.alto);
    if (e2 != std::errc() || resto != fin || t.ancho < 1 || t.alto < 1)
        return std::nullopt;
    return t;
}

// The offscreen platform with one screen of `tamano` device pixels, described in a file of
// `trabajo`: Qt's offscreen screen is 800 × 600 otherwise.
void pantalla_sin_monitor(const fs::path &trabajo, Tamano tamano)
{
    const fs::path archivo = trabajo / "pantalla.json";
    escribir(archivo, R"({"screens": [{"name": "capturas", "x": 0, "y": 0, "width": )" +
                          std::to_string(tamano.ancho) + R"(, "height": )" +
                          std::to_string(tamano.alto) +
                          R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + archivo.string().c_str());
}

// The same tool in a process of its own, on the laptop's screen; its report goes to ours.
// Whether it found nothing wrong.
bool capturar_en_portatil(const fs::path &salida)
{
    std::cout.flush();
    QProcess hija;
    hija.setProcessChannelMode(QProcess::ForwardedChannels);
    hija.start(QString::fromStdString(plataforma::ejecutable_actual().string()),
               {QStringLiteral("--salida"), QString::fromStdString(salida.string()),
                QStringLiteral("--pantalla"),
                QStringLiteral("%1x%2").arg(PANTALLA_PORTATIL.ancho).arg(PANTALLA_PORTATIL.alto),
                QStringLiteral("--escala"), QString::fromLatin1(ESCALA_PORTATIL)});
    if (!hija.waitForFinished(120000) || hija.exitStatus() != QProcess::NormalExit) {
        std::cerr << "telv-capturas: la pasada en la pantalla del portátil no terminó\n";
        hija.kill();
        hija.waitForFinished();
        return false;
    }
    return hija.exitCode() == HECHO;
}

} // namespace

int main(int argc, char **argv)
{
    fs::path salida;
    std::optional<Tamano> pantalla;
    std::optional<std::string> escala;
    double factor = 1;
    bool sin_portatil = false;
    try {
        const Opciones opciones =
            leer_opciones(plataforma::argumentos_del_proceso(argc, argv),
                          {"--salida", "--pantalla", "--escala"}, {"--help", "--sin-portatil"}, 0);
        if (opciones.banderas.contains("--help")) {
            std::cout << AYUDA;
            return HECHO;
        }
        const std::optional<std::string> pedida = opciones.opcional("--salida");
        salida = pedida ? plataforma::ruta_de_texto(*pedida)
                        : plataforma::ejecutable_actual().parent_path().parent_path() / "capturas";
        escala = opciones.opcional("--escala");
        sin_portatil = opciones.banderas.contains("--sin-portatil");
        if (const std::optional<std::string> texto = opciones.opcional("--pantalla")) {
            pantalla = leer_tamano(*texto);
            if (!pantalla)
                throw MalUso("--pantalla espera ANCHOxALTO, por ejemplo 1366x768: " + *texto);
        }
        if (pantalla.has_value() != escala.has_value())
            throw MalUso("--pantalla y --escala van juntas");
        if (escala) {
            const auto [fin, error] =
                std::from_chars(escala->data(), escala->data() + escala->size(), factor);
            if (error != std::errc() || fin != escala->data() + escala->size() || factor < 1 ||
                factor > 4)
                throw MalUso("--escala espera un factor entre 1 y 4, por ejemplo 1.25: " + *escala);
        }
    } catch (const MalUso &e) {
        std::cerr << "telv-capturas: " << e.what() << "\n\n" << AYUDA;
        return MAL_USO;
    }

    QTemporaryDir temporal;
    const fs::path trabajo = temporal.path().toStdString();
    qputenv("XDG_CONFIG_HOME", QByteArray((trabajo / "ajustes").string().c_str()));
    std::optional<std::string> nombre_pantalla;
    if (pantalla) {
        // The screen is the point of this run: never the one of a display that may be there.
        pantalla_sin_monitor(trabajo, *pantalla);
        qputenv("QT_SCALE_FACTOR", QByteArray(escala->c_str()));
        nombre_pantalla = std::to_string(pantalla->ancho) + "x" + std::to_string(pantalla->alto) +
                          "-" + std::to_string(static_cast<int>(factor * 100 + 0.5));
    } else if (!std::getenv("QT_QPA_PLATFORM") && capturas::pantalla_propia_por_omision()) {
        pantalla_sin_monitor(trabajo, PANTALLA_AMPLIA);
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((trabajo / "ajustes").string()));

    // The machine's managed settings would change what is pictured: none, but where a state
    // sets some.
    capturas::usar_politicas(trabajo / "sin-politicas.json");

    // No answer ever comes: the window keeps the state it is put in until the connections go.
    detalle::ConfiguracionCliente cliente = detalle::configuracion_cliente();
    cliente.tiempo_espera = std::chrono::minutes(5);
    detalle::configurar_cliente(cliente);

    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication aplicacion(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TELV Scanner"));
    QApplication::setOrganizationName(QStringLiteral("TELV"));
    fs::create_directories(salida);
    // Their sockets belong to the window thread's event loop, which needs the application.
    capturas::ServidorMudo claro;
    capturas::ServidorMudo oscuro;

    int problemas = 0;
    for (const auto &[modo, mudo] :
         {std::pair{tema::Modo::CLARO, &claro}, std::pair{tema::Modo::OSCURO, &oscuro}}) {
        qputenv(TELV_ACTUALIZACIONES,
                QByteArray(("http://127.0.0.1:" + std::to_string(mudo->puerto()) + "/").c_str()));
        problemas +=
            capturar_modo(aplicacion, modo, trabajo / "datos", salida, *mudo, nombre_pantalla);
    }
    if (problemas)
        std::cout << problemas << " problemas\n";
    // The laptop's run reports its own.
    const bool portatil = pantalla || sin_portatil || capturar_en_portatil(salida);
    return problemas == 0 && portatil ? HECHO : RECHAZADO;
}
