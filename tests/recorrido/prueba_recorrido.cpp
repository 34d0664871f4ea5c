// The whole road, with real parts only: releases made with telv-publicar and served over HTTP on
// 127.0.0.1, the demo scanner as the installed program, the launcher window driven through its
// buttons, and at the end the launcher replacing itself through the relay in an installed-build
// layout. Observed through the window's texts, the state file, the logs and the processes.
//
// The window part runs in a copy of this test program placed in a launcher folder of a scratch
// folder, so that it is an installed build whose launcher folder the relay may replace; the test
// then watches the relay, the replaced launcher and the clean-up from outside.

#include "core/registro.h"
#include "launcher/actualizador.h"
#include "launcher/error_actualizacion.h"
#include "launcher/motor_bajo_demanda.h"
#include "launcher/servidor.h"
#include "launcher/ventana_launcher.h"
#include "soporte/servidor.h"
#include "soporte/soporte.h"
#include "soporte/soporte_sistema.h"
#include "soporte/zips.h"
#include "tema/soporte_tema.h"
#include "ventana/soporte_ventana.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <algorithm>
#include <regex>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace pruebas;
using tema::pruebas::correr_hija;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

fs::path escaner_demo()
{
    return TELV_PROGRAMA_ESCANER_DEMO;
}

fs::path carpeta_de(const char *variable)
{
    const auto valor = plataforma::leer_entorno(variable);
    return valor ? plataforma::ruta_de_texto(*valor) : fs::path();
}

// The starts that the demo scanner wrote to its log in the data folder: {version, pid}, the
// version followed by " fallida" for a start that failed.
std::vector<std::pair<std::string, long>> arranques_del_escaner(const fs::path &datos)
{
    std::vector<std::pair<std::string, long>> arranques;
    const fs::path registro = datos / "logs" / "escaner.log";
    if (!fs::exists(registro))
        return arranques;
    for (const auto &l : lineas(leer_archivo(registro))) {
        const auto inicio = l.find("TELV Scanner ");
        const auto proceso = l.rfind("(proceso ");
        if (inicio == std::string::npos || proceso == std::string::npos)
            continue;
        const auto tras_version = l.find(' ', inicio + 13);
        std::string version = l.substr(inicio + 13, tras_version - inicio - 13);
        if (l.find(" falla al arrancar", tras_version) != std::string::npos)
            version += " fallida";
        arranques.emplace_back(version, std::stol(l.substr(proceso + 9)));
    }
    return arranques;
}

// `texto` is `antes` followed by "Descarga de {MB} MB.", with MB grouped digits.
bool con_descarga(const QString &texto, const std::string &antes)
{
    const std::string t = texto.toStdString();
    const std::string prefijo = antes + "Descarga de ";
    if (t.rfind(prefijo, 0) != 0 || t.size() < prefijo.size() + 5 ||
        t.substr(t.size() - 4) != " MB.")
        return false;
    const std::string mb = t.substr(prefijo.size(), t.size() - 4 - prefijo.size());
    return !mb.empty() && mb.find_first_not_of("0123456789.") == std::string::npos;
}

// The demo scanners that went on running after the launcher: the launcher never stops them.
// Only those of the log that still run from the data folder: the ids of the others may name
// another process by now.
void terminar_escaneres_demo(const fs::path &datos)
{
    const auto vivos = procesos_en(datos);
    for (const auto &[version, pid] : arranques_del_escaner(datos))
        if (std::find(vivos.begin(), vivos.end(), pid) != vivos.end())
            sistema::terminar_proceso(pid);
}

// A release manager's publication, made with the real tool.
class Publicador final
{
public:
    Publicador(fs::path clave, fs::path sitio)
        : clave_(std::move(clave))
        , sitio_(std::move(sitio))
    {}

    // A scanner package of the demo scanner for `version`, failing at start with `fallo` when
    // it is not 0.
    fs::path paquete(const std::string &version, int fallo = 0)
    {
        std::vector<EntradaDePrueba> entradas{
            {"varuvavoduv.exe", leer_archivo(escaner_demo()), true, 0100755u},
            {"version.txt", version + "\n"},
        };
        if (fallo != 0)
            entradas.push_back({"fallo.txt", std::to_string(fallo) + "\n"});
        const fs::path zip = trabajo_ / ("escaner-" + version + ".zip");
        crear_zip(zip, entradas);
        return zip;
    }

