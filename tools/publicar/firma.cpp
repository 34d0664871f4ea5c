#include "firma.h"

#include "archivo_propio.h"

#include "launcher/base64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <utility>
#include <cstring>
#include <vector>

namespace telv::publicar {

namespace fs = std::filesystem;

namespace {

using Bio = std::unique_ptr<BIO, decltype(&::BIO_free)>;
using Contexto = std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)>;

} // namespace

ClavePrivada::ClavePrivada(EVP_PKEY *clave)
    : clave_(clave)
{}

ClavePrivada::~ClavePrivada()
{
    ::EVP_PKEY_free(clave_);
}

ClavePrivada::ClavePrivada(ClavePrivada &&otra) noexcept
    : clave_(std::exchange(otra.clave_, nullptr))
{}

ClavePrivada &ClavePrivada::operator=(ClavePrivada &&otra) noexcept
{
    std::swap(clave_, otra.clave_);
    return *this;
}

ClavePrivada ClavePrivada::generar()
{
    EVP_PKEY *clave = ::EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (clave == nullptr)
        throw Rechazo("OpenSSL no pudo generar la clave Ed25519");
    return ClavePrivada(clave);
}

ClavePrivada ClavePrivada::leer(const fs::path &archivo, const std::string *frase)
{
    Bio bio(::BIO_new_file(archivo.string().c_str(), "r"), &::BIO_free);
    if (!bio)
        throw Rechazo("No se puede leer la clave privada " + archivo.string() + ": "
                      + std::strerror(errno));
    // Without a phrase an encrypted key must not ask on the terminal: an empty phrase fails.
    char vacia[] = "";
    void *frase_c = frase ? const_cast<char *>(frase->c_str()) : vacia;
    EVP_PKEY *clave = ::PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, frase_c);
    if (clave == nullptr || ::EVP_PKEY_get_id(clave) != EVP_PKEY_ED25519) {
        ::EVP_PKEY_free(clave);
        throw Rechazo(archivo.string() + " no es una clave privada Ed25519 en formato PEM, o su frase de paso no es la de TELV_FRASE_CLAVE");
    }
    return ClavePrivada(clave);
}

void ClavePrivada::guardar(const fs::path &archivo, const std::string *frase) const
{
    Bio memoria(::BIO_new(::BIO_s_mem()), &::BIO_free);
    const int escrita =
        frase ? ::PEM_write_bio_PKCS8PrivateKey(memoria.get(), clave_, ::EVP_aes_256_cbc(),
                                                frase->data(), static_cast<int>(frase->size()),
                                                nullptr, nullptr)
              : ::PEM_write_bio_PrivateKey(memoria.get(), clave_, nullptr, nullptr, 0, nullptr,
                                           nullptr);
    if (!memoria || escrita != 1)
        throw Rechazo("OpenSSL no pudo escribir la clave");
    char *datos = nullptr;
    const long largo = BIO_get_mem_data(memoria.get(), &datos);

    crear_archivo_propio(archivo, std::string_view(datos, static_cast<std::size_t>(largo)));
}

std::string ClavePrivada::publica_b64() const
{
    std::string bruta(32, '\0');
    std::size_t largo = bruta.size();
    if (::EVP_PKEY_get_raw_public_key(clave_, reinterpret_cast<unsigned char *>(bruta.data()),
                                      &largo)
            != 1
        || largo != 32)
        throw Rechazo("OpenSSL no pudo dar la clave pública");
    return base64::codificar(bruta);
}

std::string ClavePrivada::firmar(std::string_view mensaje) const
{
    Contexto ctx(::EVP_MD_CTX_new(), &::EVP_MD_CTX_free);
    std::string firma(64, '\0');
    std::size_t largo = firma.size();
    if (!ctx || ::EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, clave_) != 1
        || ::EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(firma.data()), &largo,
                            reinterpret_cast<const unsigned char *>(mensaje.data()),
                            mensaje.size())
               != 1
        || largo != 64)
        throw Rechazo("OpenSSL no pudo firmar el manifiesto");
    return firma;
}

} // namespace telv::publicar
