// telv-publicar: the release manager's tool. It makes the key pair, signs manifests and
// publishes releases into a folder ready for any static web server, and verifies envelopes
// with the launcher's own verifier.
//
// Exit status: 0 done, 1 refused (the message says why), 2 bad usage.
//

#include "deltas.h"
#include "firma.h"
#include "opciones.h"
#include "publicacion.h"

#include "core/plataforma.h"
#include "launcher/manifiesto.h"
#include "launcher/servidor.h"
#include "launcher/sobre.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace telv;
using namespace telv::publicar;
using namespace telv::herramientas;

// Printed on standard output when asked for, and on the error output after a missing or unknown
// order. A new order needs its line here, its entry in AYUDAS and its branch in main.
const char *const AYUDA_GENERAL = R"(Uso: telv-publicar ORDEN [OPCIONES]

Órdenes:
  claves      crea un par de claves Ed25519
  firmar      firma un manifiesto y escribe su sobre
  publicar    publica una versión en una carpeta lista para un servidor web estático
  renovar     vuelve a firmar la publicación de un canal para que no caduque
  verificar   verifica un sobre como lo hace el launcher

telv-publicar ORDEN --help explica cada orden; telv-publicar --version dice la versión.
La clave privada se guarda cifrada con una frase de paso: la de la variable TELV_FRASE_CLAVE
si está definida, si no la que se escribe en la terminal (sin que se vea). Una clave cifrada se
lee con la frase del archivo que dé --frase-archivo tras su --privada, o con TELV_FRASE_CLAVE,
o con la que se escribe en la terminal. Solo su dueño puede leer el archivo de la clave y el de
su frase: si otros pueden, se rechaza.

Estado de salida: 0 hecho, 1 rechazado (el mensaje dice por qué), 2 mal uso.
)";

// A std::string, so that it can be joined to the literals in AYUDAS. It must stay defined above
// that map: objects of one source file are initialized in the order they appear, and the map
// copies this text while it is being built.
const std::string FIRMA_CON_VARIAS_CLAVES = R"(
Con varias --privada (al cambiar de clave) el sobre lleva la firma de la primera en "firma", la
que leen todos los launchers, y la de cada una en "firmas"; cada clave debe verificar el sobre.
La frase de cada clave cifrada: la del archivo de su --frase-archivo (justo tras su --privada;
legible solo por su dueño, chmod 600), o la de TELV_FRASE_CLAVE si la abre, o la que se escribe
en la terminal.

Mientras trabaja, la carpeta queda ocupada (.telv-publicar.cerrojo en ella): otro publicar,
renovar o firmar sobre la misma carpeta se rechaza hasta que termine.
)";

