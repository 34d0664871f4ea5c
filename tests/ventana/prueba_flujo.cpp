// The launcher window's flow, end to end: the real window and the real engine against the
// tests' update server, with the stand-in scanner as the started process. Every wait turns the
// event loop until the window shows what is awaited; the start watch runs at its real pace.

#include "soporte_ventana.h"

#include "core/registro.h"
#include "launcher/instalacion_p.h"
#include "ui/tema/tema.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using namespace std::chrono_literals;
using tema::pruebas::qtexto;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t MIB = 1048576;
const QString BUSCANDO = QStringLiteral("Buscando actualizaciones…");
// The search's detail, with a scanner to start meanwhile and with none.
const QString PUEDES_INICIAR = QStringLiteral("Puedes iniciar el escáner mientras tanto.");
const QString VERAS_SI_HAY =
    QStringLiteral("Cuando termine, verás si hay una versión para instalar.");
// The title for an installation that ends without success, the user's cancel included; the detail
// under it tells the cause.
const QString NO_COMPLETADA = QStringLiteral("No se completó la actualización");
const QString NO_COINCIDE =
    QStringLiteral("El paquete descargado no coincide con el publicado: se descarta");

// The title from the moment a start is accepted until the window closes or the start turns out to
// have failed.
QString abriendo(const char *version)
{
    return QStringLiteral("Abriendo TELV Scanner %1…").arg(QLatin1String(version));
}

// The hash is just 64 letters 'b', which is enough because the one test that uses this package
// stops at the offer and does not download it.
nlohmann::ordered_json paquete_launcher(const std::string &version, std::int64_t tamano)
{
    return como_json(
        Paquete{version, "launcher-" + version + ".zip", std::string(64, 'b'), tamano});
}

// ---------------------------------------------------------------------------------------------
// What a search result offers.

// The five outcomes of the decision table: what the window shows apart from the detail.
struct Desenlace
{
    const char *titulo;
    const char *icono;
    // The name of the palette field that tints the status icon, resolved with campo() in the mode
    // in use.
    const char *token;
    const char *primario;
    const char *icono_primario;
    // Empty when no secondary button may show.
    std::optional<const char *> secundario;
};

const Desenlace AL_DIA{"Todo listo", "check", "correcto", "Iniciar", "play", std::nullopt};
const Desenlace NADA{
    "No hay una versión disponible", "alerta", "aviso", "Reintentar", "refrescar", std::nullopt};
const Desenlace PRIMERA{"Instala TELV Scanner", "descargar", "acento",
                        "Instalar e iniciar",   "descargar", std::nullopt};
// Differs from NUEVA in having no second button: a necessary update leaves no way to start the old
// version.
const Desenlace NECESARIA{"Actualización necesaria", "alerta",    "aviso",
                          "Actualizar e iniciar",    "descargar", std::nullopt};
const Desenlace NUEVA{"Hay una versión nueva", "descargar", "acento",
                      "Actualizar e iniciar",  "descargar", "Iniciar sin actualizar"};

// Fixed text of the window, expected only when the launcher is all there is to update; when the
// scanner is new too, the scanner's notes show instead.
const char *const NOTAS_LAUNCHER = "Mejoras del programa de inicio. El escáner sigue igual.";

// The empty defaults let a row name just the fields that matter to it. Designated initialisers
// must follow the order of declaration, so moving a field here means moving it in the rows.
struct CasoOferta
{
    const char *nombre;
    // Installed versions; the state's current, previous and failed versions.
    std::vector<std::string> instaladas{};
    std::optional<std::string> actual{};
    std::optional<std::string> anterior{};
    // Versions that did not start before; they are neither offered nor started. In the second row
    // 1.1.0 is current but failed, so 1.0.0 is the version that the window names as installed and
    // starts.
    std::vector<std::string> fallidas{};
    // The publication.
    std::string version{};
    // Counts only when an installed scanner has a newer one to move to: a first installation and
    // an update of the launcher alone keep their ordinary offers.
    bool obligatoria = false;
    std::optional<std::vector<std::string>> notas{}; // the default note when not given
    std::optional<std::int64_t> tamano{};            // the manifest's, for the download text
    std::optional<std::string> launcher{};           // a launcher package of 2 MiB
    // What the window shows.
    Desenlace desenlace;
    const char *detalle;
    const char *disponible;
    // Empty when the card with the notes must stay hidden.
    std::optional<const char *> titulo_notas{};
    std::vector<const char *> filas_notas{};
};

