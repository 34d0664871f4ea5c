// Key rotation: launchers that trust one or several keys against envelopes signed by one key or
// by several ("firmas"), malformed "firmas" ignored as launchers without it ignore the member,
// and every new envelope checked against the verifier of the launchers already out there.

#include "motor/anterior/verificador_anterior.h"
#include "soporte/firmas.h"

#include "launcher/manifiesto.h"

#include <gtest/gtest.h>

#include <functional>

namespace telv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using pruebas::Firmante;
using pruebas::manifiesto_base;

// The tests compare these texts with what() character by character, so rewording a message in the
// launcher breaks them. Keeping the three apart matters: an envelope refused for its shape must
// not pass for one refused for its signature.
const char *const ILEGIBLE = "El servidor devolvió un manifiesto ilegible";
const char *const FIRMA = "La firma de la actualización no es válida: se descarta";
const char *const SIN_CLAVE = "Este launcher no tiene clave de verificación configurada";

// The publisher's two keys, the one being retired and the one replacing it.
struct Claves
{
    // The two must hold different keys. Rows such as "vieja_con_sobre_de_la_nueva" expect a
    // refusal, which equal keys would turn into an acceptance.
    Firmante vieja;
    Firmante nueva;
};

// The signature covers this exact string, indentation included, so a caller takes the text once
// and uses the same copy for signing and for "manifiesto".
std::string texto_base()
{
    return manifiesto_base().dump(2);
}

// Key and signature come from the same signer and cover the text as given. The spoiled cases start
// from this matching pair and break one thing in it.
json entrada(const Firmante &f, const std::string &texto)
{
    return {{"clave", f.publica()}, {"firma", f.firma_b64(texto)}};
}

// An envelope as telv-publicar writes it with these keys: the first one's signature in
// "firma", and with more than one every key's in "firmas".
std::string sobre_de(const std::vector<const Firmante *> &firmantes,
                     const std::string &texto = texto_base())
{
    // The list must hold at least one signer, since front() on an empty vector is undefined, and
    // the pointers must be valid for the length of the call. Order matters: the first signer is
    // the one whose signature lands in "firma".
    json sobre = {{"manifiesto", texto}, {"firma", firmantes.front()->firma_b64(texto)}};
    // A single signer leaves "firmas" out altogether. With {&vieja, &nueva}, "firma" is the old
    // key's and "firmas" holds two entries, old then new, so the first signer appears in both
    // places.
    if (firmantes.size() > 1) {
        sobre["firmas"] = json::array();
        for (const Firmante *f : firmantes)
            sobre["firmas"].push_back(entrada(*f, texto));
    }
    return sobre.dump();
}

// What verificar_manifiesto says: "" when it verifies, else its message.
std::string veredicto(const std::function<void()> &verificar)
{
    // Only ErrorActualizacion becomes a verdict. An exception of another type passes through and
    // fails the test, so a stray parsing error cannot be mistaken for an orderly refusal.
    try {
        verificar();
        return "";
    } catch (const ErrorActualizacion &e) {
        return e.what();
    }
}

// The two "ambas" values carry the same pair of signatures and differ in which one is in "firma",
// which is all that a launcher reading "firma" alone can see.
enum class Firmado {
    vieja,
    nueva,
    ambas,              // as the tool writes it: --privada vieja --privada nueva
    ambas_nueva_primero // --privada nueva --privada vieja
};

enum class Confia { vieja, vieja_y_nueva, nueva };

