/*
 * Judges a path component by Windows' naming rules and folds a name to an upper-case key, working
 * on UTF-8 bytes alone, so the answer does not depend on the system it runs on. The two public
 * functions are independent of each other and keep no state. Neither refuses malformed UTF-8: the
 * key carries such bytes through as they are.
 */
#include "launcher/nombres_windows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace telv::nombres_windows {

namespace {

// Pairs of a code point and its upper case. They must stay in ascending order of the first member,
// because _mayuscula finds them by binary search.
constexpr std::pair<std::uint16_t, std::uint16_t> _MAYUSCULAS[] = {
#include "launcher/mayusculas_bmp.inc"
};

std::uint32_t _mayuscula(std::uint32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    // The table's members are 16 bits wide, so nothing above U+FFFF can be in it.
    if (c > 0xFFFF)
        return c;
    const auto *fin = std::end(_MAYUSCULAS);
    const auto *par = std::lower_bound(std::begin(_MAYUSCULAS), fin, c,
                                       [](const auto &p, std::uint32_t v) { return p.first < v; });
    // lower_bound stops at the first pair not below c, which may belong to another character or be
    // the end; only an exact match counts.
    return (par != fin && par->first == c) ? par->second : c;
}

char _ascii_mayuscula(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Windows takes a component as a device when the part before its first '.', without the
// spaces that end it, is one of these names in any case: "nul .txt" is NUL as well. The
// superscript digits are the UTF-8 of ¹ ² ³, which Windows counts as digits of COM and LPT.
bool _es_dispositivo(std::string_view componente)
{
    std::string_view base = componente.substr(0, componente.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string nombre;
    for (const char c : base)
        nombre += _ascii_mayuscula(c);
    for (const char *fijo : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (nombre == fijo)
            return true;
    const std::string_view n = nombre;
    if (n.size() < 4 || (n.substr(0, 3) != "COM" && n.substr(0, 3) != "LPT"))
        return false;
    const std::string_view cifra = n.substr(3);
    // What follows COM or LPT must be one digit and nothing more: "COM1" is a device, "COM10"
    // leaves "10" and is an ordinary name.
    if (cifra.size() == 1)
        return cifra[0] >= '0' && cifra[0] <= '9';
    return cifra == "\xC2\xB9" || cifra == "\xC2\xB2" || cifra == "\xC2\xB3";
}

} // namespace

std::optional<Defecto> defecto_de_componente(std::string_view componente)
{
    // The order decides which defect is reported when there are several: "NUL:" counts as a colon,
    // not as a device.
    if (componente.find(':') != std::string_view::npos)
        return Defecto::tiene_dos_puntos;
    // Read as unsigned: where char is signed, the bytes of "ñ" would be negative and pass for
    // control characters.
    for (const unsigned char c : componente)
        if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
            return Defecto::caracter_prohibido;
    // Before the check of the ending, so that "NUL." is reported as a device.
    if (_es_dispositivo(componente))
        return Defecto::dispositivo;
    if (!componente.empty() && (componente.back() == '.' || componente.back() == ' '))
        return Defecto::final_que_se_pierde;
    return std::nullopt;
}

std::string clave_sin_mayusculas(std::string_view utf8)
{
    std::string clave;
    clave.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The length of a well-formed sequence; a byte that starts none is kept as it is.
        std::size_t largo = b < 0x80           ? 1
                            : (b >> 5) == 0x6  ? 2
                            : (b >> 4) == 0xE  ? 3
                            : (b >> 3) == 0x1E ? 4
                                               : 0;
        // Only the lead byte's payload bits: for "ñ" (C3 B1) c starts as 3, and the loop below
        // makes it (3 << 6) | 0x31 = 0xF1.
        std::uint32_t c = largo == 1   ? b
                          : largo == 2 ? (b & 0x1Fu)
                          : largo == 3 ? (b & 0x0Fu)
                                       : (b & 0x07u);
        for (std::size_t k = 1; k < largo; ++k) {
            // Past the end a 0 stands in, which is no continuation byte, so a truncated sequence
            // is treated as malformed.
            const auto s = i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0;
            if ((s & 0xC0) != 0x80) {
                largo = 0;
                break;
            }
            c = (c << 6) | (s & 0x3Fu);
        }
        if (largo == 0) {
            // Only one byte is consumed, so the bytes after it are examined again as possible
            // starts.
            clave += utf8[i++];
            continue;
        }
        const std::uint32_t m = _mayuscula(c);
        // The original bytes are copied when nothing changes. Four-byte sequences end here as
        // well, so the encoder below needs three bytes at most; it goes by the size of m, as an
        // upper case may take another length than its lower case.
        if (m == c) {
            clave.append(utf8.substr(i, largo));
        } else if (m < 0x80) {
            clave += static_cast<char>(m);
        } else if (m < 0x800) {
            clave += static_cast<char>(0xC0 | (m >> 6));
            clave += static_cast<char>(0x80 | (m & 0x3F));
        } else {
            clave += static_cast<char>(0xE0 | (m >> 12));
            clave += static_cast<char>(0x80 | ((m >> 6) & 0x3F));
            clave += static_cast<char>(0x80 | (m & 0x3F));
        }
        i += largo;
    }
    return clave;
}

} // namespace telv::nombres_windows
