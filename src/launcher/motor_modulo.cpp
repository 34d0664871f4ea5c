// The one export of the engine's module (telv_motor.so, telv_motor.dll): everything else in it
// stays hidden, so that its own copies of the project's code never stand in for the
// executable's. What the executable lends it (its record of temporary files, its log) it takes
// before it hands out the engine.

#include "launcher/marca_version.h"
#include "launcher/motor_red.h"

#if defined(_WIN32)
#define TELV_EXPORTADA extern "C" __declspec(dllexport)
#else
#define TELV_EXPORTADA extern "C" __attribute__((visibility("default")))
#endif

// The module's version mark, read below at run time so that it stays whole among the module's
// bytes: a launcher package is checked against it before it is installed.
extern "C" {
extern const char telv_marca_modulo[];
const char telv_marca_modulo[] = TELV_MARCA_DE_MODULO(TELV_VERSION_LAUNCHER);
}

TELV_EXPORTADA telv::MotorRed *telv_motor_red_2(std::string_view version_launcher,
                                                telv::archivos::RegistroDeTemporales &temporales,
                                                telv::registro::Destino &registro)
{
    const std::string_view marca = telv_marca_modulo;
    if (version_launcher != marca.substr(marca.find('=') + 1))
        return nullptr;
    telv::archivos::compartir_registro_de_temporales(temporales);
    telv::registro::compartir_destino(registro);
    return &telv::motor_red_en_proceso();
}