void PrintTo(const CasoOferta &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class DecisionDeBusqueda : public PruebaVentana, public ::testing::WithParamInterface<CasoOferta>
{
};

// Looks at the window twice: right after it opens, while the search still runs, and again when the
// result has arrived. Nothing is installed here; the test ends at the offer.
TEST_P(DecisionDeBusqueda, OfreceLoQuePermiteElResultado)
{
    const auto &caso = GetParam();
    for (const auto &v : caso.instaladas)
        instalar(v);
    // Current, previous and failed versions; an empty optional leaves that entry out of the state.
    con_estado(caso.actual, caso.anterior, caso.fallidas);
    // The callback edits the manifest before it is signed, so whatever a row changes here still
    // carries a valid signature.
    publicar(caso.version, {}, [&](nlohmann::ordered_json &m) {
        m["obligatoria"] = caso.obligatoria;
        // When a row gives no notes the manifest keeps its own, "Mejoras". An empty list is
        // another case: the window then shows "Mejoras y correcciones."
        if (caso.notas)
            m["notas"] = *caso.notas;
        // Need not match the real package, since only the text of the offer is made from it.
        if (caso.tamano)
            m["tamano"] = *caso.tamano;
        // The offer adds up what would really be downloaded: with a new scanner of 3 MiB and this
        // package it says 5 MB, but with the scanner already up to date only 2 MB.
        if (caso.launcher)
            m["launcher"] = paquete_launcher(*caso.launcher, 2 * MIB);
    });

    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    // The search has begun with the window, without a click.
    EXPECT_EQ(estado(), BUSCANDO);
    EXPECT_EQ(detalle(), primario() ? PUEDES_INICIAR : VERAS_SI_HAY)
        << "only a scanner that can start is offered meanwhile";
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("…"));
    ASSERT_TRUE(esperar_busqueda());

    const Desenlace &d = caso.desenlace;
    EXPECT_EQ(estado(), qtexto(d.titulo));
    EXPECT_EQ(detalle(), qtexto(caso.detalle));
    // Compares the drawn pixels with the same icon rendered anew, so a wrong shape and a wrong
    // tint both fail.
    EXPECT_EQ(
        a.ico_estado()->pixmap().toImage(),
        tema::icono(d.icono, tema::paleta_actual().campo(d.token), 32).pixmap(32, 32).toImage());
    // The two leading blanks are part of the button's text; every comparison with primario() has
    // to include them.
    EXPECT_EQ(primario(), QStringLiteral("  ") + qtexto(d.primario));
    // Equal cache keys mean that both are the same shared icon, so this also relies on
    // tema::icono() giving the same one again for equal arguments.
    EXPECT_EQ(a.btn_primario()->icon().cacheKey(),
              tema::icono(d.icono_primario, tema::paleta_actual().acento_sobre, 16).cacheKey());
    EXPECT_EQ(secundario(), d.secundario ? std::optional(qtexto(*d.secundario)) : std::nullopt);
    EXPECT_EQ(a.ficha_disponible()->valor->text(), qtexto(caso.disponible));
    EXPECT_EQ(a.tarjeta()->isVisible(), caso.titulo_notas.has_value());
    if (caso.titulo_notas) {
        EXPECT_EQ(a.lbl_nueva()->text(), qtexto(*caso.titulo_notas));
        std::vector<QString> filas;
        // Labels without text are left out; the others must match the expected rows in number and
        // order.
        for (const QLabel *etiqueta : a.notas()->findChildren<QLabel *>())
            if (!etiqueta->text().isEmpty())
                filas.push_back(etiqueta->text());
        std::vector<QString> esperadas;
        for (const char *fila : caso.filas_notas)
            esperadas.push_back(qtexto(fila));
        EXPECT_EQ(filas, esperadas);
    }
    EXPECT_FALSE(a.bloque_progreso()->isVisible());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tabla, DecisionDeBusqueda,
    ::testing::Values(
        CasoOferta{.nombre = "al_dia", .instaladas = {"1.0.0"}, .actual = "1.0.0", .version = "1.0.0",
                   .desenlace = AL_DIA,
                   .detalle = "Tienes la versión más reciente de TELV Scanner (1.0.0).",
                   .disponible = "1.0.0"},
        CasoOferta{.nombre = "al_dia_con_la_actual_fallida_se_inicia_la_anterior",
                   .instaladas = {"1.0.0", "1.1.0"}, .actual = "1.1.0", .anterior = "1.0.0",
                   .fallidas = {"1.1.0"}, .version = "1.1.0", .desenlace = AL_DIA,
                   .detalle = "Tienes la versión más reciente de TELV Scanner (1.0.0).",
                   .disponible = "1.0.0"},
        CasoOferta{.nombre = "nada_disponible", .fallidas = {"1.1.0"}, .version = "1.1.0",
                   .desenlace = NADA, .detalle = "Vuelve a intentarlo en unos minutos.",
                   .disponible = "—"},
        CasoOferta{.nombre = "primera_instalacion", .version = "1.1.0", .tamano = 3 * MIB,
                   .desenlace = PRIMERA,
                   .detalle = "La versión 1.1.0 está lista para instalar. Descarga de 3 MB.",
                   .disponible = "1.1.0", .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0",
                   .filas_notas = {"Mejoras"}},
        // Under half a MiB a whole MB would say 0: whole KB, and never 0.
        CasoOferta{.nombre = "primera_instalacion_de_menos_de_un_mb", .version = "1.1.0",
                   .tamano = 300 * 1024, .desenlace = PRIMERA,
                   .detalle = "La versión 1.1.0 está lista para instalar. Descarga de 300 KB.",
                   .disponible = "1.1.0", .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0",
                   .filas_notas = {"Mejoras"}},
        CasoOferta{.nombre = "opcional_de_unos_bytes", .instaladas = {"1.0.0"}, .actual = "1.0.0",
                   .version = "1.1.0", .tamano = 100, .desenlace = NUEVA,
                   .detalle = "¿Quieres actualizar ahora? Descarga de 1 KB.", .disponible = "1.1.0",
                   .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0", .filas_notas = {"Mejoras"}},
        CasoOferta{.nombre = "primera_instalacion_aunque_sea_obligatoria", .version = "1.1.0",
                   .obligatoria = true, .tamano = 3 * MIB, .desenlace = PRIMERA,
                   .detalle = "La versión 1.1.0 está lista para instalar. Descarga de 3 MB.",
                   .disponible = "1.1.0", .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0",
                   .filas_notas = {"Mejoras"}},
        CasoOferta{.nombre = "obligatoria", .instaladas = {"1.0.0"}, .actual = "1.0.0",
                   .version = "1.1.0", .obligatoria = true, .tamano = 3 * MIB, .desenlace = NECESARIA,
                   .detalle = "La versión 1.1.0 es necesaria para seguir usando el escáner. "
                              "Descarga de 3 MB.",
                   .disponible = "1.1.0", .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0",
                   .filas_notas = {"Mejoras"}},
        CasoOferta{.nombre = "opcional_con_notas", .instaladas = {"1.0.0"}, .actual = "1.0.0",
                   .version = "1.1.0",
                   .notas = std::vector<std::string>{"Cámara nueva", "Menos ruido en la imagen"},
                   .tamano = 3 * MIB, .desenlace = NUEVA,
                   .detalle = "¿Quieres actualizar ahora? Descarga de 3 MB.", .disponible = "1.1.0",
                   .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0",
                   .filas_notas = {"Cámara nueva", "Menos ruido en la imagen"}},
        CasoOferta{.nombre = "opcional_sin_notas", .instaladas = {"1.0.0"}, .actual = "1.0.0",
                   .version = "1.1.0", .notas = std::vector<std::string>{}, .tamano = 1073741824,
                   .desenlace = NUEVA, .detalle = "¿Quieres actualizar ahora? Descarga de 1.024 MB.",
                   .disponible = "1.1.0", .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0",
                   .filas_notas = {"Mejoras y correcciones."}},
        CasoOferta{.nombre = "solo_el_launcher", .instaladas = {"1.1.0"}, .actual = "1.1.0",
                   .version = "1.1.0", .tamano = 3 * MIB, .launcher = "1.0.3", .desenlace = NUEVA,
                   .detalle = "¿Quieres actualizar ahora? Descarga de 2 MB.", .disponible = "1.1.0",
                   .titulo_notas = "LAUNCHER 1.0.3", .filas_notas = {NOTAS_LAUNCHER}},
        CasoOferta{.nombre = "solo_el_launcher_no_es_obligatorio", .instaladas = {"1.1.0"},
                   .actual = "1.1.0", .version = "1.1.0", .obligatoria = true, .launcher = "1.0.3",
                   .desenlace = NUEVA, .detalle = "¿Quieres actualizar ahora? Descarga de 2 MB.",
                   .disponible = "1.1.0", .titulo_notas = "LAUNCHER 1.0.3",
                   .filas_notas = {NOTAS_LAUNCHER}},
        CasoOferta{.nombre = "escaner_y_launcher_suman_la_descarga", .instaladas = {"1.0.0"},
                   .actual = "1.0.0", .version = "1.1.0", .tamano = 3 * MIB, .launcher = "1.0.3",
                   .desenlace = NUEVA, .detalle = "¿Quieres actualizar ahora? Descarga de 5 MB.",
                   .disponible = "1.1.0", .titulo_notas = "NOVEDADES DE LA VERSIÓN 1.1.0",
                   .filas_notas = {"Mejoras"}}),
    [](const auto &info) { return std::string(info.param.nombre); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// A search that fails.

// How the publication goes wrong for a search.
enum class Estropeo {
    // The publication stays whole; the failure then comes from the address or from the local
    // folder.
    ninguno,
    // The envelope's manifest text changed after it was signed.
    firma,
    // A manifest signed for another channel.
    canal,
};

struct CasoFalloBusqueda
{
    const char *nombre;
    // With 1.0.0 installed the window offers "Iniciar" and puts "Reintentar" beside it; with
    // nothing installed "Reintentar" is the main button.
    bool instalada;
    // A path on the tests' server, or nothing for a port on which nothing listens.
    std::optional<const char *> base;
    Estropeo estropeo;
    // Protects the versions folder against writing, so that the search fails with an error for
    // which the window has only "Error inesperado".
    bool estado_sin_escribir;
    // The title names the cause: only the network's failures are "Sin conexión".
    const char *titulo;
    // Only the beginning is compared, because a port or the system's own words may follow.
    const char *detalle_empieza;
    const char *primario;
    std::optional<const char *> secundario;
};

void PrintTo(const CasoFalloBusqueda &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// A port of 127.0.0.1 on which nothing listens: a connection to it is refused at once.
int puerto_cerrado()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind() takes a free one; getsockname() then tells which. The
    // socket is closed without ever having listened.
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof direccion;
    ::bind(s, reinterpret_cast<sockaddr *>(&direccion), largo);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&direccion), &largo);
    ::close(s);
    // The address holds the port in network byte order.
    return ntohs(direccion.sin_port);
}

class FalloDeBusqueda : public PruebaVentana,
                        public ::testing::WithParamInterface<CasoFalloBusqueda>
{
};

// Makes one search fail, checks how the window names the cause, then presses "Reintentar" against
// the same failure to check that the new search can be seen.
TEST_P(FalloDeBusqueda, NombraLaCausaYReintentarMuestraLaBusqueda)
{
    const auto &caso = GetParam();
    if (caso.instalada) {
        instalar("1.0.0");
        con_estado("1.0.0");
    }
    publicar("1.0.0", {}, [&](nlohmann::ordered_json &m) {
        // Changed before the signature is made, so the signature is valid and the refusal comes
        // from the check of the channel.
        if (caso.estropeo == Estropeo::canal)
            m["canal"] = "pruebas";
    });
    // Swaps the version inside the signed text and leaves the signature as it was: "1.0.0" becomes
    // "9.0.0", the envelope can still be read, and the signature no longer fits.
    if (caso.estropeo == Estropeo::firma) {
        auto sobre = nlohmann::ordered_json::parse(leer_archivo(pub.carpeta() / "estable.json"));
        std::string texto = sobre["manifiesto"].get<std::string>();
        texto.replace(texto.find("1.0.0"), 5, "9.0.0");
        sobre["manifiesto"] = texto;
        escribir_archivo(pub.carpeta() / "estable.json", sobre.dump());
    }
    // Declared outside the block, so that the folder stays protected until the test ends and the
    // retry meets the same error.
    std::optional<Intocable> versiones;
    if (caso.estado_sin_escribir) {
        fs::create_directories(datos / "versiones");
        versiones.emplace(datos / "versiones");
        // An account such as root writes in spite of the permissions; then the failure cannot be
        // brought about, and the row is skipped.
        if (!versiones->protegida())
            GTEST_SKIP() << "no se puede proteger la carpeta contra escritura aquí";
    }
    // Set before the window opens, because the search starts with it, and kept to the end for the
    // retry.
    VariableDeEntorno otra_base(TELV_ACTUALIZACIONES,
                                caso.base
                                    ? pub.servidor().url(*caso.base)
                                    : "http://127.0.0.1:" + std::to_string(puerto_cerrado()) + "/");

    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_busqueda());
    EXPECT_EQ(estado(), qtexto(caso.titulo));
    EXPECT_THAT(detalle().toStdString(), ::testing::StartsWith(caso.detalle_empieza));
    // A dash when nothing is known to be available, in contrast to the ellipsis of a search that
    // still runs.
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("—"));
    EXPECT_EQ(primario(), QStringLiteral("  ") + qtexto(caso.primario));
    EXPECT_EQ(secundario(),
              caso.secundario ? std::optional(qtexto(*caso.secundario)) : std::nullopt);

    // However fast the failure comes again, the search shows for a while first.
    QPushButton *reintentar = caso.secundario ? a.btn_secundario() : a.btn_primario();
    // Taken before the click, so that the time measured covers the whole second search.
    const auto pulsado = std::chrono::steady_clock::now();
    pulsar(reintentar);
    EXPECT_EQ(estado(), BUSCANDO);
    EXPECT_EQ(detalle(), caso.instalada ? PUEDES_INICIAR : VERAS_SI_HAY);
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("…"));
    EXPECT_TRUE(a.ico_estado()->girando()) << "the status icon turns while searching";
    EXPECT_TRUE(esperar_estado(qtexto(caso.titulo)));
    // A refused connection fails almost at once, so this lower bound can only hold if the window
    // keeps the search on show by itself.
    EXPECT_GE(std::chrono::steady_clock::now() - pulsado,
              std::chrono::milliseconds(BUSQUEDA_VISIBLE_MS));
    EXPECT_FALSE(a.ico_estado()->girando());
}

const char *const SIN_CONEXION = "Sin conexión con el servidor";
const char *const NO_CONECTA =
    "No se pudo buscar actualizaciones. No se pudo conectar con el servidor de actualizaciones";
// Ends just before the port, which changes from run to run.
const char *const RESPONDIO_404 = "No se pudo buscar actualizaciones. El servidor de "
                                  "actualizaciones respondió 404 para http://127.0.0.1:";

// The rows with "f/" do reach the published envelope, so what fails there is its content or the
// local folder. The others fail at the address: a refused connection, or an answer of 404.
INSTANTIATE_TEST_SUITE_P(
    Tabla, FalloDeBusqueda,
    ::testing::Values(
        // An answer of the server, but no envelope: no failure to connect.
        CasoFalloBusqueda{"con_version_instalada", true, "estado/404/", Estropeo::ninguno, false,
                          "No se completó la búsqueda", RESPONDIO_404, "Iniciar", "Reintentar"},
        CasoFalloBusqueda{"sin_version_instalada", false, "estado/404/", Estropeo::ninguno, false,
                          "No se completó la búsqueda", RESPONDIO_404, "Reintentar", std::nullopt},
        CasoFalloBusqueda{"conexion_rechazada", true, std::nullopt, Estropeo::ninguno, false,
                          SIN_CONEXION, NO_CONECTA, "Iniciar", "Reintentar"},
        CasoFalloBusqueda{"firma_no_valida", true, "f/", Estropeo::firma, false,
                          "Actualización rechazada",
                          "No se pudo buscar actualizaciones. La firma de la actualización no es "
                          "válida: se descarta",
                          "Iniciar", "Reintentar"},
        CasoFalloBusqueda{"manifiesto_de_otro_canal", false, "f/", Estropeo::canal, false,
                          "Actualización rechazada",
                          "No se pudo buscar actualizaciones. El manifiesto es de otro canal",
                          "Reintentar", std::nullopt},
        CasoFalloBusqueda{
            "fallo_inesperado", false, "f/", Estropeo::ninguno, true, "No se completó la búsqueda",
            "No se pudo buscar actualizaciones. Error inesperado: ", "Reintentar", std::nullopt}),
    [](const auto &info) { return std::string(info.param.nombre); });

