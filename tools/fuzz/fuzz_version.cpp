// libFuzzer entry: version texts. What parses has the version form and reads back the same
// value; the order is a strict order; the refusal's quoted literal never breaks.

#include "launcher/error_actualizacion.h"
#include "launcher/version_texto.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t tamano)
{
    const std::string texto(reinterpret_cast<const char *>(datos), tamano);
    const auto corte = texto.find('|');
    const std::string a = texto.substr(0, corte);
    const std::string b = corte == std::string::npos ? a : texto.substr(corte + 1);
    try {
        const telv::ValorVersion v = telv::parsear_version(a);
        const std::string de_nuevo = std::to_string(v.mayor) + "." + std::to_string(v.menor) + "." +
                                     std::to_string(v.parche);
        if (telv::parsear_version(de_nuevo) != v || v.mayor > 9999 || v.menor > 9999 ||
            v.parche > 9999)
            std::abort();
        try {
            if (telv::es_mas_nueva(a, b) && telv::es_mas_nueva(b, a))
                std::abort();
        } catch (const telv::ErrorActualizacion &) {
        }
    } catch (const telv::ErrorActualizacion &e) {
        const std::string mensaje = e.what();
        if (mensaje.rfind("Versión con formato no válido: ", 0) != 0)
            std::abort();
    }
    return 0;
}
