#include "servidor_mudo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace telv::capturas {

ServidorMudo::ServidorMudo()
{
    escucha_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (escucha_ < 0)
        throw std::system_error(errno, std::system_category(), "socket");
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof direccion;
    if (::bind(escucha_, reinterpret_cast<sockaddr *>(&direccion), largo) != 0 ||
        ::listen(escucha_, 16) != 0 ||
        ::getsockname(escucha_, reinterpret_cast<sockaddr *>(&direccion), &largo) != 0) {
        const int error = errno;
        ::close(escucha_);
        throw std::system_error(error, std::system_category(), "127.0.0.1");
    }
    puerto_ = ntohs(direccion.sin_port);
    hilo_ = std::thread([this] {
        for (;;) {
            const int conexion = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conexion < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const std::lock_guard bloqueo(cerrojo_);
            conexiones_.push_back(conexion);
        }
    });
}

ServidorMudo::~ServidorMudo()
{
    cortar();
}

void ServidorMudo::cortar()
{
    if (escucha_ < 0)
        return;
    // Wakes the accept, which then fails and ends the thread.
    ::shutdown(escucha_, SHUT_RDWR);
    hilo_.join();
    ::close(escucha_);
    escucha_ = -1;
    const std::lock_guard bloqueo(cerrojo_);
    for (const int conexion : conexiones_) {
        ::shutdown(conexion, SHUT_RDWR);
        ::close(conexion);
    }
    conexiones_.clear();
}

} // namespace telv::capturas