// An expired publication is refused although its signature is valid, and the refusal must leave
// the installed version usable.
TEST_F(PruebaVentana, UnaPublicacionCaducadaEsUnFalloDeBusquedaYDejaIniciarLaInstalada)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    // A date long past, put in before signing; the rest of the publication is in order.
    publicar("1.1.0", {0, 60000},
             [](nlohmann::ordered_json &m) { m["caduca"] = "2022-02-02T02:02:02Z"; });
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Actualización rechazada")));
    EXPECT_EQ(detalle(),
              QStringLiteral("No se pudo buscar actualizaciones. La publicación del servidor ha "
                             "caducado: se descarta"));
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("—"));
    EXPECT_EQ(primario(), QStringLiteral("  Iniciar"));
    EXPECT_EQ(secundario(), QStringLiteral("Reintentar"));
    EXPECT_THAT(estado_local().secuencias, IsEmpty()) << "an expired publication records nothing";
    // The failed search must not stand in the way of the start.
    pulsar(a.btn_primario());
    EXPECT_TRUE(esperar_estado(abriendo("1.0.0")));
}

// ---------------------------------------------------------------------------------------------
// Installation.

struct Informe
{
    // Bytes received so far and bytes in all, as the worker's signal gives them.
    qint32 hechos;
    qint32 total;
    // The position of the bar, from 0 to 1000 for the whole package.
    int barra;
    QString texto;
    // Whether "Cancelar" could be pressed while this report was on show.
    bool cancelar_habilitado;
};

class Instalacion : public PruebaVentana
{
protected:
    // Each progress report as the window shows it, once it has handled it.
    void seguir_progreso()
    {
        // The worker is a child object of the window and serves one task, so a test must call this
        // again after each click that starts another.
        _Tarea *tarea = ventana->findChild<_Tarea *>();
        // A fatal assertion in a helper leaves only the helper: the test itself goes on, with no
        // reports in informes.
        ASSERT_NE(tarea, nullptr);
        // Slots run in the order in which they were connected. The window connected its own when
        // the task started, so the bar and the labels read here already show this report.
        QObject::connect(tarea, &_Tarea::progreso, ventana.get(),
                         [this](qint32 hechos, qint32 total) {
                             informes.push_back({hechos, total, acceso().barra()->value(),
                                                 acceso().lbl_progreso()->text(),
                                                 acceso().btn_secundario()->isEnabled()});
                         });
    }

    std::vector<Informe> informes;
};

