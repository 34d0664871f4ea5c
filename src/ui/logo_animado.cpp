#include "ui/logo_animado.h"

#include "core/plataforma.h"
#include "ui/tema/tema.h"

#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <string>

namespace telv {

namespace {

// The dark variant's file is "nocturno" while the dark mode is "oscuro".
std::string_view _variante_del_modo()
{
    return tema::modo_actual() == tema::Modo::CLARO ? "claro" : "nocturno";
}

QString _archivo_emblema(std::string_view variante)
{
    const auto ruta =
        tema::iconos::_directorio_assets() / ("emblema-animado-" + std::string(variante) + ".webp");
    return QString::fromStdString(plataforma::texto_de_ruta(ruta));
}

} // namespace

LogoAnimado::LogoAnimado(int lado, std::optional<std::string_view> variante, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(lado, lado);
    _pelicula =
        new QMovie(_archivo_emblema(variante.value_or(_variante_del_modo())), QByteArray(), this);
    // An endless loop then decodes each frame once.
    _pelicula->setCacheMode(QMovie::CacheAll);
    connect(_pelicula, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
}

void LogoAnimado::paintEvent(QPaintEvent *)
{
    if (!_arrancada) {
        // The first frame is a large picture to decode: the movie starts once the widget has
        // been painted, so that the first frame of the window around it does not wait for it.
        _arrancada = true;
        QTimer::singleShot(0, _pelicula, &QMovie::start);
    }
    const QPixmap cuadro = _pelicula->currentPixmap();
    if (cuadro.isNull())
        return;
    const int lado = std::min(width(), height());
    // In real numbers: an odd difference keeps its half pixel.
    const QRectF destino((width() - lado) / 2.0, (height() - lado) / 2.0, lado, lado);
    QPainter pintor(this);
    pintor.setRenderHint(QPainter::SmoothPixmapTransform, true);
    pintor.drawPixmap(destino, cuadro, QRectF(cuadro.rect()));
}

} // namespace telv
