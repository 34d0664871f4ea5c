/*
 * Turns the bytes of a signed envelope into a checked Manifiesto, or refuses them with an
 * ErrorActualizacion that carries one Spanish message. Control runs one way: the envelope is
 * opened, its signature is tested against the trusted keys, and only then is the manifest text
 * parsed, converted member by member and checked for product, channel and packages. The conversion
 * helpers settle only kind and presence; names, digests and sizes are judged afterwards on the
 * finished record. Expiry stays outside that path, so a caller that installs anything has to call
 * exigir_vigente as well. The functions share no mutable state.
 */
#include "launcher/manifiesto.h"

#include "launcher/base64.h"
#include "launcher/clave_publica.h"
#include "launcher/json_estricto.h"
#include "launcher/manifiesto_p.h"
#include "launcher/sobre.h"
#include "launcher/version_texto.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace telv {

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
const char *const CADUCADA = "La publicación del servidor ha caducado: se descarta";

// A longer list is cut to this many notes, not refused.
constexpr std::size_t NOTAS_MAX = 20;

// Compares ASCII ranges directly, so the locale has no say and a negative char from a UTF-8 byte
// is simply not a digit.
bool es_digito(char c)
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void incompleto()
{
    throw ErrorActualizacion(INCOMPLETO);
}

// The reference points into `objeto` and lives no longer than it. Only absence is refused: a
// member that is present but null is returned, and the caller's conversion decides what to make of
// it.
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