// Follows a first installation through all its states: the offer, the connection, the download
// with its speed, the check of the signature, the start of the scanner and the closing of the
// window.
TEST_F(Instalacion, PrimeraInstalacionConProgresoYDespuesArrancaElEscaner)
{
    // The scanner's behaviour is its exit code and its running time in milliseconds; the last
    // argument is the size of the package, large enough here for several reports.
    const Paquete p = publicar("1.0.0", {0, 500}, {}, 3 * BLOQUE);
    // A paced transfer, so that the test can follow the download from its first reports.
    VariableDeEntorno lenta(TELV_ACTUALIZACIONES, pub.servidor().url("lento/262144/80/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));

    pulsar(a.btn_primario());
    // Checked right after the click: the window changes before the worker has received anything.
    EXPECT_EQ(estado(), QStringLiteral("Descargando TELV Scanner 1.0.0"));
    EXPECT_EQ(detalle(), QStringLiteral("Verificamos la firma antes de instalar."));
    EXPECT_EQ(primario(), std::nullopt);
    EXPECT_EQ(secundario(), QStringLiteral("Cancelar"));
    EXPECT_TRUE(a.bloque_progreso()->isVisible());
    EXPECT_TRUE(a.tarjeta()->isVisible()) << "the notes stay";
    EXPECT_EQ(a.barra()->value(), 0);
    // No byte has come yet, so the line tells of the connection instead of an amount.
    EXPECT_EQ(a.lbl_progreso()->text(), QStringLiteral("Conectando…"));
    seguir_progreso();

    ASSERT_TRUE(esperar_estado(abriendo("1.0.0")));
    EXPECT_EQ(detalle(), QStringLiteral("El launcher se cerrará solo."));
    EXPECT_EQ(primario(), std::nullopt);
    EXPECT_EQ(secundario(), std::nullopt);
    EXPECT_FALSE(a.bloque_progreso()->isVisible());
    EXPECT_FALSE(a.tarjeta()->isVisible());
    // The new version counts as installed as soon as the scanner is being started, before it has
    // proved that it runs.
    EXPECT_EQ(a.ficha_instalada()->valor->text(), QStringLiteral("1.0.0"));

    // Enough reports for the comparisons below, which look at neighbours and leave the first and
    // the last out of the check of the speed.
    ASSERT_GE(informes.size(), 4u);
    for (std::size_t i = 0; i < informes.size(); ++i) {
        EXPECT_EQ(informes[i].total, p.tamano);
        // Thousandths, rounded down: half of the package gives 500. The 64-bit factor keeps the
        // product from overflowing 32 bits, which would happen from about 2.1 million bytes on.
        EXPECT_EQ(informes[i].barra, 1000 * std::int64_t{informes[i].hechos} / p.tamano);
        if (i > 0) {
            // Strictly greater: a report that repeats an amount fails as well as one that goes
            // back.
            EXPECT_GT(informes[i].hechos, informes[i - 1].hechos);
        }
        // The speed shows from the second report on, the one before being its start.
        if (i > 0 && informes[i].hechos < p.tamano) {
            // Matches texts such as "1 de 3 MB  ·  2.5 MB/s". The expression has no end mark,
            // because more may follow the speed.
            EXPECT_TRUE(QRegularExpression(
                            QStringLiteral("^[0-9]+ de [0-9]+ MB  ·  [0-9]+\\.[0-9] [KM]B/s"))
                            .match(informes[i].texto)
                            .hasMatch())
                << informes[i].texto.toStdString();
        }
    }
    EXPECT_EQ(informes.back().hechos, p.tamano);
    EXPECT_EQ(informes.back().barra, 1000);
    // With all bytes received the installation is not over yet, so this text takes the place of
    // the amounts.
    EXPECT_EQ(informes.back().texto, QStringLiteral("Verificando la firma e instalando…"));

    // The stand-in leaves with 0 after half a second: the window closes.
    ASSERT_TRUE(esperar([&] { return !v.isVisible(); }));
    // Exactly one start and its end, in this order; a second start would show as further entries.
    EXPECT_THAT(eventos_escaner(), ElementsAre("inicio 1.0.0", "fin 1.0.0"));
    EXPECT_EQ(estado_local().actual, "1.0.0");
    EXPECT_THAT(estado_local().fallidas, IsEmpty());
}

// Cancels a download that is under way, checks what the window offers then, and downloads again to
// show that nothing of the cancelled transfer is used.
TEST_F(Instalacion, CancelarDuranteLaDescargaYReintentarEmpiezaDeCero)
{
    // The scanner would run for a minute, so that only its start can appear among the events
    // during the test.
    publicar("1.0.0", {0, 60000}, {}, 8 * BLOQUE);
    VariableDeEntorno lenta(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/100/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    pulsar(a.btn_primario());
    seguir_progreso();
    // Waits for a report first, so that the cancel meets a transfer in progress and not the
    // connection.
    ASSERT_TRUE(esperar([&] { return !informes.empty(); }));

    pulsar(a.btn_secundario());
    // The click only asks the worker to stop. Until it does, the button stays in its place but
    // cannot be pressed a second time.
    EXPECT_EQ(secundario(), QStringLiteral("Cancelar"));
    EXPECT_FALSE(a.btn_secundario()->isEnabled()) << "visible, disabled";
    ASSERT_TRUE(esperar_estado(NO_COMPLETADA));
    EXPECT_EQ(detalle(), QStringLiteral("Descarga cancelada"));
    EXPECT_EQ(primario(), QStringLiteral("  Reintentar"));
    EXPECT_EQ(secundario(), std::nullopt) << "nothing installed: nothing to start without updating";
    EXPECT_FALSE(a.bloque_progreso()->isVisible());
    EXPECT_TRUE(a.tarjeta()->isVisible());
    // A cancelled download must leave no folder that could be taken for an installed version.
    EXPECT_FALSE(fs::exists(datos / "versiones" / "1.0.0"));

    // Again, from the first byte. Paced, so that the first report comes after the test has
    // started to follow them: at full speed the whole package may be through before.
    VariableDeEntorno rapida(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/20/"));
    // The reports of the cancelled download would otherwise stand first and hide where the new one
    // begins.
    informes.clear();
    pulsar(a.btn_primario());
    EXPECT_EQ(a.barra()->value(), 0);
    EXPECT_EQ(a.lbl_progreso()->text(), QStringLiteral("Conectando…"));
    seguir_progreso();
    ASSERT_TRUE(esperar_estado(abriendo("1.0.0")));
    ASSERT_FALSE(informes.empty());
    // From the first byte, the first report covers one block at most; a transfer that went on from
    // the earlier bytes could begin higher.
    EXPECT_LE(informes.front().hechos, static_cast<qint32>(BLOQUE));
    // The scanner writes its event on its own, some time after the title has changed, so the test
    // polls for it.
    EXPECT_TRUE(
        esperar([&] { return eventos_escaner() == std::vector<std::string>{"inicio 1.0.0"}; }));
}

// Cuts the transfer once and checks that the window says so, and that the download goes on instead
// of starting over.
TEST_F(Instalacion, UnCorteDiceQueReconectaYLaBarraSigueDondeIba)
{
    // The package's first connection is reset at 40 %; the next one asks for the rest.
    const Paquete p = publicar("1.0.0", {0, 500}, {}, 5 * BLOQUE);
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url("corte-unico/40/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    pulsar(a.btn_primario());
    seguir_progreso();
    std::vector<QString> avisos;
    std::size_t informes_antes = 0;
    // Notes how many reports had come when the window announced the reconnection; this number
    // marks the place of the cut in informes.
    QObject::connect(ventana->findChild<_Tarea *>(), &_Tarea::reconectando, ventana.get(),
                     [&](qint32, qint32) {
                         avisos.push_back(a.lbl_progreso()->text());
                         informes_antes = informes.size();
                     });

    ASSERT_TRUE(esperar_estado(abriendo("1.0.0")));
    // A single notice. The connection that was cut counts as the first attempt, so the next one is
    // number 2.
    EXPECT_THAT(avisos, ElementsAre(QStringLiteral("Reconectando… (intento 2 de 5)")));
    EXPECT_EQ(estado_local().actual, "1.0.0");
    // Both asserts protect the indices below: there must be a report before the cut and another
    // after it.
    ASSERT_GT(informes_antes, 0u);
    ASSERT_GT(informes.size(), informes_antes);
    // The cut comes at 40 % of five blocks, about two blocks in. A download that started over
    // would first report less than that and fail here.
    EXPECT_GT(informes[informes_antes].hechos, informes[informes_antes - 1].hechos)
        << "the bar goes on from where it was";
    EXPECT_EQ(informes.back().barra, 1000);
    EXPECT_EQ(informes.back().total, p.tamano);
}

struct CasoFalloInstalacion
{
    const char *nombre;
    bool instalada;
    bool obligatoria;
    // Whether "Iniciar sin actualizar" must be offered: only when there is an installed version
    // and the update is optional.
    bool sin_actualizar;
    // The status while it downloads: a first installation names what it installs.
    const char *descargando;
};

void PrintTo(const CasoFalloInstalacion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class FalloDeInstalacion : public Instalacion,
                           public ::testing::WithParamInterface<CasoFalloInstalacion>
{
};

// Has a complete package refused by its hash, and checks which ways out the window leaves for a
// first installation, an optional update and a necessary one.
TEST_P(FalloDeInstalacion, MuestraElMotivoYReintentarYSoloSiSePuedeIniciarSinActualizar)
{
    const auto &caso = GetParam();
    if (caso.instalada) {
        instalar("1.0.0");
        con_estado("1.0.0");
    }
    publicar("1.1.0", {}, [&](nlohmann::ordered_json &m) {
        // The published hash is 64 letters 'a', which the package does not have: it downloads
        // whole and is refused at the check, on each try alike.
        m["sha256"] = std::string(64, 'a');
        m["obligatoria"] = caso.obligatoria;
    });
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_busqueda());
    pulsar(a.btn_primario());
    EXPECT_EQ(estado(), qtexto(caso.descargando));

    ASSERT_TRUE(esperar_estado(NO_COMPLETADA));
    EXPECT_EQ(detalle(), NO_COINCIDE);
    // Red, the tint of an error; the alert icons of an ordinary search result are in the colour
    // "aviso".
    EXPECT_EQ(a.ico_estado()->pixmap().toImage(),
              tema::icono("alerta", tema::paleta_actual().grabando, 32).pixmap(32, 32).toImage());
    EXPECT_EQ(primario(), QStringLiteral("  Reintentar"));
    EXPECT_EQ(a.btn_primario()->icon().cacheKey(),
              tema::icono("refrescar", tema::paleta_actual().acento_sobre, 16).cacheKey());
    EXPECT_EQ(secundario(), caso.sin_actualizar
                                ? std::optional(QStringLiteral("Iniciar sin actualizar"))
                                : std::nullopt);
    // The notes stay on show, since the same version can still be installed.
    EXPECT_TRUE(a.tarjeta()->isVisible());

    if (caso.sin_actualizar) {
        // Starts the installed 1.0.0, which the failed update has left as it was.
        pulsar(a.btn_secundario());
        EXPECT_EQ(estado(), abriendo("1.0.0"));
        EXPECT_TRUE(esperar([&] { return !eventos_escaner().empty(); }));
    } else {
        // With no second button the one way on is to download again; the hash is still wrong, so
        // it ends in the same failure.
        pulsar(a.btn_primario());
        EXPECT_EQ(estado(), qtexto(caso.descargando)) << "the same again";
        EXPECT_TRUE(esperar_estado(NO_COMPLETADA));
    }
}

// How an installation that does not complete ends, as the window words and colours it.
struct CasoDesenlace
{
    const char *nombre;
    // Where the package comes from once the search is over: a path on the tests' server.
    const char *base;
    // How long the client bears a silent server: 700 ms in the row whose package stalls, so that
    // it fails soon, and 20 s where silence is not the subject.
    std::chrono::milliseconds tiempo_de_espera;
    // Publishes a hash that the package does not have, so that the transfer ends well and the
    // check refuses it.
    bool sha256_distinto;
    bool cancelar;
    // Only the beginning: after the opening parenthesis of the network rows comes the cause, which
    // is not compared here.
    const char *detalle_empieza;
    // The status icon's tint: an error in red, the user's cancel as plain information.
    const char *token;
    // Whether the transfer reaches its end, where "Cancelar" can do nothing any more.
    bool transferencia_completa;
};

void PrintTo(const CasoDesenlace &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class DesenlaceDeInstalacion : public Instalacion,
                               public ::testing::WithParamInterface<CasoDesenlace>
{
};

// Lets the search succeed, spoils the installation in the row's way, and then compares the words,
// the colour of the icon and, for each report, whether "Cancelar" could still be pressed.
TEST_P(DesenlaceDeInstalacion, NombraLaCausaConSuColorYCancelarSoloCuandoPuedeActuar)
{
    const auto &caso = GetParam();
    publicar(
        "1.0.0", {0, 60000},
        [&](nlohmann::ordered_json &m) {
            if (caso.sha256_distinto)
                m["sha256"] = std::string(64, 'a');
        },
        4 * BLOQUE);
    tiempo_de_espera(caso.tiempo_de_espera);
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    // Replaces the address only after the search, so that the envelope came whole and just the
    // package meets the trouble.
    VariableDeEntorno paquete(TELV_ACTUALIZACIONES, pub.servidor().url(caso.base));
    pulsar(a.btn_primario());
    EXPECT_TRUE(a.btn_secundario()->isEnabled()) << "while it connects";
    seguir_progreso();
    // The reports the window had handled when "Cancelar" was pressed.
    std::size_t antes_de_cancelar = std::numeric_limits<std::size_t>::max();
    // Without a cancel antes_de_cancelar keeps the largest possible value, so that the comparison
    // in the loop below holds for every report.
    if (caso.cancelar) {
        ASSERT_TRUE(esperar([&] { return !informes.empty(); }));
        // Reports numbered from here on were handled after the click and must show the button
        // disabled.
        antes_de_cancelar = informes.size();
        pulsar(a.btn_secundario());
    }

    // The long limit leaves time for the reconnections that are tried before a lost connection is
    // final.
    ASSERT_TRUE(esperar_estado(NO_COMPLETADA, 30s));
    // A package that comes at full speed may have reported before the test followed it; the
    // rows that need its reports come paced.
    if (caso.transferencia_completa || caso.cancelar) {
        ASSERT_FALSE(informes.empty());
    }
    EXPECT_THAT(detalle().toStdString(), ::testing::StartsWith(caso.detalle_empieza));
    // Neither trouble on the network nor a cancel may be blamed on the disk.
    EXPECT_THAT(detalle().toStdString(), ::testing::Not(::testing::HasSubstr("disco")));
    EXPECT_EQ(a.ico_estado()->pixmap().toImage(),
              tema::icono("alerta", tema::paleta_actual().campo(caso.token), 32)
                  .pixmap(32, 32)
                  .toImage());
    EXPECT_EQ(primario(), QStringLiteral("  Reintentar"));
    for (std::size_t i = 0; i < informes.size(); ++i) {
        // The button is of use while bytes are missing and nobody has cancelled. If it was pressed
        // after two reports, numbers 0 and 1 must show it enabled and number 2 disabled; a report
        // with all bytes must show it disabled in any case.
        const bool puede = informes[i].hechos < informes[i].total && i < antes_de_cancelar;
        EXPECT_EQ(informes[i].cancelar_habilitado, puede) << informes[i].texto.toStdString();
    }
    if (!informes.empty()) {
        // How far the last report got tells whether the transfer ended; only the row refused by
        // its hash gets all its bytes.
        EXPECT_EQ(informes.back().hechos == informes.back().total, caso.transferencia_completa);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, DesenlaceDeInstalacion,
    ::testing::Values(
        CasoDesenlace{"un_paquete_que_se_atasca_es_un_fallo_de_red", "atascado/300000/", 700ms,
                      false, false, "Se perdió la conexión con el servidor de actualizaciones (",
                      "grabando", false},
        CasoDesenlace{"una_conexion_cortada_es_un_fallo_de_red", "cortado/300000/", 20s, false,
                      false, "Se perdió la conexión con el servidor de actualizaciones (",
                      "grabando", false},
        CasoDesenlace{"un_paquete_distinto_del_publicado_es_un_error", "lento/65536/20/", 20s, true,
                      false, "El paquete descargado no coincide con el publicado: se descarta",
                      "grabando", true},
        CasoDesenlace{"cancelar_es_informacion", "lento/65536/100/", 20s, false, true,
                      "Descarga cancelada", "tinta_media", false}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Only the middle row may start without updating: the first has nothing installed, and in the last
// the update is necessary.
INSTANTIATE_TEST_SUITE_P(
    Tabla, FalloDeInstalacion,
    ::testing::Values(CasoFalloInstalacion{"primera_instalacion", false, false, false,
                                           "Descargando TELV Scanner 1.1.0"},
                      CasoFalloInstalacion{"actualizacion_opcional", true, false, true,
                                           "Descargando la actualización"},
                      CasoFalloInstalacion{"actualizacion_obligatoria", true, true, false,
                                           "Descargando la actualización"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Closing the window too late to stop the installation must still prevent the start that would
// normally follow it.
TEST_F(Instalacion, CerrarNoArrancaElEscanerAunqueLaInstalacionAcabeDespues)
{
    // Closed when the transfer is complete: the installation ends, but a closed launcher opens
    // nothing.
    publicar("1.0.0", {0, 60000}, {}, 2 * BLOQUE);
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    pulsar(a.btn_primario());
    _Tarea *tarea = v.findChild<_Tarea *>();
    ASSERT_NE(tarea, nullptr);
    // Closes the window from within its last progress report, when all bytes are there and the
    // worker still has to install them.
    QObject::connect(tarea, &_Tarea::progreso, &v, [&v](qint32 hechos, qint32 total) {
        if (hechos == total)
            v.close();
    });
    // Waits for the worker, not for the window, which is closed long before.
    ASSERT_TRUE(esperar([&] { return sin_tareas(); }));
    EXPECT_FALSE(v.isVisible());
    EXPECT_TRUE(fs::exists(datos / "versiones" / "1.0.0" / "varuvavoduv.exe"));
    // Turns the event loop a little longer, so that a start still queued at the end of the task
    // would show among the events.
    QTest::qWait(300);
    EXPECT_THAT(eventos_escaner(), IsEmpty());
}

// The counterpart of the test above: closed in the middle of the transfer, the window goes at once
// and the worker stops by itself a little later.
TEST_F(Instalacion, CerrarDuranteLaDescargaQuitaLaVentanaEnElActoYLaDescargaSeDetiene)
{
    publicar("1.0.0", {0, 60000}, {}, 8 * BLOQUE);
    VariableDeEntorno lenta(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/100/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    pulsar(a.btn_primario());
    seguir_progreso();
    ASSERT_TRUE(esperar([&] { return !informes.empty(); }));

    // Closed at once, without waiting for the worker, which goes on until its next block.
    EXPECT_TRUE(v.close()) << "the close goes through: the window role's event loop ends";
    EXPECT_FALSE(v.isVisible());
    // The worker is still busy just after the close, which shows that close() did not wait for it.
    EXPECT_TRUE(v.trabajando());
    ASSERT_TRUE(esperar([&] { return sin_tareas(); }));
    // The last report is short of the total, so the rest of the package was not fetched.
    EXPECT_LT(informes.back().hechos, informes.back().total) << "the transfer stopped";
    EXPECT_FALSE(fs::exists(datos / "versiones" / "1.0.0"));
    EXPECT_THAT(eventos_escaner(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// The keyboard.

// What hid the primary button before it showed again.
enum class Oculto {
    // The first search, with nothing installed: then the first run's offer.
    busqueda,
    // "Reintentar" after a failed search, pressed with the key, and the search again.
    busqueda_otra_vez,
    // An update's installation, started with the mouse, that failed.
    instalacion,
};

struct CasoTecla
{
    const char *nombre;
    Oculto oculto;
    // Return, the Enter of the number pad or the space bar; the button must obey each of them.
    Qt::Key tecla;
};

void PrintTo(const CasoTecla &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class TeclaTrasUnBotonOculto : public PruebaVentana, public ::testing::WithParamInterface<CasoTecla>
{
protected:
    // The key as the keyboard gives it: to the window, which hands it to its focus.
    void teclear(Qt::Key tecla) { QTest::keyClick(ventana->windowHandle(), tecla); }
};

// Brings the window to a state in which the primary button was hidden and shows again, then
// presses a key without giving the focus by hand. The key must act on that button.
TEST_P(TeclaTrasUnBotonOculto, IntroYEspacioActuanSobreLaAccionPrincipalEnCuantoSeMuestra)
{
    const auto &caso = GetParam();
    // The title expected as soon as the key has been handled.
    QString tras_la_tecla;
    // And then, once the key's action has run its course.
    QString al_final;
    // Needed in one row only, but it must last until the end of the test, so it is an optional
    // filled inside the branch.
    std::optional<VariableDeEntorno> sin_servidor;
    if (caso.oculto == Oculto::busqueda) {
        publicar("1.0.0");
        tras_la_tecla = QStringLiteral("Descargando TELV Scanner 1.0.0");
        al_final = abriendo("1.0.0");
    } else if (caso.oculto == Oculto::busqueda_otra_vez) {
        // Published as usual, though the search never reaches it: the address set next answers
        // 404.
        publicar("1.0.0");
        // An answer without an envelope, at once: a busy server's 503 would be waited for.
        sin_servidor.emplace(TELV_ACTUALIZACIONES, pub.servidor().url("estado/404/"));
        tras_la_tecla = BUSCANDO;
        al_final = QStringLiteral("No se completó la búsqueda");
    } else {
        instalar("1.0.0");
        con_estado("1.0.0");
        // The wrong hash makes both the first installation and the one started by the key fail in
        // the same way.
        publicar("1.1.0", {},
                 [](nlohmann::ordered_json &m) { m["sha256"] = std::string(64, 'a'); });
        tras_la_tecla = QStringLiteral("Descargando la actualización");
        al_final = NO_COMPLETADA;
    }
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    // Keys go to the widget with the focus in the active window, so the window must be active
    // before any is sent.
    QApplication::setActiveWindow(&v);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    ASSERT_TRUE(esperar_busqueda());
    if (caso.oculto == Oculto::busqueda_otra_vez) {
        ASSERT_EQ(primario(), QStringLiteral("  Reintentar"));
        // This first press only hides the button again. The press under test is the one after the
        // second failure.
        teclear(caso.tecla);
        ASSERT_EQ(estado(), BUSCANDO);
        EXPECT_EQ(primario(), std::nullopt);
        ASSERT_TRUE(esperar_busqueda());
    } else if (caso.oculto == Oculto::instalacion) {
        pulsar(a.btn_primario());
        // The button is really hidden during the installation, which is what takes the focus away
        // from it.
        ASSERT_EQ(primario(), std::nullopt);
        ASSERT_TRUE(esperar_estado(NO_COMPLETADA));
    }
    ASSERT_TRUE(primario().has_value());
    // Qt moves the focus away from a widget that is hidden, so the window has to give it back when
    // the button shows again.
    EXPECT_EQ(QApplication::focusWidget(), a.btn_primario());
    // Counted before the key, for the case below in which the title alone cannot tell whether the
    // key did anything.
    const std::size_t antes = pub.servidor().peticiones().size();
    teclear(caso.tecla);
    if (caso.oculto == Oculto::instalacion && estado() == NO_COMPLETADA) {
        // A package of a few bytes can be downloaded and refused again while the key is still
        // being delivered: then the key's action shows in the server's requests.
        EXPECT_GT(pub.servidor().peticiones().size(), antes) << "the key started nothing";
    } else {
        EXPECT_EQ(estado(), tras_la_tecla);
    }
    // The key's action must also run to its end, not just change the title.
    EXPECT_TRUE(esperar_estado(al_final));
}

// Qt tells the main Enter key, Key_Return, from that of the number pad, Key_Enter, so the table
// has both.
INSTANTIATE_TEST_SUITE_P(
    Tabla, TeclaTrasUnBotonOculto,
    ::testing::Values(
        CasoTecla{"la_oferta_de_la_primera_vez_con_intro", Oculto::busqueda, Qt::Key_Return},
        CasoTecla{"la_oferta_de_la_primera_vez_con_espacio", Oculto::busqueda, Qt::Key_Space},
        CasoTecla{"reintentar_la_busqueda_con_intro_del_teclado_numerico",
                  Oculto::busqueda_otra_vez, Qt::Key_Enter},
        CasoTecla{"reintentar_la_busqueda_con_espacio", Oculto::busqueda_otra_vez, Qt::Key_Space},
        CasoTecla{"reintentar_la_instalacion_con_intro", Oculto::instalacion, Qt::Key_Return},
        CasoTecla{"reintentar_la_instalacion_con_espacio", Oculto::instalacion, Qt::Key_Space}),
    [](const auto &info) { return std::string(info.param.nombre); });

// ---------------------------------------------------------------------------------------------
// The start and its watch.

struct CasoCierre
{
    const char *nombre;
    // Exit code and running time in milliseconds: {0, 2000} leaves with 0 after 2 s, while {0,
    // 30000} outlasts the launcher's watch.
    Conducta conducta;
    bool escaner_sigue;
};

void PrintTo(const CasoCierre &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ArranqueQueCierra : public PruebaVentana, public ::testing::WithParamInterface<CasoCierre>
{
};

// Two ways for a start to count as good: the scanner leaves with 0 during the watch, or it is
// still running when the watch ends. In both the window closes by itself.
TEST_P(ArranqueQueCierra, LaVentanaSeCierraSinMarcarNadaFallido)
{
    const auto &caso = GetParam();
    instalar("1.0.0", caso.conducta);
    con_estado("1.0.0");
    // With true the window starts the installed version directly instead of searching first.
    VentanaLauncher &v = abrir(true);
    ASSERT_TRUE(esperar_estado(abriendo("1.0.0")));
    const auto inicio = std::chrono::steady_clock::now();
    // The limit must exceed the full watch: 32 ticks of 250 ms are 8 s.
    ASSERT_TRUE(esperar([&] { return !v.isVisible(); }, 15s));
    const auto abierta = std::chrono::steady_clock::now() - inicio;

    EXPECT_THAT(estado_local().fallidas, IsEmpty());
    if (caso.escaner_sigue) {
        // The bound is 7 s and not 8 because the clock starts only when the test has seen the
        // title, a little after the watch began.
        EXPECT_GE(abierta, 7s) << "the watch lasts 32 ticks of 250 ms";
        EXPECT_THAT(eventos_escaner(), ElementsAre("inicio 1.0.0")) << "the scanner goes on";
    } else {
        // The scanner's end is among the events, so in this row the window closed because of it
        // and not because the watch ran out.
        EXPECT_THAT(eventos_escaner(), ElementsAre("inicio 1.0.0", "fin 1.0.0"));
    }
    EXPECT_THAT(pub.servidor().peticiones(), IsEmpty()) << "a direct start searches nothing";
}

INSTANTIATE_TEST_SUITE_P(Tabla, ArranqueQueCierra,
                         ::testing::Values(CasoCierre{"sale_con_0_a_los_2_s", {0, 2000}, false},
                                           CasoCierre{"sigue_a_los_8_s", {0, 30000}, true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

struct CasoArranqueFallido
{
    const char *nombre;
    // Whether 1.0.0 is installed as the previous version, to fall back on.
    bool anterior;
    // The scanner leaves with this code after one second, well within the watch. Any code in the
    // table other than 0 makes the start a failed one.
    int codigo;
    const char *detalle;
    const char *boton;
    const char *icono;
    // The version on the "installed" tile after the failure: the previous one if there is one,
    // otherwise still the one that failed.
    const char *instalada_despues;
    const char *reinicia;
};

void PrintTo(const CasoArranqueFallido &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ArranqueFallido : public PruebaVentana,
                        public ::testing::WithParamInterface<CasoArranqueFallido>
{
};

// A scanner that ends with an error during the watch has its version marked as failed. The window
// then offers the previous version or, without one, the same again.
TEST_P(ArranqueFallido, MarcaLaVersionYOfreceLaAnteriorOReintentar)
{
    const auto &caso = GetParam();
    instalar("1.1.0", {caso.codigo, 1000});
    if (caso.anterior) {
        instalar("1.0.0");
        con_estado("1.1.0", "1.0.0");
    } else {
        con_estado("1.1.0");
    }
    VentanaLauncher &v = abrir(true);
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("La versión 1.1.0 no arrancó")));
    EXPECT_EQ(detalle(), qtexto(caso.detalle));
    EXPECT_EQ(a.ico_estado()->pixmap().toImage(),
              tema::icono("alerta", tema::paleta_actual().grabando, 32).pixmap(32, 32).toImage());
    EXPECT_EQ(primario(), QStringLiteral("  ") + qtexto(caso.boton));
    EXPECT_EQ(a.btn_primario()->icon().cacheKey(),
              tema::icono(caso.icono, tema::paleta_actual().acento_sobre, 16).cacheKey());
    EXPECT_EQ(secundario(), std::nullopt);
    EXPECT_EQ(a.ficha_instalada()->valor->text(), qtexto(caso.instalada_despues));
    // Marked even where "Reintentar" starts the same version again, so the mark does not block a
    // start that the user asks for.
    EXPECT_THAT(estado_local().fallidas, ElementsAre("1.1.0"));
    EXPECT_TRUE(v.isVisible());

    pulsar(a.btn_primario());
    EXPECT_EQ(estado(), abriendo(caso.reinicia));
    // Three events: the start and the end of the failed 1.1.0, then the second start.
    EXPECT_TRUE(esperar([&] { return eventos_escaner().size() == 3; }))
        << "the second start: " << ::testing::PrintToString(eventos_escaner());
    EXPECT_EQ(eventos_escaner().back(), "inicio " + std::string(caso.reinicia));
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, ArranqueFallido,
    ::testing::Values(CasoArranqueFallido{"con_anterior", true, 1,
                                          "Puedes seguir trabajando con la 1.0.0.",
                                          "Iniciar versión 1.0.0", "play", "1.0.0", "1.0.0"},
                      CasoArranqueFallido{"sin_anterior", false, 1, "Código de salida 1.",
                                          "Reintentar", "refrescar", "1.1.0", "1.1.0"},
                      CasoArranqueFallido{"sin_anterior_con_otro_codigo", false, 42,
                                          "Código de salida 42.", "Reintentar", "refrescar",
                                          "1.1.0", "1.1.0"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The real engine, but a search that does not look at the worker's cancel flag: a worker that
// the window cannot stop, as one blocked where nothing asks for the flag.
class BusquedaSinCancelar final : public MotorRed
{
public:
    std::optional<Oferta> buscar(Actualizador &act,
                                 const std::optional<std::string> &version_launcher,
                                 const Cancelado &, const EsperaCb &al_esperar,
                                 std::optional<std::string> *retenida) override
    {
        // Gives the engine an empty flag in place of the window's, so a request to stop never
        // reaches the search.
        return motor_red_en_proceso().buscar(act, version_launcher, {}, al_esperar, retenida);
    }
    // Installations get every argument unchanged, the cancel flag included; only the search is
    // deaf to it.
    void instalar(Actualizador &act, const Manifiesto &m, const ProgresoCb &al_progresar,
                  const Cancelado &cancelado, const ReconexionCb &al_reconectar,
                  const EsperaCb &al_esperar) override
    {
        motor_red_en_proceso().instalar(act, m, al_progresar, cancelado, al_reconectar, al_esperar);
    }
    std::filesystem::path instalar_launcher(Actualizador &act, const Paquete &p,
                                            const std::filesystem::path &dir_launcher,
                                            const ProgresoCb &al_progresar,
                                            const Cancelado &cancelado,
                                            const ReconexionCb &al_reconectar,
                                            const EsperaCb &al_esperar) override
    {
        return motor_red_en_proceso().instalar_launcher(act, p, dir_launcher, al_progresar,
                                                        cancelado, al_reconectar, al_esperar);
    }
};

class Arranque : public PruebaVentana
{
};

// A direct start with nothing to start must turn into the ordinary search and its offer.
TEST_F(Arranque, DirectoSinNadaInstaladoBuscaComoSiempre)
{
    publicar("1.0.0");
    abrir(true);
    EXPECT_EQ(estado(), BUSCANDO);
    EXPECT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
}

// When the system refuses to run the program, the window must say so and offer a way on that works
// again once pressed.
TEST_F(Arranque, DirectoRechazadoMuestraElFalloYOfreceBuscar)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    // Without permission to execute, the system refuses the start, while the file is still there
    // and the version still counts as installed.
    fs::permissions(datos / "versiones" / "1.0.0" / "varuvavoduv.exe", fs::perms::owner_read);
    publicar("1.0.0");
    VentanaLauncher &v = abrir(true);
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("No se pudo abrir el escáner")));
    EXPECT_FALSE(detalle().isEmpty()) << "the system's text";
    // Unlike after a failed version, the button here does not start again: it begins a search.
    EXPECT_EQ(primario(), QStringLiteral("  Reintentar"));
    EXPECT_EQ(secundario(), std::nullopt);
    pulsar(a.btn_primario());
    EXPECT_EQ(estado(), BUSCANDO);
    EXPECT_TRUE(esperar_estado(QStringLiteral("Todo listo")));
}

struct CasoTardio
{
    const char *nombre;
    const char *base;
    // 20 s lets the slow answer arrive in full; 2 s turns the silent server into a failure soon.
    std::chrono::milliseconds tiempo_de_espera;
};

void PrintTo(const CasoTardio &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class IniciarMientrasBusca : public PruebaVentana, public ::testing::WithParamInterface<CasoTardio>
{
};

// Once a start has been accepted, the search that is still running has lost its say: neither its
// result nor its failure may change the window.
TEST_P(IniciarMientrasBusca, ElDesenlaceTardioDeLaBusquedaSeIgnora)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.1.0");
    tiempo_de_espera(GetParam().tiempo_de_espera);
    VariableDeEntorno lenta(TELV_ACTUALIZACIONES, pub.servidor().url(GetParam().base));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    // The installed scanner can be started while the search goes on; the button is there from the
    // beginning.
    ASSERT_EQ(primario(), QStringLiteral("  Iniciar"));
    pulsar(a.btn_primario());
    EXPECT_EQ(estado(), abriendo("1.0.0"));
    EXPECT_FALSE(sin_tareas()) << "the search still runs";

    // When the worker is done, its late outcome has reached the window, so the checks below see
    // whether it was ignored.
    ASSERT_TRUE(esperar([&] { return sin_tareas(); }));
    EXPECT_EQ(estado(), abriendo("1.0.0"));
    // Still the ellipsis of the search: the version found, 1.1.0, was not written on the tile.
    EXPECT_EQ(a.ficha_disponible()->valor->text(), QStringLiteral("…"));
    EXPECT_EQ(primario(), std::nullopt);
    EXPECT_FALSE(a.tarjeta()->isVisible());
}

// One outcome of each kind, a result that comes late and a failure that comes late.
INSTANTIATE_TEST_SUITE_P(Tabla, IniciarMientrasBusca,
                         ::testing::Values(CasoTardio{"resultado_tardio", "lento/256/300/", 20s},
                                           CasoTardio{"fallo_tardio", "mudo/", 2s}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// The opposite of the test above: a start that was refused leaves the search its say, so its
// result replaces the error.
TEST_F(Arranque, IniciarRechazadoMientrasBuscaSeSustituyePorElDesenlaceDeLaBusqueda)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    fs::permissions(datos / "versiones" / "1.0.0" / "varuvavoduv.exe", fs::perms::owner_read);
    publicar("1.0.0");
    VariableDeEntorno lenta(TELV_ACTUALIZACIONES, pub.servidor().url("lento/256/300/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    pulsar(a.btn_primario());
    // The refusal is known at once, so the title is checked without waiting.
    EXPECT_EQ(estado(), QStringLiteral("No se pudo abrir el escáner"));
    EXPECT_EQ(primario(), QStringLiteral("  Iniciar")) << "the buttons stay";
    EXPECT_FALSE(sin_tareas());
    EXPECT_TRUE(esperar_estado(QStringLiteral("Todo listo")));
}

TEST_F(Arranque, IniciarMientrasBuscaCierraALos8SAunqueLaBusquedaSigaBloqueada)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    // Longer than the watch of 8 s, so that the search is still blocked when the window has to
    // close.
    tiempo_de_espera(14s);
    VariableDeEntorno muda(TELV_ACTUALIZACIONES, pub.servidor().url("mudo/"));
    BusquedaSinCancelar sin_cancelar;
    VentanaLauncher &v = abrir(sin_cancelar);
    const AccesoVentana a(v);
    pulsar(a.btn_primario());
    ASSERT_EQ(estado(), abriendo("1.0.0"));
    ASSERT_TRUE(esperar([&] { return !v.isVisible(); }, 14s));
    // Shows that the closing did not depend on the worker coming to its end.
    EXPECT_TRUE(v.trabajando()) << "closed while the search goes on";
}

TEST_F(Arranque, IniciarMientrasBuscaParaLaBusquedaQueEspera)
{
    // The search waits for a server that does not answer; once the scanner has started, its
    // outcome is of no use, and it stops at its next look at the flag.
    instalar("1.0.0");
    con_estado("1.0.0");
    tiempo_de_espera(14s);
    VariableDeEntorno muda(TELV_ACTUALIZACIONES, pub.servidor().url("mudo/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    pulsar(a.btn_primario());
    ASSERT_EQ(estado(), abriendo("1.0.0"));
    // 3 s is far below the time-out of 14 s, so the worker can only have ended because it was told
    // to stop.
    EXPECT_TRUE(esperar([&] { return !v.trabajando(); }, 3s)) << "the search still waits";
}

TEST_F(Arranque, UnReintentoInmediatoNoLoDeshaceElFinalDeLaTareaAnterior)
{
    // The first search fails; its failure handler has hardly run when "Reintentar" starts a new
    // one, before the old worker's clean-up arrives. That clean-up must leave the new worker
    // current: "Iniciar" then stops the new search's late result from replacing the start.
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.0.0");
    // Slow enough to be watched from its start.
    tiempo_de_espera(1s);
    VariableDeEntorno caida(TELV_ACTUALIZACIONES, pub.servidor().url("mudo/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    // Kept before the retry, since afterwards the window has a second worker.
    _Tarea *primera = v.findChild<_Tarea *>();
    ASSERT_NE(primera, nullptr);
    bool reintentado = false;
    // Connected after the window's own handler and so run after it, when "Reintentar" is already
    // on show but the first worker has not been cleaned up.
    QObject::connect(primera, &_Tarea::fallida, &v, [&] {
        tiempo_de_espera(20s);
        // A plain setenv(), because a VariableDeEntorno made here would end with the lambda, while
        // the new search still needs the address.
        setenv(TELV_ACTUALIZACIONES, pub.servidor().url("lento/256/300/").c_str(), 1);
        // click() acts at once, inside the signal of the first worker; that puts the new task
        // ahead of the old one's clean-up.
        a.btn_secundario()->click();
        reintentado = true;
    });
    ASSERT_TRUE(esperar([&] { return reintentado; }));
    EXPECT_EQ(estado(), BUSCANDO);
    // Gives the clean-up of the first worker time to arrive.
    QTest::qWait(50);
    // If the clean-up had removed the new worker as well, the window would believe that nothing is
    // running.
    EXPECT_FALSE(sin_tareas());
    pulsar(a.btn_primario());
    ASSERT_EQ(estado(), abriendo("1.0.0"));
    ASSERT_TRUE(esperar([&] { return sin_tareas(); }));
    EXPECT_EQ(estado(), abriendo("1.0.0"));
}

// A worker that cannot be stopped must not keep the process alive or make it crash when it ends.
TEST_F(Arranque, CerrarConUnaTareaBloqueadaTerminaElProcesoSinFallo)
{
    // In this style the child runs the test program anew instead of only forking; a fork would
    // copy a single thread of a process that has several.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The code tells how the child ended: 7 is the one handed to terminar_ventana(); 90 means that
    // the window stayed open or the worker was already done; 91 means that terminar_ventana()
    // returned.
    EXPECT_EXIT(
        {
            tiempo_de_espera(60s);
            VariableDeEntorno muda(TELV_ACTUALIZACIONES, pub.servidor().url("mudo/"));
            BusquedaSinCancelar sin_cancelar;
            VentanaLauncher &v = abrir(sin_cancelar);
            v.close();
            if (v.isVisible() || !v.trabajando())
                std::_Exit(90);
            terminar_ventana(std::move(ventana), 7);
            std::_Exit(91);
        },
        ::testing::ExitedWithCode(7), "");
}

// ---------------------------------------------------------------------------------------------
// What the window tells of the network: a failure's causes behind "Detalles" and in the log, a
// busy server's wait, a transfer that stalls, a download that goes on from an earlier one.

// The launcher's log, for the test: the window's records go to a file of its own.
class ConRegistro : public PruebaVentana
{
protected:
    // Runs before the test's body and so before any window opens: the first search is already
    // recorded in this file.
    void SetUp() override { registro::configurar(archivo_registro); }

    std::string registro_escrito() const
    {
        // A log that does not exist yet reads as an empty text, so tests can print it in their
        // messages at any time.
        return fs::exists(archivo_registro) ? leer_archivo(archivo_registro) : std::string();
    }

    fs::path archivo_registro = trabajo / "launcher.log";
};

struct CasoCausaVentana
{
    const char *nombre;
    // What the server of this row presents itself with; ninguno is plain HTTP.
    pruebas::Tls certificado;
    // Makes the client accept the tests' authority. The row with another name needs it, or the
    // failure could be the unknown authority instead of the name.
    bool confiar;
    // The base URL: "{servidor}" the TLS or plain server's URL, "{cerrado}" a closed port.
    std::string base;
    const char *titulo;
    std::string detalle; // exactly; "{url}" the base URL
    std::string causa;   // a regular expression; "{puerto}" the server's port
    // The client's wait for a server that says nothing: short where the row waits on it, long
    // elsewhere, where a TLS handshake on a loaded machine must not be taken for a mute server.
    std::chrono::milliseconds espera = 20s;
};

void PrintTo(const CasoCausaVentana &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CausasEnLaVentana : public ConRegistro, public ::testing::WithParamInterface<CasoCausaVentana>
{
};

// Goes on after the inserted text, so a replacement that contains the mark cannot loop: "a" by
// "aa" in "a" gives "aa" and stops. The mark must not be empty.
std::string sustituir(std::string texto, const std::string &que, const std::string &por)
{
    for (auto i = texto.find(que); i != std::string::npos; i = texto.find(que, i + por.size()))
        texto.replace(i, que.size(), por);
    return texto;
}

// Provokes a failure of the network or the server and follows its cause to the three places where
// it must be: the line behind "Detalles", text that can be selected, and the log.
TEST_P(CausasEnLaVentana, LaCausaQuedaTrasDetallesSeCopiaYVaAlRegistro)
{
    const auto &caso = GetParam();
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.1.0");
    // A server for this row alone, with its certificate, that serves the same published folder.
    pruebas::ServidorDePruebas servidor(pub.carpeta(), caso.certificado);
    tiempo_de_espera(caso.espera);
    if (caso.confiar) {
        // Changes one field of the configuration in use and keeps the others.
        auto c = detalle::configuracion_cliente();
        c.autoridades_pem = pruebas::certificados_de_prueba().autoridad_pem;
        detalle::configurar_cliente(c);
    }
    // Both marks are tried in every row; an address without a mark stays as it is.
    const std::string base = sustituir(sustituir(caso.base, "{servidor}", servidor.url()),
                                       "{cerrado}", std::to_string(puerto_cerrado()));
    VariableDeEntorno variable(TELV_ACTUALIZACIONES, base);
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_busqueda());
    EXPECT_EQ(estado(), qtexto(caso.titulo));
    // Compared whole, unlike in the table of failed searches: the cause must not leak into the
    // sentence that the user reads first.
    EXPECT_EQ(detalle().toStdString(),
              "No se pudo buscar actualizaciones. " + sustituir(caso.detalle, "{url}", base));

    // Folded, then unfolded with "Detalles": text that can be selected, and so copied.
    EXPECT_TRUE(a.btn_detalles()->isVisible());
    // The label must start folded, so that the causes show only when asked for.
    EXPECT_FALSE(a.lbl_causas()->isVisible());
    pulsar(a.btn_detalles());
    EXPECT_TRUE(a.lbl_causas()->isVisible());
    // The port goes into a regular expression, but digits need no escaping.
    const std::string causa = sustituir(caso.causa, "{puerto}", std::to_string(servidor.puerto()));
    // The expression has to match the whole text, so one cause is expected and nothing after it.
    EXPECT_THAT(a.lbl_causas()->text().toStdString(), ::testing::MatchesRegex(causa));
    EXPECT_TRUE(a.lbl_causas()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(a.lbl_causas()->textInteractionFlags() & Qt::TextSelectableByKeyboard);

    // The log has the failure with its cause, under the window's words for what failed.
    const auto lineas = pruebas::lineas(registro_escrito());
    // One line each for what failed, for the failure's own message and for its cause.
    ASSERT_GE(lineas.size(), 3u) << registro_escrito();
    EXPECT_THAT(lineas[0], ::testing::EndsWith(" ERROR No se pudo buscar actualizaciones"));
    EXPECT_THAT(lineas[1], ::testing::HasSubstr(sustituir(caso.detalle, "{url}", base)));
    // The log names the type of the exception and the window does not: "Causado por: x" there
    // reads "Causado por std::runtime_error: x" here.
    const std::string en_el_registro =
        sustituir(causa, "Causado por: ", "Causado por std::runtime_error: ");
    EXPECT_THAT(lineas[2], ::testing::MatchesRegex(en_el_registro));

    // A status that is no failure has no details.
    pulsar(a.btn_primario());
    EXPECT_FALSE(a.btn_detalles()->isVisible());
    EXPECT_FALSE(a.lbl_causas()->isVisible());
}

const char *const SIN_RED = "Sin conexión con el servidor";
const char *const BUSQUEDA_INCOMPLETA = "No se completó la búsqueda";
// The first five rows share this sentence; only the cause behind "Detalles" tells a refused
// connection from an unknown name, a bad certificate or silence.
const std::string NO_SE_PUDO_CONECTAR = "No se pudo conectar con el servidor de actualizaciones";

// Causes are regular expressions, so real dots and parentheses are escaped, and "\\(.+\\)" leaves
// room for the system's own words. Names under .invalid are reserved and never resolve. In the row
// without an answer the 800 ms of the text is the row's own time-out, so both change together.
INSTANTIATE_TEST_SUITE_P(
    Tabla, CausasEnLaVentana,
    ::testing::Values(
        CasoCausaVentana{"conexion_rechazada", pruebas::Tls::ninguno, false,
                         "http://127.0.0.1:{cerrado}/", SIN_RED, NO_SE_PUDO_CONECTAR,
                         "Causado por: 127\\.0\\.0\\.1:[0-9]+: rechazó la conexión \\(.+\\)"},
        CasoCausaVentana{"nombre_desconocido", pruebas::Tls::ninguno, false,
                         "https://nohay.telv.invalid/", SIN_RED, NO_SE_PUDO_CONECTAR,
                         "Causado por: nohay\\.telv\\.invalid:443: no se encontró ese nombre "
                         "\\(.+\\)"},
        CasoCausaVentana{"certificado_de_una_autoridad_desconocida", pruebas::Tls::valido, false,
                         "{servidor}f/", SIN_RED, NO_SE_PUDO_CONECTAR,
                         "Causado por: 127\\.0\\.0\\.1:{puerto}: su certificado no es de una "
                         "autoridad de confianza \\(.+\\)"},
        CasoCausaVentana{"certificado_de_otro_nombre", pruebas::Tls::otro_nombre, true,
                         "{servidor}f/", SIN_RED, NO_SE_PUDO_CONECTAR,
                         "Causado por: 127\\.0\\.0\\.1:{puerto}: su certificado no es para ese "
                         "nombre \\(.+\\)"},
        CasoCausaVentana{"sin_respuesta_a_tiempo", pruebas::Tls::ninguno, false, "{servidor}mudo/",
                         SIN_RED, NO_SE_PUDO_CONECTAR,
                         "Causado por: 127\\.0\\.0\\.1:{puerto}: no respondió en 800 ms", 800ms},
        CasoCausaVentana{"no_encontrado", pruebas::Tls::ninguno, false, "{servidor}estado/404/",
                         BUSQUEDA_INCOMPLETA,
                         "El servidor de actualizaciones respondió 404 para {url}estable.json",
                         "Causado por: 127\\.0\\.0\\.1:{puerto}: HTTP/1\\.1 404 Not Found"},
        CasoCausaVentana{"error_del_servidor", pruebas::Tls::ninguno, false,
                         "{servidor}estado/500/", BUSQUEDA_INCOMPLETA,
                         "El servidor de actualizaciones respondió 500 para {url}estable.json",
                         "Causado por: 127\\.0\\.0\\.1:{puerto}: HTTP/1\\.1 500 Internal Server "
                         "Error"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The real waits a busy server asks for, shortened for the test; what is shown is what it asked.
class EsperasCortas final
{
public:
    explicit EsperasCortas(std::chrono::milliseconds reales)
    {
        // Limits the time really waited, for the whole process, while the window and the log go on
        // giving the time that the server asked for.
        detalle::configurar_espera_real_maxima(reales);
    }
    // Puts the ordinary limit back, so that later tests are not shortened.
    ~EsperasCortas() { detalle::configurar_espera_real_maxima(ESPERA_MAXIMA_SERVIDOR); }
    // The end of a copy would put the ordinary limit back while the first object still lives.
    EsperasCortas(const EsperasCortas &) = delete;
    EsperasCortas &operator=(const EsperasCortas &) = delete;
};

TEST_F(ConRegistro, UnaBusquedaConElServidorOcupadoDiceCuandoReintentaYLoRegistra)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.1.0");
    // Asked for 30 s, waited 2.5 s, so that the window shows the wait; then the envelope.
    EsperasCortas esperas(2500ms);
    VariableDeEntorno ocupada(TELV_ACTUALIZACIONES, pub.servidor().url("ocupado/503/1/30/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    // Only the beginning is awaited, because the seconds after it count down.
    ASSERT_TRUE(esperar([&] { return detalle().startsWith(QStringLiteral("El servidor está")); }));
    EXPECT_EQ(estado(), BUSCANDO);
    // A second may pass between the change of the text and this look at it, so 29 is accepted too.
    EXPECT_THAT(detalle().toStdString(),
                ::testing::MatchesRegex("El servidor está ocupado; se reintenta en (30|29) s"));
    // Counted down while it waits.
    EXPECT_TRUE(esperar([&] { return detalle().contains(QStringLiteral("en 29 s")); }, 3s));
    ASSERT_TRUE(esperar_estado(QStringLiteral("Hay una versión nueva")));
    // The wait, then the search's own record of what it found.
    const auto lineas = pruebas::lineas(registro_escrito());
    // An exact number: a wait recorded twice, or at each tick of the countdown, would fail.
    ASSERT_EQ(lineas.size(), 2u) << registro_escrito();
    // The record says 30 s, the wait asked for, although the test waited 2.5 s at most.
    EXPECT_THAT(lineas[0], ::testing::EndsWith(" INFO El servidor de actualizaciones respondió 503 "
                                               "para " +
                                               pub.servidor().url("ocupado/503/1/30/estable.json") +
                                               "; se reintenta en 30 s"));
    EXPECT_THAT(lineas[1], ::testing::HasSubstr(" INFO Búsqueda de actualizaciones en "));
}

// The same wait during a download: here it is told in the line of progress, and the installation
// must still go through whole.
TEST_F(ConRegistro, UnaDescargaConElServidorOcupadoLoDiceEnLaLineaDeProgreso)
{
    instalar("1.0.0");
    con_estado("1.0.0");
    publicar("1.1.0", {0, 60000}, {}, 2 * BLOQUE);
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Hay una versión nueva")));
    // Made after the search, so that only the request for the package meets the busy server.
    EsperasCortas esperas(1500ms);
    VariableDeEntorno ocupada(TELV_ACTUALIZACIONES, pub.servidor().url("ocupado/429/2/12/"));
    pulsar(a.btn_primario());
    std::vector<QString> textos;
    ASSERT_TRUE(esperar([&] {
        // Notes each new text from within the awaited condition. The notice is on show for a
        // moment only, so a look afterwards would miss it.
        const QString t = a.lbl_progreso()->text();
        if (textos.empty() || textos.back() != t)
            textos.push_back(t);
        // Either sign will do, since the window may already have closed when the condition is next
        // tried.
        return !v.isVisible() || estado() == abriendo("1.1.0");
    }));
    EXPECT_THAT(textos, ::testing::Contains(
                            QStringLiteral("El servidor está ocupado; se reintenta en 12 s")));
    EXPECT_EQ(estado_local().actual, "1.1.0");
    std::vector<std::string> esperas_registradas;
    for (const auto &linea : pruebas::lineas(registro_escrito()))
        if (linea.find("; se reintenta en ") != std::string::npos)
            esperas_registradas.push_back(linea);
    // The server turns two requests away before it gives the package.
    ASSERT_EQ(esperas_registradas.size(), 2u) << "one record per wait: " << registro_escrito();
    for (const auto &linea : esperas_registradas)
        EXPECT_THAT(linea,
                    ::testing::HasSubstr(" INFO El servidor de actualizaciones respondió 429 "
                                         "para "));
    // Busy answers are waits, not cuts: the installation's record says it went through whole.
    EXPECT_THAT(registro_escrito(), ::testing::HasSubstr(" INFO Instalado el escáner 1.1.0: "));
}

// When bytes stop coming, the last speed would be misleading, so the line must say instead that it
// waits for the server.
TEST_F(Instalacion, SinBytesDuranteMasDeTresSegundosDiceQueEsperaAlServidor)
{
    // Each connection sends 200 000 bytes and falls silent; the time-out is long enough for the
    // window to see the silence.
    publicar("1.0.0", {0, 500}, {}, 2 * BLOQUE);
    tiempo_de_espera(5s);
    // Short pauses between connections, so that the time of this test goes into the silences that
    // it is about.
    PausasDeReconexion cortas(20ms);
    VariableDeEntorno atascada(TELV_ACTUALIZACIONES, pub.servidor().url("atasco-cada/200000/"));
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    pulsar(a.btn_primario());
    ASSERT_TRUE(esperar([&] {
        return a.lbl_progreso()->text().endsWith(QStringLiteral("  ·  Esperando al servidor…"));
    }));
    // The amounts stay on show; only the speed gives way to the notice.
    EXPECT_THAT(a.lbl_progreso()->text().toStdString(),
                ::testing::MatchesRegex("[0-9]+ de [0-9]+ MB  ·  Esperando al servidor…"));
    // Bytes again: the speed is back.
    EXPECT_TRUE(esperar([&] {
        // The rest of the package may come faster than the test looks, so an installation that has
        // already ended counts as well.
        return a.lbl_progreso()->text().contains(QStringLiteral("B/s")) ||
               estado() == abriendo("1.0.0");
    }));
}

TEST_F(Instalacion, EnUnEnlaceLentoLaVelocidadSeDaEnKilobytes)
{
    // 40 000 bytes a second, under a tenth of a megabyte.
    publicar("1.0.0", {0, 500}, {}, 4 * BLOQUE);
    // A second server for the package alone; "4000/100" is 4000 bytes every 100 ms, ten times a
    // second.
    pruebas::ServidorDePruebas lento(pub.carpeta(), pruebas::Tls::ninguno,
                                     pruebas::OpcionesServidor{"127.0.0.1", "4000/100"});
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    // Set after the search, which used the ordinary server and was not slowed down.
    VariableDeEntorno base_lenta(TELV_ACTUALIZACIONES, lento.url("rangos/"));
    pulsar(a.btn_primario());
    ASSERT_TRUE(
        esperar([&] { return a.lbl_progreso()->text().contains(QStringLiteral("KB/s")); }, 10s))
        << a.lbl_progreso()->text().toStdString();
    EXPECT_THAT(a.lbl_progreso()->text().toStdString(),
                ::testing::MatchesRegex("[0-9]+ de [0-9]+ MB  ·  [0-9]+\\.[0-9] KB/s.*"));
    // Cancels instead of waiting for the rest at this pace; a cancel ends under the same title as
    // a failure.
    pulsar(a.btn_secundario());
    EXPECT_TRUE(esperar_estado(NO_COMPLETADA));
}

// After the window has given up on a download, the bytes received are kept, and "Reintentar" must
// ask only for those that are missing.
TEST_F(Instalacion, TrasUnFalloDeLaRedReintentarPideSoloElResto)
{
    const Paquete p = publicar("1.0.0", {0, 500}, {}, 4 * BLOQUE);
    PausasDeReconexion cortas(20ms);
    VentanaLauncher &v = abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(esperar_estado(QStringLiteral("Instala TELV Scanner")));
    {
        // The first connection is reset at 60 %; every later one before its body.
        VariableDeEntorno caida(TELV_ACTUALIZACIONES, pub.servidor().url("caido-tras/60/"));
        pulsar(a.btn_primario());
        ASSERT_TRUE(esperar_estado(NO_COMPLETADA));
    }
    // Shows that the attempt ended as a lost connection, after which going on is allowed, and not
    // as a refused package.
    EXPECT_TRUE(detalle().startsWith(
        QStringLiteral("Se perdió la conexión con el servidor de actualizaciones")));
    VariableDeEntorno sana(TELV_ACTUALIZACIONES, pub.servidor().url("rangos/"));
    pulsar(a.btn_primario());
    ASSERT_TRUE(esperar_estado(abriendo("1.0.0")));
    std::vector<std::string> rangos;
    // Only requests with a range for this package under "/rangos/" count; those made by the failed
    // attempt went to another path.
    for (const auto &peticion : pub.servidor().peticiones_con_rango())
        if (peticion.ruta == "/rangos/" + p.archivo)
            rangos.push_back(peticion.rango);
    // One request, from the byte of the cut to the end: for a package of 1000 bytes it would be
    // "bytes=600-". The division rounds down.
    EXPECT_THAT(rangos, ElementsAre("bytes=" + std::to_string(p.tamano * 60 / 100) + "-"));
}

} // namespace
} // namespace telv
