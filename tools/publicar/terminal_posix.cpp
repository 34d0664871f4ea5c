/*
 * Asks for a passphrase on the controlling terminal with echo off, reads it byte by byte up to the
 * newline, then puts the saved terminal settings back.
 */
#include "firma.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace telv::publicar {

std::optional<std::string> frase_de_la_terminal(std::string_view pregunta)
{
    // The controlling terminal itself, not the standard streams: they may be redirected.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios antes{};
    if (::tcgetattr(tty, &antes) != 0) {
        ::close(tty);
        return std::nullopt;
    }
    termios sin_eco = antes;
    sin_eco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // In canonical mode the final newline still shows, so later output starts on its own line.
    sin_eco.c_lflag |= ECHONL;
    (void)!::write(tty, pregunta.data(), pregunta.size());
    ::tcsetattr(tty, TCSAFLUSH, &sin_eco);
    std::string frase;
    char c = 0;
    bool leida = false;
    for (;;) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error before the newline: the partial text is discarded below,
        // never returned as a passphrase.
        if (n <= 0)
            break;
        if (c == '\n') {
            leida = true;
            break;
        }
        frase += c;
    }
    ::tcsetattr(tty, TCSAFLUSH, &antes);
    ::close(tty);
    if (!leida)
        return std::nullopt;
    if (!frase.empty() && frase.back() == '\r')
        frase.pop_back();
    // Just Enter gives an empty string, distinct from nullopt.
    return frase;
}

} // namespace telv::publicar