    // telv-publicar publicar …; false when it refused.
    void publicar(const std::string &version, const fs::path &zip,
                  std::vector<std::string> mas = {})
    {
        std::vector<std::string> a{"publicar",      "--privada", clave_.string(), "--destino",
                                   sitio_.string(), "--canal",   "estable",       "--version",
                                   version,         "--paquete", zip.string()};
        a.insert(a.end(), mas.begin(), mas.end());
        const auto r = ejecutar(programa_publicar(), a);
        ASSERT_EQ(r.codigo, 0) << r.errores;
    }

private:
    fs::path clave_;
    fs::path sitio_;
    CarpetaTemporal trabajo_;
};

// The engine as the launcher reaches it: the module, loaded by the first search, whose own copy
// of the log writes to this process's file.
MotorRed &motor_del_modulo()
{
    static MotorBajoDemanda motor(modulo_motor(),
                                  [](const std::string &texto) { registro::error(texto); });
    return motor;
}

// One window over the data folder, as the launcher opens it.
class Ventana final
{
public:
    Ventana(const fs::path &datos, const std::string &clave)
        : ventana_(std::make_unique<VentanaLauncher>(std::make_unique<Actualizador>(datos, clave),
                                                     motor_del_modulo(), false))
        , acceso_(*ventana_)
    {
        ventana_->show();
    }
    ~Ventana()
    {
        ventana_->close();
        ventana_.reset();
    }

    const AccesoVentana *operator->() const { return &acceso_; }

    bool esperar_estado(const QString &titulo, std::chrono::milliseconds limite = 60s)
    {
        return esperar([&] { return acceso_.lbl_estado()->text() == titulo; }, limite);
    }
    QString estado() const { return acceso_.lbl_estado()->text(); }
    QString detalle() const { return acceso_.lbl_detalle()->text(); }
    std::optional<QString> primario() const
    {
        return acceso_.btn_primario()->isVisible() ? std::optional(acceso_.btn_primario()->text())
                                                   : std::nullopt;
    }
    std::optional<QString> secundario() const
    {
        return acceso_.btn_secundario()->isVisible()
                   ? std::optional(acceso_.btn_secundario()->text())
                   : std::nullopt;
    }
    // The window closes by itself once the scanner has run for 8 s. Under Wine the demo
    // scanner, a Qt program, may take as long again to start when the machine's processors are
    // all busy (a CI run beside other builds missed 30 s), so this bounds a hang, not the time.
    bool esperar_cierre()
    {
        return esperar([&] { return !ventana_->isVisible(); }, 90s);
    }

private:
    std::unique_ptr<VentanaLauncher> ventana_;
    AccesoVentana acceso_;
};

