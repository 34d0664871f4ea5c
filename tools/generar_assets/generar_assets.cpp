// Paints the launcher's own pictures from code, so that anyone can make them again:
//   generar_assets <carpeta>
// writes into <carpeta> the logo mask logo-telv.png, the window icon telv.ico and the frames of
// the two animated emblems, cuadros-claro/NNN.png and cuadros-nocturno/NNN.png, which
// scripts/generar_assets.sh assembles into looping WebP files with img2webp.
//
// The pictures are geometry only (no fonts), so the output does not depend on what the machine
// has installed. Every moving part of the emblem turns a whole number of times per loop, so the
// last frame runs into the first without a jump.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QtMath>

#include <cstdio>
#include <vector>

namespace {

constexpr int CUADROS = 48;       // frames per loop
constexpr int LADO_EMBLEMA = 400; // pixels; the brand panel shows it at up to 360 logical px

QColor rgba(const char *hex, int alfa = 255)
{
    QColor color = QColor::fromString(QLatin1StringView(hex));
    color.setAlpha(alfa);
    return color;
}

QPointF polar(QPointF centro, qreal radio, qreal grados)
{
    const qreal a = qDegreesToRadians(grados);
    return centro + QPointF(radio * qCos(a), -radio * qSin(a));
}

// The brand mark: a lens (a ring around a disc) with a highlight arc, drawn into a square of
// side `lado` at `origen`. Used by the logo and the window icon.
void pintar_lente(QPainter &p, QPointF origen, qreal lado, const QColor &tinta)
{
    const QPointF c = origen + QPointF(lado / 2, lado / 2);
    const qreal r = lado * 0.40;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(tinta, lado * 0.10, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(tinta);
    p.drawEllipse(c, r * 0.42, r * 0.42);
    // The highlight leaves a gap in the ring at the top left, the way light falls on a lens.
    p.setPen(QPen(tinta, lado * 0.06, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const qreal ri = r * 0.68;
    p.drawArc(QRectF(c.x() - ri, c.y() - ri, 2 * ri, 2 * ri), 100 * 16, 60 * 16);
}

// "TELV" in straight strokes with round ends; letters of height `alto` from `x`, `y` on top.
void pintar_letras(QPainter &p, qreal x, qreal y, qreal alto, const QColor &tinta)
{
    const qreal g = alto * 0.17; // stroke
    const qreal a = alto * 0.62; // letter width
    const qreal hueco = alto * 0.22;
    p.setPen(QPen(tinta, g, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal arriba = y + g / 2;
    const qreal abajo = y + alto - g / 2;
    const qreal medio = y + alto / 2;
    // T
    p.drawLine(QPointF(x + g / 2, arriba), QPointF(x + a - g / 2, arriba));
    p.drawLine(QPointF(x + a / 2, arriba), QPointF(x + a / 2, abajo));
    x += a + hueco;
    // E
    QPainterPath e;
    e.moveTo(x + a - g / 2, arriba);
    e.lineTo(x + g / 2, arriba);
    e.lineTo(x + g / 2, abajo);
    e.lineTo(x + a - g / 2, abajo);
    p.drawPath(e);
    p.drawLine(QPointF(x + g / 2, medio), QPointF(x + a * 0.8 - g / 2, medio));
    x += a + hueco;
    // L
    QPainterPath l;
    l.moveTo(x + g / 2, arriba);
    l.lineTo(x + g / 2, abajo);
    l.lineTo(x + a - g / 2, abajo);
    p.drawPath(l);
    x += a + hueco;
    // V
    QPainterPath v;
    v.moveTo(x + g / 2, arriba);
    v.lineTo(x + a * 0.55, abajo);
    v.lineTo(x + a * 1.1 - g / 2, arriba);
    p.drawPath(v);
}

// White on transparent; only the alpha channel matters to the program.
QImage logo()
{
    const int alto = 256;
    QImage imagen(880, alto, QImage::Format_ARGB32_Premultiplied);
    imagen.fill(Qt::transparent);
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing, true);
    pintar_lente(p, QPointF(8, 8), alto - 16, Qt::white);
    pintar_letras(p, alto + 40, alto * 0.22, alto * 0.56, Qt::white);
    return imagen;
}

// The window icon: the lens in white on a rounded square in the brand gradient.
QImage icono(int lado)
{
    QImage imagen(lado, lado, QImage::Format_ARGB32_Premultiplied);
    imagen.fill(Qt::transparent);
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient degradado(0, 0, lado, lado);
    degradado.setColorAt(0.0, rgba("#061A35"));
    degradado.setColorAt(0.55, rgba("#0A2540"));
    degradado.setColorAt(1.0, rgba("#173F7A"));
    p.setPen(Qt::NoPen);
    p.setBrush(degradado);
    p.drawRoundedRect(QRectF(0, 0, lado, lado), lado * 0.22, lado * 0.22);
    QRadialGradient brillo(QPointF(lado * 0.78, lado * 0.18), lado * 0.7);
    brillo.setColorAt(0.0, rgba("#38BDF8", 90));
    brillo.setColorAt(1.0, rgba("#38BDF8", 0));
    p.setBrush(brillo);
    p.drawRoundedRect(QRectF(0, 0, lado, lado), lado * 0.22, lado * 0.22);
    const qreal margen = lado * 0.14;
    pintar_lente(p, QPointF(margen, margen), lado - 2 * margen, Qt::white);
    return imagen;
}

QByteArray png(const QImage &imagen)
{
    QByteArray datos;
    QBuffer buffer(&datos);
    buffer.open(QIODevice::WriteOnly);
    imagen.save(&buffer, "PNG");
    return datos;
}

void poner_u16(QByteArray &b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

void poner_u32(QByteArray &b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A Windows icon file whose images are stored as PNG (read by Windows Vista and later, and by
// Qt's ICO reader): one image per size, each painted at its own size so small ones stay crisp.
QByteArray ico(const std::vector<int> &lados)
{
    std::vector<QByteArray> imagenes;
    for (int lado : lados)
        imagenes.push_back(png(icono(lado)));
    QByteArray archivo;
    poner_u16(archivo, 0); // reserved
    poner_u16(archivo, 1); // icon
    poner_u16(archivo, int(lados.size()));
    quint32 desplazamiento = 6 + 16 * quint32(lados.size());
    for (std::size_t i = 0; i < lados.size(); ++i) {
        const int lado = lados[i] >= 256 ? 0 : lados[i]; // 0 stands for 256
        archivo.append(char(lado));
        archivo.append(char(lado));
        archivo.append(char(0)); // no colour table
        archivo.append(char(0));
        poner_u16(archivo, 1);  // colour planes
        poner_u16(archivo, 32); // bits per pixel
        poner_u32(archivo, quint32(imagenes[i].size()));
        poner_u32(archivo, desplazamiento);
        desplazamiento += quint32(imagenes[i].size());
    }
    for (const QByteArray &imagen : imagenes)
        archivo.append(imagen);
    return archivo;
}

struct Variante
{
    const char *nombre;
    QColor anillo;       // the lens ring
    QColor barrido;      // the scanning arc
    QColor interior;     // the lens glass, centre
    QColor borde_vidrio; // the lens glass, edge
    QColor celulas;      // the specimen
    QColor marcas;       // the ticks around the ring
};

// One frame of the emblem at time t in [0, 1): a microscope lens whose scanning arc turns once,
// specimen cells drifting on closed paths, and a soft pulse of the glass.
QImage cuadro(const Variante &v, qreal t)
{
    const int lado = LADO_EMBLEMA;
    QImage imagen(lado, lado, QImage::Format_ARGB32_Premultiplied);
    imagen.fill(Qt::transparent);
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(lado / 2.0, lado / 2.0);
    const qreal r = lado * 0.36;
    const qreal pulso = 0.5 + 0.5 * qSin(2 * M_PI * t);

    // Glow behind the lens. It stays still: what does not move between frames costs almost nothing
    // in the animated file.
    QRadialGradient halo(c, lado * 0.5);
    halo.setColorAt(0.55, QColor(v.barrido.red(), v.barrido.green(), v.barrido.blue(), 45));
    halo.setColorAt(1.0, QColor(v.barrido.red(), v.barrido.green(), v.barrido.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(c, lado * 0.5, lado * 0.5);

    // The glass.
    QRadialGradient vidrio(c - QPointF(r * 0.3, r * 0.3), r * 1.3);
    vidrio.setColorAt(0.0, v.interior);
    vidrio.setColorAt(1.0, v.borde_vidrio);
    p.setBrush(vidrio);
    p.drawEllipse(c, r, r);

    // The specimen: cells on closed orbits inside the glass, clipped to it.
    p.save();
    QPainterPath recorte;
    recorte.addEllipse(c, r * 0.96, r * 0.96);
    p.setClipPath(recorte);
    struct Celula
    {
        qreal radio_orbita, fase, tam;
        int vueltas;
    };
    const Celula celulas[] = {
        {0.18, 0.0, 0.20, 1}, {0.52, 0.8, 0.14, -1}, {0.40, 2.4, 0.11, 2},
        {0.62, 3.7, 0.09, 1}, {0.30, 4.6, 0.08, -2}, {0.70, 5.5, 0.12, -1},
    };
    for (const Celula &cel : celulas) {
        const qreal angulo = cel.fase + 2 * M_PI * cel.vueltas * t;
        const QPointF centro = c + QPointF(r * cel.radio_orbita * qCos(angulo),
                                           r * cel.radio_orbita * 0.8 * qSin(angulo));
        const qreal tam = r * cel.tam * (0.92 + 0.08 * qSin(2 * M_PI * t + cel.fase));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(v.celulas, r * 0.025));
        p.drawEllipse(centro, tam, tam * 0.86);
        QColor nucleo = v.celulas;
        nucleo.setAlpha(nucleo.alpha() / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(nucleo);
        p.drawEllipse(centro + QPointF(tam * 0.15, -tam * 0.1), tam * 0.35, tam * 0.32);
    }
    p.restore();

    // Focus rings that breathe with the pulse.
    p.setBrush(Qt::NoBrush);
    QColor foco = v.anillo;
    foco.setAlpha(int(50 + 60 * pulso));
    p.setPen(QPen(foco, lado * 0.006));
    const qreal rf = r * (0.55 + 0.06 * pulso);
    p.drawEllipse(c, rf, rf);

    // The ring and the scanning arc, which turns once per loop.
    p.setPen(QPen(v.anillo, lado * 0.045, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(c, r, r);
    QConicalGradient estela(c, -360.0 * t);
    estela.setColorAt(0.0, v.barrido);
    estela.setColorAt(0.25, QColor(v.barrido.red(), v.barrido.green(), v.barrido.blue(), 0));
    estela.setColorAt(1.0, QColor(v.barrido.red(), v.barrido.green(), v.barrido.blue(), 0));
    p.setPen(QPen(QBrush(estela), lado * 0.045, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(v.barrido);
    p.drawEllipse(polar(c, r, -360.0 * t), lado * 0.03, lado * 0.03);

    // Ticks around the ring, as on a stage's scale.
    p.setPen(QPen(v.marcas, lado * 0.008, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 24; ++i) {
        const qreal largo = i % 6 == 0 ? 0.09 : 0.045;
        p.drawLine(polar(c, r * 1.12, i * 15.0), polar(c, r * (1.12 + largo), i * 15.0));
    }
    return imagen;
}

bool escribir(const QString &ruta, const QByteArray &datos)
{
    QFile archivo(ruta);
    if (!archivo.open(QIODevice::WriteOnly) || archivo.write(datos) != datos.size()) {
        std::fprintf(stderr, "generar_assets: no se pudo escribir %s\n", qPrintable(ruta));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "uso: generar_assets <carpeta>\n");
        return 2;
    }
    const QDir salida(QString::fromLocal8Bit(argv[1]));
    if (!salida.mkpath(QStringLiteral(".")))
        return 1;

    if (!escribir(salida.filePath(QStringLiteral("logo-telv.png")), png(logo())))
        return 1;
    if (!escribir(salida.filePath(QStringLiteral("telv.ico")), ico({16, 24, 32, 48, 64, 128, 256})))
        return 1;

    const Variante variantes[] = {
        {"claro", rgba("#0F2A4A"), rgba("#2563EB"), rgba("#FFFFFF"), rgba("#DBEAFE"),
         rgba("#1D4ED8", 200), rgba("#475569", 160)},
        {"nocturno", rgba("#E2E8F0"), rgba("#38BDF8"), rgba("#173F7A", 230), rgba("#061A35", 230),
         rgba("#7DD3FC", 210), rgba("#A9BDD6", 150)},
    };
    for (const Variante &v : variantes) {
        const QString carpeta = QStringLiteral("cuadros-") + QLatin1StringView(v.nombre);
        if (!salida.mkpath(carpeta))
            return 1;
        for (int i = 0; i < CUADROS; ++i) {
            const QString ruta = salida.filePath(
                carpeta + QStringLiteral("/%1.png").arg(i, 3, 10, QLatin1Char('0')));
            if (!escribir(ruta, png(cuadro(v, qreal(i) / CUADROS))))
                return 1;
        }
    }
    return 0;
}
