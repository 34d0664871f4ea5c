// The administrative templates for Group Policy (tools/admx): the policies write exactly the
// values that the launcher reads, of the types it reads them as, under the key it reads, and
// both languages define every text and presentation that the definitions name.

#include "launcher/manifiesto.h"
#include "launcher/politicas.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <set>
#include <vector>

namespace telv {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

// Goes through QString so the result is UTF-8; a null view, as for an absent attribute, gives an
// empty string.
std::string texto(const QStringView v)
{
    return v.toString().toStdString();
}

// One element of a policy's <elements>: its kind (text, enum), id and value name, and for an
// enum the string values of its items.
struct Elemento
{
    std::string tipo;
    std::string id;
    std::string valor;
    std::vector<std::string> opciones;
};

// What leer_admx gathers of one <policy>, from its own attributes and from the elements nested in
// it.
struct Politica
{
    // Keyed by local name. The tests read the required ones with at(), which throws when one is
    // absent and so fails the test.
    std::map<std::string, std::string> atributos;
    std::string categoria;
    // Both of these stay empty when the policy has no such element, and an empty optional equals
    // neither "1" nor "0", so the flag checks then fail.
    std::optional<std::string> habilitada; // <enabledValue><decimal value=...>
    std::optional<std::string> deshabilitada;
    std::vector<Elemento> elementos;
};

struct Definiciones
{
    std::map<std::string, std::optional<std::string>> categorias; // name, parent
    std::map<std::string, Politica> politicas;
    // Kept without the $( ) around them, in the same form as Recursos::ids, so the two can be
    // compared directly.
    std::set<std::string> referencias; // every $(string.X) and $(presentation.X)
};

// A file that does not open fails the test without stopping it: the empty array returned makes the
// XML reader report a premature end, so the caller's hasError check fails too.
QByteArray contenido(const fs::path &ruta)
{
    QFile archivo(QString::fromStdString(ruta.string()));
    EXPECT_TRUE(archivo.open(QIODevice::ReadOnly)) << ruta;
    return archivo.readAll();
}

fs::path plantillas()
{
    return pruebas::raiz_fuentes() / "tools" / "admx";
}

// Reads the file in one forward pass. The three locals politica, categoria and valor_pendiente
// remember which element the reader is inside: start tags set them and the matching end tags clear
// them.
Definiciones leer_admx(const fs::path &ruta)
{
    Definiciones d;
    QXmlStreamReader xml(contenido(ruta));
    // Capture 1 is the kind and capture 2 the name: "$(string.Canal)" gives "string" and "Canal",
    // stored as "string.Canal".
    static const QRegularExpression referencia(
        QStringLiteral(R"(\$\((string|presentation)\.([^)]+)\))"));
    // Points into d.politicas; a std::map does not move its entries on insertion, so it stays
    // valid while the policy is being read.
    Politica *politica = nullptr;
    std::optional<std::string> categoria;
    std::string valor_pendiente; // "habilitada" or "deshabilitada" while inside one
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement()) {
                if (xml.name() == u"policy")
                    politica = nullptr;
                else if (xml.name() == u"category")
                    categoria.reset();
                else if (xml.name() == u"enabledValue" || xml.name() == u"disabledValue")
                    valor_pendiente.clear();
            }
            continue;
        }
        // Done for every start tag, before looking at its name, so a reference counts wherever it
        // is written; globalMatch also finds several in one attribute.
        for (const QXmlStreamAttribute &a : xml.attributes()) {
            auto m = referencia.globalMatch(a.value().toString());
            while (m.hasNext()) {
                const auto r = m.next();
                d.referencias.insert(r.captured(1).toStdString() + "." +
                                     r.captured(2).toStdString());
            }
        }
        // Reads the element the reader is on now, so it has to be called before the reader moves.
        // An absent attribute gives "".
        const auto atributo = [&](const char *nombre) {
            return texto(xml.attributes().value(QLatin1String(nombre)));
        };
        if (xml.name() == u"category") {
            categoria = atributo("name");
            // Entered without a parent first; a <parentCategory> inside it fills that in later,
            // and a top category keeps nullopt.
            d.categorias[*categoria] = std::nullopt;
        } else if (xml.name() == u"policy") {
            // Two policies with one name would share this entry, which the count of policies in
            // the first test would show.
            politica = &d.politicas[atributo("name")];
            for (const QXmlStreamAttribute &a : xml.attributes())
                politica->atributos[texto(a.name())] = texto(a.value());
        } else if (xml.name() == u"parentCategory") {
            // The same tag serves policies and categories, so what is open at this point decides
            // whose parent it is.
            if (politica)
                politica->categoria = atributo("ref");
            else if (categoria)
                d.categorias[*categoria] = atributo("ref");
        } else if (xml.name() == u"enabledValue") {
            valor_pendiente = "habilitada";
        } else if (xml.name() == u"disabledValue") {
            valor_pendiente = "deshabilitada";
        } else if (xml.name() == u"decimal" && politica) {
            (valor_pendiente == "habilitada" ? politica->habilitada : politica->deshabilitada) =
                atributo("value");
        } else if ((xml.name() == u"text" || xml.name() == u"enum") && politica) {
            politica->elementos.push_back(
                {texto(xml.name()), atributo("id"), atributo("valueName"), {}});
        } else if (xml.name() == u"string" && politica && !politica->elementos.empty()) {
            // The text of an enum's item, added to the element opened last. readElementText moves
            // the reader on to </string>, so no attribute of this element may be read after it.
            politica->elementos.back().opciones.push_back(xml.readElementText().toStdString());
        }
    }
    // A syntax error also ends the loop, leaving the definitions half read; without this check the
    // tests would judge only the part before the error.
    EXPECT_FALSE(xml.hasError()) << ruta << ": " << xml.errorString().toStdString();
    return d;
}

