// The launcher window on a real screen: an X server of the test's own, 1366 × 768 like a common
// laptop, at a scale of 125 %, where the window's design size (1040 × 660) is 1300 × 825 device
// pixels, taller than the screen, and at 150 %, where the screen's 910.67 logical pixels of width
// are given as 911. The window must open within the screen's available area, in device pixels
// too, its only button in sight. The window runs in a child process of this test program, which
// takes the screen and the scale from its environment.

#include "soporte_ventana.h"

#include "core/plataforma.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using namespace std::chrono_literals;
using tema::pruebas::correr_hija;

std::optional<fs::path> en_el_camino(const std::string &programa)
{
    const std::optional<std::string> camino = plataforma::leer_entorno("PATH");
    std::istringstream partes(camino.value_or("/usr/bin:/bin"));
    for (std::string carpeta; std::getline(partes, carpeta, ':');) {
        const fs::path ruta = fs::path(carpeta) / programa;
        if (!carpeta.empty() && fs::exists(ruta))
            return ruta;
    }
    return std::nullopt;
}

// Xvfb on the first display number that no other X server holds, stopped at the end.
class XvfbPropio final
{
public:
    explicit XvfbPropio(const std::string &pantalla)
    {
        const std::optional<fs::path> xvfb = en_el_camino("Xvfb");
        if (!xvfb) {
            ADD_FAILURE() << "falta Xvfb: lo instala scripts/dependencias.sh base";
            return;
        }
        for (int numero = 90; numero < 190 && !proceso_; ++numero) {
            const fs::path enchufe = "/tmp/.X11-unix/X" + std::to_string(numero);
            if (fs::exists(enchufe) || fs::exists("/tmp/.X" + std::to_string(numero) + "-lock"))
                continue;
            auto proceso = plataforma::iniciar_proceso(
                *xvfb, {":" + std::to_string(numero), "-screen", "0", pantalla, "-nolisten", "tcp"},
                tmp_.ruta());
            // Up once its socket is there; gone at once when another server took the number.
            const bool arriba = esperar_hasta(
                [&] { return fs::exists(enchufe) || proceso->sondear().has_value(); }, 10s);
            if (arriba && !proceso->sondear()) {
                pantalla_ = ":" + std::to_string(numero);
                proceso_ = std::move(proceso);
            } else if (!proceso->sondear()) {
                parar(*proceso);
            }
        }
        if (!proceso_)
            ADD_FAILURE() << "Xvfb no llegó a arrancar";
    }

    ~XvfbPropio()
    {
        if (proceso_)
            parar(*proceso_);
    }

    XvfbPropio(const XvfbPropio &) = delete;
    XvfbPropio &operator=(const XvfbPropio &) = delete;

    const std::string &pantalla() const { return pantalla_; }

private:
    // Asked to end, so that it removes its socket and lock; killed when it does not.
    static void parar(plataforma::Proceso &proceso)
    {
        ::kill(static_cast<pid_t>(proceso.pid()), SIGTERM);
        esperar_hijo(proceso, 5s);
    }

    CarpetaTemporal tmp_;
    std::unique_ptr<plataforma::Proceso> proceso_;
    std::string pantalla_;
};

constexpr int _ANCHO_PORTATIL = 1366;
constexpr int _ALTO_PORTATIL = 768;