// Steps 1 to 7, in the installed copy. The data folder, the key and the site come from the
// parent through the environment.
PRUEBA_HIJA(recorrido_en_la_ventana)
{
    const fs::path datos = carpeta_de("RECORRIDO_DATOS");
    const std::string clave = *plataforma::leer_entorno("RECORRIDO_PUBLICA");
    const fs::path sitio = carpeta_de("RECORRIDO_SITIO");
    Publicador publicador(carpeta_de("RECORRIDO_PRIVADA"), sitio);
    Actualizador act(datos, clave);
    // The launcher's log, as its executable opens it.
    fs::create_directories(datos);
    registro::configurar(datos / "launcher.log");

    // 1. Nothing installed: the first installation is offered, made with progress, and the
    //    scanner starts.
    publicador.publicar("1.0.0", publicador.paquete("1.0.0"),
                        {"--nueva", "--nota", "Primera versión."});
    {
        Ventana v(datos, clave);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Instala TELV Scanner")));
        EXPECT_TRUE(con_descarga(v.detalle(), "La versión 1.0.0 está lista para instalar. "))
            << v.detalle().toStdString();
        EXPECT_EQ(v.primario(), QStringLiteral("  Instalar e iniciar"));
        EXPECT_EQ(v.secundario(), std::nullopt);
        EXPECT_EQ(v->ficha_instalada()->valor->text(), QStringLiteral("Ninguna"));
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.0.0…")));
        EXPECT_EQ(v.detalle(), QStringLiteral("El launcher se cerrará solo."));
        ASSERT_TRUE(v.esperar_cierre());
    }
    EXPECT_EQ(act.leer_estado().actual, "1.0.0");
    ASSERT_THAT(arranques_del_escaner(datos), ::testing::SizeIs(1));
    EXPECT_EQ(arranques_del_escaner(datos)[0].first, "1.0.0");
    terminar_escaneres_demo(datos);

    // 2. An optional update, declined with "Iniciar sin actualizar".
    publicador.publicar("1.1.0", publicador.paquete("1.1.0"),
                        {"--nota", "Enfoque más rápido.", "--nota", "Exportación larga."});
    const std::string sobre_de_la_110 = leer_archivo(sitio / "estable.json");
    {
        Ventana v(datos, clave);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Hay una versión nueva")));
        EXPECT_TRUE(con_descarga(v.detalle(), "¿Quieres actualizar ahora? "))
            << v.detalle().toStdString();
        EXPECT_EQ(v->lbl_nueva()->text(), QStringLiteral("NOVEDADES DE LA VERSIÓN 1.1.0"));
        EXPECT_EQ(v->ficha_disponible()->valor->text(), QStringLiteral("1.1.0"));
        EXPECT_EQ(v.secundario(), QStringLiteral("Iniciar sin actualizar"));
        v->btn_secundario()->click();
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.0.0…")));
        ASSERT_TRUE(v.esperar_cierre());
    }
    EXPECT_EQ(act.leer_estado().actual, "1.0.0") << "declined: nothing installed";
    EXPECT_EQ(arranques_del_escaner(datos).back().first, "1.0.0");
    terminar_escaneres_demo(datos);

    // 3. The same update, accepted: 1.0.0 becomes the previous version.
    {
        Ventana v(datos, clave);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Hay una versión nueva")));
        EXPECT_EQ(v.primario(), QStringLiteral("  Actualizar e iniciar"));
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.1.0…")));
        ASSERT_TRUE(v.esperar_cierre());
    }
    EstadoLocal e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.1.0");
    EXPECT_EQ(e.anterior, "1.0.0");
    EXPECT_EQ(arranques_del_escaner(datos).back().first, "1.1.0");
    terminar_escaneres_demo(datos);

    // 4. A new version that fails at start: marked failed, and the previous one offered.
    publicador.publicar("1.2.0", publicador.paquete("1.2.0", 3));
    {
        Ventana v(datos, clave);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Hay una versión nueva")));
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("La versión 1.2.0 no arrancó")));
        EXPECT_EQ(v.detalle(), QStringLiteral("Puedes seguir trabajando con la 1.1.0."));
        EXPECT_EQ(v.primario(), QStringLiteral("  Iniciar versión 1.1.0"));
        EXPECT_EQ(v.secundario(), std::nullopt);
        EXPECT_EQ(v->ficha_instalada()->valor->text(), QStringLiteral("1.1.0"));
        e = act.leer_estado();
        EXPECT_EQ(e.actual, "1.1.0");
        EXPECT_EQ(e.anterior, "1.2.0");
        EXPECT_THAT(e.fallidas, ElementsAre("1.2.0"));
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.1.0…")));
        ASSERT_TRUE(v.esperar_cierre());
    }
    const auto arranques = arranques_del_escaner(datos);
    ASSERT_GE(arranques.size(), 2u);
    EXPECT_EQ(arranques[arranques.size() - 2].first, "1.2.0 fallida");
    EXPECT_EQ(arranques.back().first, "1.1.0");
    terminar_escaneres_demo(datos);

    // 5. A mandatory update: no start without updating.
    const fs::path paquete_130 = publicador.paquete("1.3.0");
    publicador.publicar("1.3.0", paquete_130, {"--obligatoria"});
    {
        Ventana v(datos, clave);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Actualización necesaria")));
        EXPECT_TRUE(con_descarga(v.detalle(),
                                 "La versión 1.3.0 es necesaria para seguir usando el escáner. "))
            << v.detalle().toStdString();
        EXPECT_EQ(v.secundario(), std::nullopt);
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.3.0…")));
        ASSERT_TRUE(v.esperar_cierre());
    }
    e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.3.0");
    EXPECT_EQ(e.anterior, "1.1.0");
    EXPECT_FALSE(fs::exists(datos / "versiones" / "1.0.0")) << "neither current nor previous";
    terminar_escaneres_demo(datos);

    // 6. A replayed older publication (the envelope of 1.1.0) is refused; the scanner can still
    //    be started.
    const std::string sobre_actual = leer_archivo(sitio / "estable.json");
    escribir_archivo(sitio / "estable.json", sobre_de_la_110);
    const auto secuencias = act.leer_estado().secuencias;
    {
        Ventana v(datos, clave);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Actualización rechazada")));
        EXPECT_EQ(v.detalle(),
                  QStringLiteral("No se pudo buscar actualizaciones. El servidor ofrece una "
                                 "publicación anterior a la ya vista"));
        EXPECT_EQ(v.primario(), QStringLiteral("  Iniciar"));
        EXPECT_EQ(v.secundario(), QStringLiteral("Reintentar"));
    }
    EXPECT_EQ(act.leer_estado().secuencias, secuencias);
    escribir_archivo(sitio / "estable.json", sobre_actual);

    // 7. A newer launcher: installed beside this launcher folder, then the relay takes over.
    CarpetaTemporal paquete;
    // The launcher package is the launcher folder of the next launcher's build: the executable
    // and the engine's module, both of the next version.
    std::vector<EntradaDePrueba> entradas{
        {"zevuderudado.exe", leer_archivo(TELV_LAUNCHER_NUEVO), true, 0100755u},
        {modulo_motor().filename().string(), leer_archivo(TELV_MODULO_NUEVO), true, 0100644u}};
    crear_zip(paquete / "launcher-siguiente.zip", entradas);
    publicador.publicar("1.3.0", paquete_130,
                        {"--permitir-anterior", "--launcher-paquete",
                         (paquete / "launcher-siguiente.zip").string(), "--launcher-version",
                         TELV_VERSION_LAUNCHER_NUEVO});
    {
        Ventana v(datos, clave);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Hay una versión nueva")));
        EXPECT_EQ(v->lbl_nueva()->text(), QStringLiteral("LAUNCHER " TELV_VERSION_LAUNCHER_NUEVO));
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_cierre());
        EXPECT_EQ(v.estado(), QStringLiteral("Reiniciando el launcher…"));
        EXPECT_EQ(v.detalle(), QStringLiteral("Se abrirá el escáner en un momento."));
    }
    EXPECT_TRUE(fs::is_regular_file(plataforma::ejecutable_actual().parent_path().string() +
                                    ".nuevo/zevuderudado.exe"));
}

