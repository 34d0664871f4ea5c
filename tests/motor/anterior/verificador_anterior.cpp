// The envelope and manifest reading of the launchers already out there (1.0.2), copied
// unchanged but for its namespace and record, so that what is published now can be checked
// against what those launchers run: they must keep verifying every new envelope. Never update
// this copy with the engine; a future format change adds a copy of its own.

#include "motor/anterior/verificador_anterior.h"

#include "launcher/base64.h"
#include "launcher/error_actualizacion.h"
#include "launcher/json_estricto.h"
#include "launcher/version_texto.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace telv::anterior {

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
    sobre.sin_forma_utf8 =
        sustituidos && sobre.manifiesto.find(SUSTITUTO_UTF8) != std::string::npos;
    return sobre;
}

namespace {

using json = nlohmann::ordered_json;

const char *const SIN_CLAVE = "Este launcher no tiene clave de verificación configurada";
const char *const ILEGIBLE = "El servidor devolvió un manifiesto ilegible";
const char *const FIRMA_NO_VALIDA = "La firma de la actualización no es válida: se descarta";
const char *const INCOMPLETO = "El manifiesto firmado está incompleto";
const char *const OTRO_PRODUCTO = "El manifiesto es de otro producto";
const char *const OTRO_CANAL = "El manifiesto es de otro canal";
const char *const NOMBRE_NO_VALIDO = "Nombre de paquete no válido en el manifiesto";
const char *const HUELLA_NO_VALIDA = "Huella SHA-256 no válida en el manifiesto";
const char *const TAMANO_FUERA = "Tamaño de paquete fuera de rango";

constexpr std::size_t NOTAS_MAX = 20;

bool es_digito(char c)
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void incompleto()
{
    throw ErrorActualizacion(INCOMPLETO);
}

const json &requerido(const json &objeto, const char *nombre)
{
    const auto it = objeto.find(nombre);
    if (it == objeto.end())
        incompleto();
    return *it;
}

// A value that should be text: a string as it is, any other kind as its JSON text.
std::string como_texto(const json &valor)
{
    return valor.is_string() ? valor.get<std::string>() : valor.dump();
}

bool es_blanco(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::int64_t como_entero(const json &valor)
{
    switch (valor.type()) {
    case json::value_t::number_integer:
        return valor.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        const auto v = valor.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            incompleto();
        return static_cast<std::int64_t>(v);
    }
    case json::value_t::number_float: {
        const double v = std::trunc(valor.get<double>());
        // 2^63 itself does not fit; every double below it does.
        if (!std::isfinite(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0)
            incompleto();
        return static_cast<std::int64_t>(v);
    }
    case json::value_t::boolean:
        return valor.get<bool>() ? 1 : 0;
    case json::value_t::string: {
        std::string_view s = valor.get_ref<const std::string &>();
        while (!s.empty() && es_blanco(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && es_blanco(s.back()))
            s.remove_suffix(1);
        bool negativo = false;
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            negativo = s.front() == '-';
            s.remove_prefix(1);
        }
        if (s.empty() || !std::all_of(s.begin(), s.end(), es_digito))
            incompleto();
        // Read as unsigned so that the most negative number fits too.
        std::uint64_t v = 0;
        const auto [fin, error] = std::from_chars(s.data(), s.data() + s.size(), v);
        const std::uint64_t limite =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
            (negativo ? 1 : 0);
        if (error != std::errc() || fin != s.data() + s.size() || v > limite)
            incompleto();
        return negativo ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    }
    default:
        incompleto();
    }
}

// null, false, zero, "", [] and {} are false; everything else is true ("false" and "0" too).
bool es_verdadero(const json &valor)
{
    switch (valor.type()) {
    case json::value_t::null:
        return false;
    case json::value_t::boolean:
        return valor.get<bool>();
    case json::value_t::number_integer:
        return valor.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
        return valor.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
        return valor.get<double>() != 0.0;
    case json::value_t::string:
        return !valor.get_ref<const std::string &>().empty();
    case json::value_t::array:
    case json::value_t::object:
        return !valor.empty();
    default:
        return true;
    }
}

std::string en_minusculas(std::string texto)
{
    std::transform(texto.begin(), texto.end(), texto.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return texto;
}

std::vector<std::string> como_notas(const json &objeto)
{
    const auto it = objeto.find("notas");
    if (it == objeto.end())
        return {};
    // The published form is an array; null and any other kind make the manifest incomplete.
    if (!it->is_array())
        incompleto();
    std::vector<std::string> notas;
    for (const json &nota : *it)
        notas.push_back(como_texto(nota));
    if (notas.size() > NOTAS_MAX)
        notas.resize(NOTAS_MAX);
    return notas;
}

Paquete como_paquete(const json &objeto)
{
    Paquete p;
    p.version = como_texto(requerido(objeto, "version"));
    p.archivo = como_texto(requerido(objeto, "archivo"));
    p.sha256 = en_minusculas(como_texto(requerido(objeto, "sha256")));
    p.tamano = como_entero(requerido(objeto, "tamano"));
    return p;
}

// Member by member, in the order of the record's fields.
Manifiesto como_manifiesto(const json &objeto)
{
    if (!objeto.is_object())
        incompleto();
    Manifiesto m;
    m.version = como_texto(requerido(objeto, "version"));
    m.canal = como_texto(requerido(objeto, "canal"));
    m.secuencia = como_entero(requerido(objeto, "secuencia"));
    m.archivo = como_texto(requerido(objeto, "archivo"));
    m.sha256 = en_minusculas(como_texto(requerido(objeto, "sha256")));
    m.tamano = como_entero(requerido(objeto, "tamano"));
    if (const auto it = objeto.find("obligatoria"); it != objeto.end())
        m.obligatoria = es_verdadero(*it);
    m.notas = como_notas(objeto);
    if (const auto it = objeto.find("publicado"); it != objeto.end())
        m.publicado = como_texto(*it);
    if (const auto it = objeto.find("launcher"); it != objeto.end() && es_verdadero(*it)) {
        if (!it->is_object())
            incompleto();
        m.launcher = como_paquete(*it);
    }
    return m;
}

bool nombre_de_paquete_valido(std::string_view nombre)
{
    constexpr std::string_view extension = ".zip";
    if (nombre.size() < extension.size() + 1 || nombre.size() > extension.size() + 120 ||
        nombre.substr(nombre.size() - extension.size()) != extension)
        return false;
    const auto base = nombre.substr(0, nombre.size() - extension.size());
    return std::all_of(base.begin(), base.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || es_digito(c) || c == '.' ||
               c == '_' || c == '-';
    });
}

bool huella_valida(std::string_view huella)
{
    return huella.size() == 64 && std::all_of(huella.begin(), huella.end(), [](char c) {
               return es_digito(c) || (c >= 'a' && c <= 'f');
           });
}

} // namespace

bool firma_ed25519_valida(std::string_view clave, std::string_view mensaje, std::string_view firma)
{
    if (clave.size() != 32 || firma.size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&::EVP_PKEY_free)> pkey(
        ::EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char *>(clave.data()),
                                      clave.size()),
        &::EVP_PKEY_free);
    if (!pkey)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)> ctx(::EVP_MD_CTX_new(),
                                                                        &::EVP_MD_CTX_free);
    if (!ctx || ::EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return ::EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(firma.data()),
                              firma.size(), reinterpret_cast<const unsigned char *>(mensaje.data()),
                              mensaje.size()) == 1;
}

