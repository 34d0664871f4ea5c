#pragma once

// Signed envelopes for the tests: a fresh key per fixture and the base manifest that every
// case changes one member of.

#include "firma.h"

#include <nlohmann/json.hpp>

#include <string>

namespace telv::pruebas {

// The manifest that verifies on "estable" when nothing is changed.
nlohmann::ordered_json manifiesto_base();

class Firmante final
{
public:
    Firmante();
    const std::string &publica() const { return publica_; }
    // The envelope of `texto` (a manifest text, exactly these bytes signed).
    std::string sobre(const std::string &texto) const;
    std::string sobre(const nlohmann::ordered_json &manifiesto) const
    {
        return sobre(manifiesto.dump());
    }
    std::string firma_b64(const std::string &texto) const;

private:
    publicar::ClavePrivada clave_;
    std::string publica_;
};

} // namespace telv::pruebas
