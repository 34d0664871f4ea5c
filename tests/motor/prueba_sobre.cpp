// The envelope, check by check: which refusal comes for what, and in what order.

#include "soporte/firmas.h"

#include "launcher/base64.h"
#include "launcher/clave_publica.h"
#include "launcher/manifiesto.h"

#include <gtest/gtest.h>

#include <functional>

namespace telv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using pruebas::Firmante;
using pruebas::manifiesto_base;

// The four refusals, in the order in which the rows below show them to be decided: no key,
// unreadable envelope, bad signature, incomplete manifest. They are compared whole, so a change of
// wording in the launcher has to be made here too.
const char *const SIN_CLAVE = "Este launcher no tiene clave de verificación configurada";
const char *const ILEGIBLE = "El servidor devolvió un manifiesto ilegible";
const char *const FIRMA = "La firma de la actualización no es válida: se descarta";
const char *const INCOMPLETO = "El manifiesto firmado está incompleto";

// Each row makes an envelope (and may pick the key text) from a signer and the base manifest.
struct CasoSobre
{
    const char *nombre;
    // Takes the signer as an argument because the table is built before any test runs, while each
    // test has its own signer.
    std::function<std::string(const Firmante &)> sobre;
    std::function<std::string(const Firmante &)> clave; // the signer's own key when empty
    const char *error;                                  // nullptr: verifies
};

void PrintTo(const CasoSobre &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// The exact text that gets signed. Rows call it more than once, to sign it and to embed it, and
// count on getting the same bytes each time.
std::string texto_base()
{
    return manifiesto_base().dump();
}

// An envelope with the given members as raw JSON text.
std::string sobre_crudo(const Firmante &, const std::string &manifiesto_json,
                        const std::string &firma_json)
{
    // Nothing is quoted or escaped here, so the arguments must already be JSON: passing 12 as the
    // signature gives {"manifiesto":...,"firma":12}. That is what lets a row use a wrong type or
    // an unusual escape.
    return "{\"manifiesto\":" + manifiesto_json + ",\"firma\":" + firma_json + "}";
}

// Signs the text and returns the base64 signature as a JSON string, quotes included, ready for
// sobre_crudo().
std::string firma_json(const Firmante &f, const std::string &texto)
{
    return json(f.firma_b64(texto)).dump();
}

// GoogleTest builds a new fixture for each test, so the signer is not shared between rows.
class Sobre : public ::testing::TestWithParam<CasoSobre>
{
protected:
    Firmante firmante;
};

// Builds the envelope and the key from the row, then expects either a manifest with the base
// version or an ErrorActualizacion with exactly the text of the row. An exception of another type
// is not caught here and fails the test.
TEST_P(Sobre, DaLaNegativaQueCorresponde)
{
    const auto &caso = GetParam();
    const std::string sobre = caso.sobre(firmante);
    // A std::function without a target converts to false, so {} in a row means the signer's own
    // key. A row that wants no key at all has to return an empty string instead.
    const std::string clave = caso.clave ? caso.clave(firmante) : firmante.publica();
    if (caso.error == nullptr) {
        const Manifiesto m = verificar_manifiesto(sobre, "estable", clave);
        EXPECT_EQ(m.version, "1.2.3");
        return;
    }
    try {
        verificar_manifiesto(sobre, "estable", clave);
        // Reached only when a row that should be refused is accepted. FAIL() records the failure
        // and returns; it does not throw, so the catch below does not see it.
        FAIL() << "verified";
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), caso.error);
    }
}

// U+FEFF in UTF-8. It appears in two places with different results: before the envelope it makes
// it unreadable, while inside the signed text the signature holds and the manifest is what fails.
const std::string BOM = "\xEF\xBB\xBF";

