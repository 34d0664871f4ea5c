#pragma once

// What the launcher window's tests share: the stand-in scanner installed or published as a
// package, its record of starts and ends, a publication on the tests' server, a window over a
// data folder of the test's own, driven through its buttons while the event loop turns, and the
// one way into what the window keeps to itself (AccesoVentana).

#include "launcher/actualizador.h"
#include "launcher/servidor.h"
#include "launcher/ventana_launcher.h"
#include "launcher/ventana_launcher_p.h"
#include "soporte/publicacion_de_prueba.h"
#include "soporte/soporte.h"
#include "soporte/zips.h"
#include "tema/soporte_tema.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Qt's texts as GoogleTest prints them in a failure.
void PrintTo(const QString &texto, std::ostream *os);

namespace telv::pruebas {

// What the stand-in scanner does once started: leave with `codigo` after `espera_ms`.
struct Conducta
{
    int codigo = 0;
    int espera_ms = 0;
};

// The zip entries of a scanner package that holds the stand-in scanner (executable) with its
// orders, and `relleno` bytes of incompressible padding to make the transfer longer.
std::vector<EntradaDePrueba> entradas_de_escaner(Conducta conducta, std::size_t relleno = 0);

// The stand-in scanner as the executable of the version folder `carpeta`, with its orders.
void instalar_escaner(const fs::path &carpeta, Conducta conducta);
// Ends every stand-in that `registro` (its ESCANER_SALIDA) shows started and not ended: the
// launcher never stops a scanner it started.
void terminar_escaneres(const fs::path &registro);

// The window's widgets and presentation steps, which it keeps to itself.
class AccesoVentana
{
public:
    explicit AccesoVentana(VentanaLauncher &ventana)
        : _ventana(ventana)
    {}

    QLabel *lbl_canal() const { return _ventana.lbl_canal; }
    QLabel *lbl_gestionado() const { return _ventana.lbl_gestionado; }
    _IconoEstado *ico_estado() const { return _ventana.ico_estado; }
    QLabel *lbl_estado() const { return _ventana.lbl_estado; }
    QLabel *lbl_detalle() const { return _ventana.lbl_detalle; }
    QPushButton *btn_detalles() const { return _ventana.btn_detalles; }
    QLabel *lbl_causas() const { return _ventana.lbl_causas; }
    _Ficha *ficha_instalada() const { return _ventana.ficha_instalada; }
    _Ficha *ficha_disponible() const { return _ventana.ficha_disponible; }
    _Ficha *ficha_launcher() const { return _ventana.ficha_launcher; }
    QFrame *tarjeta() const { return _ventana.tarjeta; }
    QLabel *lbl_nueva() const { return _ventana.lbl_nueva; }
    QWidget *notas() const { return _ventana.notas; }
    QVBoxLayout *lista_notas() const { return _ventana.lista_notas; }
    QWidget *bloque_progreso() const { return _ventana.bloque_progreso; }
    QProgressBar *barra() const { return _ventana.barra; }
    QLabel *lbl_progreso() const { return _ventana.lbl_progreso; }
    QPushButton *btn_primario() const { return _ventana.btn_primario; }
    QPushButton *btn_secundario() const { return _ventana.btn_secundario; }

    void _estado(const QString &titulo, const QString &detalle = {},
                 std::string_view tipo = "buscando") const
    {
        _ventana._estado(titulo, detalle, tipo);
    }
    void _botones(std::optional<ParDeBoton> primario, std::optional<ParDeBoton> secundario = {},
                  std::string_view icono = "play") const
    {
        _ventana._botones(std::move(primario), std::move(secundario), icono);
    }
    void _mostrar_novedades(const std::optional<QString> &titulo, const QStringList &notas) const
    {
        _ventana._mostrar_novedades(titulo, notas);
    }

private:
    VentanaLauncher &_ventana;
};

// The event loop turns until `condicion` holds or `limite` passes.
bool esperar(const std::function<bool()> &condicion,
             std::chrono::milliseconds limite = std::chrono::seconds(20));

// A data folder, a publication and the window over them. Also usable in a child check.
class EscenaVentana
{
public:
    EscenaVentana();
    ~EscenaVentana();
    EscenaVentana(const EscenaVentana &) = delete;
    EscenaVentana &operator=(const EscenaVentana &) = delete;

    // The stand-in scanner as installed version `version` (folder and executable only).
    void instalar(const std::string &version, Conducta conducta = {0, 60000});
    void con_estado(std::optional<std::string> actual, std::optional<std::string> anterior = {},
                    std::vector<std::string> fallidas = {});
    // Publishes a scanner package of the stand-in scanner for `version`; `cambio` may alter
    // the manifest before it is signed.
    Paquete publicar(const std::string &version, Conducta conducta = {0, 60000},
                     const std::function<void(nlohmann::ordered_json &)> &cambio = {},
                     std::size_t relleno = 0);

    // Opens the window over the data folder (and shows it), searching and installing through
    // `red`.
    VentanaLauncher &abrir(bool iniciar_directo = false);
    VentanaLauncher &abrir(MotorRed &red, bool iniciar_directo = false);
    // The open window's insides.
    AccesoVentana acceso() const { return AccesoVentana(*ventana); }

    bool esperar_estado(const QString &titulo,
                        std::chrono::milliseconds limite = std::chrono::seconds(20));
    // Whether the window's workers have all ended and been cleaned up.
    bool sin_tareas() const;
    // Turns the event loop until the search has ended and the window shows its outcome, which
    // waits for the search to have shown for BUSQUEDA_VISIBLE_MS.
    bool esperar_busqueda(std::chrono::milliseconds limite = std::chrono::seconds(20));

    QString estado() const;
    QString detalle() const;
    // A footer button's text when it is visible; nothing when hidden.
    std::optional<QString> primario() const;
    std::optional<QString> secundario() const;
    void pulsar(QPushButton *boton);

    // The stand-in scanner's records: "inicio <version>" and "fin <version>", in order. The
    // fixture ends every stand-in that is still running at its end.
    std::vector<std::string> eventos_escaner() const;
    EstadoLocal estado_local() const { return act->leer_estado(); }

    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    CarpetaTemporal trabajo;
    fs::path salida_escaner = trabajo / "escaner.log";
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    VariableDeEntorno registro_escaner{"ESCANER_SALIDA", salida_escaner.string()};
    std::unique_ptr<VentanaLauncher> ventana;
    Actualizador *act = nullptr;
    // Shortens the engine's network time-out for the rest of the test (the blocked-server
    // cases); the fixture puts the one before back.
    void tiempo_de_espera(std::chrono::milliseconds tiempo);
    std::optional<detalle::ConfiguracionCliente> cliente_anterior;
};

class PruebaVentana : public ::testing::Test, public EscenaVentana
{
};

} // namespace telv::pruebas