// The texts and presentations of one language: "string.X" and "presentation.X", and for each
// presentation the element ids it shows.
struct Recursos
{
    std::set<std::string> ids;
    // Keyed by the bare id, without the "presentation." that ids puts before it.
    std::map<std::string, std::vector<std::string>> presentaciones;
};

Recursos leer_adml(const fs::path &ruta)
{
    Recursos r;
    QXmlStreamReader xml(contenido(ruta));
    // The presentation started last; the controls that follow it are added to its list.
    std::string presentacion;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const std::string id = texto(xml.attributes().value(QLatin1String("id")));
        if (xml.name() == u"string") {
            // insert returns false in second when the id is already there, which is how a text
            // defined twice is noticed.
            EXPECT_TRUE(r.ids.insert("string." + id).second) << "twice: " << id;
        } else if (xml.name() == u"presentation") {
            presentacion = id;
            r.ids.insert("presentation." + id);
            // Creates an empty list, so that at() finds a presentation that shows no element.
            r.presentaciones[id];
        } else if (xml.attributes().hasAttribute(QLatin1String("refId"))) {
            // Any kind of control counts: what ties it to a policy's element is its refId, not its
            // tag.
            r.presentaciones[presentacion].push_back(
                texto(xml.attributes().value(QLatin1String("refId"))));
        }
    }
    EXPECT_FALSE(xml.hasError()) << ruta << ": " << xml.errorString().toStdString();
    return r;
}