// Whole numbers are taken in several spellings: 12.9 gives 12, true gives 1 and the text " +42 "
// gives 42. Null, arrays, objects and whatever does not fit in 64 signed bits make the manifest
// incomplete.
std::int64_t como_entero(const json &valor)
{
    switch (valor.type()) {
    case json::value_t::number_integer:
        return valor.get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, so ordinary sizes and sequence numbers
    // come through here; the cast is sound only after the comparison with the signed maximum.
    case json::value_t::number_unsigned: {
        const auto v = valor.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            incompleto();
        return static_cast<std::int64_t>(v);
    }
    case json::value_t::number_float: {
        // The range is tested before the cast because converting a double that does not fit is
        // undefined behaviour in C++.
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
        // At most one sign is taken off: "+-5" leaves "-5", which then fails the digit test, as
        // does a sign with nothing after it.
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
        // The limit is 2^63 - 1, or 2^63 after a minus sign. For "-9223372036854775808" v is 2^63,
        // and 0 - v wraps in unsigned arithmetic to the bit pattern of the smallest int64, with no
        // signed overflow on the way.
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

// Applied to digests as they are read, because huella_valida accepts only lower-case hexadecimal:
// a manifest that writes "AB" ends up with "ab".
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

// Fills the four fields without judging them; _validar_paquete does that once the whole manifest
// has been read.
Paquete como_paquete(const json &objeto)
{
    Paquete p;
    p.version = como_texto(requerido(objeto, "version"));
    p.archivo = como_texto(requerido(objeto, "archivo"));
    p.sha256 = en_minusculas(como_texto(requerido(objeto, "sha256")));
    p.tamano = como_entero(requerido(objeto, "tamano"));
    return p;
}

// "deltas": absent or null is none; each element of another format than FORMATO_DELTA is
// passed over unread, so that a later format can be published beside this one.
std::vector<Delta> como_deltas(const json &objeto)
{
    const auto it = objeto.find("deltas");
    if (it == objeto.end() || it->is_null())
        return {};
    if (!it->is_array())
        incompleto();
    std::vector<Delta> deltas;
    for (const json &d : *it) {
        if (!d.is_object())
            incompleto();
        // The format is read before anything else, so an element with "formato" 2 may lack every
        // other member, while one without "formato" makes the whole manifest incomplete.
        if (como_entero(requerido(d, "formato")) != FORMATO_DELTA)
            continue;
        Delta delta;
        delta.desde = como_texto(requerido(d, "desde"));
        delta.huella_desde = en_minusculas(como_texto(requerido(d, "huella_desde")));
        delta.archivo = como_texto(requerido(d, "archivo"));
        delta.sha256 = en_minusculas(como_texto(requerido(d, "sha256")));
        delta.tamano = como_entero(requerido(d, "tamano"));
        deltas.push_back(std::move(delta));
    }
    return deltas;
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
    // A "launcher" that is null, {} or another false value means no launcher package is published;
    // a true value that is not an object is refused.
    if (const auto it = objeto.find("launcher"); it != objeto.end() && es_verdadero(*it)) {
        if (!it->is_object())
            incompleto();
        m.launcher = como_paquete(*it);
    }
    if (const auto it = objeto.find("caduca"); it != objeto.end()) {
        // Unlike the other texts, only a string of the exact form counts: an expiry that means
        // something other than what the publisher wrote must not pass for one.
        if (!it->is_string())
            incompleto();
        // An unreadable date refuses the manifest instead of leaving `caduca` empty, since an
        // empty one means that the publication never expires.
        m.caduca = leer_hora_utc(it->get_ref<const std::string &>());
        if (!m.caduca)
            incompleto();
    }
    m.deltas = como_deltas(objeto);
    return m;
}

// The part before the extension has 1 to 120 characters, so a ".zip" name is 5 to 124 long. The
// length tests come first to keep the subtractions from wrapping. With no slash, backslash or
// colon allowed, the name cannot carry a directory or a drive.
bool nombre_de_archivo_valido(std::string_view nombre, std::string_view extension)
{
    if (nombre.size() < extension.size() + 1 || nombre.size() > extension.size() + 120 ||
        nombre.substr(nombre.size() - extension.size()) != extension)
        return false;
    const auto base = nombre.substr(0, nombre.size() - extension.size());
    return std::all_of(base.begin(), base.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || es_digito(c) || c == '.' ||
               c == '_' || c == '-';
    });
}

// The launcher's trusted keys: each part of the key text between ";" decoded leniently. A part
// that does not decode to 32 bytes is no key and verifies nothing.
std::vector<std::string> claves_de_confianza(std::string_view texto)
{
    std::vector<std::string> claves;
    for (std::size_t inicio = 0;;) {
        // find gives npos after the last separator, and min turns that into the end of the text.
        // For "A;B" the parts are [0,1) and [2,3); an empty text or a trailing ";" yields an empty
        // part, which is no key.
        const std::size_t fin = std::min(texto.find(';', inicio), texto.size());
        if (auto clave = base64::decodificar_flexible(texto.substr(inicio, fin - inicio));
            clave && clave->size() == 32)
            claves.push_back(std::move(*clave));
        if (fin == texto.size())
            return claves;
        inicio = fin + 1;
    }
}

// "firma" with every trusted key, then each entry of "firmas" whose key is trusted, with that
// key.
bool firmado_por_una_de(const std::vector<std::string> &claves, const Sobre &sobre)
{
    for (const std::string &clave : claves)
        if (detalle::firma_ed25519_valida(clave, sobre.manifiesto, sobre.firma))
            return true;
    // The key named beside each signature comes from the envelope itself, so it counts only if it
    // is also among `claves`; without that test anyone could sign with a key of their own.
    for (const FirmaConClave &otra : sobre.firmas)
        if (std::find(claves.begin(), claves.end(), otra.clave) != claves.end() &&
            detalle::firma_ed25519_valida(otra.clave, sobre.manifiesto, otra.firma))
            return true;
    return false;
}

bool huella_valida(std::string_view huella)
{
    return huella.size() == 64 && std::all_of(huella.begin(), huella.end(), [](char c) {
               return es_digito(c) || (c >= 'a' && c <= 'f');
           });
}

} // namespace

namespace detalle {

// Wrong lengths, a key that OpenSSL rejects and a failed allocation all answer false, the same as
// a signature that does not match.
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
    // No digest is named because Ed25519 does its own hashing; OpenSSL offers it only through the
    // one-shot EVP_DigestVerify, not through update and final calls.
    if (!ctx || ::EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means verified: 0 is a mismatch and a negative value an error, so a plain truth test
    // would let errors pass.
    return ::EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(firma.data()),
                              firma.size(), reinterpret_cast<const unsigned char *>(mensaje.data()),
                              mensaje.size()) == 1;
}

} // namespace detalle

void _validar_paquete(const Paquete &p)
{
    // The parsed version is discarded; the call is here for its refusal of a malformed text.
    parsear_version(p.version);
    if (!nombre_de_archivo_valido(p.archivo, ".zip"))
        throw ErrorActualizacion(NOMBRE_NO_VALIDO);
    if (!huella_valida(p.sha256))
        throw ErrorActualizacion(HUELLA_NO_VALIDA);
    if (p.tamano < 1 || p.tamano > TAMANO_MAX_PAQUETE)
        throw ErrorActualizacion(TAMANO_FUERA);
}

void _validar_delta(const Delta &d)
{
    parsear_version(d.desde);
    if (!nombre_de_archivo_valido(d.archivo, ".delta"))
        throw ErrorActualizacion(NOMBRE_NO_VALIDO);
    if (!huella_valida(d.sha256) || !huella_valida(d.huella_desde))
        throw ErrorActualizacion(HUELLA_NO_VALIDA);
    if (d.tamano < 1 || d.tamano > TAMANO_MAX_PAQUETE)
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

    // Text marked as not well-formed UTF-8 gets the signature's message without any key being
    // tried. The same message results when the key text is not empty but holds no usable key.
    if (sobre->sin_forma_utf8 ||
        !firmado_por_una_de(claves_de_confianza(clave_publica_b64), *sobre))
        throw ErrorActualizacion(FIRMA_NO_VALIDA);

    // The very bytes that were verified are the ones parsed, so nothing unsigned from the envelope
    // reaches the record.
    return detalle::manifiesto_firmado(sobre->manifiesto, canal);
}