TEST(Recorrido, DelPrimerArranqueALaAutoactualizacionDelLauncher)
{
    CarpetaTemporal tmp;
    const fs::path carpeta = tmp / "TELV Launcher";
    const fs::path nuevo = tmp / "TELV Launcher.nuevo";
    const fs::path viejo = tmp / "TELV Launcher.viejo";
    const fs::path programa = carpeta / plataforma::ejecutable_actual().filename();
    copiar_programa(plataforma::ejecutable_actual(), programa);
    // The launcher folder's own launcher, which the relay replaces; the test program beside it
    // is, to the relay, a file of somebody else's.
    copiar_programa(programa_launcher(), carpeta / "zevuderudado.exe");
    fs::copy(plataforma::ejecutable_actual().parent_path() / "assets", carpeta / "assets",
             fs::copy_options::recursive);

    const fs::path sitio = tmp / "sitio";
    fs::create_directories(sitio);
    ServidorDePruebas servidor(sitio);
    const auto claves = ejecutar(
        programa_publicar(), {"claves", "--privada", (tmp / "clave.pem").string(), "--sin-frase"});
    ASSERT_EQ(claves.codigo, 0) << claves.errores;
    const fs::path datos = tmp / "datos" / "VARUVavoduv";

    VariableDeEntorno local("LOCALAPPDATA", (tmp / "datos").string());
    // Headless unless the run names a display (the Windows one under Wine draws on an Xvfb).
    VariableDeEntorno pantalla("QT_QPA_PLATFORM",
                               plataforma::leer_entorno("QT_QPA_PLATFORM").value_or("offscreen"));
    VariableDeEntorno ajustes("XDG_CONFIG_HOME", (tmp / "ajustes").string());
    VariableDeEntorno base(TELV_ACTUALIZACIONES, servidor.url("f/"));
    VariableDeEntorno e1("RECORRIDO_DATOS", datos.string());
    VariableDeEntorno e2("RECORRIDO_SITIO", sitio.string());
    VariableDeEntorno e3("RECORRIDO_PRIVADA", (tmp / "clave.pem").string());
    VariableDeEntorno e4("RECORRIDO_PUBLICA", claves.salida.substr(0, claves.salida.size() - 1));

    const std::string resultado = correr_hija("recorrido_en_la_ventana", programa, 300s);
    EXPECT_EQ(resultado, "");
    if (!resultado.empty()) {
        terminar_escaneres_demo(datos);
        return;
    }

    // 8. The relay waits for the window's process (it has ended), swaps the folders, logs it and
    //    starts the new launcher with --iniciar, which opens the scanner without asking and,
    //    3000 ms after its start, removes .viejo and .nuevo.
    const std::string registro_esperado = "INFO Launcher reemplazado desde " + nuevo.string();
    ASSERT_TRUE(esperar_hasta(
        [&] {
            return fs::exists(datos / "launcher.log") &&
                   leer_archivo(datos / "launcher.log").find(registro_esperado) !=
                       std::string::npos;
        },
        60s))
        << (fs::exists(datos / "launcher.log") ? leer_archivo(datos / "launcher.log")
                                               : "(sin registro)");
    EXPECT_EQ(leer_archivo(carpeta / "zevuderudado.exe"), leer_archivo(TELV_LAUNCHER_NUEVO));
    EXPECT_EQ(leer_archivo(carpeta / modulo_motor().filename()), leer_archivo(TELV_MODULO_NUEVO));
    EXPECT_TRUE(fs::exists(carpeta / programa.filename()))
        << "not a file of the new launcher: it stays";

    ASSERT_TRUE(esperar_hasta(
        [&] {
            return arranques_del_escaner(datos).back().first == "1.3.0" &&
                   arranques_del_escaner(datos).size() >= 7;
        },
        60s));
    EXPECT_TRUE(esperar_hasta([&] { return !fs::exists(viejo) && !fs::exists(nuevo); }, 30s))
        << "the replaced launcher removes both siblings, .viejo holding only the launcher it "
           "replaced";
    EXPECT_TRUE(fs::exists(carpeta / "zevuderudado.exe"));

    // The relayed launcher would see the scanner's end below as a failed start and stay open
    // for good: it goes first, found as the one process that runs from the launcher folder.
    EXPECT_THAT(procesos_en(carpeta), SizeIs(1)) << "the launcher that the relay started";
    EXPECT_TRUE(terminar_procesos_en(carpeta));
    terminar_escaneres_demo(datos);
    EXPECT_TRUE(esperar_hasta([&] { return procesos_en(tmp.ruta()).empty(); }, 10s))
        << "a process of the road still runs from its folder";

    // The road as support reads it in launcher.log: the window's records and the module's, in
    // order, each once; then the relay's and the replaced launcher's.
    auto registro = lineas_del_registro(
        datos / "launcher.log", {{servidor.url("f/"), "{servidor}"}, {nuevo.string(), "{nuevo}"}});
    // The replaced launcher was stopped above, before or after its watch ended.
    const std::string vigilado = "INFO El escáner 1.3.0 (proceso {pid}) sigue en marcha a los 8 s: "
                                 "arrancó";
    if (!registro.empty() && registro.back() == vigilado)
        registro.pop_back();
    // What a delta saved depends on the demo scanner's build.
    static const std::regex megas("se descargaron [0-9]+,[0-9] MB en lugar de [0-9]+,[0-9] MB");
    for (std::string &linea : registro)
        linea = std::regex_replace(linea, megas, "se descargaron {mb} MB en lugar de {mb} MB");
    const std::string busqueda = "INFO Búsqueda de actualizaciones en {servidor} (canal estable): ";
    const auto instalado = [](const char *version) {
        return "INFO Instalado el escáner " + std::string(version) +
               ": {n} bytes en {s} s, descarga sin cortes";
    };
    // The publisher adds a delta from the versions before: each update after the first comes
    // through one.
    const auto por_delta = [](const char *version, const char *desde) {
        return "INFO Instalada la versión " + std::string(version) + " con el delta desde " +
               desde + ": se descargaron {mb} MB en lugar de {mb} MB";
    };
    const auto iniciado = [](const char *version) {
        return "INFO Se inicia el escáner " + std::string(version) + " (proceso {pid})";
    };
    const auto arranco = [](const char *version) {
        return "INFO El escáner " + std::string(version) +
               " (proceso {pid}) sigue en marcha a los 8 s: arrancó";
    };
    EXPECT_THAT(
        registro,
        ElementsAre(
            // 1. The first installation.
            busqueda + "se ofrece el escáner 1.0.0", instalado("1.0.0"), iniciado("1.0.0"),
            arranco("1.0.0"),
            // 2. Declined.
            busqueda + "se ofrece el escáner 1.1.0", iniciado("1.0.0"), arranco("1.0.0"),
            // 3. Accepted.
            busqueda + "se ofrece el escáner 1.1.0", por_delta("1.1.0", "1.0.0"), iniciado("1.1.0"),
            arranco("1.1.0"),
            // 4. A failed start and the fallback.
            busqueda + "se ofrece el escáner 1.2.0", por_delta("1.2.0", "1.1.0"), iniciado("1.2.0"),
            "INFO El escáner 1.2.0 (proceso {pid}) terminó con el código 3 a los {s} s",
            "INFO Se marca como fallida la versión 1.2.0; se ofrece la 1.1.0", iniciado("1.1.0"),
            arranco("1.1.0"),
            // 5. Mandatory.
            busqueda + "se ofrece el escáner 1.3.0", por_delta("1.3.0", "1.1.0"), iniciado("1.3.0"),
            arranco("1.3.0"),
            // 6. A replay, refused with its cause.
            "ERROR No se pudo buscar actualizaciones",
            "telv::ErrorActualizacion: El servidor ofrece una publicación anterior a la ya vista",
            // 7. The launcher, and the relay.
            busqueda + "se ofrece el launcher 1.0.3",
            "INFO Preparado el launcher 1.0.3 en {nuevo}: {n} bytes en {s} s, descarga sin cortes",
            "INFO Se inicia el relevo del launcher desde {nuevo} (proceso {pid})",
            // 8. The relay's own record, and the replaced launcher's start.
            "INFO Launcher reemplazado desde {nuevo}", iniciado("1.3.0")))
        << leer_archivo(datos / "launcher.log");
}