// Works byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative values, which a char above 127 may have.
std::string minusculas(std::string t)
{
    for (char &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

TEST(PlantillasAdministrativas, CadaPoliticaEscribeElValorQueLeeElLauncher)
{
    const Definiciones d = leer_admx(plantillas() / "telv-scanner.admx");
    // Five is the three policies with one element and the two flags, each looked up by name below;
    // a sixth would have no check of its own.
    ASSERT_EQ(d.politicas.size(), 5u);
    EXPECT_EQ(d.categorias, (std::map<std::string, std::optional<std::string>>{
                                {"TELV", std::nullopt}, {"TELVScanner", "TELV"}}));
    for (const auto &[nombre, p] : d.politicas) {
        SCOPED_TRACE(nombre);
        // The registry compares names without regard to case; the key is the one the platform
        // layer opens under both roots.
        EXPECT_EQ(minusculas(p.atributos.at("key")),
                  minusculas("SOFTWARE\\Policies\\TELV\\Scanner"));
        EXPECT_EQ(p.atributos.at("class"), "Both");
        EXPECT_EQ(p.categoria, "TELVScanner");
    }

    const auto &url = d.politicas.at(std::string(POLITICA_URL_ACTUALIZACIONES));
    // An assertion that stops the test, since elementos[0] on an empty vector would be undefined.
    ASSERT_EQ(url.elementos.size(), 1u);
    EXPECT_EQ(url.elementos[0].tipo, "text");
    EXPECT_EQ(url.elementos[0].valor, POLITICA_URL_ACTUALIZACIONES);

    const auto &version = d.politicas.at(std::string(POLITICA_VERSION_MAXIMA));
    ASSERT_EQ(version.elementos.size(), 1u);
    EXPECT_EQ(version.elementos[0].tipo, "text");
    EXPECT_EQ(version.elementos[0].valor, POLITICA_VERSION_MAXIMA);

    const auto &canal = d.politicas.at(std::string(POLITICA_CANAL));
    ASSERT_EQ(canal.elementos.size(), 1u);
    EXPECT_EQ(canal.elementos[0].tipo, "enum");
    EXPECT_EQ(canal.elementos[0].valor, POLITICA_CANAL);
    // Compares vectors, so the items must be the launcher's channels in the same order, with none
    // extra.
    EXPECT_EQ(canal.elementos[0].opciones,
              std::vector<std::string>(CANALES.begin(), CANALES.end()));

    // The two flags: the policy's own value, a REG_DWORD of 1 when enabled and 0 when disabled.
    for (const std::string_view bandera :
         {POLITICA_ACTUALIZACIONES_DESACTIVADAS, POLITICA_LAUNCHER_SIN_ACTUALIZAR}) {
        SCOPED_TRACE(bandera);
        const auto &p = d.politicas.at(std::string(bandera));
        // A flag has no <elements>: its value name is on the policy itself, unlike the three
        // above.
        EXPECT_EQ(p.atributos.at("valueName"), bandera);
        EXPECT_EQ(p.habilitada, "1");
        EXPECT_EQ(p.deshabilitada, "0");
        EXPECT_TRUE(p.elementos.empty());
    }
}

TEST(PlantillasAdministrativas, AmbosIdiomasDefinenTodoLoQueNombranLasDefiniciones)
{
    const Definiciones d = leer_admx(plantillas() / "telv-scanner.admx");
    const Recursos es = leer_adml(plantillas() / "es-ES" / "telv-scanner.adml");
    const Recursos en = leer_adml(plantillas() / "en-US" / "telv-scanner.adml");
    // Compares both ways, so a text present in only one language fails even when no definition
    // refers to it.
    EXPECT_EQ(es.ids, en.ids);
    for (const std::string &referencia : d.referencias) {
        EXPECT_TRUE(es.ids.count(referencia)) << "es-ES lacks " << referencia;
        EXPECT_TRUE(en.ids.count(referencia)) << "en-US lacks " << referencia;
    }
    // Each presentation shows exactly the elements of the policy that names it.
    for (const auto &[nombre, p] : d.politicas) {
        const auto presentacion = p.atributos.find("presentation");
        std::vector<std::string> ids;
        for (const Elemento &e : p.elementos)
            ids.push_back(e.id);
        if (presentacion == p.atributos.end()) {
            EXPECT_TRUE(ids.empty()) << nombre;
            continue;
        }
        // Cuts X out of "$(presentation.X)": 15 characters before it and one after.
        // "$(presentation.Canal)" has 21, so 21 - 16 = 5 are taken from position 15, "Canal".
        const std::string id = presentacion->second.substr(15, presentacion->second.size() - 16);
        // The order of the controls is free, but an id absent, extra or repeated fails. The ids
        // are those of <elements>, not the value names.
        for (const Recursos *idioma : {&es, &en})
            EXPECT_THAT(idioma->presentaciones.at(id), UnorderedElementsAreArray(ids)) << nombre;
    }
}

} // namespace
} // namespace telv