struct CasoRotacion
{
    const char *nombre;
    Confia launcher;
    Firmado sobre;
    // Expected outcome for today's verifier only. What the earlier verifier should say is worked
    // out in the test body, because it differs in some rows.
    bool verifica;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name on
// failure instead of a dump of the struct's bytes.
void PrintTo(const CasoRotacion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Rotacion : public ::testing::TestWithParam<CasoRotacion>
{
protected:
    // GoogleTest builds a new fixture object for each row, so the envelope and the key text of a
    // row must both come from this member to refer to the same keys.
    Claves c;

    // A launcher's key text, as TELV_CLAVE_PUBLICA="KEY1;KEY2" builds it.
    std::string claves_del_launcher(Confia confia) const
    {
        switch (confia) {
        case Confia::vieja:
            return c.vieja.publica();
        case Confia::vieja_y_nueva:
            return c.vieja.publica() + ";" + c.nueva.publica();
        case Confia::nueva:
            return c.nueva.publica();
        }
        // Reached only with a value outside the enumeration. The switch has no default, which lets
        // the compiler warn when a new enumerator is left without a case.
        return {};
    }

    std::string sobre(Firmado firmado) const
    {
        switch (firmado) {
        case Firmado::vieja:
            return sobre_de({&c.vieja});
        case Firmado::nueva:
            return sobre_de({&c.nueva});
        case Firmado::ambas:
            return sobre_de({&c.vieja, &c.nueva});
        case Firmado::ambas_nueva_primero:
            return sobre_de({&c.nueva, &c.vieja});
        }
        return {};
    }
};

// The envelope is built once and handed to both verifiers, so a difference between their verdicts
// comes from how they read it and not from the input.
TEST_P(Rotacion, UnLauncherAceptaElSobreQueFirmaUnaDeSusClaves)
{
    const auto &caso = GetParam();
    const std::string s = sobre(caso.sobre);
    const std::string claves = claves_del_launcher(caso.launcher);
    EXPECT_EQ(veredicto([&] { verificar_manifiesto(s, "estable", claves); }),
              caso.verifica ? "" : FIRMA);
    // A launcher of the version already out there, with one key, reads "firma" alone.
    if (caso.launcher != Confia::vieja_y_nueva) {
        // The right-hand side asks whether "firma" is the old key's, true for vieja and ambas.
        // Comparing it with "the launcher trusts the old key" gives true when both are old or both
        // are new. For launcher nueva and envelope ambas it is false == true, so the earlier
        // verifier must refuse although the table says true for today's. With ambas_nueva_primero
        // it is false == false, and it must accept.
        const bool por_la_firma =
            (caso.launcher == Confia::vieja) ==
            (caso.sobre != Firmado::nueva && caso.sobre != Firmado::ambas_nueva_primero);
        EXPECT_EQ(veredicto([&] { anterior::verificar_manifiesto(s, "estable", claves); }),
                  por_la_firma ? "" : FIRMA);
    }
}

// The table is the full product of three launchers and four envelopes, twelve rows. Only the two
// where the launcher's single key signed nothing are refused. The final lambda turns each name
// into part of the test's name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Tabla, Rotacion,
    ::testing::Values(
        CasoRotacion{"vieja_con_sobre_de_la_vieja", Confia::vieja, Firmado::vieja, true},
        CasoRotacion{"vieja_con_sobre_de_la_nueva", Confia::vieja, Firmado::nueva, false},
        CasoRotacion{"vieja_con_sobre_de_ambas", Confia::vieja, Firmado::ambas, true},
        CasoRotacion{"vieja_con_sobre_de_ambas_nueva_primero", Confia::vieja,
                     Firmado::ambas_nueva_primero, true},
        CasoRotacion{"ambas_con_sobre_de_la_vieja", Confia::vieja_y_nueva, Firmado::vieja, true},
        CasoRotacion{"ambas_con_sobre_de_la_nueva", Confia::vieja_y_nueva, Firmado::nueva, true},
        CasoRotacion{"ambas_con_sobre_de_ambas", Confia::vieja_y_nueva, Firmado::ambas, true},
        CasoRotacion{"ambas_con_sobre_de_ambas_nueva_primero", Confia::vieja_y_nueva,
                     Firmado::ambas_nueva_primero, true},
        CasoRotacion{"nueva_con_sobre_de_la_vieja", Confia::nueva, Firmado::vieja, false},
        CasoRotacion{"nueva_con_sobre_de_la_nueva", Confia::nueva, Firmado::nueva, true},
        CasoRotacion{"nueva_con_sobre_de_ambas", Confia::nueva, Firmado::ambas, true},
        CasoRotacion{"nueva_con_sobre_de_ambas_nueva_primero", Confia::nueva,
                     Firmado::ambas_nueva_primero, true}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Each row spoils "firmas" of an envelope whose "firma" is the old key's and whose only other
// signature is the new key's, inside "firmas".
struct CasoFirmas
{
    const char *nombre;
    // Edits the envelope in place before it is serialised. It receives the fixture's own keys and
    // the signed text so that a case can make signatures that are genuine except for the fault it
    // is about.
    std::function<void(json &sobre, const Claves &c, const std::string &texto)> cambio;
    bool la_nueva_verifica; // the spoiled "firmas" still carries a good entry for the new key
};

void PrintTo(const CasoFirmas &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class FirmasMalFormadas : public ::testing::TestWithParam<CasoFirmas>
{
protected:
    Claves c;
};

TEST_P(FirmasMalFormadas, SeIgnoranComoUnMiembroDesconocido)
{
    const std::string texto = texto_base();
    // Unlike sobre_de with two signers, "firmas" lists the new key alone. The cases can therefore
    // address the new key's entry as index 0, and the old key can only verify through "firma".
    json sobre = {{"manifiesto", texto},
                  {"firma", c.vieja.firma_b64(texto)},
                  {"firmas", json::array({entrada(c.nueva, texto)})}};
    // The change has to come before dump(), since the verifiers are given the serialised bytes and
    // not this object.
    GetParam().cambio(sobre, c, texto);
    const std::string bytes = sobre.dump();

    // The old key's launchers, of today's engine and of the version already out there, verify
    // it through "firma" as if "firmas" were not there.
    const Manifiesto m = verificar_manifiesto(bytes, "estable", c.vieja.publica());
    EXPECT_EQ(m.version, "1.2.3");
    EXPECT_EQ(anterior::verificar_manifiesto(bytes, "estable", c.vieja.publica()).version, "1.2.3");
    // A launcher of the new key alone has nothing it trusts left.
    EXPECT_EQ(veredicto([&] { verificar_manifiesto(bytes, "estable", c.nueva.publica()); }),
              GetParam().la_nueva_verifica ? "" : FIRMA);
}

// The value is given as JSON text and parsed when the case runs. The lambda keeps only the
// pointer, so the argument must outlive it, as a string literal does. With "null" the member stays
// present holding null, which is a different input from a missing member.
std::function<void(json &, const Claves &, const std::string &)> firmas_es(const char *valor_json)
{
    return [=](json &s, const Claves &, const std::string &) {
        s["firmas"] = json::parse(valor_json);
    };
}

// Replaces one member of the first entry and leaves the other correct, so a refusal can only come
// from the replaced one. The value is captured by copy, but the member name by pointer, so pass a
// literal.
std::function<void(json &, const Claves &, const std::string &)> en_la_entrada(const char *miembro,
                                                                               json valor)
{
    return [=](json &s, const Claves &, const std::string &) { s["firmas"][0][miembro] = valor; };
}

// A signature that is right for the key beside it proves nothing when the launcher does not
// trust that key.
void firmas_de_una_clave_desconocida(json &s, const Claves &, const std::string &texto)
{
    // The temporary signer holds a third key that no launcher in the test is given. The entry
    // holds its own strings, so it outlives the signer.
    s["firmas"] = json::array({entrada(Firmante(), texto)});
}

// The first row changes nothing and is the control: it shows that the new key does verify through
// an intact entry, so the false rows fail because of their change. The last shows that an extra
// unknown member does not spoil an entry.
INSTANTIATE_TEST_SUITE_P(
    Casos, FirmasMalFormadas,
    ::testing::Values(
        CasoFirmas{"bien_formadas", [](json &, const Claves &, const std::string &) {}, true},
        CasoFirmas{"texto", firmas_es(R"("firmas")"), false},
        CasoFirmas{"objeto", firmas_es(R"({"clave": "x", "firma": "y"})"), false},
        CasoFirmas{"null", firmas_es("null"), false}, CasoFirmas{"numero", firmas_es("3"), false},
        CasoFirmas{"lista_vacia", firmas_es("[]"), false},
        CasoFirmas{"entrada_que_no_es_objeto", firmas_es(R"(["clave", "firma"])"), false},
        CasoFirmas{
            "entrada_sin_clave",
            [](json &s, const Claves &, const std::string &) { s["firmas"][0].erase("clave"); },
            false},
        CasoFirmas{
            "entrada_sin_firma",
            [](json &s, const Claves &, const std::string &) { s["firmas"][0].erase("firma"); },
            false},
        CasoFirmas{"clave_numero", en_la_entrada("clave", 7), false},
        CasoFirmas{"firma_numero", en_la_entrada("firma", 7), false},
        CasoFirmas{"clave_de_31_bytes",
                   en_la_entrada("clave", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="), false},
        CasoFirmas{"clave_con_salto_de_linea",
                   [](json &s, const Claves &c, const std::string &) {
                       std::string clave = c.nueva.publica();
                       // The line break goes inside the key's text, not at its end. Blanks around
                       // a key are accepted in the launcher's own key text, but here the entry
                       // must not count. The text needs at least 20 characters, or insert throws
                       // std::out_of_range.
                       clave.insert(20, "\n");
                       s["firmas"][0]["clave"] = clave;
                   },
                   false},
        CasoFirmas{"firma_con_relleno_erroneo",
                   [](json &s, const Claves &c, const std::string &texto) {
                       // The signature itself is right and only its padding has one "=" too many,
                       // so a decoder that tolerated surplus padding would make this row fail.
                       s["firmas"][0]["firma"] = c.nueva.firma_b64(texto) + "=";
                   },
                   false},
        CasoFirmas{"firma_de_otro_texto",
                   [](json &s, const Claves &c, const std::string &) {
                       // Well formed and made by the right key, but over other text. It fails only
                       // if the signature is really checked against the contents of "manifiesto".
                       s["firmas"][0]["firma"] = c.nueva.firma_b64("otro texto");
                   },
                   false},
        CasoFirmas{"firma_de_la_clave_vieja_con_la_nueva_como_clave",
                   [](json &s, const Claves &c, const std::string &texto) {
                       // This signature is valid for the text, but under the old key, while the
                       // entry names the new one. A launcher trusting only the new key must not
                       // accept it on the strength of the name beside it.
                       s["firmas"][0]["firma"] = c.vieja.firma_b64(texto);
                   },
                   false},
        CasoFirmas{"entrada_correcta_de_una_clave_desconocida", firmas_de_una_clave_desconocida,
                   false},
        CasoFirmas{"una_mala_y_una_buena",
                   [](json &s, const Claves &c, const std::string &texto) {
                       // The good entry comes last, after a string and an object with a numeric
                       // key and no signature. Stopping at the first bad entry, or dropping the
                       // whole list because of it, would break this row.
                       s["firmas"] =
                           json::array({json("nada"), json{{"clave", 1}}, entrada(c.nueva, texto)});
                   },
                   true},
        CasoFirmas{"entrada_con_miembros_de_mas",
                   [](json &s, const Claves &,
                      const std::string &) { s["firmas"][0]["algoritmo"] = "ed25519"; },
                   true}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(FirmasMalFormadas, UnSustitutoSueltoEnFirmasTambienSeIgnora)
{
    Claves c;
    const std::string texto = texto_base();
    std::string bytes = json{{"manifiesto", texto}, {"firma", c.vieja.firma_b64(texto)}}.dump();
    // The member is spliced in as raw text because nlohmann's parser rejects a lone surrogate, so
    // the envelope could not be built through json::parse. The compact dump ends in "}", and
    // size() - 1 places the insertion just before it, after members that make the leading comma
    // valid. In the raw string the escapes stay as backslash sequences for the verifier to meet.
    bytes.insert(bytes.size() - 1, R"(,"firmas":[{"clave":"\ud800","firma":"\udc00"}])");
    EXPECT_EQ(verificar_manifiesto(bytes, "estable", c.vieja.publica()).version, "1.2.3");
    EXPECT_EQ(anterior::verificar_manifiesto(bytes, "estable", c.vieja.publica()).version, "1.2.3");
}

TEST(FirmasMalFormadas, UnaFirmaMalFormadaSigueSiendoIlegibleAunqueFirmasValga)
{
    // Launchers without "firmas" refuse such an envelope; so do those that have it, whatever
    // "firmas" holds.
    Claves c;
    const std::string texto = texto_base();
    // One value for each way of being malformed: null, another type, text that is not base64, and
    // a genuine signature with a line break after it. The last one requires that the line break is
    // not quietly trimmed.
    for (const json &firma :
         {json(nullptr), json(7), json("no es base64!"), json(c.vieja.firma_b64(texto) + "\n")}) {
        const std::string bytes = json{{"manifiesto", texto},
                                       {"firma", firma},
                                       {"firmas", json::array({entrada(c.nueva, texto)})}}
                                      .dump();
        // The launcher trusts the new key and "firmas" has a good entry for it, so falling back to
        // that entry would give "". Expecting ILEGIBLE and not FIRMA fixes that the shape of
        // "firma" is judged regardless of any valid signature elsewhere.
        EXPECT_EQ(veredicto([&] { verificar_manifiesto(bytes, "estable", c.nueva.publica()); }),
                  ILEGIBLE)
            << firma;
        EXPECT_EQ(
            veredicto([&] { anterior::verificar_manifiesto(bytes, "estable", c.vieja.publica()); }),
            ILEGIBLE)
            << firma;
    }
    // A missing "firma" counts the same as a malformed one: an envelope with "firmas" alone is
    // unreadable even to a launcher whose key is listed there.
    const std::string sin_firma =
        json{{"manifiesto", texto}, {"firmas", json::array({entrada(c.nueva, texto)})}}.dump();
    EXPECT_EQ(veredicto([&] { verificar_manifiesto(sin_firma, "estable", c.nueva.publica()); }),
              ILEGIBLE);
}

struct CasoTextoDeClaves
{
    const char *nombre;
    std::function<std::string(const Claves &)> texto;
    // When set, the exact message expected, which tells a key text with no matching key (FIRMA)
    // from an empty one (SIN_CLAVE).
    const char *error; // nullptr: the envelope of the new key verifies
};

void PrintTo(const CasoTextoDeClaves &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class TextoDeClaves : public ::testing::TestWithParam<CasoTextoDeClaves>
{
protected:
    Claves c;
};

TEST_P(TextoDeClaves, CadaParteEntrePuntoYComaEsUnaClave)
{
    // The envelope is the same kind in every row, signed by the new key in "firma" alone, so the
    // result depends only on how the key text is split.
    const std::string s = sobre_de({&c.nueva});
    const char *error = GetParam().error;
    EXPECT_EQ(veredicto([&] { verificar_manifiesto(s, "estable", GetParam().texto(c)); }),
              error ? error : "");
}

// Parts that are empty or not a key, such as "QQ", are skipped without spoiling the others. Two
// keys joined without a separator form one part that matches neither. ";;" is not empty text, so
// it gives FIRMA, while "" gives SIN_CLAVE.
INSTANTIATE_TEST_SUITE_P(
    Casos, TextoDeClaves,
    ::testing::Values(
        CasoTextoDeClaves{
            "dos_claves",
            [](const Claves &c) { return c.vieja.publica() + ";" + c.nueva.publica(); }, nullptr},
        CasoTextoDeClaves{"con_blancos_alrededor",
                          [](const Claves &c) {
                              // Spaces and a line break surround the keys on both sides of the
                              // separator, so each part has to be trimmed on its own and not just
                              // the whole text.
                              return " " + c.vieja.publica() + " ;\n" + c.nueva.publica() + " ";
                          },
                          nullptr},
        CasoTextoDeClaves{"punto_y_coma_al_final",
                          [](const Claves &c) { return c.nueva.publica() + ";"; }, nullptr},
        CasoTextoDeClaves{"punto_y_coma_al_principio",
                          [](const Claves &c) { return ";" + c.nueva.publica(); }, nullptr},
        CasoTextoDeClaves{"una_parte_que_no_es_clave",
                          [](const Claves &c) { return "QQ;" + c.nueva.publica(); }, nullptr},
        CasoTextoDeClaves{"tres_claves_la_buena_en_medio",
                          [](const Claves &c) {
                              // With the matching key between two others, a reader that tried only
                              // the first part or only the last would fail. The third key belongs
                              // to a temporary signer unrelated to the fixture.
                              return c.vieja.publica() + ";" + c.nueva.publica() + ";" +
                                     Firmante().publica();
                          },
                          nullptr},
        CasoTextoDeClaves{"solo_la_otra", [](const Claves &c) { return c.vieja.publica(); }, FIRMA},
        CasoTextoDeClaves{"dos_claves_pegadas",
                          [](const Claves &c) { return c.vieja.publica() + c.nueva.publica(); },
                          FIRMA},
        CasoTextoDeClaves{"solo_separadores", [](const Claves &) { return std::string(";;"); },
                          FIRMA},
        CasoTextoDeClaves{"vacio", [](const Claves &) { return std::string(); }, SIN_CLAVE}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Envelopes of every kind published from now on, each read by today's verifier and by the
// one of the launchers already out there (the old key): the same manifest comes out of both.
struct CasoCompatible
{
    const char *nombre;
    // The test verifies with the old key, and the earlier verifier reads "firma" alone, so an
    // envelope built here must have the old key as its first signer.
    std::function<std::string(const Claves &)> sobre;
};

void PrintTo(const CasoCompatible &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Compatibilidad : public ::testing::TestWithParam<CasoCompatible>
{
protected:
    Claves c;
};

// A manifest with deltas, one of them in a format no launcher reads yet, and the earlier
// packages the publishing tool remembers.
std::string con_deltas()
{
    // ordered_json keeps members in insertion order, where plain json would sort them by name, so
    // the added members follow those of the base manifest in the signed text.
    ordered_json m = manifiesto_base();
    m["anteriores"] = {{{"version", "1.2.2"},
                        {"archivo", "escaner-1.2.2.zip"},
                        {"sha256", std::string(64, 'c')},
                        {"tamano", 4096}}};
    // The second entry, with format 2, lacks the file, hash and size that the first one has. A
    // verifier that demanded those of every delta would throw and fail the row.
    m["deltas"] = {{{"formato", 1},
                    {"desde", "1.2.2"},
                    {"huella_desde", std::string(64, 'd')},
                    {"archivo", "escaner-1.2.3-desde-1.2.2.delta"},
                    {"sha256", std::string(64, 'e')},
                    {"tamano", 512}},
                   {{"formato", 2}, {"desde", "1.2.2"}, {"trozos", {1, 2, 3}}}};
    return m.dump(2);
}

std::string con_caducidad(const char *caduca)
{
    ordered_json m = manifiesto_base();
    // Fills in the optional launcher part, so the rows built from this text have a value on which
    // to compare the launcher's version and size.
    m["launcher"] = {{"version", "1.0.3"},
                     {"archivo", "launcher-1.0.3.zip"},
                     {"sha256", std::string(64, 'b')},
                     {"tamano", 2048}};
    m["caduca"] = caduca;
    return m.dump(2);
}

TEST_P(Compatibilidad, ElVerificadorAnteriorLeeLoMismo)
{
    const std::string s = GetParam().sobre(c);
    // Called directly and not through veredicto: a refusal by either verifier throws out of the
    // test and fails it, since every row here must be accepted by both.
    const Manifiesto hoy = verificar_manifiesto(s, "estable", c.vieja.publica());
    const anterior::Manifiesto antes =
        anterior::verificar_manifiesto(s, "estable", c.vieja.publica());
    // The two results are of unrelated types, so they are compared member by member. A member
    // added to both needs its own line here to be covered.
    EXPECT_EQ(antes.version, hoy.version);
    EXPECT_EQ(antes.canal, hoy.canal);
    EXPECT_EQ(antes.secuencia, hoy.secuencia);
    EXPECT_EQ(antes.archivo, hoy.archivo);
    EXPECT_EQ(antes.sha256, hoy.sha256);
    EXPECT_EQ(antes.tamano, hoy.tamano);
    EXPECT_EQ(antes.obligatoria, hoy.obligatoria);
    EXPECT_EQ(antes.notas, hoy.notas);
    EXPECT_EQ(antes.publicado, hoy.publicado);
    // This has to be ASSERT and not EXPECT. If only today's result had a launcher, going on would
    // dereference an empty optional in the block below.
    ASSERT_EQ(antes.launcher.has_value(), hoy.launcher.has_value());
    if (hoy.launcher) {
        EXPECT_EQ(antes.launcher->version, hoy.launcher->version);
        EXPECT_EQ(antes.launcher->tamano, hoy.launcher->tamano);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Compatibilidad,
    ::testing::Values(
        CasoCompatible{"como_hasta_ahora", [](const Claves &c) { return sobre_de({&c.vieja}); }},
        CasoCompatible{"con_caducidad",
                       [](const Claves &c) {
                           return sobre_de({&c.vieja}, con_caducidad("2999-01-01T00:00:00Z"));
                       }},
        // The old launchers know no expiry: an expired publication is still theirs to read.
        CasoCompatible{"caducada",
                       [](const Claves &c) {
                           // Today's verifier must return this manifest too, despite the past
                           // date, or the row fails. Refusing an expired publication therefore
                           // cannot be moved into verificar_manifiesto without changing this case.
                           return sobre_de({&c.vieja}, con_caducidad("2001-01-01T00:00:00Z"));
                       }},
        CasoCompatible{"con_dos_firmas",
                       [](const Claves &c) {
                           return sobre_de({&c.vieja, &c.nueva});
                       }},
        CasoCompatible{
            "con_caducidad_y_dos_firmas",
            [](const Claves &c) {
                return sobre_de({&c.vieja, &c.nueva}, con_caducidad("2999-01-01T00:00:00Z"));
            }},
        CasoCompatible{"con_deltas",
                       [](const Claves &c) { return sobre_de({&c.vieja}, con_deltas()); }},
        CasoCompatible{"con_tres_firmas",
                       [](const Claves &c) {
                           // The local signer only has to live until sobre_de returns, because the
                           // envelope comes back as a finished string. It is listed last, which
                           // leaves the old key's signature in "firma".
                           const Firmante otra;
                           return sobre_de({&c.vieja, &c.nueva, &otra});
                       }}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
