#include "sistema_capturas.h"

#include "core/plataforma.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <fstream>

namespace telv::capturas {

namespace fs = std::filesystem;

bool usar_politicas(const fs::path &)
{
    return false;
}

bool pantalla_propia_por_omision()
{
    return false;
}

void escribir_escaner(const fs::path &carpeta, int codigo)
{
    const fs::path propia = plataforma::ejecutable_actual().parent_path();
    fs::create_directories(carpeta);
    fs::copy_file(propia / "varuvavoduv.exe", carpeta / "varuvavoduv.exe",
                  fs::copy_options::overwrite_existing);
    if (codigo != 0)
        std::ofstream(carpeta / "fallo.txt", std::ios::binary) << codigo << "\n";
    // The demo scanner logs into the data folder under LOCALAPPDATA: the scratch folder that
    // holds this run's data folder (<trabajo>/datos/versiones/<version>), never the user's.
    const fs::path trabajo = carpeta.parent_path().parent_path().parent_path();
    qputenv("LOCALAPPDATA", QString::fromStdWString(trabajo.wstring()).toUtf8());
    const QByteArray dll =
        QDir::toNativeSeparators(QString::fromStdWString(propia.wstring())).toUtf8();
    const QByteArray camino = qgetenv("PATH");
    if (!camino.split(';').contains(dll))
        qputenv("PATH", camino.isEmpty() ? dll : dll + ';' + camino);
}

} // namespace telv::capturas