// Each row breaks one thing, or two to show which is reported first: a lone \xff with an empty key
// gives SIN_CLAVE, so the key is looked at before the envelope. A signature that is not base64 is
// ILEGIBLE, but well-formed base64 of the wrong length, as "QUJD" (three bytes), is FIRMA. A key
// that does not decode also gives FIRMA. The last four rows sign their text correctly, so only the
// content of the manifest is left to refuse.
INSTANTIATE_TEST_SUITE_P(
    Casos, Sobre,
    ::testing::Values(
        CasoSobre{"valido", [](const Firmante &f) { return f.sobre(texto_base()); }, {}, nullptr},
        CasoSobre{"sin_clave_aunque_el_sobre_sea_basura", [](const Firmante &) { return std::string("\xff"); },
                  [](const Firmante &) { return std::string(); }, SIN_CLAVE},
        CasoSobre{"sin_clave_con_sobre_valido", [](const Firmante &f) { return f.sobre(texto_base()); },
                  [](const Firmante &) { return std::string(); }, SIN_CLAVE},
        CasoSobre{"marca_de_orden_de_bytes", [](const Firmante &f) { return BOM + f.sobre(texto_base()); }, {}, ILEGIBLE},
        CasoSobre{"no_utf8", [](const Firmante &) { return std::string("{\"manifiesto\":\"\xff\",\"firma\":\"\"}"); }, {}, ILEGIBLE},
        CasoSobre{"utf8_demasiado_largo", [](const Firmante &) { return std::string("{\"manifiesto\":\"\xc0\xaf\",\"firma\":\"\"}"); }, {}, ILEGIBLE},
        // Malformed UTF-8 of every kind inside a string. Taken for text, each envelope would be
        // readable and fail at the signature instead, as the well-formed last one does.
        CasoSobre{"utf8_sustituto_codificado", [](const Firmante &) { return std::string("{\"manifiesto\":\"\xed\xa0\x80\",\"firma\":\"\"}"); }, {}, ILEGIBLE},
        CasoSobre{"utf8_mas_alla_de_u10ffff", [](const Firmante &) { return std::string("{\"manifiesto\":\"\xf4\x90\x80\x80\",\"firma\":\"\"}"); }, {}, ILEGIBLE},
        CasoSobre{"utf8_secuencia_cortada", [](const Firmante &) { return std::string("{\"manifiesto\":\"\xe2\x82\",\"firma\":\"\"}"); }, {}, ILEGIBLE},
        CasoSobre{"utf8_continuacion_suelta", [](const Firmante &) { return std::string("{\"manifiesto\":\"a\x80\",\"firma\":\"\"}"); }, {}, ILEGIBLE},
        CasoSobre{"utf8_valido_llega_a_la_firma", [](const Firmante &) { return std::string("{\"manifiesto\":\"\xc3\xb1\xe2\x82\xac\xf0\x9f\x94\xac\",\"firma\":\"\"}"); }, {}, FIRMA},
        CasoSobre{"no_es_json", [](const Firmante &) { return std::string("manifiesto"); }, {}, ILEGIBLE},
        CasoSobre{"vacio", [](const Firmante &) { return std::string(); }, {}, ILEGIBLE},
        CasoSobre{"lista", [](const Firmante &) { return std::string("[]"); }, {}, ILEGIBLE},
        CasoSobre{"sin_manifiesto", [](const Firmante &f) { return "{\"firma\":" + firma_json(f, texto_base()) + "}"; }, {}, ILEGIBLE},
        CasoSobre{"sin_firma", [](const Firmante &) { return "{\"manifiesto\":" + json(texto_base()).dump() + "}"; }, {}, ILEGIBLE},
        CasoSobre{"firma_numero", [](const Firmante &f) { return sobre_crudo(f, json(texto_base()).dump(), "12"); }, {}, ILEGIBLE},
        CasoSobre{"firma_con_salto_de_linea",
                  [](const Firmante &f) {
                      std::string b64 = f.firma_b64(texto_base());
                      // Position 44 is a multiple of four, so the base64 groups around the break
                      // stay whole. A decoder that skipped line breaks would get the right
                      // signature, and the row would verify.
                      b64.insert(b64.begin() + 44, '\n');
                      return sobre_crudo(f, json(texto_base()).dump(), json(b64).dump());
                  }, {}, ILEGIBLE},
        CasoSobre{"firma_con_espacio",
                  [](const Firmante &f) {
                      // The signature admits no blank even at its end, unlike the key, where
                      // blanks are skipped.
                      return sobre_crudo(f, json(texto_base()).dump(), json(f.firma_b64(texto_base()) + " ").dump());
                  }, {}, ILEGIBLE},
        CasoSobre{"firma_no_ascii",
                  [](const Firmante &f) {
                      std::string b64 = f.firma_b64(texto_base());
                      // The ñ is valid UTF-8 and the envelope is still good JSON, so the refusal
                      // comes from the base64 alphabet and not from the reading of the text.
                      b64.replace(0, 1, "ñ");
                      return sobre_crudo(f, json(texto_base()).dump(), json(b64).dump());
                  }, {}, ILEGIBLE},
        CasoSobre{"firma_con_relleno_erroneo",
                  [](const Firmante &f) {
                      // The signature is right up to the extra padding sign, so a decoder that
                      // stopped at the first complete group of padding would accept it.
                      return sobre_crudo(f, json(texto_base()).dump(), json(f.firma_b64(texto_base()) + "=").dump());
                  }, {}, ILEGIBLE},
        CasoSobre{"manifiesto_no_es_cadena",
                  [](const Firmante &f) { return sobre_crudo(f, manifiesto_base().dump(), firma_json(f, texto_base())); }, {}, ILEGIBLE},
        CasoSobre{"byte_nulo_tras_el_objeto", [](const Firmante &f) { return f.sobre(texto_base()) + std::string("\0x", 2); }, {}, ILEGIBLE},
        CasoSobre{"otros_miembros_se_ignoran",
                  [](const Firmante &f) {
                      // The envelope is parsed and written again, which puts its members in
                      // alphabetical order. The signature survives because the manifest travels as
                      // a string, whose content is not touched.
                      auto j = json::parse(f.sobre(texto_base()));
                      j["comentario"] = {1, 2};
                      return j.dump();
                  }, {}, nullptr},
        CasoSobre{"firma_corta", [](const Firmante &f) { return sobre_crudo(f, json(texto_base()).dump(), "\"QUJD\""); }, {}, FIRMA},
        CasoSobre{"firma_vacia", [](const Firmante &f) { return sobre_crudo(f, json(texto_base()).dump(), "\"\""); }, {}, FIRMA},
        CasoSobre{"otra_clave", [](const Firmante &f) { return f.sobre(texto_base()); },
                  [](const Firmante &) { return Firmante().publica(); }, FIRMA},
        CasoSobre{"clave_que_no_decodifica", [](const Firmante &f) { return f.sobre(texto_base()); },
                  [](const Firmante &) { return std::string("QQ"); }, FIRMA},
        CasoSobre{"clave_de_31_bytes", [](const Firmante &f) { return f.sobre(texto_base()); },
                  [](const Firmante &) { return base64::codificar(std::string(31, 'k')); }, FIRMA},
        CasoSobre{"clave_con_caracteres_sueltos", [](const Firmante &f) { return f.sobre(texto_base()); },
                  [](const Firmante &f) {
                      // The signer's own key with a space before it, a line break after its first
                      // 20 characters and a space behind. It has to verify, as a key pasted with
                      // stray blanks would.
                      const std::string clave = f.publica();
                      return std::string(" ").append(clave, 0, 20).append("\n").append(clave, 20).append(" ");
                  },
                  nullptr},
        CasoSobre{"un_byte_cambiado",
                  [](const Firmante &f) {
                      // The new version has the same length and the JSON stays valid; only a digit
                      // differs from the text that was signed.
                      std::string texto = texto_base();
                      return sobre_crudo(f, json(texto.replace(texto.find("1.2.3"), 5, "1.2.4")).dump(),
                                         firma_json(f, texto_base()));
                  }, {}, FIRMA},
        CasoSobre{"un_miembro_reordenado",
                  [](const Firmante &f) {
                      // Taking the member out and adding it again changes its place. What is
                      // signed is the text and not the meaning of the JSON, so another order of
                      // members is enough to invalidate it.
                      auto j = manifiesto_base();
                      j.erase("producto");
                      j["producto"] = "varuvavoduv";
                      return sobre_crudo(f, json(j.dump()).dump(), firma_json(f, texto_base()));
                  }, {}, FIRMA},
        CasoSobre{"un_espacio_de_mas",
                  [](const Firmante &f) { return sobre_crudo(f, json(texto_base() + " ").dump(), firma_json(f, texto_base())); },
                  {}, FIRMA},
        CasoSobre{"escapado_de_otra_forma",
                  [](const Firmante &f) {
                      // The same text with every ASCII character written as a \u escape.
                      std::string escapado = "\"";
                      for (const char c : texto_base()) {
                          char u[8];
                          // The cast matters where char is signed: a byte from 0x80 up would
                          // otherwise be extended to a negative int and print as eight hexadecimal
                          // digits.
                          std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned char>(c));
                          // Bytes from 0x80 up are copied as they are, since each is only a part
                          // of a UTF-8 sequence and an escape names a whole character.
                          escapado += (static_cast<unsigned char>(c) < 0x80) ? std::string(u) : std::string(1, c);
                      }
                      escapado += "\"";
                      return sobre_crudo(f, escapado, firma_json(f, texto_base()));
                  }, {}, nullptr},
        CasoSobre{"no_ascii_escapado",
                  [](const Firmante &f) {
                      // The third argument of dump() asks for ASCII only, so the library escapes
                      // what is not ASCII. Decoding restores the signed bytes, and the envelope
                      // verifies.
                      return sobre_crudo(f, json(texto_base()).dump(-1, ' ', true), firma_json(f, texto_base()));
                  }, {}, nullptr},
        CasoSobre{"sustituto_suelto_en_el_manifiesto",
                  [](const Firmante &f) {
                      std::string m = json(texto_base()).dump();
                      // The position before the closing quote puts the escape at the end of the
                      // string, where no low surrogate can follow it. The envelope still counts as
                      // readable, and the refusal comes from the signature, as the text is no
                      // longer the signed one.
                      m.insert(m.size() - 1, "\\ud800");
                      return sobre_crudo(f, m, firma_json(f, texto_base()));
                  }, {}, FIRMA},
        CasoSobre{"sustituto_bajo_suelto_en_el_manifiesto",
                  [](const Firmante &f) {
                      std::string m = json(texto_base()).dump();
                      // Position 1 is right after the opening quote, so no high surrogate can come
                      // before this low one.
                      m.insert(1, "\\udc00");
                      return sobre_crudo(f, m, firma_json(f, texto_base()));
                  }, {}, FIRMA},
        // The top of each surrogate range, alone: U+DBFF is still a high surrogate, U+DFFF
        // still a low one.
        CasoSobre{"sustituto_alto_del_final_del_rango_suelto_en_el_manifiesto",
                  [](const Firmante &f) {
                      std::string m = json(texto_base()).dump();
                      m.insert(m.size() - 1, "\\udbff");
                      return sobre_crudo(f, m, firma_json(f, texto_base()));
                  }, {}, FIRMA},
        CasoSobre{"sustituto_bajo_del_final_del_rango_suelto_en_el_manifiesto",
                  [](const Firmante &f) {
                      std::string m = json(texto_base()).dump();
                      m.insert(1, "\\udfff");
                      return sobre_crudo(f, m, firma_json(f, texto_base()));
                  }, {}, FIRMA},
        CasoSobre{"sustituto_suelto_en_la_firma",
                  [](const Firmante &f) { return sobre_crudo(f, json(texto_base()).dump(), "\"\\ud800\""); }, {}, ILEGIBLE},
        CasoSobre{"sustituto_suelto_en_un_miembro_ignorado",
                  [](const Firmante &f) {
                      std::string s = f.sobre(texto_base());
                      s.insert(1, "\"otro\":\"\\ud800 y \\\\ud800\",");
                      return s;
                  }, {}, nullptr},
        CasoSobre{"sustituto_alto_del_final_del_rango_suelto_en_un_miembro_ignorado",
                  [](const Firmante &f) {
                      std::string s = f.sobre(texto_base());
                      // U+DBFF is followed by the closing quote, so it stays alone; being in a
                      // member that nobody reads, it does not prevent the verification.
                      s.insert(1, "\"otro\":\"\\udbff\",");
                      return s;
                  }, {}, nullptr},
        CasoSobre{"sustituto_bajo_del_final_del_rango_suelto_en_un_miembro_ignorado",
                  [](const Firmante &f) {
                      std::string s = f.sobre(texto_base());
                      // The same with the last low surrogate, which has no high one before it.
                      s.insert(1, "\"otro\":\"\\udfff\",");
                      return s;
                  }, {}, nullptr},
        CasoSobre{"par_de_sustitutos_es_valido",
                  [](const Firmante &f) {
                      auto j = manifiesto_base();
                      j["notas"] = {"\xF0\x9F\x94\xAC"}; // U+1F52C
                      return f.sobre(j.dump(-1, ' ', true));
                  }, {}, nullptr},
        CasoSobre{"manifiesto_firmado_con_marca_de_orden",
                  [](const Firmante &f) { return f.sobre(BOM + texto_base()); }, {}, INCOMPLETO},
        CasoSobre{"manifiesto_firmado_que_no_es_json",
                  [](const Firmante &f) { return f.sobre(std::string("no es json")); }, {}, INCOMPLETO},
        CasoSobre{"manifiesto_firmado_que_es_lista",
                  [](const Firmante &f) { return f.sobre(std::string("[1]")); }, {}, INCOMPLETO},
        CasoSobre{"manifiesto_firmado_con_nulo_y_basura",
                  [](const Firmante &f) { return f.sobre(texto_base() + std::string("\0{", 2)); }, {}, INCOMPLETO}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Calls the form without a key argument, which falls back on the key of the build. With none
// configured, even a properly signed envelope is refused.
TEST(Sobre, UnaCompilacionSinClaveNoAceptaNada)
{
    // With a key in the build the refusal would be another one, so the test would say nothing
    // about the missing key.
    if (!CLAVE_PUBLICA_B64.empty())
        GTEST_SKIP() << "this build has a key configured (TELV_CLAVE_PUBLICA)";
    Firmante f;
    try {
        verificar_manifiesto(f.sobre(texto_base()), "estable");
        FAIL();
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), SIN_CLAVE);
    }
}

} // namespace
} // namespace telv
