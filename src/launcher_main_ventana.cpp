// The window role's start-up: the toolkit, the failure hook, the application's identity, the
// theme, the engine and the launcher window, the removal of relay leftovers, and the event
// loop, whose status becomes the process's.

#include "launcher_main_ventana.h"

#include "core/plataforma.h"
#include "core/registro.h"
#include "core/rutas.h"
#include "launcher/actualizador.h"
#include "launcher/instancia_unica.h"
#include "launcher/motor_bajo_demanda.h"
#include "launcher/relevo.h"
#include "launcher/ventana_launcher.h"
#include "launcher/version.h"
#include "ui/tema/tema.h"

#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QTimer>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <variant>

namespace telv {

namespace {

constexpr int _ESPERA_LIMPIEZA_MS = 3000;

// Appends the report of a failure that nothing caught to launcher.log, as bare lines: where it
// arose, its kind and message, and each failure chained to it. A log that cannot be written
// loses the report, and nothing else happens.
void _registrar_excepcion(std::exception_ptr fallo, const std::string &donde) noexcept
{
    try {
        std::string informe(donde);
        informe += plataforma::fin_de_linea();
        informe += registro::informe_de_fallo(fallo);
        plataforma::ArchivoCompartido(rutas::directorio_datos() / "launcher.log").escribir(informe);
    } catch (...) {
    }
}

[[noreturn]] void _al_terminar()
{
    if (const std::exception_ptr fallo = std::current_exception())
        _registrar_excepcion(fallo, "Fallo no capturado");
    std::abort();
}

std::string _lugar(const QObject *receptor, const QEvent *evento)
{
    const char *tipo = QMetaEnum::fromType<QEvent::Type>().valueToKey(evento->type());
    std::string lugar = "Fallo no capturado al atender el evento ";
    lugar += tipo ? tipo : std::to_string(static_cast<int>(evento->type()));
    lugar += " de ";
    lugar += receptor ? receptor->metaObject()->className() : "(nadie)";
    return lugar;
}

// A failure that escapes a handler ends that handler only: it is logged and the event loop
// goes on.
class _Aplicacion final : public QApplication
{
public:
    _Aplicacion(int &argc, char **argv)
        : QApplication(argc, argv)
    {}

    bool notify(QObject *receptor, QEvent *evento) override
    {
        try {
            return QApplication::notify(receptor, evento);
        } catch (...) {
            _registrar_excepcion(std::current_exception(), _lugar(receptor, evento));
            return false;
        }
    }
};

} // namespace

int rol_ventana(int argc, char **argv, bool iniciar)
{
    // Fractional screen scales are used as they are, not rounded; this must come before the
    // application object.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    std::set_terminate(_al_terminar);
    try {
        // Outlives the window and every worker of it (terminar_ventana).
        static MotorBajoDemanda red(ruta_modulo_motor(),
                                    [](const std::string &texto) { registro::error(texto); });
        _Aplicacion aplicacion(argc, argv);
        // They locate the stored colour mode, which aplicar reads.
        QApplication::setApplicationName(QStringLiteral("TELV Scanner"));
        QApplication::setOrganizationName(QStringLiteral("TELV"));

        // One window per data folder: a second start brings the first window to the front.
        const std::filesystem::path datos = rutas::directorio_datos();
        auto ocupada = ocupar_carpeta_de_datos(datos);
        if (const auto *ajena = std::get_if<CarpetaAjena>(&ocupada))
            return *ajena == CarpetaAjena::mostrada ? 0 : 1;
        const auto instancia = std::move(std::get<std::unique_ptr<InstanciaUnica>>(ocupada));

        // Before the window: it tints its icons with the palette in force when it builds them.
        tema::aplicar(aplicacion);

        auto actualizador = std::make_unique<Actualizador>(datos);
        // What an installation that this launcher's process or an earlier one did not see to its
        // end left (a download of a window closed mid-way, a killed process's extraction).
        actualizador->quitar_restos();
        // The window takes its icon once it has been painted (VentanaLauncher::paintEvent), and
        // its first worker loads the engine's network half (motor_bajo_demanda.h).
        auto ventana = std::make_unique<VentanaLauncher>(std::move(actualizador), red, iniciar);
        instancia->atender(ventana.get());
        ventana->show();
        if (const std::optional<std::filesystem::path> dir = carpeta_launcher()) {
            QTimer::singleShot(_ESPERA_LIMPIEZA_MS, &aplicacion, [dir = *dir] {
                limpiar_restos(dir);
                // After the relay, the per-user installation's entry names this launcher.
                plataforma::anotar_version_instalada(CLAVE_DESINSTALACION, dir, VERSION_LAUNCHER);
            });
        }
        const int estado = aplicacion.exec();
        return terminar_ventana(std::move(ventana), estado);
    } catch (...) {
        _registrar_excepcion(std::current_exception(), "Fallo no capturado al abrir la ventana");
        return 1;
    }
}

} // namespace telv
