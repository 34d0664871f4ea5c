// The test program of the design system. Qt needs its application object before any widget,
// and the theme service reads and writes Qt's default settings, which must never be the user's:
// they go to a scratch folder that children of this program share with it.

#include "soporte_tema.h"

#include "core/plataforma.h"
#include "soporte/soporte_sistema.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <filesystem>
#include <optional>

int main(int argc, char **argv)
{
    namespace pruebas = telv::tema::pruebas;
    ::testing::InitGoogleTest(&argc, argv);

    std::optional<pruebas::CarpetaTemporal> propia;
    std::optional<std::string> ajustes = telv::plataforma::leer_entorno("TELV_AJUSTES_DE_PRUEBA");
    if (!ajustes) {
        propia.emplace();
        ajustes = propia->ruta().string();
        telv::pruebas::sistema::fijar_entorno("TELV_AJUSTES_DE_PRUEBA", *ajustes);
    }
    telv::pruebas::sistema::fijar_entorno("XDG_CONFIG_HOME", *ajustes);
    const QString carpeta = QString::fromStdString(*ajustes);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, carpeta);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, carpeta);
    // Qt's offscreen screen is 800 × 600, less than the launcher window's design size, which
    // it would shrink to fit: the tests' screen is a common desktop's, 1920 × 1080. Children
    // inherit it.
    // Wine hands a Windows program none of the Linux side's QT_ variables: a run under Wine
    // names the platform in TELV_PRUEBAS_QT_QPA_PLATFORM, which reaches this program's children
    // as QT_QPA_PLATFORM.
    if (const auto nombrada = telv::plataforma::leer_entorno("TELV_PRUEBAS_QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*nombrada));
    const QByteArray plataforma = qgetenv("QT_QPA_PLATFORM");
    if (plataforma.isEmpty() || plataforma == "offscreen") {
        const std::string pantalla = *ajustes + "/pantalla.json";
        if (!std::filesystem::exists(pantalla))
            telv::pruebas::escribir_archivo(
                pantalla, R"({"screens": [{"name": "pruebas", "x": 0, "y": 0, "width": 1920, )"
                          R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + pantalla.c_str());
    }

    if (!pruebas::preparar_hija())
        return 3;

    QApplication aplicacion(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TELV"));
    QApplication::setApplicationName(QStringLiteral("TELV Scanner"));
    return RUN_ALL_TESTS();
}
