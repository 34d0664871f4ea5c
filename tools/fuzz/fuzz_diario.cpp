// libFuzzer entry: the reader of the relay's journal, which a power cut or anything else may have
// left in any state. A text that reads as a journal is written back in the fixed format, and that
// text reads back as the same journal.

#include "launcher/relevo_p.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t tamano)
{
    const std::string_view bytes(reinterpret_cast<const char *>(datos), tamano);
    const auto texto = telv::detalle::diario_releido(bytes);
    if (!texto)
        return 0;
    const auto otra_vez = telv::detalle::diario_releido(*texto);
    if (!otra_vez || *otra_vez != *texto)
        std::abort();
    return 0;
}
