/*
 * Converts between bytes and base64 text. Both decoders look each character up in a table built at
 * compile time and feed its 6-bit value to a shared accumulator; the strict one refuses a
 * character outside the alphabet, the lenient one skips it. Encoding is left to OpenSSL.
 */
#include "launcher/base64.h"

#include <openssl/evp.h>

#include <array>

namespace telv::base64 {

namespace {

// Values run from 0 to 63, so 64 can't be mistaken for one.
constexpr int NO_ES_DEL_ALFABETO = 64;

constexpr std::array<int, 256> tabla()
{
    std::array<int, 256> t{};
    t.fill(NO_ES_DEL_ALFABETO);
    constexpr std::string_view alfabeto =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alfabeto.size(); ++i)
        t[static_cast<unsigned char>(alfabeto[i])] = static_cast<int>(i);
    return t;
}

constexpr std::array<int, 256> VALORES = tabla();

int valor(char c)
{
    // A plain char may be signed; without the cast, bytes above 127 could index below the table.
    return VALORES[static_cast<unsigned char>(c)];
}

// Decodes groups of alphabet characters; `cuarteto` counts the characters of the group in
// progress.
struct Decodificador
{
    std::string salida;
    int cuarteto = 0;
    unsigned resto = 0;

    void anadir(int v)
    {
        // "TWFu" has the values 19, 22, 5, 46: 19<<2 | 22>>4 = 77 ('M'), 6<<4 | 5>>2 = 97 ('a'),
        // 1<<6 | 46 = 110 ('n').
        switch (cuarteto) {
        case 0:
            resto = static_cast<unsigned>(v);
            break;
        case 1:
            salida += static_cast<char>((resto << 2) | (static_cast<unsigned>(v) >> 4));
            resto = static_cast<unsigned>(v) & 0x0f;
            break;
        case 2:
            salida += static_cast<char>((resto << 4) | (static_cast<unsigned>(v) >> 2));
            resto = static_cast<unsigned>(v) & 0x03;
            break;
        case 3:
            salida += static_cast<char>((resto << 6) | static_cast<unsigned>(v));
            break;
        }
        cuarteto = (cuarteto + 1) % 4;
    }
};

} // namespace

std::optional<std::string> decodificar_estricto(std::string_view texto)
{
    if (texto.size() % 4 != 0)
        return std::nullopt;
    std::size_t relleno = 0;
    // Takes at most two "="; a third stays in the text and fails the table lookup.
    while (relleno < 2 && relleno < texto.size() && texto[texto.size() - 1 - relleno] == '=')
        ++relleno;
    Decodificador d;
    for (std::size_t i = 0; i < texto.size() - relleno; ++i) {
        const int v = valor(texto[i]);
        if (v == NO_ES_DEL_ALFABETO)
            return std::nullopt;
        d.anadir(v);
    }
    // One "=" completes a group of three characters, two a group of two.
    if ((relleno == 0 && d.cuarteto != 0) ||
        (relleno != 0 && d.cuarteto != 4 - static_cast<int>(relleno)))
        return std::nullopt;
    return std::move(d.salida);
}

std::optional<std::string> decodificar_flexible(std::string_view texto)
{
    Decodificador d;
    int rellenos = 0;
    for (const char c : texto) {
        if (c == '=') {
            // Padding after two or three characters of a group ends the text once it completes
            // the group; padding anywhere else is skipped like any other stray character.
            if (d.cuarteto >= 2 && d.cuarteto + ++rellenos >= 4)
                return std::move(d.salida);
            continue;
        }
        const int v = valor(c);
        if (v == NO_ES_DEL_ALFABETO)
            continue;
        // An alphabet character restarts the padding count, while skipped characters leave it
        // alone: "TQ=", a line break and "=" still give "M".
        rellenos = 0;
        d.anadir(v);
    }
    // Text that stops inside a group, such as "TQ" without its padding, is refused.
    if (d.cuarteto != 0)
        return std::nullopt;
    return std::move(d.salida);
}

std::string codificar(std::string_view bytes)
{
    // Four characters for each group of three bytes begun: 4 bytes give 8. EVP_EncodeBlock also
    // writes a closing NUL, which lands on the string's own terminator. The input length must fit
    // in an int.
    std::string texto(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char *>(texto.data()),
                                    reinterpret_cast<const unsigned char *>(bytes.data()),
                                    static_cast<int>(bytes.size()));
    texto.resize(static_cast<std::size_t>(n));
    return texto;
}

} // namespace telv::base64