// The help of each order, and also the list of orders that exist: main looks the order up here
// before running anything, and one without an entry is refused as unknown.
const std::map<std::string, std::string> AYUDAS = {
    {"claves", R"(Uso: telv-publicar claves --privada ARCHIVO [--sin-frase]

Crea un par de claves Ed25519. Escribe la clave privada en ARCHIVO (formato PEM, legible solo
por su dueño; nunca sobrescribe un archivo que ya existe) e imprime la clave pública en Base64
(44 caracteres): es el valor de TELV_CLAVE_PUBLICA al compilar el launcher.
La clave se cifra con la frase de paso de TELV_FRASE_CLAVE o, sin ella, con la que se escribe
dos veces en la terminal: de 8 caracteres a 1024 bytes. Antes de pedirla comprueba que puede
crear ARCHIVO. Con --sin-frase se guarda sin cifrar.
)"},
    {"firmar",
     R"(Uso: telv-publicar firmar --privada ARCHIVO [--frase-archivo FRASE]
                        [--privada ARCHIVO [--frase-archivo FRASE]]...
                        --manifiesto MANIFIESTO.json --salida SOBRE.json

Firma los bytes exactos de MANIFIESTO.json y escribe el sobre {"manifiesto", "firma"}. Antes
de escribirlo lo verifica como el launcher, para el canal que nombra el manifiesto. Avisa si su
"caduca" ya ha pasado.
)" + FIRMA_CON_VARIAS_CLAVES},
    {"publicar",
     R"(Uso: telv-publicar publicar --privada ARCHIVO [--frase-archivo FRASE]
                          [--privada ARCHIVO [--frase-archivo FRASE]]...
                          --destino CARPETA [--nueva]
                          --canal estable|pruebas --version X.Y.Z --paquete ESCANER.zip
                          [--obligatoria] [--nota TEXTO]...
                          [--launcher-paquete LAUNCHER.zip --launcher-version X.Y.Z]
                          [--permitir-anterior] [--secuencia N]
                          [--caduca-en DIAS | --sin-caducidad]
                          [--deltas N | --sin-deltas]

Comprueba los paquetes como el launcher (nombre, tamaño, el ejecutable en su raíz, ninguna ruta
fuera de su carpeta, nombres que Windows guarda tal cual y en UTF-8, métodos Stored, Deflate o
BZip2, sin cifrar) y lee cada entrada hasta el final (tamaños y CRC); los copia en CARPETA, y
firma y escribe CARPETA/<canal>.json con la secuencia siguiente a la publicada (1 si no hay
ninguna; el sobre publicado debe verificarse con una de las claves). Si algo falla, CARPETA
queda como estaba. Una CARPETA que no existe solo se crea con --nueva.

La versión debe ser posterior a la ya publicada en el canal, y el launcher no puede ser
anterior al publicado: con --permitir-anterior se publican igual (los launchers que ya tienen la
publicada no las instalan). Con --secuencia N se publica con N, que no puede ser menor que la
siguiente: para empezar una carpeta nueva por encima de lo que los launchers ya han visto en el
canal.

El paquete del launcher trae zevuderudado.exe y, a su lado, el motor (telv_motor.dll en
Windows) de la misma compilación, hecha con -DTELV_VERSION_LAUNCHER igual a --launcher-version:
los dos lo dicen en su marca de versión, y se comprueba.

La publicación caduca a los DIAS días (30 si no se indica): pasado ese momento los launchers la
rechazan y no ofrecen actualizaciones hasta que se publique o se renueve (telv-publicar
renovar); el escáner instalado sigue arrancando. Con --sin-caducidad no caduca nunca.

Publica también un delta desde cada una de las N últimas versiones publicadas en el canal (2 si
no se indica; ninguno con --sin-deltas): solo lo que cambió, para los launchers que tienen esa
versión instalada. Lee sus paquetes de CARPETA, donde deben seguir tal como se publicaron;
descarta un delta que no ocupe menos del 60 % del paquete completo, comprueba cada uno
aplicándolo, y dice qué deltas ha hecho y cuánto ocupan.
)" + FIRMA_CON_VARIAS_CLAVES},
    {"renovar",
     R"(Uso: telv-publicar renovar --privada ARCHIVO [--frase-archivo FRASE]
                         [--privada ARCHIVO [--frase-archivo FRASE]]...
                         --destino CARPETA --canal estable|pruebas
                         [--caduca-en DIAS | --sin-caducidad]

Vuelve a firmar CARPETA/<canal>.json con el mismo manifiesto salvo la secuencia (la siguiente),
la hora de publicación (ahora) y la caducidad: a los DIAS días, o nunca con --sin-caducidad; si
no se indica, a los 30 días, y nunca si la publicación no caducaba. Es la orden de una tarea
programada, por ejemplo diaria, que mantiene vigente la publicación; renueva también una
publicación ya caducada. Solo cambia el sobre: suba después CARPETA/<canal>.json al servidor.
)" + FIRMA_CON_VARIAS_CLAVES},
    {"verificar", R"(Uso: telv-publicar verificar --clave CLAVE_B64 --canal CANAL SOBRE.json

Verifica SOBRE.json con la clave pública y el canal dados, como el launcher (varias claves,
separadas por ";", como un launcher compilado con varias; cada una de 44 caracteres en Base64).
Si lo acepta, imprime el manifiesto en JSON, con su caducidad ("caduca", null si no caduca); si
no, o si ya ha caducado, imprime el motivo del launcher en la salida de errores y termina con
estado 1.
Cada delta del manifiesto se comprueba aplicándolo al paquete de su versión y comparando el
resultado con el paquete nuevo; los paquetes y los deltas se leen de la carpeta del sobre.
)"},
};

// The most days a publication may be valid for.
constexpr int VIGENCIA_MAX_DIAS = 3650;

// Options of every order that reads the keys.
const std::set<std::string> OPCIONES_DE_CLAVES = {"--privada", "--frase-archivo"};

