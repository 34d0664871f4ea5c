// Signatures from other Ed25519 implementations: the published Wycheproof vectors, and
// envelopes signed with the OpenSSL command-line tool.

#include "soporte/firmas.h"

#include "launcher/base64.h"
#include "launcher/manifiesto_p.h"
#include "soporte/datos_publicos.h"
#include "soporte/herramientas.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string de_hex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct Vector
{
    int id;
    std::string clave, mensaje, firma;
    bool valida;
};

const fs::path ARCHIVO_WYCHEPROOF = pruebas::datos_publicos() / "wycheproof" / "ed25519_test.json";

std::vector<Vector> vectores_wycheproof()
{
    std::vector<Vector> vectores;
    const json datos = json::parse(pruebas::leer_archivo(ARCHIVO_WYCHEPROOF));
    for (const auto &grupo : datos["testGroups"])
        for (const auto &t : grupo["tests"])
            vectores.push_back({t["tcId"].get<int>(),
                                de_hex(grupo["publicKey"]["pk"].get<std::string>()),
                                de_hex(t["msg"].get<std::string>()),
                                de_hex(t["sig"].get<std::string>()), t["result"] == "valid"});
    return vectores;
}

TEST(Wycheproof, CadaVectorDaElResultadoPublicado)
{
    TELV_SIN_DATOS_PUBLICOS(ARCHIVO_WYCHEPROOF);
    const auto vectores = vectores_wycheproof();
    EXPECT_EQ(vectores.size(), 151u);
    for (const auto &v : vectores)
        EXPECT_EQ(detalle::firma_ed25519_valida(v.clave, v.mensaje, v.firma), v.valida)
            << "tcId " << v.id;
}

TEST(Wycheproof, ElVerificadorDelSobreDecideIgual)
{
    // Through the envelope: a message that verifies gets past the signature and is then refused
    // as no manifest at all; one that does not verify is refused for its signature.
    TELV_SIN_DATOS_PUBLICOS(ARCHIVO_WYCHEPROOF);
    const auto vectores = vectores_wycheproof();
    int validos = 0;
    int no_validos = 0;
    for (const auto &v : vectores) {
        std::string sobre;
        try {
            sobre = json{{"manifiesto", v.mensaje}, {"firma", base64::codificar(v.firma)}}.dump();
        } catch (const json::type_error &) {
            continue; // a message that is no UTF-8 text cannot travel in an envelope
        }
        ++(v.valida ? validos : no_validos);
        try {
            verificar_manifiesto(sobre, "estable", base64::codificar(v.clave));
            ADD_FAILURE() << "tcId " << v.id << " verified as a manifest";
        } catch (const ErrorActualizacion &e) {
            EXPECT_STREQ(e.what(), v.valida
                                       ? "El manifiesto firmado está incompleto"
                                       : "La firma de la actualización no es válida: se descarta")
                << "tcId " << v.id;
        }
    }
    EXPECT_GT(validos, 0);
    EXPECT_GT(no_validos, 0);
}

// The OpenSSL command-line tool as an independent signer and verifier.
class OpenSslCli : public ::testing::Test
{
protected:
    pruebas::CarpetaTemporal tmp;

    void openssl(const std::vector<std::string> &argumentos)
    {
        const auto r = pruebas::ejecutar_herramienta("openssl", argumentos, tmp.ruta());
        ASSERT_EQ(r.codigo, 0) << r.errores;
    }
};

TEST_F(OpenSslCli, UnSobreFirmadoConOpensslSeVerifica)
{
    openssl({"genpkey", "-algorithm", "ed25519", "-out", "clave.pem"});
    openssl({"pkey", "-in", "clave.pem", "-pubout", "-outform", "DER", "-out", "publica.der"});
    const std::string der = pruebas::leer_archivo(tmp / "publica.der");
    const std::string publica = base64::codificar(der.substr(der.size() - 32));

    const std::string texto = pruebas::manifiesto_base().dump(2);
    pruebas::escribir_archivo(tmp / "manifiesto.json", texto);
    openssl({"pkeyutl", "-sign", "-inkey", "clave.pem", "-rawin", "-in", "manifiesto.json", "-out",
             "firma.bin"});
    const std::string firma = pruebas::leer_archivo(tmp / "firma.bin");
    const std::string sobre =
        json{{"manifiesto", texto}, {"firma", base64::codificar(firma)}}.dump();

    const Manifiesto m = verificar_manifiesto(sobre, "estable", publica);
    EXPECT_EQ(m.version, "1.2.3");
    EXPECT_EQ(m.secuencia, 7);
}

TEST_F(OpenSslCli, LoQueFirmaElLauncherLoVerificaOpenssl)
{
    // The tool's key file is a PKCS #8 PEM that openssl reads, and its signature is over the
    // manifest's exact bytes.
    const auto r =
        pruebas::ejecutar(pruebas::programa_publicar(),
                          {"claves", "--privada", "clave.pem", "--sin-frase"}, tmp.ruta());
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const std::string texto = pruebas::manifiesto_base().dump();
    pruebas::escribir_archivo(tmp / "manifiesto.json", texto);
    const auto firmado = pruebas::ejecutar(pruebas::programa_publicar(),
                                           {"firmar", "--privada", "clave.pem", "--manifiesto",
                                            "manifiesto.json", "--salida", "sobre.json"},
                                           tmp.ruta());
    ASSERT_EQ(firmado.codigo, 0) << firmado.errores;
    const json sobre = json::parse(pruebas::leer_archivo(tmp / "sobre.json"));
    ASSERT_EQ(sobre["manifiesto"].get<std::string>(), texto);
    pruebas::escribir_archivo(tmp / "firma.bin",
                              *base64::decodificar_estricto(sobre["firma"].get<std::string>()));
    openssl({"pkeyutl", "-verify", "-inkey", "clave.pem", "-rawin", "-in", "manifiesto.json",
             "-sigfile", "firma.bin"});
}

} // namespace
} // namespace telv