// The rotation needs launchers built with the rotation's keys, which the build makes with
// telv-publicar while it builds; the Windows cross build, whose telv-publicar runs only under
// Wine, has none.
#ifdef TELV_DIR_CLAVES_ROTACION
// ---------------------------------------------------------------------------------------------
// A key rotation, as the publisher's guide tells it: the launcher built with the old key and the
// new one is published signed by both, reaches the users through the relay, and from then on
// the publisher may drop the old key. Launchers built for it (tests/CMakeLists.txt: the old key
// alone, both keys) and both key pairs come from the build.

fs::path claves_de_rotacion()
{
    return TELV_DIR_CLAVES_ROTACION;
}

std::string publica(const char *nombre)
{
    return leer_archivo(claves_de_rotacion() / (std::string(nombre) + ".pub"));
}

// The sequence that a data folder's state file holds for the stable channel, or -1.
std::int64_t secuencia_guardada(const fs::path &datos)
{
    for (const auto &[canal, numero] : Actualizador(datos, "").leer_estado().secuencias)
        if (canal == "estable")
            return numero;
    return -1;
}

// A launcher folder holding `launcher` as zevuderudado.exe, and the assets beside it.
void carpeta_de_launcher(const fs::path &carpeta, const fs::path &launcher)
{
    copiar_programa(launcher, carpeta / "zevuderudado.exe");
    copiar_programa(modulo_motor(), carpeta / modulo_motor().filename());
    fs::copy(plataforma::ejecutable_actual().parent_path() / "assets", carpeta / "assets",
             fs::copy_options::recursive);
}

