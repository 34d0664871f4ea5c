// libFuzzer entry: the bytes of a channel envelope through verificar_manifiesto. With the
// public key of the seed envelopes in TELV_FUZZ_CLAVE, mutations that keep the signed text
// (the envelope's own JSON, escapes, other members) reach the manifest's conversions too.

#include "launcher/manifiesto.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string clave = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *c = std::getenv("TELV_FUZZ_CLAVE"))
        clave = c;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t tamano)
{
    const std::string_view sobre(reinterpret_cast<const char *>(datos), tamano);
    try {
        const telv::Manifiesto m = telv::verificar_manifiesto(sobre, "estable", clave);
        // A manifest that passed is whole: its packages are valid.
        telv::_validar_paquete(m.escaner());
        if (m.notas.size() > 20)
            std::abort();
    } catch (const telv::ErrorActualizacion &) {
    }
    return 0;
}
