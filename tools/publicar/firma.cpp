/*
 * Creates, reads, writes and uses Ed25519 private keys through OpenSSL, and checks the passphrases
 * that protect them. A ClavePrivada owns one EVP_PKEY, which comes from generar or leer; guardar,
 * publica_b64 and firmar then use it without changing it. To read a key, leer parses the same PEM
 * text with one phrase source after another, while dar_frase passes the phrase to OpenSSL and
 * notes in a PeticionDeFrase what happened, from which leer chooses its refusal. OpenSSL failures
 * end in a Rechazo. A key that has been moved from holds null and must not be used again.
 */
#include "firma.h"

#include "archivo_propio.h"

#include "core/plataforma.h"
#include "launcher/base64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace telv::publicar {

namespace fs = std::filesystem;

namespace {

using Bio = std::unique_ptr<BIO, decltype(&::BIO_free)>;
using Contexto = std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)>;

// scrypt's cost: 16 MiB and about a quarter of a second per try here. The memory stays within
// the 32 MiB that OpenSSL allows by default when the key is read (by this tool and by `openssl
// pkey`), and p = 5 takes it to the level that OWASP's password storage guidance gives
// N = 2^17 with p = 1.
constexpr std::uint64_t SCRYPT_N = 1u << 14;
// Memory is 128 * N * r = 128 * 16384 * 8 bytes = 16 MiB. Doubling N or r would reach 32 MiB
// before scrypt's smaller buffers are added, which is over the default limit; p mainly adds time.
constexpr std::uint64_t SCRYPT_R = 8;
constexpr std::uint64_t SCRYPT_P = 5;
constexpr int SAL_BYTES = 16;

// What PEM_read_bio_PrivateKey asks through its callback.
struct PeticionDeFrase
{
    const FuenteDeFrase *fuente;
    // Still false after a parse when OpenSSL needed no phrase: the key is in clear, or the text
    // holds no private key.
    bool pedida = false;
    bool obtenida = false;
    bool demasiado_larga = false;
};

