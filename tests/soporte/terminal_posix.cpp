/*
 * Starts a child on a new pseudo-terminal, then types each line once its text has shown and
 * collects the output until the terminal closes or 30 seconds pass. The child is then reaped, and
 * killed first if it is still running. The result holds its exit code and the screen text.
 */
#include "soporte/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace telv::pruebas {

EnTerminal en_terminal(const std::filesystem::path &programa,
                       const std::vector<std::string> &argumentos,
                       const std::filesystem::path &directorio,
                       const std::vector<std::pair<std::string, std::string>> &lineas)
{
    std::vector<std::string> textos{programa.string()};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    // argv points into textos, which must not change from here on. Both are built before the fork,
    // so the child has nothing left to allocate.
    std::vector<char *> argv;
    for (auto &t : textos)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    int maestro = -1;
    const pid_t pid = ::forkpty(&maestro, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(directorio.c_str()) == 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    EnTerminal r;
    if (pid < 0)
        return r;
    std::size_t siguiente = 0;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < fin) {
        if (siguiente < lineas.size() &&
            r.pantalla.find(lineas[siguiente].first) != std::string::npos) {
            const std::string tecleado = lineas[siguiente].second + "\n";
            (void)!::write(maestro, tecleado.data(), tecleado.size());
            // Without this, a text that appears twice would match its old output at once.
            r.pantalla.clear();
            ++siguiente;
        }
        pollfd espera{maestro, POLLIN, 0};
        // The 100 ms limit lets a silent program still reach the deadline check.
        if (::poll(&espera, 1, 100) <= 0)
            continue;
        char bloque[512];
        const ssize_t n = ::read(maestro, bloque, sizeof bloque);
        if (n <= 0)
            break; // the program has ended and closed the terminal
        r.pantalla.append(bloque, static_cast<std::size_t>(n));
    }
    int estado = 0;
    if (::waitpid(pid, &estado, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &estado, 0);
    }
    ::close(maestro);
    r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return r;
}

} // namespace telv::pruebas