// Takes its set by value and returns it with the key options added, so that firmar, publicar and
// renovar accept the same ones.
std::set<std::string> con(std::set<std::string> opciones)
{
    opciones.insert(OPCIONES_DE_CLAVES.begin(), OPCIONES_DE_CLAVES.end());
    return opciones;
}

// A variable that is defined but empty counts as undefined: the terminal is then asked, and claves
// accepts --sin-frase.
std::optional<std::string> frase_del_entorno()
{
    const std::optional<std::string> frase = plataforma::leer_entorno("TELV_FRASE_CLAVE");
    return frase && !frase->empty() ? frase : std::nullopt;
}

// Where the phrase of a key being read comes from: its --frase-archivo alone when it has one;
// else TELV_FRASE_CLAVE (the first key's, and the others' too when it opens them), then typed on
// the terminal.
std::vector<FuenteDeFrase> fuentes_de_frase(const fs::path &archivo,
                                            const std::optional<fs::path> &archivo_de_frase)
{
    // Read here, not when OpenSSL asks for it: a refusal cannot go through OpenSSL's callback.
    if (archivo_de_frase)
        return {[frase = frase_de_archivo(*archivo_de_frase)]() -> std::optional<std::string> {
            // The lambda keeps its own copy of the phrase and is the only source of this key: if
            // the phrase does not open it, neither the variable nor the terminal is tried.
            return frase;
        }};
    // ClavePrivada::leer goes through these in order, so the terminal is asked only when the
    // variable gives nothing or its phrase does not open the key. With two keys and a variable
    // that opens just the first, only the second prompts.
    return {[] { return frase_del_entorno(); },
            [archivo]() -> std::optional<std::string> {
                // The path is captured by copy, so the source does not depend on how long the
                // caller's argument lives; the prompt names it so that the user knows which of
                // several keys is meant.
                return frase_de_la_terminal("Frase de paso de " + archivo.string() + ": ");
            }};
}

// The phrase of a new key: TELV_FRASE_CLAVE, else typed twice on the terminal.
std::string frase_nueva()
{
    // A phrase from the variable must meet the same limits as a typed one, and it is not asked for
    // twice.
    if (auto frase = frase_del_entorno()) {
        exigir_frase_nueva_valida(*frase);
        return *frase;
    }
    const auto primera = frase_de_la_terminal("Frase de paso para la clave nueva: ");
    if (!primera)
        throw Rechazo(
            "No hay una terminal donde pedir la frase de paso: defina TELV_FRASE_CLAVE, o "
            "use --sin-frase para guardar la clave sin cifrar");
    // Checked before the second prompt, so that a phrase that is too short or too long is refused
    // without being typed again.
    exigir_frase_nueva_valida(*primera);
    const auto segunda = frase_de_la_terminal("Repita la frase de paso: ");
    // Compares the optionals themselves: a second prompt that gives nothing also differs from the
    // first and is refused.
    if (segunda != primera)
        throw Rechazo("Las dos frases de paso no coinciden");
    return *primera;
}

// Starts with "; " because it is appended to the result line of publicar and renovar, as in "con
// la secuencia 5; no caduca".
std::string caduca_el(const Manifiesto &m)
{
    return m.caduca ? "; caduca el " + escribir_hora_utc(*m.caduca) : "; no caduca";
}

// Makes a key pair: the options are settled first, then the path is tried, the phrase obtained,
// the key generated and its file written. The public key is printed last, so it never appears for
// a private key that was not saved.
int orden_claves(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--privada"}, {"--sin-frase"}, 0);
    const fs::path archivo = o.requerida("--privada");
    const bool sin_frase = o.banderas.count("--sin-frase") > 0;
    // The two requests contradict each other, so neither silently wins: otherwise a phrase set in
    // the environment could be ignored and the key stored in clear.
    if (sin_frase && frase_del_entorno())
        throw MalUso("--sin-frase no va con TELV_FRASE_CLAVE");
    // Before the phrase is asked, so that nobody types it twice for a key that cannot be
    // written; and asked before anything is written, so that a refusal leaves no file.
    comprobar_que_se_puede_crear(archivo);
    const std::optional<std::string> frase =
        sin_frase ? std::nullopt : std::optional(frase_nueva());
    const ClavePrivada clave = ClavePrivada::generar();
    // A null phrase is what makes guardar write the key unencrypted.
    clave.guardar(archivo, frase ? &*frase : nullptr);
    if (!frase)
        std::cerr << "Aviso: la clave privada se guardó sin cifrar (solo su dueño puede leerla); "
                     "sin --sin-frase se cifra con una frase de paso.\n";
    // Only the public key goes to standard output; the warning above uses the error output, so a
    // script can capture the 44 characters alone.
    std::cout << clave.publica_b64() << '\n';
    return HECHO;
}