PRUEBA_HIJA(ventana_en_un_portatil)
{
    const double escala = std::stod(*plataforma::leer_entorno("QT_SCALE_FACTOR"));
    EscenaVentana escena;
    escena.instalar("1.0.0");
    escena.con_estado("1.0.0");
    escena.publicar("1.1.0", {}, [](nlohmann::ordered_json &m) { m["obligatoria"] = true; });
    VentanaLauncher &v = escena.abrir();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    ASSERT_TRUE(escena.esperar_estado(QStringLiteral("Actualización necesaria")));
    const QPushButton *boton = escena.acceso().btn_primario();
    ASSERT_EQ(escena.primario(), QStringLiteral("  Actualizar e iniciar"));
    ASSERT_EQ(escena.secundario(), std::nullopt) << "the only way on";

    const QScreen *pantalla = v.screen();
    ASSERT_NE(pantalla, nullptr);
    EXPECT_DOUBLE_EQ(pantalla->devicePixelRatio(), escala);
    const QRect disponible = pantalla->availableGeometry();
    const QRect marco = v.frameGeometry();
    EXPECT_TRUE(disponible.contains(marco))
        << "the window " << marco.width() << "×" << marco.height() << " at " << marco.x() << ","
        << marco.y() << " on " << disponible.width() << "×" << disponible.height();
    // In the screen's own pixels, as Qt places the window there.
    EXPECT_LE(qRound(marco.x() * escala) + qRound(marco.width() * escala), _ANCHO_PORTATIL);
    EXPECT_LE(qRound(marco.y() * escala) + qRound(marco.height() * escala), _ALTO_PORTATIL);
    EXPECT_LT(v.height(), TAMANO_VENTANA.height()) << "shorter than its design size";
    if (TAMANO_VENTANA.width() * escala <= _ANCHO_PORTATIL) {
        EXPECT_EQ(v.width(), TAMANO_VENTANA.width()) << "as wide: the screen has room for it";
    }
    const QRect donde(boton->mapToGlobal(QPoint(0, 0)), boton->size());
    EXPECT_TRUE(disponible.contains(donde))
        << "the button " << donde.y() << " to " << donde.bottom();
    EXPECT_TRUE(v.rect().contains(QRect(boton->mapTo(&v, QPoint(0, 0)), boton->size())));
}

struct CasoPortatil
{
    const char *nombre;
    const char *escala;
};

void PrintTo(const CasoPortatil &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Pantalla : public ::testing::TestWithParam<CasoPortatil>
{
};

TEST_P(Pantalla, UnPortatilDe1366x768VeLaVentanaEnteraYSuBoton)
{
    XvfbPropio xvfb(std::to_string(_ANCHO_PORTATIL) + "x" + std::to_string(_ALTO_PORTATIL) + "x24");
    ASSERT_FALSE(xvfb.pantalla().empty());
    VariableDeEntorno pantalla("DISPLAY", xvfb.pantalla());
    VariableDeEntorno plataforma("QT_QPA_PLATFORM", std::string("xcb"));
    VariableDeEntorno escala("QT_SCALE_FACTOR", std::string(GetParam().escala));
#if defined(__SANITIZE_ADDRESS__)
    // Two habits of the X libraries under Qt's xcb plug-in, not of this program, which the
    // window's child would otherwise be failed for: libxkbcommon-x11 hands strndup names that
    // end where the X server's reply ends, with no zero after them (legal for strndup, but
    // strict_string_checks asks for a terminated string), and libdbus keeps an allocation to
    // the end. The child runs without that one check and with that library's leaks suppressed;
    // the rest of the sanitizers stays on.
    const auto con = [](const char *variable, const std::string &opcion) {
        const std::string antes = plataforma::leer_entorno(variable).value_or("");
        return antes + (antes.empty() ? "" : ":") + opcion;
    };
    const fs::path supresiones = raiz_fuentes() / "tests" / "ventana" / "fugas_de_x.supp";
    VariableDeEntorno asan("ASAN_OPTIONS", con("ASAN_OPTIONS", "strict_string_checks=0"));
    VariableDeEntorno lsan("LSAN_OPTIONS",
                           con("LSAN_OPTIONS", "suppressions=" + supresiones.string()));
#endif
    EXPECT_EQ(correr_hija("ventana_en_un_portatil"), "");
}

INSTANTIATE_TEST_SUITE_P(Escalas, Pantalla,
                         ::testing::Values(CasoPortatil{"Al125PorCiento", "1.25"},
                                           CasoPortatil{"Al150PorCiento", "1.5"}),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
