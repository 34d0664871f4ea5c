#pragma once

// A child process that meets the file permissions as an ordinary user does. Root writes through
// every permission bit, and the tests run as root on CI: there the child runs as nobody (through
// util-linux's setpriv), and whatever it must write is first given to it. Run by anyone else,
// the child is that user, whose own permission bits already apply. POSIX only.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telv::pruebas {

class UsuarioSinPrivilegios final
{
public:
    UsuarioSinPrivilegios();

    // Why there is no such user to run as (root without setpriv or nobody), for a test to skip.
    const std::optional<std::string> &falta() const { return falta_; }

    // The program and arguments that run `programa` with `argumentos` as that user.
    std::pair<std::filesystem::path, std::vector<std::string>>
    orden(const std::filesystem::path &programa, const std::vector<std::string> &argumentos) const;

    // Makes `ruta`, and everything below it, that user's.
    void dar(const std::filesystem::path &ruta) const;

private:
    bool cambia_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::filesystem::path setpriv_;
    std::optional<std::string> falta_;
};

} // namespace telv::pruebas
