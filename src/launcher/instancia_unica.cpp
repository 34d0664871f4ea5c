#include "launcher/instancia_unica.h"

#include "core/registro.h"
#include "launcher/constantes.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <chrono>

namespace telv {

namespace fs = std::filesystem;

namespace {

const QByteArray _MOSTRAR = "mostrar\n";
const QByteArray _MOSTRADA = "mostrada\n";
const QByteArray _CERRANDO = "cerrando\n";

constexpr int _ESPERA_CONEXION_MS = 1000;
constexpr int _ESPERA_RESPUESTA_MS = 2000;

// One name per data folder and user: a digest of the folder's full path.
QString _nombre_del_servidor(const fs::path &datos)
{
    std::error_code ec;
    fs::path ruta = fs::weakly_canonical(datos, ec);
    if (ec)
        ruta = fs::absolute(datos);
    const std::string texto = plataforma::texto_de_ruta(ruta);
    const QByteArray huella =
        QCryptographicHash::hash(QByteArray::fromStdString(texto), QCryptographicHash::Sha256);
    return QStringLiteral("telv-launcher-") + QString::fromLatin1(huella.toHex().left(32));
}

std::unique_ptr<QLocalServer> _escuchar(const QString &nombre)
{
    auto servidor = std::make_unique<QLocalServer>();
    servidor->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever held the lock before has ended: a socket file it left is no server.
    QLocalServer::removeServer(nombre);
    // A server that cannot listen costs only the bringing to the front.
    servidor->listen(nombre);
    return servidor;
}

// Asks the holder's window to come to the front: true when it says it did.
bool _pedir_que_se_muestre(const QString &nombre)
{
    QLocalSocket conexion;
    conexion.connectToServer(nombre);
    if (!conexion.waitForConnected(_ESPERA_CONEXION_MS))
        return false;
    conexion.write(_MOSTRAR);
    if (!conexion.waitForBytesWritten(_ESPERA_CONEXION_MS))
        return false;
    QByteArray respuesta;
    while (!respuesta.endsWith('\n') && conexion.waitForReadyRead(_ESPERA_RESPUESTA_MS))
        respuesta += conexion.readAll();
    return respuesta == _MOSTRADA;
}

} // namespace

InstanciaUnica::InstanciaUnica(std::unique_ptr<plataforma::Cerrojo> cerrojo,
                               std::unique_ptr<QLocalServer> servidor)
    : cerrojo_(std::move(cerrojo))
    , servidor_(std::move(servidor))
{
    QObject::connect(servidor_.get(), &QLocalServer::newConnection, servidor_.get(), [this] {
        while (QLocalSocket *conexion = servidor_->nextPendingConnection()) {
            QObject::connect(conexion, &QLocalSocket::disconnected, conexion,
                             &QObject::deleteLater);
            QObject::connect(conexion, &QLocalSocket::readyRead, conexion, [this, conexion] {
                if (!conexion->canReadLine())
                    return;
                const QByteArray pedido = conexion->readLine();
                if (pedido != _MOSTRAR) {
                    conexion->disconnectFromServer();
                    return;
                }
                if (ventana_ && ventana_->isVisible()) {
                    if (ventana_->isMinimized())
                        ventana_->showNormal();
                    ventana_->raise();
                    ventana_->activateWindow();
                    conexion->write(_MOSTRADA);
                } else {
                    conexion->write(_CERRANDO);
                }
                conexion->flush();
                conexion->disconnectFromServer();
            });
        }
    });
}

InstanciaUnica::~InstanciaUnica()
{
    // The server goes first: a start that still reaches it must find the lock held.
    servidor_.reset();
}

void InstanciaUnica::atender(QWidget *ventana)
{
    ventana_ = ventana;
}

std::variant<std::unique_ptr<InstanciaUnica>, CarpetaAjena>
ocupar_carpeta_de_datos(const fs::path &datos, int espera_ms)
{
    const fs::path archivo = datos / NOMBRE_CERROJO_DATOS;
    const QString nombre = _nombre_del_servidor(datos);
    auto cerrojo = plataforma::tomar_cerrojo(archivo, std::chrono::milliseconds(0));
    if (!cerrojo) {
        if (_pedir_que_se_muestre(nombre)) {
            registro::info("Ya hay un launcher abierto con esta carpeta de datos: se trae su "
                           "ventana al frente");
            return CarpetaAjena::mostrada;
        }
        // A window that is closing, a relay or telv-motor: the folder frees itself soon.
        cerrojo = plataforma::tomar_cerrojo(archivo, std::chrono::milliseconds(espera_ms));
        if (!cerrojo) {
            registro::aviso("La carpeta de datos " + plataforma::texto_de_ruta(datos) +
                            " sigue en uso por otro programa del launcher: no se abre la ventana");
            return CarpetaAjena::ocupada;
        }
    }
    return std::make_unique<InstanciaUnica>(std::move(cerrojo), _escuchar(nombre));
}

} // namespace telv
