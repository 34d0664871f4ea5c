// telv-publicar: the release manager's tool. It makes the key pair, signs manifests and
// publishes releases into a folder ready for any static web server, and verifies envelopes
// with the launcher's own verifier.
//
// Exit status: 0 done, 1 refused (the message says why), 2 bad usage.
//

#include "firma.h"
#include "opciones.h"
#include "publicacion.h"

#include "core/plataforma.h"
#include "launcher/manifiesto.h"
#include "launcher/servidor.h"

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
  verificar   verifica un sobre como lo hace el launcher

telv-publicar ORDEN --help explica cada orden.
La clave privada se guarda cifrada con una frase de paso: la de la variable TELV_FRASE_CLAVE
si está definida, si no la que se escribe en la terminal (sin que se vea). Una clave cifrada se
lee igual. Solo su dueño puede leer el archivo de la clave: si otros pueden, se rechaza.
)";

const std::map<std::string, const char *> AYUDAS = {
    {"claves", R"(Uso: telv-publicar claves --privada ARCHIVO [--sin-frase]

Crea un par de claves Ed25519. Escribe la clave privada en ARCHIVO (formato PEM, legible solo
por su dueño; nunca sobrescribe un archivo que ya existe) e imprime la clave pública en Base64
(44 caracteres): es el valor de TELV_CLAVE_PUBLICA al compilar el launcher.
La clave se cifra con la frase de paso de TELV_FRASE_CLAVE o, sin ella, con la que se escribe
dos veces en la terminal. Con --sin-frase se guarda sin cifrar.
)"},
    {"firmar", R"(Uso: telv-publicar firmar --privada ARCHIVO --manifiesto MANIFIESTO.json --salida SOBRE.json

Firma los bytes exactos de MANIFIESTO.json y escribe el sobre {"manifiesto", "firma"}. Antes
de escribirlo lo verifica como el launcher, para el canal que nombra el manifiesto.
)"},
    {"publicar", R"(Uso: telv-publicar publicar --privada ARCHIVO --destino CARPETA --canal estable|pruebas
                          --version X.Y.Z --paquete ESCANER.zip [--obligatoria] [--nota TEXTO]...
                          [--launcher-paquete LAUNCHER.zip --launcher-version X.Y.Z]
                          [--secuencia N]

Comprueba los paquetes (el ejecutable en su raíz, ninguna ruta fuera de su carpeta, tamaños
dentro de los límites), los copia en CARPETA, y firma y escribe CARPETA/<canal>.json con la
secuencia siguiente a la publicada (1 si no hay ninguna; el sobre publicado debe verificarse con
esta clave). Si algo falla, CARPETA queda como estaba. Con --secuencia N se publica con N, que
no puede ser menor que la siguiente: para empezar una carpeta nueva por encima de lo que los
launchers ya han visto en el canal.
)"},
    {"verificar", R"(Uso: telv-publicar verificar --clave CLAVE_B64 --canal CANAL SOBRE.json

Verifica SOBRE.json con la clave pública y el canal dados, como el launcher. Si lo acepta,
imprime el manifiesto en JSON; si no, imprime el motivo del launcher en la salida de errores y
termina con estado 1.
)"},
};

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
        throw Rechazo("No hay una terminal donde pedir la frase de paso: defina TELV_FRASE_CLAVE, o "
                      "use --sin-frase para guardar la clave sin cifrar");
    if (primera->empty())
        throw Rechazo("La frase de paso no puede estar vacía");
    const auto segunda = frase_de_la_terminal("Repita la frase de paso: ");
    if (segunda != primera)
        throw Rechazo("Las dos frases de paso no coinciden");
    return *primera;
}

int orden_claves(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--privada"}, {"--sin-frase"}, 0);
    const fs::path archivo = o.requerida("--privada");
    const bool sin_frase = o.banderas.count("--sin-frase") > 0;
    if (sin_frase && frase_del_entorno())
        throw MalUso("--sin-frase no va con TELV_FRASE_CLAVE");
    // Asked before anything is written: a refusal leaves no file.
    const std::optional<std::string> frase = sin_frase ? std::nullopt : std::optional(frase_nueva());
    const ClavePrivada clave = ClavePrivada::generar();
    clave.guardar(archivo, frase ? &*frase : nullptr);
    if (!frase)
        std::cerr << "Aviso: la clave privada se guardó sin cifrar (solo su dueño puede leerla); "
                     "sin --sin-frase se cifra con una frase de paso.\n";
    std::cout << clave.publica_b64() << '\n';
    return HECHO;
}

int orden_firmar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args, {"--privada", "--manifiesto", "--salida"}, {}, 0);
    const ClavePrivada clave = ClavePrivada::leer(o.requerida("--privada"), frase_para_leer(o.requerida("--privada")));
    const std::string manifiesto = leer_archivo(o.requerida("--manifiesto"));
    const fs::path salida = o.requerida("--salida");
    const std::string sobre = sobre_firmado(clave, manifiesto);
    if (sobre.size() > TAMANO_MAX_MANIFIESTO)
        throw Rechazo("El sobre ocupa " + std::to_string(sobre.size()) + " bytes y el launcher admite "
                      + std::to_string(TAMANO_MAX_MANIFIESTO));
    // The channel the manifest names; the launcher's verifier says whether it would accept it.
    std::string canal;
    try {
        const auto j = nlohmann::json::parse(manifiesto);
        if (j.is_object() && j.contains("canal") && j["canal"].is_string())
            canal = j["canal"].get<std::string>();
    } catch (const nlohmann::json::exception &) {
    }
    verificar_manifiesto(sobre, canal, clave.publica_b64());
    escribir_de_una_vez(salida, sobre);
    return HECHO;
}

int orden_publicar(const std::vector<std::string> &args)
{
    const Opciones o = leer_opciones(args,
                                     {"--privada", "--destino", "--canal", "--version", "--paquete",
                                      "--nota", "--launcher-paquete", "--launcher-version", "--secuencia"},
                                     {"--obligatoria"}, 0);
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
        const auto [fin, error] = std::from_chars(secuencia->data(), secuencia->data() + secuencia->size(), n);
        if (error != std::errc() || fin != secuencia->data() + secuencia->size() || n < 0)
            throw MalUso("--secuencia necesita un número entero no negativo");
        p.secuencia = n;
    }
    const ClavePrivada clave = ClavePrivada::leer(o.requerida("--privada"), frase_para_leer(o.requerida("--privada")));

    const Manifiesto m = publicar::publicar(clave, p, std::chrono::system_clock::now());
    std::cout << "Publicada la versión " << m.version << " en el canal " << m.canal
              << " con la secuencia " << m.secuencia << '\n';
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
    const Manifiesto m = verificar_manifiesto(leer_archivo(o.sueltos[0]), canal, o.requerida("--clave"));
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
