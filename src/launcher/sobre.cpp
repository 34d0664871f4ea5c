#include "launcher/sobre.h"

#include "launcher/base64.h"
#include "launcher/json_estricto.h"

namespace telv {

namespace {

// U+10FFFF, a noncharacter that the publishing tool never writes, stands for each unpaired
// surrogate escape (see leer_sobre).
constexpr std::string_view SUSTITUTO_ESCAPADO = "\\udbff\\udfff";
constexpr std::string_view SUSTITUTO_UTF8 = "\xF4\x8F\xBF\xBF";

int valor_hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<unsigned> escape_u(std::string_view texto, std::size_t barra)
{
    if (barra + 6 > texto.size() || texto[barra + 1] != 'u')
        return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = barra + 2; k < barra + 6; ++k) {
        const int h = valor_hex(texto[k]);
        if (h < 0)
            return std::nullopt;
        v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
}

// The JSON text with every unpaired surrogate escape inside a string replaced by
// SUSTITUTO_ESCAPADO; nothing when there was none.
std::optional<std::string> sustituir_sustitutos_sueltos(std::string_view texto)
{
    std::string resultado;
    bool hubo = false;
    bool en_cadena = false;
    std::size_t copiado = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (!en_cadena) {
            en_cadena = c == '"';
            continue;
        }
        if (c == '"') {
            en_cadena = false;
            continue;
        }
        if (c != '\\')
            continue;
        const auto v = escape_u(texto, i);
        if (!v) {
            ++i; // skips the escaped character, a quote included
            continue;
        }
        std::size_t largo = 6;
        bool suelto = *v >= 0xDC00 && *v <= 0xDFFF;
        if (*v >= 0xD800 && *v <= 0xDBFF) {
            const auto bajo = escape_u(texto, i + 6);
            if (texto.substr(i + 6, 1) == "\\" && bajo && *bajo >= 0xDC00 && *bajo <= 0xDFFF)
                largo = 12;
            else
                suelto = true;
        }
        if (suelto) {
            resultado.append(texto.substr(copiado, i - copiado));
            resultado.append(SUSTITUTO_ESCAPADO);
            copiado = i + 6;
            hubo = true;
        }
        i += largo - 1;
    }
    if (!hubo)
        return std::nullopt;
    resultado.append(texto.substr(copiado));
    return resultado;
}

std::vector<FirmaConClave> firmas_de(const nlohmann::ordered_json &sobre)
{
    std::vector<FirmaConClave> firmas;
    const auto lista = sobre.find("firmas");
    if (lista == sobre.end() || !lista->is_array())
        return firmas;
    for (const auto &entrada : *lista) {
        if (!entrada.is_object())
            continue;
        const auto clave = entrada.find("clave");
        const auto firma = entrada.find("firma");
        if (clave == entrada.end() || firma == entrada.end() || !clave->is_string() ||
            !firma->is_string())
            continue;
        auto clave_bytes = base64::decodificar_estricto(clave->get_ref<const std::string &>());
        auto firma_bytes = base64::decodificar_estricto(firma->get_ref<const std::string &>());
        if (clave_bytes && firma_bytes && clave_bytes->size() == 32)
            firmas.push_back({std::move(*clave_bytes), std::move(*firma_bytes)});
    }
    return firmas;
}

} // namespace

std::optional<Sobre> leer_sobre(std::string_view bytes)
{
    auto valor = parsear_json_estricto(bytes);
    bool sustituidos = false;
    if (!valor) {
        // A JSON string may hold an unpaired surrogate escape such as "\ud800": it is valid
        // JSON, but the text it stands for has no UTF-8 form. The parser refuses such text as a
        // whole; what matters is where it stands. In "firma" it is an unreadable envelope, in
        // "manifiesto" a manifest that cannot have been signed, elsewhere nothing. So it is
        // parsed again with a noncharacter in its place, and the manifest text is looked at.
        // The second reading is as strict as the first: only those escapes differ.
        if (const auto sustituido = sustituir_sustitutos_sueltos(bytes)) {
            valor = parsear_json_estricto(*sustituido);
            sustituidos = true;
        }
    }
    if (!valor || !valor->is_object())
        return std::nullopt;
    const auto manifiesto = valor->find("manifiesto");
    const auto firma = valor->find("firma");
    if (manifiesto == valor->end() || firma == valor->end() || !firma->is_string())
        return std::nullopt;
    auto firma_bytes = base64::decodificar_estricto(firma->get_ref<const std::string &>());
    if (!firma_bytes || !manifiesto->is_string())
        return std::nullopt;
    Sobre sobre;
    sobre.manifiesto = manifiesto->get<std::string>();
    sobre.firma = std::move(*firma_bytes);
    sobre.firmas = firmas_de(*valor);
    sobre.sin_forma_utf8 =
        sustituidos && sobre.manifiesto.find(SUSTITUTO_UTF8) != std::string::npos;
    return sobre;
}

} // namespace telv
