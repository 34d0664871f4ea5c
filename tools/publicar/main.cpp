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

const char *const AYUDA_GENERAL = R"(Uso: telv-publicar ORDEN [OPCIONES]

Órdenes:
  claves      crea un par de claves Ed25519
  firmar      firma un manifiesto y escribe su sobre
  publicar    publica una versión en una carpeta lista para un servidor web estático
  renovar     vuelve a firmar la publicación de un canal para que no caduque
  verificar   verifica un sobre como lo hace el launcher

telv-publicar ORDEN --help explica cada orden.
La clave privada se guarda cifrada con una frase de paso: la de la variable TELV_FRASE_CLAVE
si está definida, si no la que se escribe en la terminal (sin que se vea). Una clave cifrada se
lee igual. Solo su dueño puede leer el archivo de la clave: si otros pueden, se rechaza.
)";

const std::string FIRMA_CON_VARIAS_CLAVES = R"(
Con varias --privada (al cambiar de clave) el sobre lleva la firma de la primera en "firma", la
que leen todos los launchers, y la de cada una en "firmas"; cada clave debe verificar el sobre.
)";

const std::map<std::string, std::string> AYUDAS = {
    {"claves", R"(Uso: telv-publicar claves --privada ARCHIVO [--sin-frase]

Crea un par de claves Ed25519. Escribe la clave privada en ARCHIVO (formato PEM, legible solo
por su dueño; nunca sobrescribe un archivo que ya existe) e imprime la clave pública en Base64
(44 caracteres): es el valor de TELV_CLAVE_PUBLICA al compilar el launcher.
La clave se cifra con la frase de paso de TELV_FRASE_CLAVE o, sin ella, con la que se escribe
dos veces en la terminal. Con --sin-frase se guarda sin cifrar.
)"},
    {"firmar",
     R"(Uso: telv-publicar firmar --privada ARCHIVO [--privada ARCHIVO]... --manifiesto MANIFIESTO.json
                        --salida SOBRE.json

Firma los bytes exactos de MANIFIESTO.json y escribe el sobre {"manifiesto", "firma"}. Antes
de escribirlo lo verifica como el launcher, para el canal que nombra el manifiesto.
)" + FIRMA_CON_VARIAS_CLAVES},
    {"publicar",
     R"(Uso: telv-publicar publicar --privada ARCHIVO [--privada ARCHIVO]... --destino CARPETA
                          --canal estable|pruebas --version X.Y.Z --paquete ESCANER.zip
                          [--obligatoria] [--nota TEXTO]...
                          [--launcher-paquete LAUNCHER.zip --launcher-version X.Y.Z]
                          [--secuencia N] [--caduca-en DIAS | --sin-caducidad]
                          [--deltas N | --sin-deltas]

Comprueba los paquetes como el launcher (nombre, tamaño, el ejecutable en su raíz, ninguna ruta
fuera de su carpeta, nombres que Windows guarda tal cual, métodos Stored, Deflate o BZip2, sin
cifrar) y lee cada entrada hasta el final (tamaños y CRC); los copia en CARPETA, y firma y escribe CARPETA/<canal>.json con la
secuencia siguiente a la publicada (1 si no hay ninguna; el sobre publicado debe verificarse con
una de las claves). Si algo falla, CARPETA queda como estaba. Con --secuencia N se publica con
N, que no puede ser menor que la siguiente: para empezar una carpeta nueva por encima de lo que
los launchers ya han visto en el canal.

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
     R"(Uso: telv-publicar renovar --privada ARCHIVO [--privada ARCHIVO]... --destino CARPETA
                         --canal estable|pruebas [--caduca-en DIAS]

Vuelve a firmar CARPETA/<canal>.json con el mismo manifiesto salvo la secuencia (la siguiente),
la hora de publicación (ahora) y la caducidad (a los DIAS días, 30 si no se indica). Es la orden
de una tarea programada, por ejemplo diaria, que mantiene vigente la publicación; renueva también
una publicación ya caducada. Solo cambia el sobre: suba después CARPETA/<canal>.json al servidor.
)" + FIRMA_CON_VARIAS_CLAVES},
    {"verificar", R"(Uso: telv-publicar verificar --clave CLAVE_B64 --canal CANAL SOBRE.json

Verifica SOBRE.json con la clave pública y el canal dados, como el launcher (varias claves,
separadas por ";", como un launcher compilado con varias). Si lo acepta, imprime el manifiesto
en JSON, con su caducidad ("caduca", null si no caduca); si no, o si ya ha caducado, imprime el
motivo del launcher en la salida de errores y termina con estado 1.
Cada delta del manifiesto se comprueba aplicándolo al paquete de su versión y comparando el
resultado con el paquete nuevo; los paquetes y los deltas se leen de la carpeta del sobre.
)"},
};