// A real launcher started as the user starts it, over the data folder of `local_app_data`;
// killed when the object goes, should it still run.
class LauncherEnMarcha final
{
public:
    LauncherEnMarcha(const fs::path &carpeta, const fs::path &local_app_data)
    {
        VariableDeEntorno local("LOCALAPPDATA", local_app_data.string());
        proceso_ = plataforma::iniciar_proceso(carpeta / "zevuderudado.exe", {}, carpeta);
    }
    ~LauncherEnMarcha()
    {
        if (!proceso_->sondear()) {
            sistema::terminar_proceso(proceso_->pid());
            esperar_hijo(*proceso_, 10s);
        }
    }
    LauncherEnMarcha(const LauncherEnMarcha &) = delete;
    LauncherEnMarcha &operator=(const LauncherEnMarcha &) = delete;

private:
    std::unique_ptr<plataforma::Proceso> proceso_;
};

// Steps 1 and 2, in the installed copy: the window of a launcher of the old key installs the
// scanner, then the launcher of both keys, and hands over to the relay.
PRUEBA_HIJA(rotacion_en_la_ventana)
{
    const fs::path datos = carpeta_de("ROTACION_DATOS");
    const fs::path sitio = carpeta_de("ROTACION_SITIO");
    const std::string vieja = publica("vieja");
    Publicador con_la_vieja(claves_de_rotacion() / "vieja.pem", sitio);

    // 1. The release signed by the old key, as always.
    const fs::path paquete_100 = con_la_vieja.paquete("1.0.0");
    con_la_vieja.publicar("1.0.0", paquete_100, {"--nueva"});
    {
        Ventana v(datos, vieja);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Instala TELV Scanner")));
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.0.0…")));
        ASSERT_TRUE(v.esperar_cierre());
    }
    terminar_escaneres_demo(datos);

    // 2. The launcher that trusts both keys, published signed by both: the old key's signature
    //    in "firma" is what this launcher reads.
    CarpetaTemporal paquete;
    crear_zip(
        paquete / "launcher-siguiente.zip",
        {{"zevuderudado.exe", leer_archivo(TELV_LAUNCHER_CLAVES_VIEJA_Y_NUEVA), true, 0100755u},
         {modulo_motor().filename().string(), leer_archivo(TELV_MODULO_NUEVO), true, 0100644u}});
    con_la_vieja.publicar("1.0.0", paquete_100,
                          {"--permitir-anterior", "--privada",
                           (claves_de_rotacion() / "nueva.pem").string(), "--launcher-paquete",
                           (paquete / "launcher-siguiente.zip").string(), "--launcher-version",
                           TELV_VERSION_LAUNCHER_NUEVO});
    {
        Ventana v(datos, vieja);
        ASSERT_TRUE(v.esperar_estado(QStringLiteral("Hay una versión nueva")));
        EXPECT_EQ(v->lbl_nueva()->text(), QStringLiteral("LAUNCHER " TELV_VERSION_LAUNCHER_NUEVO));
        v->btn_primario()->click();
        ASSERT_TRUE(v.esperar_cierre());
        EXPECT_EQ(v.estado(), QStringLiteral("Reiniciando el launcher…"));
    }
}

