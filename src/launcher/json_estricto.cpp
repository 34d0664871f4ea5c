#include "launcher/json_estricto.h"

namespace telv {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

} // namespace

bool es_utf8_valido(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t largo;
        std::uint32_t punto;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            largo = 2;
            punto = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            largo = 3;
            punto = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            largo = 4;
            punto = c & 0x07;
        } else {
            return false;
        }
        if (i + largo > s.size())
            return false;
        for (std::size_t k = 1; k < largo; ++k) {
            const auto sig = static_cast<unsigned char>(s[i + k]);
            if ((sig & 0xC0) != 0x80)
                return false;
            punto = (punto << 6) | (sig & 0x3F);
        }
        if ((largo == 3 && punto < 0x800) || (largo == 4 && (punto < 0x10000 || punto > 0x10FFFF))
            || (punto >= 0xD800 && punto <= 0xDFFF))
            return false;
        i += largo;
    }
    return true;
}

std::optional<nlohmann::ordered_json> parsear_json_estricto(std::string_view texto)
{
    if (texto.substr(0, BOM.size()) == BOM || texto.find('\0') != std::string_view::npos
        || !es_utf8_valido(texto))
        return std::nullopt;
    auto valor = nlohmann::ordered_json::parse(texto.begin(), texto.end(), nullptr, false);
    if (valor.is_discarded())
        return std::nullopt;
    return valor;
}

} // namespace telv
