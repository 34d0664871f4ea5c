#pragma once

// The signed manifest. The update server is not trusted: each channel publishes an envelope
// (<canal>.json) that carries a manifest text and an Ed25519 signature over its exact UTF-8
// bytes. Nothing of a manifest is used before its signature has been verified with the key
// built into the launcher; the manifest then pins name, SHA-256 digest and size of each package
// and carries a sequence number that grows with every publication of the channel.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace telv {

// The update engine's one failure kind. Its message is a complete sentence for the user and is
// shown unchanged; a cause, when there is one, is chained to it (std::throw_with_nested).
class ErrorActualizacion : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view PRODUCTO = "varuvavoduv";
inline constexpr std::array<std::string_view, 2> CANALES = {"estable", "pruebas"};
inline constexpr std::int64_t TAMANO_MAX_PAQUETE = 1073741824; // 1 GiB

// One published zip package.
struct Paquete
{
    std::string version; // version text of what it holds
    std::string archivo; // file name on the server
    std::string sha256;  // digest of the whole zip, 64 lower-case hexadecimal digits
    std::int64_t tamano = 0;

    bool operator==(const Paquete &) const = default;
};

// A verified manifest.
struct Manifiesto
{
    std::string version;
    std::string canal;
    std::int64_t secuencia = 0;
    std::string archivo;
    std::string sha256;
    std::int64_t tamano = 0;
    bool obligatoria = false;
    std::vector<std::string> notas; // at most 20
    std::string publicado;
    std::optional<Paquete> launcher;

    // The scanner package: version, archivo, sha256 and tamano of the manifest.
    Paquete escaner() const { return {version, archivo, sha256, tamano}; }

    bool operator==(const Manifiesto &) const = default;
};

// The value of a version text: three numbers from 0 to 9999, compared in order.
struct ValorVersion
{
    int mayor = 0;
    int menor = 0;
    int parche = 0;

    auto operator<=>(const ValorVersion &) const = default;
};

// Fails with "Versión con formato no válido: {texto}", {texto} as a quoted literal.
ValorVersion parsear_version(std::string_view texto);

// Whether version text `a` is later than `b`; `a` is read first, so a malformed `a` is the one
// reported.
bool es_mas_nueva(std::string_view a, std::string_view b);

// The bytes of an envelope into a verified manifest of channel `canal`, or one
// ErrorActualizacion. `clave_publica_b64` is the 32-byte Ed25519 key in Base64.
Manifiesto verificar_manifiesto(std::string_view contenido, std::string_view canal,
                                std::string_view clave_publica_b64);
Manifiesto verificar_manifiesto(std::string_view contenido, std::string_view canal);

// Checks version form, file name, digest and size of a package, in that order.
void _validar_paquete(const Paquete &p);

namespace detalle {

// `texto` written as a quoted literal, as the version message shows it: '1.2', "it's".
std::string literal_entre_comillas(std::string_view texto);

// What follows the signature check: the signed manifest text into the record, then product,
// channel and packages; the refusals of verificar_manifiesto from "incompleto" on.
Manifiesto manifiesto_firmado(std::string_view texto, std::string_view canal);

// Pure Ed25519 (RFC 8032) verification of `firma` over `mensaje` with a raw 32-byte key.
bool firma_ed25519_valida(std::string_view clave, std::string_view mensaje,
                          std::string_view firma);

} // namespace detalle

} // namespace telv
