/*
 * Checks, reads and compares version texts, and quotes a refused one for its error message. One
 * form check guards everything: parsing throws ErrorActualizacion when it fails, so the ordering
 * comparison throws too, while the equality comparison runs the check itself and answers false.
 * Nothing here keeps state between calls.
 */
#include "launcher/version_texto.h"

#include "launcher/error_actualizacion.h"
#include "launcher/version_texto_p.h"

#include <charconv>
#include <string>

namespace telv {

namespace {

bool es_digito(char c)
{
    return c >= '0' && c <= '9';
}

bool tiene_forma_de_version(std::string_view texto)
{
    std::size_t i = 0;
    for (int grupo = 0; grupo < 3; ++grupo) {
        if (grupo > 0) {
            if (i >= texto.size() || texto[i] != '.')
                return false;
            ++i;
        }
        const std::size_t inicio = i;
        // Stops after four digits, so a fifth meets the full stop check or the final end check and
        // is refused: "1.12345.0" fails at the 5.
        while (i < texto.size() && es_digito(texto[i]) && i - inicio < 4)
            ++i;
        if (i == inicio)
            return false;
    }
    return i == texto.size();
}

} // namespace

namespace detalle {

std::string literal_entre_comillas(std::string_view texto)
{
    // Double quotes are used only for a text with an apostrophe and no double quote; with both,
    // single quotes stay and each apostrophe is escaped.
    const bool simples =
        texto.find('\'') == std::string_view::npos || texto.find('"') != std::string_view::npos;
    const char comilla = simples ? '\'' : '"';
    std::string literal(1, comilla);
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto c = static_cast<unsigned char>(texto[i]);
        // C1 control characters (U+0080 to U+009F) arrive as two UTF-8 bytes, C2 80 to C2 9F.
        unsigned control = 0x100;
        if (c < 0x20 || c == 0x7F)
            control = c;
        else if (c == 0xC2 && i + 1 < texto.size() &&
                 static_cast<unsigned char>(texto[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(texto[i + 1]) <= 0x9F)
            control = static_cast<unsigned char>(texto[++i]);
        // Newline, carriage return and tab have set `control` as well, so their short escapes must
        // be tested before the hex branch.
        if (c == '\\') {
            literal += "\\\\";
        } else if (c == '\n') {
            literal += "\\n";
        } else if (c == '\r') {
            literal += "\\r";
        } else if (c == '\t') {
            literal += "\\t";
        } else if (control != 0x100) {
            constexpr char hex[] = "0123456789abcdef";
            literal += "\\x";
            // Two hex digits suffice, as `control` is at most 0x9F here: the bytes C2 85 become
            // \x85.
            literal += hex[control >> 4];
            literal += hex[control & 0xF];
        } else if (c == static_cast<unsigned char>(comilla)) {
            literal += '\\';
            literal += static_cast<char>(c);
        } else {
            literal += static_cast<char>(c);
        }
    }
    literal += comilla;
    return literal;
}

} // namespace detalle

ValorVersion parsear_version(std::string_view texto)
{
    if (!tiene_forma_de_version(texto))
        throw ErrorActualizacion("Versión con formato no válido: " +
                                 detalle::literal_entre_comillas(texto));
    ValorVersion v;
    int *partes[] = {&v.mayor, &v.menor, &v.parche};
    const char *p = texto.data();
    const char *fin = texto.data() + texto.size();
    for (int *parte : partes) {
        // The form check leaves one to four digits here, so the conversion cannot fail or
        // overflow, and "01" reads as 1.
        p = std::from_chars(p, fin, *parte).ptr;
        if (p != fin)
            ++p; // the full stop
    }
    return v;
}

bool es_mas_nueva(std::string_view a, std::string_view b)
{
    const ValorVersion va = parsear_version(a);
    const ValorVersion vb = parsear_version(b);
    return va > vb;
}

bool misma_version(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Checked before parsing, which would throw.
    if (!tiene_forma_de_version(a) || !tiene_forma_de_version(b))
        return false;
    return parsear_version(a) == parsear_version(b);
}

} // namespace telv