// Days a publication stays valid unless told otherwise, and the most that may be asked for.
constexpr int VIGENCIA_DIAS = 30;
constexpr int VIGENCIA_MAX_DIAS = 3650;

std::optional<std::string> frase_del_entorno()
{
    const std::optional<std::string> frase = plataforma::leer_entorno("TELV_FRASE_CLAVE");
    return frase && !frase->empty() ? frase : std::nullopt;
}

// The phrase of a key being read: TELV_FRASE_CLAVE, else typed on the terminal.
FuenteDeFrase frase_para_leer(const fs::path &archivo)
{
    return [archivo]() -> std::optional<std::string> {
        if (auto frase = frase_del_entorno())
            return frase;
        return frase_de_la_terminal("Frase de paso de " + archivo.string() + ": ");
    };
}

// The phrase of a new key: TELV_FRASE_CLAVE, else typed twice on the terminal.
std::string frase_nueva()
{
    if (auto frase = frase_del_entorno())
        return *frase;
    const auto primera = frase_de_la_terminal("Frase de paso para la clave nueva: ");
    if (!primera)
        throw Rechazo(
            "No hay una terminal donde pedir la frase de paso: defina TELV_FRASE_CLAVE, o "
            "use --sin-frase para guardar la clave sin cifrar");
    if (primera->empty())
        throw Rechazo("La frase de paso no puede estar vacía");
    const auto segunda = frase_de_la_terminal("Repita la frase de paso: ");
    if (segunda != primera)
        throw Rechazo("Las dos frases de paso no coinciden");
    return *primera;
}

std::string caduca_el(const Manifiesto &m)
{
    return m.caduca ? "; caduca el " + escribir_hora_utc(*m.caduca) : "; no caduca";
}

int orden_claves(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--privada"}, {"--sin-frase"}, 0);
    const fs::path archivo = o.requerida("--privada");
    const bool sin_frase = o.banderas.count("--sin-frase") > 0;
    if (sin_frase && frase_del_entorno())
        throw MalUso("--sin-frase no va con TELV_FRASE_CLAVE");
    // Asked before anything is written: a refusal leaves no file.
    const std::optional<std::string> frase =
        sin_frase ? std::nullopt : std::optional(frase_nueva());
    const ClavePrivada clave = ClavePrivada::generar();
    clave.guardar(archivo, frase ? &*frase : nullptr);
    if (!frase)
        std::cerr << "Aviso: la clave privada se guardó sin cifrar (solo su dueño puede leerla); "
                     "sin --sin-frase se cifra con una frase de paso.\n";
    std::cout << clave.publica_b64() << '\n';
    return HECHO;
}

// Every --privada, in the order given: the first one signs "firma".
std::vector<ClavePrivada> claves_privadas(const Opciones &o)
{
    o.requerida("--privada");
    std::vector<ClavePrivada> claves;
    for (const std::string &archivo : o.todas("--privada"))
        claves.push_back(ClavePrivada::leer(archivo, frase_para_leer(archivo)));
    return claves;
}

// --caduca-en DIAS, or the default; nothing with --sin-caducidad.
std::optional<int> vigencia(const Opciones &o)
{
    const auto texto = o.opcional("--caduca-en");
    if (o.banderas.count("--sin-caducidad") > 0) {
        if (texto)
            throw MalUso("--caduca-en y --sin-caducidad no van juntas");
        return std::nullopt;
    }
    if (!texto)
        return VIGENCIA_DIAS;
    int dias = 0;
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
    if (error != std::errc() || fin != texto->data() + texto->size() || n < 0 || n > ANTERIORES_MAX)
        throw MalUso("--deltas necesita un número de versiones de 0 a " +
                     std::to_string(ANTERIORES_MAX));
    return n;
}

int orden_firmar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--privada", "--manifiesto", "--salida"}, {}, 0);
    const std::vector<ClavePrivada> claves = claves_privadas(o);
    const std::string manifiesto = leer_archivo(o.requerida("--manifiesto"));
    const fs::path salida = o.requerida("--salida");
    const std::string sobre = sobre_firmado(claves, manifiesto);
    if (sobre.size() > TAMANO_MAX_MANIFIESTO)
        throw Rechazo("El sobre ocupa " + std::to_string(sobre.size()) +
                      " bytes y el launcher admite " + std::to_string(TAMANO_MAX_MANIFIESTO));
    // The channel the manifest names; the launcher's verifier says whether it would accept it.
    std::string canal;
    try {
        const auto j = nlohmann::json::parse(manifiesto);
        if (j.is_object() && j.contains("canal") && j["canal"].is_string())
            canal = j["canal"].get<std::string>();
    } catch (const nlohmann::json::exception &) {
    }
    for (const ClavePrivada &clave : claves)
        verificar_manifiesto(sobre, canal, clave.publica_b64());
    escribir_de_una_vez(salida, sobre);
    return HECHO;
}

