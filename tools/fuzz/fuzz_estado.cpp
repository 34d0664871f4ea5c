// libFuzzer entry: the state file's reader. A file that reads as a state is written back as pure
// ASCII in the fixed format, and that text reads back as the same state.

#include "launcher/estado_p.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t tamano)
{
    const std::string_view bytes(reinterpret_cast<const char *>(datos), tamano);
    const auto estado = telv::detalle::estado_de_texto(bytes);
    if (!estado)
        return 0;
    const std::string texto = telv::detalle::texto_de_estado(*estado);
    for (const char c : texto)
        if (static_cast<unsigned char>(c) >= 0x80)
            std::abort();
    const auto otra_vez = telv::detalle::estado_de_texto(texto);
    if (!otra_vez || !(*otra_vez == *estado) || telv::detalle::texto_de_estado(*otra_vez) != texto)
        std::abort();
    return 0;
}