TEST(RotacionDeClaves, LaClaveCambiaSinQueNadieReinstaleAMano)
{
    CarpetaTemporal tmp;
    const fs::path carpeta = tmp / "TELV Launcher";
    const fs::path programa = carpeta / plataforma::ejecutable_actual().filename();
    copiar_programa(plataforma::ejecutable_actual(), programa);
    // The launcher folder's own launcher, which the relay replaces.
    copiar_launcher(carpeta / "zevuderudado.exe");
    fs::copy(plataforma::ejecutable_actual().parent_path() / "assets", carpeta / "assets",
             fs::copy_options::recursive);
    // A user whose launcher, built with the old key alone, misses the launcher update.
    const fs::path rezagado = tmp / "Rezagado";
    carpeta_de_launcher(rezagado, TELV_LAUNCHER_CLAVE_VIEJA);

    const fs::path sitio = tmp / "sitio";
    fs::create_directories(sitio);
    ServidorDePruebas servidor(sitio);
    const fs::path datos = tmp / "datos" / "VARUVavoduv";
    const fs::path datos_rezagado = tmp / "datos-rezagado" / "VARUVavoduv";

    VariableDeEntorno local("LOCALAPPDATA", (tmp / "datos").string());
    // Headless unless the run names a display (the Windows one under Wine draws on an Xvfb).
    VariableDeEntorno pantalla("QT_QPA_PLATFORM",
                               plataforma::leer_entorno("QT_QPA_PLATFORM").value_or("offscreen"));
    VariableDeEntorno ajustes("XDG_CONFIG_HOME", (tmp / "ajustes").string());
    VariableDeEntorno base(TELV_ACTUALIZACIONES, servidor.url("f/"));
    VariableDeEntorno e1("ROTACION_DATOS", datos.string());
    VariableDeEntorno e2("ROTACION_SITIO", sitio.string());

    const std::string resultado = correr_hija("rotacion_en_la_ventana", programa, 180s);
    EXPECT_EQ(resultado, "");
    if (!resultado.empty()) {
        terminar_escaneres_demo(datos);
        return;
    }

    // 3. The relay puts the launcher of both keys in place, which opens the scanner.
    ASSERT_TRUE(esperar_hasta(
        [&] {
            return fs::exists(datos / "launcher.log") &&
                   leer_archivo(datos / "launcher.log").find("INFO Launcher reemplazado desde") !=
                       std::string::npos;
        },
        60s));
    EXPECT_EQ(leer_archivo(carpeta / "zevuderudado.exe"),
              leer_archivo(TELV_LAUNCHER_CLAVES_VIEJA_Y_NUEVA));
    ASSERT_TRUE(esperar_hasta([&] { return arranques_del_escaner(datos).size() >= 2; }, 60s));
    EXPECT_EQ(arranques_del_escaner(datos).back().first, "1.0.0");
    EXPECT_TRUE(esperar_hasta(
        [&] {
            return !fs::exists(tmp / "TELV Launcher.viejo") &&
                   !fs::exists(tmp / "TELV Launcher.nuevo");
        },
        30s));
    // The launcher that the relay started holds the data folder until it ends: a later start
    // would only bring its window to the front.
    EXPECT_TRUE(terminar_procesos_en(carpeta));
    terminar_escaneres_demo(datos);

    // 4. While old launchers may still be out there, the publisher signs with both keys: the
    //    launcher built with the old key alone still accepts the release (its search records
    //    the release's sequence, 3).
    Publicador con_ambas(claves_de_rotacion() / "vieja.pem", sitio);
    con_ambas.publicar("1.1.0", con_ambas.paquete("1.1.0"),
                       {"--privada", (claves_de_rotacion() / "nueva.pem").string()});
    {
        LauncherEnMarcha viejo(rezagado, tmp / "datos-rezagado");
        EXPECT_TRUE(esperar_hasta([&] { return secuencia_guardada(datos_rezagado) == 3; }, 30s));
    }

    // 5. The publisher drops the old key. The launcher that trusts both accepts what the new key
    //    alone signs (its search records the sequence, 4)…
    Publicador con_la_nueva(claves_de_rotacion() / "nueva.pem", sitio);
    con_la_nueva.publicar("1.2.0", con_la_nueva.paquete("1.2.0"));
    EXPECT_FALSE(nlohmann::json::parse(leer_archivo(sitio / "estable.json")).contains("firmas"));
    {
        LauncherEnMarcha actualizado(carpeta, tmp / "datos");
        EXPECT_TRUE(esperar_hasta([&] { return secuencia_guardada(datos) == 4; }, 30s));
    }
    // … and the same engine, with the keys of each launcher, says what each window shows.
    const auto al_buscar = [&](const fs::path &d, const std::string &claves) {
        try {
            Actualizador(d, claves).buscar(std::nullopt);
            return std::string("(acepta)");
        } catch (const ErrorActualizacion &e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(al_buscar(datos, publica("vieja") + ";" + publica("nueva")), "(acepta)");
    EXPECT_EQ(al_buscar(datos_rezagado, publica("vieja")),
              "La firma de la actualización no es válida: se descarta")
        << "a launcher that missed the launcher update sees no release signed by the new key alone";
    EXPECT_EQ(secuencia_guardada(datos_rezagado), 3);
    terminar_escaneres_demo(datos);
    terminar_escaneres_demo(datos_rezagado);
}

#endif

} // namespace
} // namespace telv