// OpenSSL's passphrase callback: it returns the phrase's length, or -1 to give up. The reason for
// giving up cannot travel through OpenSSL, so it stays in the PeticionDeFrase for leer.
int dar_frase(char *destino, int tamano, int, void *datos)
{
    auto *peticion = static_cast<PeticionDeFrase *>(datos);
    peticion->pedida = true;
    const std::optional<std::string> frase =
        *peticion->fuente ? (*peticion->fuente)() : std::nullopt;
    if (!frase)
        return -1;
    peticion->obtenida = true;
    // The length is returned and no terminator is written, so a phrase that fills the buffer
    // exactly still fits. A longer one is refused rather than cut, since a cut phrase would only
    // look like a wrong one.
    if (frase->size() > static_cast<std::size_t>(tamano)) {
        peticion->demasiado_larga = true;
        return -1;
    }
    std::memcpy(destino, frase->data(), frase->size());
    return static_cast<int>(frase->size());
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "año" has 4 bytes, the second
// byte of "ñ" is skipped, and the result is 3.
std::size_t caracteres(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

ClavePrivada::ClavePrivada(EVP_PKEY *clave)
    : clave_(clave)
{}

ClavePrivada::~ClavePrivada()
{
    ::EVP_PKEY_free(clave_);
}

// The source is left with null, which EVP_PKEY_free accepts, so the key is freed once.
ClavePrivada::ClavePrivada(ClavePrivada &&otra) noexcept
    : clave_(std::exchange(otra.clave_, nullptr))
{}

ClavePrivada &ClavePrivada::operator=(ClavePrivada &&otra) noexcept
{
    // The key held until now passes to `otra` and is freed when that object is destroyed.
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

ClavePrivada ClavePrivada::leer(const fs::path &archivo, const std::vector<FuenteDeFrase> &fuentes)
{
    exigir_archivo_propio(archivo);
    Bio bio(::BIO_new_file(archivo.string().c_str(), "r"), &::BIO_free);
    if (!bio)
        throw Rechazo("No se puede leer la clave privada " + archivo.string() + ": " +
                      std::strerror(errno));
    // Read once; each source's phrase is tried on the same bytes.
    std::string pem;
    char pieza[4096];
    for (int n; (n = ::BIO_read(bio.get(), pieza, sizeof pieza)) > 0;)
        pem.append(pieza, static_cast<std::size_t>(n));
    bool pedida = false;
    bool obtenida = false;
    bool demasiado_larga = false;
    // An empty source: with no `fuentes` the loop must still run once, so that a key in clear can
    // be read. If the key is encrypted, dar_frase sees the empty function and reports no phrase.
    const std::vector<FuenteDeFrase> ninguna{FuenteDeFrase{}};
    for (const FuenteDeFrase &fuente : fuentes.empty() ? ninguna : fuentes) {
        Bio memoria(::BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &::BIO_free);
        PeticionDeFrase peticion{&fuente};
        EVP_PKEY *clave =
            memoria ? ::PEM_read_bio_PrivateKey(memoria.get(), nullptr, &dar_frase, &peticion)
                    : nullptr;
        if (clave != nullptr && ::EVP_PKEY_get_id(clave) == EVP_PKEY_ED25519)
            return ClavePrivada(clave);
        ::EVP_PKEY_free(clave);
        // Added up over all the sources: one that gave a phrase is enough to rule out the "nowhere
        // to take it from" message, even if the others gave nothing.
        pedida = pedida || peticion.pedida;
        obtenida = obtenida || peticion.obtenida;
        demasiado_larga = demasiado_larga || peticion.demasiado_larga;
        // A key in clear that is no Ed25519 key, or no key at all, is so whatever the phrase.
        if (!peticion.pedida)
            break;
    }
    // From the most specific cause to the least: no phrase at all, one that was too long, one that
    // did not open the key, and last a file that never asked for a phrase.
    if (pedida && !obtenida)
        throw Rechazo("La clave privada " + archivo.string() +
                      " está cifrada y no hay de dónde tomar su frase de paso: defina "
                      "TELV_FRASE_CLAVE, dé su archivo con --frase-archivo o ejecute "
                      "telv-publicar en una terminal");
    if (pedida && demasiado_larga)
        throw Rechazo("La frase de paso de la clave privada " + archivo.string() + " pasa de " +
                      std::to_string(PEM_BUFSIZE) + " bytes, lo más que OpenSSL lee de una frase");
    if (pedida)
        throw Rechazo("La frase de paso no abre la clave privada " + archivo.string());
    throw Rechazo(archivo.string() + " no es una clave privada Ed25519 en formato PEM");
}

void ClavePrivada::guardar(const fs::path &archivo, const std::string *frase) const
{
    Bio memoria(::BIO_new(::BIO_s_mem()), &::BIO_free);
    int escrita = 0;
    // `escrita` stays 0 here, so a failed allocation ends in the same refusal as a failed write.
    if (!memoria) {
    } else if (!frase) {
        escrita = ::PEM_write_bio_PrivateKey(memoria.get(), clave_, nullptr, nullptr, 0, nullptr,
                                             nullptr);
    } else {
        // PEM_write_bio_PKCS8PrivateKey would derive the key with PBKDF2 and 2048 iterations:
        // the encryption is assembled here with scrypt instead.
        using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&::PKCS8_PRIV_KEY_INFO_free)>;
        using Sobre = std::unique_ptr<X509_SIG, decltype(&::X509_SIG_free)>;
        Pkcs8 info(::EVP_PKEY2PKCS8(clave_), &::PKCS8_PRIV_KEY_INFO_free);
        // With null for the IV and the salt, OpenSSL draws both at random, so the same key and
        // phrase give a different file each time.
        X509_ALGOR *algoritmo = ::PKCS5_pbe2_set_scrypt(::EVP_aes_256_cbc(), nullptr, SAL_BYTES,
                                                        nullptr, SCRYPT_N, SCRYPT_R, SCRYPT_P);
        Sobre cifrada(info && algoritmo
                          ? ::PKCS8_set0_pbe(frase->data(), static_cast<int>(frase->size()),
                                             info.get(), algoritmo)
                          : nullptr,
                      &::X509_SIG_free);
        // On success the envelope owns `algoritmo`; only on failure is it still ours to free.
        if (!cifrada)
            ::X509_ALGOR_free(algoritmo);
        escrita = cifrada ? ::PEM_write_bio_PKCS8(memoria.get(), cifrada.get()) : 0;
    }
    if (escrita != 1)
        throw Rechazo("OpenSSL no pudo escribir la clave");
    char *datos = nullptr;
    // `datos` points into the buffer of `memoria`, which must outlive the write below.
    const long largo = BIO_get_mem_data(memoria.get(), &datos);

    crear_archivo_propio(archivo, std::string_view(datos, static_cast<std::size_t>(largo)));
}

std::string ClavePrivada::publica_b64() const
{
    std::string bruta(32, '\0');
    std::size_t largo = bruta.size();
    if (::EVP_PKEY_get_raw_public_key(clave_, reinterpret_cast<unsigned char *>(bruta.data()),
                                      &largo) != 1 ||
        largo != 32)
        throw Rechazo("OpenSSL no pudo dar la clave pública");
    return base64::codificar(bruta);
}

std::string ClavePrivada::firmar(std::string_view mensaje) const
{
    Contexto ctx(::EVP_MD_CTX_new(), &::EVP_MD_CTX_free);
    std::string firma(64, '\0');
    std::size_t largo = firma.size();
    // Ed25519 takes no separate digest, hence the null one, and signs the whole message in a
    // single EVP_DigestSign call.
    if (!ctx || ::EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, clave_) != 1 ||
        ::EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(firma.data()), &largo,
                         reinterpret_cast<const unsigned char *>(mensaje.data()),
                         mensaje.size()) != 1 ||
        largo != 64)
        throw Rechazo("OpenSSL no pudo firmar el manifiesto");
    return firma;
}

