#pragma once

// The publisher's key: an Ed25519 private key kept in a PEM file (PKCS #8, the form that
// `openssl pkey` reads), the public key in the launcher's Base64 form, and signing.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace telv::publicar {

// A refusal of the tool: the message is for the person publishing; exit status 1.
class Rechazo final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where the passphrase of an encrypted key comes from; asked only when the key is encrypted.
// Nothing when there is none to be had.
using FuenteDeFrase = std::function<std::optional<std::string>()>;

// A new key's passphrase has at least FRASE_MIN_CARACTERES characters (UTF-8 code points) and at
// most FRASE_MAX_BYTES bytes, the most that OpenSSL hands over when the key is read again
// (PEM_BUFSIZE): a longer one would make a key that no one can open. Rechazo otherwise.
inline constexpr std::size_t FRASE_MIN_CARACTERES = 8;
inline constexpr std::size_t FRASE_MAX_BYTES = 1024;
void exigir_frase_nueva_valida(std::string_view frase);

// The passphrase kept in the file `archivo`: its whole content but for one line end at the
// end. Refused, as a key file is, when users other than its owner may read it; never written
// anywhere else. Rechazo when it cannot be read or is empty.
std::string frase_de_archivo(const std::filesystem::path &archivo);

// Fails with Rechazo when `archivo` cannot be created (it exists, or its folder does not let this
// user write), finding out by creating it and removing it at once: what a new key is checked
// for before its passphrase is asked.
void comprobar_que_se_puede_crear(const std::filesystem::path &archivo);

// The passphrase typed on the process's terminal after `pregunta`, without echo; nothing when
// the process has no terminal.
std::optional<std::string> frase_de_la_terminal(std::string_view pregunta);

class ClavePrivada final
{
public:
    // A new random key pair.
    static ClavePrivada generar();
    // Reads a PEM file; refuses a file that users other than its owner may read or change, and
    // anything that is not an Ed25519 private key. An encrypted file is opened with the first
    // phrase of `fuentes`, in their order, that opens it; a source that gives nothing is passed.
    static ClavePrivada leer(const std::filesystem::path &archivo,
                             const std::vector<FuenteDeFrase> &fuentes);

    ~ClavePrivada();
    ClavePrivada(ClavePrivada &&) noexcept;
    ClavePrivada &operator=(ClavePrivada &&) noexcept;

    // Writes the key to a new file readable by its owner alone; refuses an existing file. With
    // `frase` the key is encrypted with it: PKCS #8 with AES-256-CBC under a key derived by
    // scrypt (N = 2^14, r = 8, p = 5).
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