// Every --privada with the --frase-archivo right after it, if any, in the order given.
struct ClavePedida
{
    // One key to be read: its file, and the file of its phrase when one was given for it.
    fs::path archivo;
    std::optional<fs::path> frase;
};

// Pairs each phrase file with the key before it, which is why it walks the options in the order
// typed. "--privada a --frase-archivo f --privada b" gives (a, f) and (b, none).
std::vector<ClavePedida> claves_pedidas(const Opciones &o)
{
    // Called for its refusal alone: it makes sure there is at least one key, which orden_firmar
    // counts on when it uses the manifest its loop leaves.
    o.requerida("--privada");
    std::vector<ClavePedida> claves;
    for (const auto &[nombre, valor] : o.en_orden) {
        if (nombre == "--privada") {
            claves.push_back({plataforma::ruta_de_texto(valor), std::nullopt});
        } else if (nombre == "--frase-archivo") {
            // Refuses a phrase file that comes before any key, and a second one for the same key;
            // either would leave in doubt which key it belongs to.
            if (claves.empty() || claves.back().frase)
                throw MalUso("Cada --frase-archivo va justo detrás de la --privada de su clave");
            claves.back().frase = plataforma::ruta_de_texto(valor);
        }
    }
    return claves;
}

// The keys, read in the order given: the first one signs "firma".
std::vector<ClavePrivada> claves_privadas(const std::vector<ClavePedida> &pedidas)
{
    std::vector<ClavePrivada> claves;
    // One key at a time: the first that cannot be read throws, and no phrase is asked for those
    // after it.
    for (const ClavePedida &c : pedidas)
        claves.push_back(ClavePrivada::leer(c.archivo, fuentes_de_frase(c.archivo, c.frase)));
    return claves;
}

// --caduca-en DIAS, or the default; nothing with --sin-caducidad.
std::optional<int> vigencia(const Opciones &o)
{
    // Read before the flag is looked at, so that giving both options is refused instead of one
    // hiding the other.
    const auto texto = o.opcional("--caduca-en");
    if (o.banderas.count("--sin-caducidad") > 0) {
        if (texto)
            throw MalUso("--caduca-en y --sin-caducidad no van juntas");
        return std::nullopt;
    }
    if (!texto)
        return VIGENCIA_DIAS;
    int dias = 0;
    // from_chars stops at the first character that is not part of the number, so `fin` must be the
    // end of the text: "30d" and "1.5" are refused, as are an empty text, "0", "3651" and a number
    // too large for an int.
    const auto [fin, error] = std::from_chars(texto->data(), texto->data() + texto->size(), dias);
    if (error != std::errc() || fin != texto->data() + texto->size() || dias < 1 ||
        dias > VIGENCIA_MAX_DIAS)
        throw MalUso("--caduca-en necesita un número de días de 1 a " +
                     std::to_string(VIGENCIA_MAX_DIAS));
    return dias;
}

// --deltas N, or the default; 0 with --sin-deltas.
int cuantos_deltas(const Opciones &o)
{
    // Follows the same pattern as vigencia, with one difference in its range: 0 is allowed, so
    // "--deltas 0" means the same as --sin-deltas.
    const auto texto = o.opcional("--deltas");
    if (o.banderas.count("--sin-deltas") > 0) {
        if (texto)
            throw MalUso("--deltas y --sin-deltas no van juntas");
        return 0;
    }
    if (!texto)
        return DELTAS_POR_DEFECTO;
    int n = 0;
    const auto [fin, error] = std::from_chars(texto->data(), texto->data() + texto->size(), n);
    // "-1" parses well and is stopped by n < 0. The upper limit is the number of earlier packages
    // a manifest remembers, since deltas start from those.
    if (error != std::errc() || fin != texto->data() + texto->size() || n < 0 || n > ANTERIORES_MAX)
        throw MalUso("--deltas necesita un número de versiones de 0 a " +
                     std::to_string(ANTERIORES_MAX));
    return n;
}

