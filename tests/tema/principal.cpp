// The test program of the design system. Qt needs its application object before any widget,
// and the theme service reads and writes Qt's default settings, which must never be the user's:
// they go to a scratch folder that children of this program share with it.

#include "soporte_tema.h"

#include "core/plataforma.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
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
        ::setenv("TELV_AJUSTES_DE_PRUEBA", ajustes->c_str(), 1);
    }
    ::setenv("XDG_CONFIG_HOME", ajustes->c_str(), 1);
    const QString carpeta = QString::fromStdString(*ajustes);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, carpeta);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, carpeta);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (!pruebas::preparar_hija())
        return 3;

    QApplication aplicacion(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TELV"));
    QApplication::setApplicationName(QStringLiteral("TELV Scanner"));
    return RUN_ALL_TESTS();
}
