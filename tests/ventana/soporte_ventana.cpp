/*
 * Builds the scene that the window tests act in and reads back what the window shows. A test
 * installs or publishes a small scanner program, writes the local state, then opens the window,
 * which takes ownership of the engine. From there, waits turn the event loop while they poll the
 * labels and the window's workers. The scanner learns its behaviour from a text file beside it and
 * leaves its starts and ends in a log, which serves both the tests' checks and the final clean-up.
 */
#include "soporte_ventana.h"

#include "soporte/soporte_sistema.h"

#include "ui/tema/tema.h"

#include <QCoreApplication>
#include <QLabel>
#include <QtTest/QTest>

#include <sstream>

// Stays in the global namespace, where QString lives, because GoogleTest looks the overload up by
// the argument's namespace.
void PrintTo(const QString &texto, std::ostream *os)
{
    *os << '"' << texto.toStdString() << '"';
}

namespace telv::pruebas {

namespace {

fs::path programa_escaner()
{
    return TELV_PROGRAMA_ESCANER;
}

// The content of escaner.txt: exit code, a space, then the delay, so {0, 60000} gives "0 60000".
std::string ordenes(Conducta conducta)
{
    return std::to_string(conducta.codigo) + " " + std::to_string(conducta.espera_ms);
}

// Bytes that deflate cannot shrink, always the same.
std::string relleno_de(std::size_t tamano)
{
    std::string bytes(tamano, '\0');
    // The xorshift state must not start at zero: it would stay zero, and the padding would
    // compress to almost nothing.
    std::uint32_t x = 2463534242u;
    for (char &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

struct Evento
{
    std::string que;
    std::string version;
    std::int64_t pid = 0;
};

std::vector<Evento> leer_eventos(const fs::path &archivo)
{
    std::vector<Evento> eventos;
    // No log yet means that no scanner has recorded a start, which is not an error.
    if (!fs::exists(archivo))
        return eventos;
    for (const std::string &linea : lineas(leer_archivo(archivo))) {
        std::istringstream partes(linea);
        Evento e;
        if (partes >> e.que >> e.version >> e.pid)
            eventos.push_back(e);
    }
    return eventos;
}

// The window's look needs the application's stylesheet, as the launcher sets it before it builds
// its window; the stored mode lives in the test program's own settings.
class ConTema final : public ::testing::Environment
{
public:
    void SetUp() override { tema::aplicar(tema::pruebas::app()); }
};

// Registered during static initialisation, before the tests run; GoogleTest owns the environment
// and deletes it.
const auto *const _con_tema = ::testing::AddGlobalTestEnvironment(new ConTema);

} // namespace

std::vector<EntradaDePrueba> entradas_de_escaner(Conducta conducta, std::size_t relleno)
{
    std::vector<EntradaDePrueba> entradas{
        {"varuvavoduv.exe", leer_archivo(programa_escaner()), true, 0100755},
        {"escaner.txt", ordenes(conducta)}};
    if (relleno)
        entradas.emplace_back("relleno.bin", relleno_de(relleno), false);
    return entradas;
}

void instalar_escaner(const fs::path &carpeta, Conducta conducta)
{
    copiar_programa(programa_escaner(), carpeta / "varuvavoduv.exe");
    escribir_archivo(carpeta / "escaner.txt", ordenes(conducta));
}

void terminar_escaneres(const fs::path &registro)
{
    const auto eventos = leer_eventos(registro);
    for (const Evento &inicio : eventos) {
        if (inicio.que != "inicio")
            continue;
        // Matched by process id, since the same version may have been started more than once.
        const bool acabo = std::any_of(eventos.begin(), eventos.end(), [&](const Evento &e) {
            return e.que == "fin" && e.pid == inicio.pid;
        });
        if (!acabo)
            sistema::terminar_proceso(inicio.pid);
    }
}

bool esperar(const std::function<bool()> &condicion, std::chrono::milliseconds limite)
{
    return QTest::qWaitFor(condicion, static_cast<int>(limite.count()));
}

EscenaVentana::EscenaVentana() = default;

EscenaVentana::~EscenaVentana()
{
    // The window goes first, while the folders and environment variables it was opened with still
    // exist and before the log is read for scanners left running.
    ventana.reset();
    if (cliente_anterior)
        detalle::configurar_cliente(*cliente_anterior);
    terminar_escaneres(salida_escaner);
}

void EscenaVentana::tiempo_de_espera(std::chrono::milliseconds tiempo)
{
    // Saved on the first call only; a second call would otherwise record the shortened time-out as
    // the one to restore.
    if (!cliente_anterior)
        cliente_anterior = detalle::configuracion_cliente();
    auto configuracion = *cliente_anterior;
    configuracion.tiempo_espera = tiempo;
    detalle::configurar_cliente(configuracion);
}

void EscenaVentana::instalar(const std::string &version, Conducta conducta)
{
    instalar_escaner(datos / "versiones" / version, conducta);
}

void EscenaVentana::con_estado(std::optional<std::string> actual,
                               std::optional<std::string> anterior,
                               std::vector<std::string> fallidas)
{
    EstadoLocal e;
    e.actual = std::move(actual);
    e.anterior = std::move(anterior);
    e.fallidas = std::move(fallidas);
    // A passing engine over the same folder does the writing, so this works before abrir(), while
    // act is still null. The whole state is written, so omitted arguments are stored as empty.
    Actualizador(datos.ruta(), pub.clave()).guardar_estado(e);
}

Paquete EscenaVentana::publicar(const std::string &version, Conducta conducta,
                                const std::function<void(nlohmann::ordered_json &)> &cambio,
                                std::size_t relleno)
{
    const Paquete p = pub.paquete_zip(version, "escaner-" + version + ".zip",
                                      entradas_de_escaner(conducta, relleno));
    pub.publicar(p, 1, "estable", cambio);
    return p;
}

VentanaLauncher &EscenaVentana::abrir(bool iniciar_directo)
{
    auto motor = std::make_unique<Actualizador>(datos.ruta(), pub.clave());
    // Taken before the move empties motor; the window owns the engine, so act is valid only while
    // that window lives.
    act = motor.get();
    ventana = std::make_unique<VentanaLauncher>(std::move(motor), iniciar_directo);
    ventana->show();
    return *ventana;
}

bool EscenaVentana::esperar_estado(const QString &titulo, std::chrono::milliseconds limite)
{
    return esperar([&] { return estado() == titulo; }, limite);
}

bool EscenaVentana::sin_tareas() const
{
    return ventana->findChildren<_Tarea *>().isEmpty();
}

bool EscenaVentana::esperar_busqueda(std::chrono::milliseconds limite)
{
    // Both conditions are needed: the workers may be gone while the title still announces the
    // search.
    return esperar(
        [&] { return sin_tareas() && estado() != QStringLiteral("Buscando actualizaciones…"); },
        limite);
}

QString EscenaVentana::estado() const
{
    return acceso().lbl_estado()->text();
}

QString EscenaVentana::detalle() const
{
    const QLabel *etiqueta = acceso().lbl_detalle();
    // Visibility is judged relative to the window, so a hidden label gives an empty text even if
    // it still holds an old one.
    return etiqueta->isVisibleTo(ventana.get()) ? etiqueta->text() : QString();
}

std::optional<QString> EscenaVentana::primario() const
{
    const QPushButton *boton = acceso().btn_primario();
    if (!boton->isVisibleTo(ventana.get()))
        return std::nullopt;
    return boton->text();
}

std::optional<QString> EscenaVentana::secundario() const
{
    const QPushButton *boton = acceso().btn_secundario();
    if (!boton->isVisibleTo(ventana.get()))
        return std::nullopt;
    return boton->text();
}

void EscenaVentana::pulsar(QPushButton *boton)
{
    // A failed assertion leaves only this function, not the calling test, which goes on without
    // the click.
    ASSERT_TRUE(boton->isVisibleTo(ventana.get()) && boton->isEnabled())
        << boton->text().toStdString();
    QTest::mouseClick(boton, Qt::LeftButton);
}

std::vector<std::string> EscenaVentana::eventos_escaner() const
{
    std::vector<std::string> eventos;
    for (const Evento &e : leer_eventos(salida_escaner))
        eventos.push_back(e.que + " " + e.version);
    return eventos;
}

} // namespace telv::pruebas
