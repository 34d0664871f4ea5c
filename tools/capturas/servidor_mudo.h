#pragma once

// A local server that accepts every connection and never answers: a search or a download
// against it stays under way, so that the window keeps the state the tool put it in. It lives
// on the window thread, whose event loop the tool keeps turning.

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace telv::capturas {

class ServidorMudo final
{
public:
    // Listens on 127.0.0.1 on a free port; fails with std::system_error.
    ServidorMudo();
    ~ServidorMudo();
    ServidorMudo(const ServidorMudo &) = delete;
    ServidorMudo &operator=(const ServidorMudo &) = delete;

    int puerto() const { return puerto_; }
    // Closes every connection, and accepts no more: what waited on them fails at once.
    void cortar();

private:
    std::unique_ptr<QTcpServer> escucha_;
    int puerto_ = 0;
    std::vector<QTcpSocket *> conexiones_;
};

} // namespace telv::capturas
