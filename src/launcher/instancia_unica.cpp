#include "launcher/instancia_unica.h"

#include "core/registro.h"
#include "launcher/constantes.h"
#include "launcher/instancia_unica_p.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <chrono>
#include <exception>

namespace telv {

namespace fs = std::filesystem;

namespace {

const QByteArray _MOSTRAR = "mostrar\n";
const QByteArray _MOSTRADA = "mostrada\n";
const QByteArray _CERRANDO = "cerrando\n";

// The whole exchange of a later start with the window, from the connection to the answer: a
// server that trickles a byte now and then must not hold that start for ever.
constexpr int _PLAZO_PETICION_MS = 3000;
// The longest answer there is, "mostrada\n" or "cerrando\n", with room to spare.
constexpr qsizetype _RESPUESTA_MAX = 64;

} // namespace

namespace detalle {

std::optional<QString> nombre_del_servidor(const fs::path &datos)
{
    std::error_code ec;
    fs::path ruta = fs::weakly_canonical(datos, ec);
    if (ec)
        ruta = fs::absolute(datos);
    const std::string texto = plataforma::texto_de_ruta(ruta);
    const QByteArray huella =
        QCryptographicHash::hash(QByteArray::fromStdString(texto), QCryptographicHash::Sha256);
    const QString nombre =
        QStringLiteral("telv-launcher-") + QString::fromLatin1(huella.toHex().left(32));
    std::optional<fs::path> carpeta;
    try {
        carpeta = plataforma::carpeta_de_sockets();
    } catch (const std::exception &e) {
        registro::aviso("No se puede avisar a otro launcher de esta carpeta de datos: " +
                        std::string(e.what()));
        return std::nullopt;
    }
    if (!carpeta)
        return nombre;
    return QString::fromStdString(plataforma::texto_de_ruta(*carpeta / nombre.toStdString()));
}

} // namespace detalle

namespace {

std::unique_ptr<QLocalServer> _escuchar(const QString &nombre)
{
    auto servidor = std::make_unique<QLocalServer>();
    // On POSIX the socket, made in a folder that only the user may enter, is the user's alone
    // (mode 0700); on Windows each instance of the pipe allows the user alone to connect or
    // make more instances. Neither stops a pipe of the same name that another user made first:
    // later starts check who answers (_pedir_que_se_muestre).
    servidor->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever held the lock before has ended: a socket file it left is no server.
    QLocalServer::removeServer(nombre);
    // A server that cannot listen costs only the bringing to the front.
    servidor->listen(nombre);
    return servidor;
}

// Asks the holder's window to come to the front: true when it says it did, within
// _PLAZO_PETICION_MS all told. What answers for another user is not believed.
bool _pedir_que_se_muestre(const QString &nombre)
{
    const QDeadlineTimer plazo(_PLAZO_PETICION_MS);
    const auto queda = [&plazo] { return static_cast<int>(plazo.remainingTime()); };
    QLocalSocket conexion;
    conexion.connectToServer(nombre);
    if (!conexion.waitForConnected(queda()) ||
        !plataforma::el_servidor_es_del_usuario(conexion.socketDescriptor()))
        return false;
    conexion.write(_MOSTRAR);
    if (!conexion.waitForBytesWritten(queda()))
        return false;
    QByteArray respuesta;
    while (!respuesta.contains('\n') && respuesta.size() <= _RESPUESTA_MAX && !plazo.hasExpired() &&
           conexion.waitForReadyRead(queda()))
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
    const std::optional<QString> nombre = detalle::nombre_del_servidor(datos);
    auto cerrojo = plataforma::tomar_cerrojo(archivo, std::chrono::milliseconds(0));
    if (!cerrojo) {
        if (nombre && _pedir_que_se_muestre(*nombre)) {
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
    // Without a name of its own, no later start can reach this window: they wait for the lock.
    return std::make_unique<InstanciaUnica>(
        std::move(cerrojo), nombre ? _escuchar(*nombre) : std::make_unique<QLocalServer>());
}

} // namespace telv
