#include "revision.h"

#include "ui/logo_animado.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <optional>
#include <vector>

namespace telv::capturas {

namespace {

struct Pieza
{
    const QWidget *widget;
    QString nombre;
    QRect rect; // in the window's coordinates
    bool desplazable;
    QRect visible; // what of it shows
};

QString _nombre(const QWidget *w)
{
    if (const auto *etiqueta = qobject_cast<const QLabel *>(w))
        return etiqueta->text().isEmpty() ? QStringLiteral("(imagen)") : etiqueta->text();
    if (const auto *boton = qobject_cast<const QAbstractButton *>(w))
        return QStringLiteral("[") + boton->text().trimmed() + QStringLiteral("]");
    return QString::fromLatin1(w->metaObject()->className());
}

// The visible part of a scroll area that holds `w`, in the window's coordinates.
std::optional<QRect> _vista_desplazable(const QWidget *w, const QWidget *ventana)
{
    for (const QWidget *p = w->parentWidget(); p && p != ventana; p = p->parentWidget())
        if (const auto *area = qobject_cast<const QScrollArea *>(p))
            return QRect(area->viewport()->mapTo(ventana, QPoint(0, 0)), area->viewport()->size());
    return std::nullopt;
}

// Whether the widget's own size holds its content.
QString _cortado(const QWidget *w)
{
    if (const auto *etiqueta = qobject_cast<const QLabel *>(w)) {
        if (etiqueta->wordWrap()) {
            const int necesita = etiqueta->heightForWidth(etiqueta->width());
            if (necesita > etiqueta->height())
                return QStringLiteral("necesita %1 px de alto y tiene %2")
                    .arg(necesita)
                    .arg(etiqueta->height());
        } else if (etiqueta->minimumSizeHint().width() > etiqueta->width() ||
                   etiqueta->minimumSizeHint().height() > etiqueta->height()) {
            return QStringLiteral("necesita %1×%2 y tiene %3×%4")
                .arg(etiqueta->minimumSizeHint().width())
                .arg(etiqueta->minimumSizeHint().height())
                .arg(etiqueta->width())
                .arg(etiqueta->height());
        }
    } else if (const auto *boton = qobject_cast<const QAbstractButton *>(w)) {
        if (boton->sizeHint().width() > boton->width() ||
            boton->sizeHint().height() > boton->height())
            return QStringLiteral("necesita %1×%2 y tiene %3×%4")
                .arg(boton->sizeHint().width())
                .arg(boton->sizeHint().height())
                .arg(boton->width())
                .arg(boton->height());
    }
    return {};
}

} // namespace

QStringList problemas(const QWidget &ventana)
{
    std::vector<Pieza> piezas;
    for (const QWidget *w : ventana.findChildren<QWidget *>()) {
        const bool texto = (qobject_cast<const QLabel *>(w) &&
                            !qobject_cast<const QLabel *>(w)->text().isEmpty()) ||
                           qobject_cast<const QAbstractButton *>(w);
        const bool imagen = qobject_cast<const LogoAnimado *>(w) ||
                            (qobject_cast<const QLabel *>(w) &&
                             !qobject_cast<const QLabel *>(w)->pixmap().isNull());
        if ((!texto && !imagen) || !w->isVisibleTo(&ventana))
            continue;
        const QRect rect(w->mapTo(&ventana, QPoint(0, 0)), w->size());
        const std::optional<QRect> vista = _vista_desplazable(w, &ventana);
        piezas.push_back({w, _nombre(w), rect, vista.has_value(), vista ? rect & *vista : rect});
    }

    QStringList encontrados;
    for (const Pieza &p : piezas) {
        if (const QString motivo = _cortado(p.widget); !motivo.isEmpty())
            encontrados.append(QStringLiteral("cortado: «%1»: %2").arg(p.nombre, motivo));
        if (!p.desplazable && !ventana.rect().contains(p.rect))
            encontrados.append(QStringLiteral("fuera de la ventana: «%1»").arg(p.nombre));
    }
    for (std::size_t i = 0; i < piezas.size(); ++i)
        for (std::size_t j = i + 1; j < piezas.size(); ++j)
            if (piezas[i].visible.intersects(piezas[j].visible))
                encontrados.append(QStringLiteral("se solapan: «%1» y «%2»")
                                       .arg(piezas[i].nombre, piezas[j].nombre));
    return encontrados;
}

} // namespace telv::capturas
