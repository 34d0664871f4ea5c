// The one export of the engine's module (telv_motor.so, telv_motor.dll): everything else in it
// stays hidden, so that its own copies of the project's code never stand in for the
// executable's. What the executable lends it (its log) it takes before it hands out the engine.

#include "launcher/motor_red.h"

#if defined(_WIN32)
#define TELV_EXPORTADA extern "C" __declspec(dllexport)
#else
#define TELV_EXPORTADA extern "C" __attribute__((visibility("default")))
#endif

TELV_EXPORTADA telv::MotorRed *telv_motor_red_2(std::string_view version_launcher,
                                                telv::registro::Destino &registro)
{
    if (version_launcher != TELV_VERSION_LAUNCHER)
        return nullptr;
    telv::registro::compartir_destino(registro);
    return &telv::motor_red_en_proceso();
}