void _validar_paquete(const Paquete &p)
{
    parsear_version(p.version);
    if (!nombre_de_paquete_valido(p.archivo))
        throw ErrorActualizacion(NOMBRE_NO_VALIDO);
    if (!huella_valida(p.sha256))
        throw ErrorActualizacion(HUELLA_NO_VALIDA);
    if (p.tamano < 1 || p.tamano > TAMANO_MAX_PAQUETE)
        throw ErrorActualizacion(TAMANO_FUERA);
}

Manifiesto verificar_manifiesto(std::string_view contenido, std::string_view canal,
                                std::string_view clave_publica_b64)
{
    if (clave_publica_b64.empty())
        throw ErrorActualizacion(SIN_CLAVE);

    const auto sobre = leer_sobre(contenido);
    if (!sobre)
        throw ErrorActualizacion(ILEGIBLE);

    const auto clave = base64::decodificar_flexible(clave_publica_b64);
    if (!clave || sobre->sin_forma_utf8 ||
        !firma_ed25519_valida(*clave, sobre->manifiesto, sobre->firma))
        throw ErrorActualizacion(FIRMA_NO_VALIDA);

    return manifiesto_firmado(sobre->manifiesto, canal);
}

Manifiesto manifiesto_firmado(std::string_view texto, std::string_view canal)
{
    const std::optional<json> leido = parsear_json_estricto(texto);
    if (!leido)
        incompleto();
    const json &objeto = *leido;
    const Manifiesto m = como_manifiesto(objeto);
    const json &producto = requerido(objeto, "producto");

    if (!producto.is_string() || producto.get_ref<const std::string &>() != PRODUCTO)
        throw ErrorActualizacion(OTRO_PRODUCTO);
    if (m.canal != canal)
        throw ErrorActualizacion(OTRO_CANAL);
    _validar_paquete(m.escaner());
    if (m.launcher)
        _validar_paquete(*m.launcher);
    return m;
}

} // namespace telv::anterior