// Signs a manifest written by hand or by another tool. The required options are read before the
// keys, so a forgotten one is reported before any phrase is asked; the envelope is built and
// verified in memory, and `salida` is touched only at the end.
int orden_firmar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, con({"--manifiesto", "--salida"}), {}, 0);
    const std::vector<ClavePedida> pedidas = claves_pedidas(o);
    const fs::path manifiesto_json = plataforma::ruta_de_texto(o.requerida("--manifiesto"));
    const fs::path salida = plataforma::ruta_de_texto(o.requerida("--salida"));
    const std::vector<ClavePrivada> claves = claves_privadas(pedidas);
    // The bytes are signed as they were read, without going through a JSON parser that could
    // reorder or respace them.
    const std::string manifiesto = leer_archivo(manifiesto_json);
    const std::string sobre = sobre_firmado(claves, manifiesto);
    // The launcher's limit applies to the whole envelope, signatures included, so a manifest under
    // the limit can still give an envelope over it.
    if (sobre.size() > TAMANO_MAX_MANIFIESTO)
        throw Rechazo("El sobre ocupa " + std::to_string(sobre.size()) +
                      " bytes y el launcher admite " + std::to_string(TAMANO_MAX_MANIFIESTO));
    // The channel the manifest names; the launcher's verifier says whether it would accept it.
    std::string canal;
    // Only finds the channel to verify against. A text that does not parse, or has no "canal"
    // string, is not refused here: `canal` stays empty and the verifier below gives the verdict.
    try {
        const auto j = nlohmann::json::parse(manifiesto);
        if (j.is_object() && j.contains("canal") && j["canal"].is_string())
            canal = j["canal"].get<std::string>();
    } catch (const nlohmann::json::exception &) {
    }
    std::optional<Manifiesto> m;
    // Each key must accept the envelope by itself, as a launcher that knows only that key would;
    // the first failure throws. `m` keeps the manifest from the last pass, and the text signed is
    // the same in all of them.
    for (const ClavePrivada &clave : claves)
        m = verificar_manifiesto(sobre, canal, clave.publica_b64());
    exigir_secuencia_valida(m->secuencia, manifiesto_json.string());
    // The folder of the envelope is held as publicar and renovar hold it.
    const fs::path carpeta = salida.has_parent_path() ? salida.parent_path() : fs::path(".");
    // Must live until the envelope is written: the folder is held for as long as this object
    // exists.
    const CarpetaDePublicacion ocupada(carpeta, false);
    escribir_de_una_vez(salida, sobre);
    const auto ahora = std::chrono::system_clock::now();
    // Only a warning, given once the envelope is written, and the order still ends with HECHO. The
    // exact moment of "caduca" already counts as expired.
    if (m->caduca && *m->caduca <= ahora)
        std::cerr << "Aviso: el manifiesto caduca el " << escribir_hora_utc(*m->caduca)
                  << ", que ya ha pasado: los launchers rechazarán este sobre\n";
    return HECHO;
}

// The sequence of --secuencia: from 0, and never the largest number, after which no later one
// could be signed.
std::int64_t leer_secuencia(const std::string &texto)
{
    // The accepted range ends at 9223372036854775806, so that the next sequence still fits in 64
    // bits. As with the other numbers, the whole text must be consumed: "12x" is refused.
    std::int64_t n = 0;
    const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    if (error != std::errc() || fin != texto.data() + texto.size() || n < 0 ||
        n == std::numeric_limits<std::int64_t>::max())
        throw MalUso("--secuencia necesita un número entero de 0 a " +
                     std::to_string(std::numeric_limits<std::int64_t>::max() - 1));
    return n;
}

// What was published: "la versión 1.4.0 (escaner-1.4.0.zip) y el launcher 1.0.3
// (launcher-1.0.3.zip)".
std::string paquetes_de(const Manifiesto &m)
{
    // Overloads the paquetes_de of deltas.h, which takes a manifest's text and returns packages;
    // the argument's type decides which one is called.
    std::string r = "la versión " + m.version + " (" + m.archivo + ")";
    if (m.launcher)
        r += " y el launcher " + m.launcher->version + " (" + m.launcher->archivo + ")";
    return r;
}

