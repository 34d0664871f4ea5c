#include "servidor_mudo.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <system_error>

namespace telv::capturas {

ServidorMudo::ServidorMudo()
    : escucha_(std::make_unique<QTcpServer>())
{
    if (!escucha_->listen(QHostAddress::LocalHost, 0))
        throw std::system_error(std::make_error_code(std::errc::address_not_available),
                                "127.0.0.1: " + escucha_->errorString().toStdString());
    puerto_ = escucha_->serverPort();
    // Connections that wait in the system's queue until the event loop turns are just as
    // unanswered; taking them only lets cortar() reset them too.
    QObject::connect(escucha_.get(), &QTcpServer::newConnection, escucha_.get(), [this] {
        while (QTcpSocket *conexion = escucha_->nextPendingConnection())
            conexiones_.push_back(conexion);
    });
}

ServidorMudo::~ServidorMudo()
{
    cortar();
}

void ServidorMudo::cortar()
{
    if (!escucha_->isListening())
        return;
    escucha_->close();
    for (QTcpSocket *conexion : conexiones_)
        conexion->abort();
    // The sockets are the server's children and go with it.
    conexiones_.clear();
}

} // namespace telv::capturas
