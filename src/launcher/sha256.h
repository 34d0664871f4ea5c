#pragma once

// A SHA-256 digest fed piece by piece (OpenSSL's EVP), in lower-case hexadecimal.

#include <cstddef>
#include <memory>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace telv {

class Sha256 final
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void anadir(const char *datos, std::size_t n);
    // The digest of everything added; ends the digest.
    std::string hex();

private:
    struct Liberar
    {
        void operator()(EVP_MD_CTX *ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, Liberar> ctx_;
};

} // namespace telv
