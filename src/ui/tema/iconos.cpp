#include "iconos.h"

#include "core/plataforma.h"
#include "core/rutas.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <map>
#include <system_error>
#include <tuple>

namespace telv::tema::iconos {

namespace fs = std::filesystem;

namespace {

using ClaveIcono = std::tuple<QString, QString, int>; // (name, colour, size)
using ClaveLogo = std::tuple<QString, int>;           // (colour, height)

// Never emptied: each (name, colour, size) is drawn once per process, and a change of mode asks
// for new colours, which are new keys. Colour strings are keys as they come.
std::map<QString, QByteArray> _fuentes;
std::map<ClaveIcono, QIcon> _cache;
std::map<ClaveLogo, QPixmap> _cache_logo;

QString _ruta_qt(const fs::path &ruta)
{
    return QString::fromUtf8(plataforma::texto_de_ruta(ruta));
}

bool _es_archivo(const fs::path &ruta)
{
    std::error_code ec;
    return fs::is_regular_file(ruta, ec);
}

// Read once per process, when the unit is first used for icons.
const fs::path &_carpeta_iconos()
{
    static const fs::path carpeta = _directorio_assets() / "iconos";
    return carpeta;
}

// The SVG text of an icon, or nothing; a file that was missing is looked for again next time.
const QByteArray *_svg(const QString &nombre)
{
    if (const auto encontrada = _fuentes.find(nombre); encontrada != _fuentes.end())
        return &encontrada->second;
    const fs::path ruta =
        _carpeta_iconos() / plataforma::ruta_de_texto(nombre.toStdString() + ".svg");
    if (!_es_archivo(ruta))
        return nullptr;
    QFile archivo(_ruta_qt(ruta));
    if (!archivo.open(QIODevice::ReadOnly))
        return nullptr;
    return &_fuentes.insert_or_assign(nombre, archivo.readAll()).first->second;
}

} // namespace

namespace detalle {

fs::path carpeta_assets(bool empaquetado, const fs::path &ejecutable,
                        const fs::path &raiz_desarrollo)
{
    if (empaquetado)
        return ejecutable.parent_path() / "assets";
    return raiz_desarrollo / "src" / "assets";
}

} // namespace detalle

fs::path _directorio_assets()
{
    const bool instalado = rutas::empaquetado();
    // A development run needs no path of its own executable.
    return detalle::carpeta_assets(instalado,
                                   instalado ? plataforma::ejecutable_actual() : fs::path(),
                                   rutas::_RAIZ_DESARROLLO);
}

QPixmap _rasterizar(const QByteArray &svg, int lado)
{
    QImage imagen(lado, lado, QImage::Format_ARGB32_Premultiplied);
    imagen.fill(Qt::transparent);
    {
        QPainter pintor(&imagen);
        pintor.setRenderHint(QPainter::Antialiasing, true);
        QSvgRenderer renderer(svg);
        renderer.render(&pintor, QRectF(0, 0, lado, lado));
    }
    return QPixmap::fromImage(std::move(imagen));
}

QIcon icono(std::string_view nombre, std::string_view color, int tam)
{
    const QString texto_nombre = QString::fromUtf8(nombre);
    const QString texto_color = QString::fromUtf8(color);
    const ClaveIcono clave{texto_nombre, texto_color, tam};
    if (const auto guardado = _cache.find(clave); guardado != _cache.end())
        return guardado->second;

    const QByteArray *svg = _svg(texto_nombre);
    if (!svg)
        return _cache.insert_or_assign(clave, QIcon()).first->second;

    QByteArray tenido = *svg;
    tenido.replace(QByteArrayLiteral("currentColor"),
                   QByteArray(color.data(), static_cast<qsizetype>(color.size())));
    QPixmap pixmap = _rasterizar(tenido, 2 * tam);
    pixmap.setDevicePixelRatio(2.0);
    return _cache.insert_or_assign(clave, QIcon(pixmap)).first->second;
}

QPixmap logo(std::string_view color, int alto)
{
    const ClaveLogo clave{QString::fromUtf8(color), alto};
    if (const auto guardado = _cache_logo.find(clave); guardado != _cache_logo.end())
        return guardado->second;

    const fs::path ruta = _directorio_assets() / "logo-telv.png";
    QImage mascara;
    if (!_es_archivo(ruta) || !mascara.load(_ruta_qt(ruta)))
        return _cache_logo.insert_or_assign(clave, QPixmap()).first->second;

    const QImage escalada =
        mascara.scaled(2 * alto, 2 * alto, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap(escalada.size());
    pixmap.fill(Qt::transparent);
    {
        // Only the mask's alpha counts: source-in keeps the colour where the mask is opaque,
        // with the mask's soft edges, so that one white file serves every colour.
        QPainter pintor(&pixmap);
        pintor.setRenderHint(QPainter::SmoothPixmapTransform, true);
        pintor.drawImage(0, 0, escalada);
        pintor.setCompositionMode(QPainter::CompositionMode_SourceIn);
        pintor.fillRect(pixmap.rect(), QColor::fromString(QString::fromUtf8(color)));
    }
    pixmap.setDevicePixelRatio(2.0);
    return _cache_logo.insert_or_assign(clave, pixmap).first->second;
}

QIcon icono_ventana()
{
    const fs::path ico = _directorio_assets() / "telv.ico";
    if (_es_archivo(ico))
        return QIcon(_ruta_qt(ico));
    const QPixmap blanco = logo("#FFFFFF", 128);
    return blanco.isNull() ? QIcon() : QIcon(blanco);
}

} // namespace telv::tema::iconos