// Turns the options into a Publicacion and hands it to publicar::publicar with the keys. Bad usage
// found here stops the order before any key file is opened or phrase asked.
int orden_publicar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(
        args,
        con({"--destino", "--canal", "--version", "--paquete", "--nota", "--launcher-paquete",
             "--launcher-version", "--secuencia", "--caduca-en", "--deltas"}),
        {"--obligatoria", "--sin-caducidad", "--nueva", "--permitir-anterior", "--sin-deltas"}, 0);
    Publicacion p;
    p.destino = plataforma::ruta_de_texto(o.requerida("--destino"));
    p.nueva = o.banderas.count("--nueva") > 0;
    p.canal = o.requerida("--canal");
    p.escaner = {plataforma::ruta_de_texto(o.requerida("--paquete")), o.requerida("--version")};
    p.permitir_anterior = o.banderas.count("--permitir-anterior") > 0;
    p.obligatoria = o.banderas.count("--obligatoria") > 0;
    p.notas = o.todas("--nota");
    const auto launcher_zip = o.opcional("--launcher-paquete");
    const auto launcher_version = o.opcional("--launcher-version");
    // Refused when just one of the two was given: the package and the version it is said to have
    // are only useful together.
    if (launcher_zip.has_value() != launcher_version.has_value())
        throw MalUso("--launcher-paquete y --launcher-version van juntas");
    if (launcher_zip)
        p.launcher = PaqueteLocal{plataforma::ruta_de_texto(*launcher_zip), *launcher_version};
    // Without the option `p.secuencia` is left as it was, and the sequence is chosen when
    // publishing.
    if (const auto secuencia = o.opcional("--secuencia"))
        p.secuencia = leer_secuencia(*secuencia);
    p.dias_de_vigencia = vigencia(o);
    p.deltas = cuantos_deltas(o);
    // The progress of a publication goes to standard output, unlike in orden_verificar, where that
    // output is kept for the manifest.
    p.al_informar = [](const std::string &linea) { std::cout << linea << '\n'; };
    // Pairing the keys can still end in bad usage, so it comes before reading them, which may
    // prompt on the terminal.
    const std::vector<ClavePedida> pedidas = claves_pedidas(o);
    const std::vector<ClavePrivada> claves = claves_privadas(pedidas);

    // The qualified name is needed: with the using directives above, plain `publicar` would name
    // both the namespace and the function in it. The time is passed in, so one moment serves for
    // the whole publication.
    const Manifiesto m = publicar::publicar(claves, p, std::chrono::system_clock::now());
    std::cout << "Publicada " << paquetes_de(m) << " en el canal " << m.canal
              << " con la secuencia " << m.secuencia << caduca_el(m) << '\n';
    return HECHO;
}

// Signs the published manifest again, with no package options. Like publicar, it settles the
// options before the keys are read.
int orden_renovar(const std::vector<std::string> &args)
{
    const Opciones o =
        leer_opciones(args, con({"--destino", "--canal", "--caduca-en"}), {"--sin-caducidad"}, 0);
    const fs::path destino = plataforma::ruta_de_texto(o.requerida("--destino"));
    const std::string canal = o.requerida("--canal");
    VigenciaRenovada vigencia_pedida;
    vigencia_pedida.nunca = o.banderas.count("--sin-caducidad") > 0;
    // `dias` is set only when one of the two options is given; otherwise it is left as it was, so
    // renovar can tell "nothing said" from a number of days. vigencia is also called for
    // --sin-caducidad because it refuses the two options together: "--caduca-en 7" gives 7, and
    // --sin-caducidad gives no number with `nunca` true.
    if (o.opcional("--caduca-en") || vigencia_pedida.nunca)
        vigencia_pedida.dias = vigencia(o);
    const std::vector<ClavePedida> pedidas = claves_pedidas(o);
    const std::vector<ClavePrivada> claves = claves_privadas(pedidas);
    const Manifiesto m = publicar::renovar(claves, destino, canal, vigencia_pedida,
                                           std::chrono::system_clock::now());
    std::cout << "Renovada " << paquetes_de(m) << " en el canal " << m.canal << " con la secuencia "
              << m.secuencia << caduca_el(m) << '\n';
    return HECHO;
}

