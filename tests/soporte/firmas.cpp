/*
 * Supplies signed material for the tests: a baseline manifest, and a key generated per Firmante
 * that signs a text's exact bytes, giving either a whole envelope or a bare base64 signature.
 */
#include "soporte/firmas.h"

#include "launcher/base64.h"
#include "publicacion.h"

namespace telv::pruebas {

nlohmann::ordered_json manifiesto_base()
{
    return {{"producto", "varuvavoduv"},
            {"canal", "estable"},
            {"secuencia", 7},
            {"version", "1.2.3"},
            {"archivo", "escaner-1.2.3.zip"},
            {"sha256", std::string(64, 'a')},
            {"tamano", 1000},
            {"obligatoria", false},
            {"notas", {"Nueva cámara"}},
            {"publicado", "2026-01-01T00:00:00Z"}};
}

// The member order matters: clave_ is declared before publica_, so the key exists when its public
// half is read.
Firmante::Firmante()
    : clave_(publicar::ClavePrivada::generar())
    , publica_(clave_.publica_b64())
{}

std::string Firmante::sobre(const std::string &texto) const
{
    return publicar::sobre_firmado(clave_, texto);
}

std::string Firmante::firma_b64(const std::string &texto) const
{
    return base64::codificar(clave_.firmar(texto));
}

} // namespace telv::pruebas