void exigir_frase_nueva_valida(std::string_view frase)
{
    // The minimum counts characters and the maximum counts bytes: 8 letters "ñ" are enough
    // although they take 16 bytes.
    if (caracteres(frase) < FRASE_MIN_CARACTERES)
        throw Rechazo("La frase de paso debe tener al menos " +
                      std::to_string(FRASE_MIN_CARACTERES) + " caracteres");
    if (frase.size() > FRASE_MAX_BYTES)
        throw Rechazo("La frase de paso ocupa " + std::to_string(frase.size()) +
                      " bytes y no puede pasar de " + std::to_string(FRASE_MAX_BYTES) +
                      ": OpenSSL no lee una frase más larga al abrir la clave");
}

std::string frase_de_archivo(const fs::path &archivo)
{
    exigir_archivo_propio(archivo, Secreto::frase_de_paso);
    std::optional<std::string> frase = plataforma::leer_archivo(archivo);
    if (!frase)
        throw Rechazo("No se puede leer el archivo de la frase de paso " + archivo.string());
    // "\r\n" is tried first, or its "\r" would stay in the phrase. Only one line end goes:
    // "abc\n\n" becomes "abc\n", and a file holding just "\n" ends up empty and is refused below.
    if (frase->size() >= 2 && frase->compare(frase->size() - 2, 2, "\r\n") == 0)
        frase->resize(frase->size() - 2);
    else if (!frase->empty() && frase->back() == '\n')
        frase->pop_back();
    if (frase->empty())
        throw Rechazo("El archivo de la frase de paso " + archivo.string() + " está vacío");
    return std::move(*frase);
}

void comprobar_que_se_puede_crear(const fs::path &archivo)
{
    // The very file, made and removed at once: the refusal then names it, with the system's
    // reason, and nothing is left behind by the time the passphrase is asked.
    crear_archivo_propio(archivo, {});
    std::error_code ec;
    fs::remove(archivo, ec);
}

} // namespace telv::publicar