// Needs no private key. The arguments are checked first, as bad usage; then come the signature and
// channel, the expiry and the deltas, each step throwing on failure, so the manifest is printed
// only when all of them pass.
int orden_verificar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--clave", "--canal"}, {}, 1);
    if (o.sueltos.empty())
        throw MalUso("Falta el sobre que verificar");
    const std::string clave = o.requerida("--clave");
    // Checks the form of the key list before the envelope is read, so a mistyped key is not taken
    // for a bad envelope.
    exigir_claves_publicas(clave);
    const std::string canal = o.requerida("--canal");
    // An unknown channel is a mistake in the command line, status 2, and not an envelope refused
    // with status 1.
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw MalUso("Canal desconocido: " + canal);
    const std::string sobre = leer_archivo(plataforma::ruta_de_texto(o.sueltos[0]));
    const Manifiesto m = verificar_manifiesto(sobre, canal, clave);
    // Comes after the verification because the expiry date can be relied on only once the
    // signature has been checked.
    exigir_vigente(m, std::chrono::system_clock::now());
    // leer_sobre is dereferenced without a test because the same text has just been accepted by
    // verificar_manifiesto. Progress goes to the error output, so standard output holds nothing
    // but the JSON.
    verificar_deltas(fs::path(o.sueltos[0]).parent_path(), m, leer_sobre(sobre)->manifiesto,
                     [](const std::string &linea) { std::cerr << linea << '\n'; });
    std::cout << manifiesto_como_json(m) << '\n';
    return HECHO;
}

} // namespace

// Finds the order, shows help when asked, runs the order and turns its exceptions into the exit
// status. The orders themselves return only HECHO; a refusal or bad usage reaches this function as
// an exception.
int main(int argc, char **argv)
{
    // The list does not include the program's name: its first element is the order.
    const std::vector<std::string> argumentos = plataforma::argumentos_del_proceso(argc, argv);
    if (argumentos.empty()) {
        std::cerr << "Falta la orden\n\n" << AYUDA_GENERAL;
        return MAL_USO;
    }
    if (argumentos[0] == "--help" || argumentos[0] == "-h") {
        std::cout << AYUDA_GENERAL;
        return HECHO;
    }
    // Prints the version set for the launcher when this tool was built.
    if (argumentos[0] == "--version") {
        std::cout << "telv-publicar " << TELV_VERSION_LAUNCHER << '\n';
        return HECHO;
    }
    const std::string orden = argumentos[0];
    const std::vector<std::string> resto(argumentos.begin() + 1, argumentos.end());
    const auto ayuda = AYUDAS.find(orden);
    // Checked before --help, so "telv-publicar xyz --help" is still an unknown order with status
    // 2.
    if (ayuda == AYUDAS.end()) {
        std::cerr << "Orden desconocida: " << orden << "\n\n" << AYUDA_GENERAL;
        return MAL_USO;
    }
    // Looks for --help anywhere among the arguments, before they are parsed: it works with
    // required options missing, and it also wins when it stands where a value would, as in "--nota
    // --help".
    if (std::find(resto.begin(), resto.end(), "--help") != resto.end()) {
        std::cout << ayuda->second;
        return HECHO;
    }
    try {
        if (orden == "claves")
            return orden_claves(resto);
        if (orden == "firmar")
            return orden_firmar(resto);
        if (orden == "publicar")
            return orden_publicar(resto);
        if (orden == "renovar")
            return orden_renovar(resto);
        // No comparison is needed: the lookup in AYUDAS leaves only "verificar". An order added to
        // that map without a branch above would end up here.
        return orden_verificar(resto);
    } catch (const MalUso &e) {
        // Bad usage shows the help of the order that was typed, not the general one, and is the
        // only exception that gives status 2.
        std::cerr << e.what() << "\n\n" << ayuda->second;
        return MAL_USO;
    } catch (const ErrorActualizacion &e) {
        std::cerr << e.what() << '\n';
        return RECHAZADO;
    } catch (const Rechazo &e) {
        std::cerr << e.what() << '\n';
        return RECHAZADO;
    } catch (const std::exception &e) {
        // Must stay the last handler: Rechazo is a std::runtime_error and would be caught here
        // first. It takes what the orders do not turn into a refusal, such as a filesystem error,
        // and also ends with status 1.
        std::cerr << e.what() << '\n';
        return RECHAZADO;
    }
}
