/*
 * Lists the descriptors open in this process through /proc/self/fd, and replaces the process with
 * another program through execv.
 */
#include "sonda_sistema.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

namespace telv::sonda {

void anotar_lo_heredado(nlohmann::json &inicio, const std::vector<std::string> &)
{
    std::vector<int> fds;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        // Reading the directory opens a descriptor of its own, which was not inherited and is left
        // out.
        const int propio = ::dirfd(d);
        while (dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const int fd = std::atoi(e->d_name);
            if (fd != propio)
                fds.push_back(fd);
        }
        ::closedir(d);
    }
    inicio["fds"] = fds;
}

int convertirse_en(const std::filesystem::path &programa, char **argv,
                   const std::vector<std::string> &argumentos)
{
    const std::string ruta = programa.string();
    std::vector<char *> args{const_cast<char *>(ruta.c_str())};
    // argv[0] is the program name, so argument i sits at argv[i + 1].
    for (std::size_t i = 0; i < argumentos.size(); ++i)
        args.push_back(argv[i + 1]);
    args.push_back(nullptr);
    ::execv(ruta.c_str(), args.data());
    // Reached only when execv fails.
    return 127;
}

} // namespace telv::sonda