int orden_publicar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args,
                                     {"--privada", "--destino", "--canal", "--version", "--paquete",
                                      "--nota", "--launcher-paquete", "--launcher-version",
                                      "--secuencia", "--caduca-en", "--deltas"},
                                     {"--obligatoria", "--sin-caducidad", "--sin-deltas"}, 0);
    Publicacion p;
    p.destino = o.requerida("--destino");
    p.canal = o.requerida("--canal");
    p.escaner = {o.requerida("--paquete"), o.requerida("--version")};
    p.obligatoria = o.banderas.count("--obligatoria") > 0;
    p.notas = o.todas("--nota");
    const auto launcher_zip = o.opcional("--launcher-paquete");
    const auto launcher_version = o.opcional("--launcher-version");
    if (launcher_zip.has_value() != launcher_version.has_value())
        throw MalUso("--launcher-paquete y --launcher-version van juntas");
    if (launcher_zip)
        p.launcher = PaqueteLocal{*launcher_zip, *launcher_version};
    if (const auto secuencia = o.opcional("--secuencia")) {
        std::int64_t n = 0;
        const auto [fin, error] =
            std::from_chars(secuencia->data(), secuencia->data() + secuencia->size(), n);
        if (error != std::errc() || fin != secuencia->data() + secuencia->size() || n < 0)
            throw MalUso("--secuencia necesita un número entero no negativo");
        p.secuencia = n;
    }
    p.dias_de_vigencia = vigencia(o);
    p.deltas = cuantos_deltas(o);
    p.al_informar = [](const std::string &linea) { std::cout << linea << '\n'; };
    const std::vector<ClavePrivada> claves = claves_privadas(o);

    const Manifiesto m = publicar::publicar(claves, p, std::chrono::system_clock::now());
    std::cout << "Publicada la versión " << m.version << " en el canal " << m.canal
              << " con la secuencia " << m.secuencia << caduca_el(m) << '\n';
    return HECHO;
}

int orden_renovar(const std::vector<std::string> &args)
{
    const Opciones o =
        leer_opciones(args, {"--privada", "--destino", "--canal", "--caduca-en"}, {}, 0);
    const fs::path destino = o.requerida("--destino");
    const std::string canal = o.requerida("--canal");
    const std::optional<int> dias = vigencia(o);
    const std::vector<ClavePrivada> claves = claves_privadas(o);
    const Manifiesto m =
        publicar::renovar(claves, destino, canal, dias, std::chrono::system_clock::now());
    std::cout << "Renovada la versión " << m.version << " en el canal " << m.canal
              << " con la secuencia " << m.secuencia << caduca_el(m) << '\n';
    return HECHO;
}

int orden_verificar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--clave", "--canal"}, {}, 1);
    if (o.sueltos.empty())
        throw MalUso("Falta el sobre que verificar");
    const std::string canal = o.requerida("--canal");
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw MalUso("Canal desconocido: " + canal);
    const std::string sobre = leer_archivo(o.sueltos[0]);
    const Manifiesto m = verificar_manifiesto(sobre, canal, o.requerida("--clave"));
    exigir_vigente(m, std::chrono::system_clock::now());
    verificar_deltas(fs::path(o.sueltos[0]).parent_path(), m, leer_sobre(sobre)->manifiesto,
                     [](const std::string &linea) { std::cerr << linea << '\n'; });
    std::cout << manifiesto_como_json(m) << '\n';
    return HECHO;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> argumentos = plataforma::argumentos_del_proceso(argc, argv);
    if (argumentos.empty() || argumentos[0] == "--help" || argumentos[0] == "-h") {
        std::cout << AYUDA_GENERAL;
        return argumentos.empty() ? MAL_USO : HECHO;
    }
    const std::string orden = argumentos[0];
    const std::vector<std::string> resto(argumentos.begin() + 1, argumentos.end());
    const auto ayuda = AYUDAS.find(orden);
    if (ayuda == AYUDAS.end()) {
        std::cerr << "Orden desconocida: " << orden << "\n\n" << AYUDA_GENERAL;
        return MAL_USO;
    }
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
        return orden_verificar(resto);
    } catch (const MalUso &e) {
        std::cerr << e.what() << "\n\n" << ayuda->second;
        return MAL_USO;
    } catch (const ErrorActualizacion &e) {
        std::cerr << e.what() << '\n';
        return RECHAZADO;
    } catch (const Rechazo &e) {
        std::cerr << e.what() << '\n';
        return RECHAZADO;
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return RECHAZADO;
    }
}
