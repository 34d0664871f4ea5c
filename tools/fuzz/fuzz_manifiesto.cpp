// libFuzzer entry: a signed manifest's text through its conversions (truth rule, integers from
// strings, notes, the launcher member) and the checks that follow the signature.

#include "launcher/manifiesto_p.h"
#include "launcher/version_texto.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t tamano)
{
    const std::string_view texto(reinterpret_cast<const char *>(datos), tamano);
    try {
        const telv::Manifiesto m = telv::detalle::manifiesto_firmado(texto, "estable");
        if (m.canal != "estable" || m.notas.size() > 20 || m.tamano < 1 ||
            m.tamano > telv::TAMANO_MAX_PAQUETE)
            std::abort();
        telv::parsear_version(m.version);
        if (m.launcher)
            telv::_validar_paquete(*m.launcher);
    } catch (const telv::ErrorActualizacion &) {
    }
    return 0;
}
