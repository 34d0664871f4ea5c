#pragma once

// The tests' update server: tests/servidor/servidor_pruebas.py on 127.0.0.1, over HTTP or over
// HTTPS with a certificate of the tests' own authority. See the script for its paths.

#include "soporte/soporte.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace telv::pruebas {

class HerramientaEnMarcha;

// A certificate authority made for this test process (by the openssl tool), and a server
// certificate from it for 127.0.0.1 and localhost.
struct Certificados
{
    struct Par
    {
        fs::path certificado;
        fs::path clave;
    };
    fs::path autoridad;
    std::string autoridad_pem;
    Par valido;      // from the authority, for 127.0.0.1 and localhost
    Par caducado;    // from the authority, expired yesterday
    Par otro_nombre; // from the authority, for another host name only
    Par autofirmado; // signed by itself
};

enum class Tls { ninguno, valido, caducado, otro_nombre, autofirmado };
const Certificados &certificados_de_prueba();

// How the tests' server listens and sends, beyond its certificate.
struct OpcionesServidor
{
    // The address it listens on: "127.0.0.1", or "::1".
    std::string direccion = "127.0.0.1";
    // "BYTES/MS": the resumable routes send each body BYTES bytes every MS milliseconds.
    std::string ritmo;
};

class ServidorDePruebas final
{
public:
    // Serves the files of `raiz`; with `tls`, over HTTPS with certificados_de_prueba().
    explicit ServidorDePruebas(fs::path raiz, bool tls = false);
    ServidorDePruebas(fs::path raiz, Tls certificado);
    // Fails with std::runtime_error when the server cannot listen (no IPv6 loopback, say).
    ServidorDePruebas(fs::path raiz, Tls certificado, OpcionesServidor opciones);
    ~ServidorDePruebas();
    ServidorDePruebas(const ServidorDePruebas &) = delete;
    ServidorDePruebas &operator=(const ServidorDePruebas &) = delete;

    int puerto() const { return puerto_; }
    // "http://127.0.0.1:<puerto>/" + ruta (https with TLS; [::1] on IPv6).
    std::string url(std::string_view ruta = "") const;
    // Each request so far as {path, user agent}.
    std::vector<std::pair<std::string, std::string>> peticiones() const;
    // Each request so far with its headers of a resumed download (empty when it had none).
    struct Peticion
    {
        std::string ruta;
        std::string agente;
        std::string rango;    // Range
        std::string si_rango; // If-Range
    };
    std::vector<Peticion> peticiones_con_rango() const;

private:
    CarpetaTemporal trabajo_;
    fs::path raiz_;
    bool tls_;
    std::string anfitrion_;
    int puerto_ = 0;
    std::unique_ptr<HerramientaEnMarcha> proceso_;
};

// `url` percent-encoded so that it travels as one path segment of a route of the tests' server
// (the redirect routes take their target that way).
std::string como_segmento(const std::string &url);

} // namespace telv::pruebas
