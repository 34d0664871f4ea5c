#pragma once

// The publisher's key: an Ed25519 private key kept in a PEM file (PKCS #8, the form that
// `openssl pkey` reads), the public key in the launcher's Base64 form, and signing.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace telv::publicar {

// A refusal of the tool: the message is for the person publishing; exit status 1.
class Rechazo final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ClavePrivada final
{
public:
    // A new random key pair.
    static ClavePrivada generar();
    // Reads a PEM file; refuses anything that is not an Ed25519 private key. An encrypted file
    // is opened with `frase`.
    static ClavePrivada leer(const std::filesystem::path &archivo, const std::string *frase);

    ~ClavePrivada();
    ClavePrivada(ClavePrivada &&) noexcept;
    ClavePrivada &operator=(ClavePrivada &&) noexcept;

    // Writes the key to a new file readable by its owner alone; refuses an existing file. With
    // `frase` the key is encrypted with it (PKCS #8, AES-256-CBC).
    void guardar(const std::filesystem::path &archivo, const std::string *frase) const;
    // The 32-byte public key in standard Base64, 44 characters.
    std::string publica_b64() const;
    // The 64-byte pure Ed25519 signature of `mensaje`.
    std::string firmar(std::string_view mensaje) const;

private:
    explicit ClavePrivada(EVP_PKEY *clave);
    EVP_PKEY *clave_;
};

} // namespace telv::publicar
