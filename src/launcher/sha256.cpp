/*
 * Keeps one OpenSSL digest context per object, started in the constructor, fed by anadir and
 * finalised by hex, which therefore comes last.
 */
#include "launcher/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace telv {

void Sha256::Liberar::operator()(EVP_MD_CTX *ctx) const
{
    ::EVP_MD_CTX_free(ctx);
}

Sha256::Sha256()
    : ctx_(::EVP_MD_CTX_new())
{
    // If this throws, ctx_ is already built, so its deleter still frees the context.
    if (!ctx_ || ::EVP_DigestInit_ex(ctx_.get(), ::EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;

void Sha256::anadir(const char *datos, std::size_t n)
{
    ::EVP_DigestUpdate(ctx_.get(), datos, n);
}

std::string Sha256::hex()
{
    unsigned char huella[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    ::EVP_DigestFinal_ex(ctx_.get(), huella, &largo);
    constexpr char digitos[] = "0123456789abcdef";
    std::string texto;
    for (unsigned i = 0; i < largo; ++i) {
        // High nibble first: byte 0x0A gives "0a", keeping its leading zero.
        texto += digitos[huella[i] >> 4];
        texto += digitos[huella[i] & 0xF];
    }
    return texto;
}

} // namespace telv