namespace detalle {

Manifiesto manifiesto_firmado(std::string_view texto, std::string_view canal)
{
    const std::optional<json> leido = parsear_json_estricto(texto);
    if (!leido)
        incompleto();
    const json &objeto = *leido;
    // The whole record is read before product and channel are compared, so a manifest of another
    // product that also lacks a member is reported as incomplete.
    const Manifiesto m = como_manifiesto(objeto);
    const json &producto = requerido(objeto, "producto");

    // Unlike the other texts, the product must really be a JSON string; the kind is tested first
    // because get_ref throws on any other.
    if (!producto.is_string() || producto.get_ref<const std::string &>() != PRODUCTO)
        throw ErrorActualizacion(OTRO_PRODUCTO);
    // A genuine signature is not enough: a manifest signed for one channel must not be accepted
    // when served as another's.
    if (m.canal != canal)
        throw ErrorActualizacion(OTRO_CANAL);
    _validar_paquete(m.escaner());
    if (m.launcher)
        _validar_paquete(*m.launcher);
    // One bad delta refuses the whole manifest, even though the full package has already passed.
    for (const Delta &d : m.deltas)
        _validar_delta(d);
    return m;
}

} // namespace detalle

Manifiesto verificar_manifiesto(std::string_view contenido, std::string_view canal)
{
    return verificar_manifiesto(contenido, canal, CLAVE_PUBLICA_B64);
}

// The expiry moment itself is already too late: with "caduca" at 12:00:00, 11:59:59.9 is floored
// to 11:59:59 and passes, while 12:00:00 is refused.
void exigir_vigente(const Manifiesto &m, std::chrono::system_clock::time_point ahora)
{
    // In seconds: the clock's own unit does not reach every year that "caduca" may name.
    if (m.caduca && std::chrono::floor<std::chrono::seconds>(ahora) >= *m.caduca)
        throw ErrorActualizacion(CADUCADA);
}

std::optional<std::chrono::sys_seconds> leer_hora_utc(std::string_view texto)
{
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SSZ: the separators where they belong and digits everywhere else.
    constexpr std::string_view FORMA = "0000-00-00T00:00:00Z";
    if (texto.size() != FORMA.size())
        return std::nullopt;
    // A '0' in FORMA stands for any digit and every other character for itself. The length was
    // compared first, so indexing `texto` stays in bounds, and `numero` can rely on finding
    // digits.
    for (std::size_t i = 0; i < FORMA.size(); ++i)
        if (FORMA[i] == '0' ? !es_digito(texto[i]) : texto[i] != FORMA[i])
            return std::nullopt;
    const auto numero = [&](std::size_t desde, std::size_t cifras) {
        int n = 0;
        for (std::size_t i = desde; i < desde + cifras; ++i)
            n = n * 10 + (texto[i] - '0');
        return n;
    };
    const year_month_day fecha{year(numero(0, 4)), month(static_cast<unsigned>(numero(5, 2))),
                               day(static_cast<unsigned>(numero(8, 2)))};
    const int h = numero(11, 2), min = numero(14, 2), s = numero(17, 2);
    // ok() refuses dates such as 2023-02-29, and must do so before sys_days converts them. Second
    // 60 is refused too, so a leap second cannot be written.
    if (!fecha.ok() || h > 23 || min > 59 || s > 59)
        return std::nullopt;
    return sys_days(fecha) + hours(h) + minutes(min) + seconds(s);
}

std::string escribir_hora_utc(std::chrono::sys_seconds hora)
{
    using namespace std::chrono;
    // floor, not a truncating cast, keeps the time of day non-negative before 1970: one second
    // before the epoch gives 1969-12-31 and 23:59:59.
    const auto dia = floor<days>(hora);
    const year_month_day fecha{dia};
    const hh_mm_ss del_dia{hora - dia};
    char texto[32];
    std::snprintf(texto, sizeof texto, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(fecha.year()),
                  unsigned(fecha.month()), unsigned(fecha.day()), int(del_dia.hours().count()),
                  int(del_dia.minutes().count()), int(del_dia.seconds().count()));
    return texto;
}

std::string escribir_hora_utc(std::chrono::system_clock::time_point hora)
{
    return escribir_hora_utc(std::chrono::floor<std::chrono::seconds>(hora));
}

} // namespace telv
