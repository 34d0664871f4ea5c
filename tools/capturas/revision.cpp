/*
 * Checks a window's layout by measuring its widgets, and tells each finding as a line of Spanish
 * text. problemas gathers the shown texts, buttons and pictures, and _pieza turns each into a
 * rectangle in window coordinates, clipped by the containers around it. The pieces are then
 * checked one by one, and after that in pairs. Widgets are only read, as they are laid out at the
 * time of the call.
 */
#include "revision.h"

#include "ui/logo_animado.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <vector>

namespace telv::capturas {

namespace {

struct Pieza
{
    // Borrowed from the window: a piece must not outlive its widget.
    const QWidget *widget;
    QString nombre;
    QRect rect;    // in the window's coordinates
    QRect visible; // what of it shows, as far as the containers that scroll can bring it
    // The first container that hides part of it and cannot scroll to it, if any.
    const QWidget *recorta;
};

QString _nombre(const QWidget *w)
{
    if (const auto *etiqueta = qobject_cast<const QLabel *>(w))
        return etiqueta->text().isEmpty() ? QStringLiteral("(imagen)") : etiqueta->text();
    if (const auto *boton = qobject_cast<const QAbstractButton *>(w))
        return QStringLiteral("[") + boton->text().trimmed() + QStringLiteral("]");
    return QString::fromLatin1(w->metaObject()->className());
}

QString _nombre_de_contenedor(const QWidget *w)
{
    const QString clase = QString::fromLatin1(w->metaObject()->className());
    return w->objectName().isEmpty() ? clase : clase + QLatin1Char('#') + w->objectName();
}

// The scroll area whose viewport `w` is, when it can scroll in the direction in which `w`'s
// content goes beyond it.
bool _desplaza(const QWidget *w, const QRect &contenido, const QRect &vista)
{
    const auto *area =
        w->parentWidget() ? qobject_cast<const QAbstractScrollArea *>(w->parentWidget()) : nullptr;
    // Other children of a scroll area, such as its scroll bars, do not move with the content.
    if (!area || area->viewport() != w)
        return false;
    const bool vertical = contenido.top() < vista.top() || contenido.bottom() > vista.bottom();
    const bool horizontal = contenido.left() < vista.left() || contenido.right() > vista.right();
    // Each direction that overflows needs a bar with room to move: content too wide for an area
    // that scrolls only vertically counts as cut.
    return (!vertical || area->verticalScrollBar()->maximum() > 0) &&
           (!horizontal || area->horizontalScrollBar()->maximum() > 0);
}

Pieza _pieza(const QWidget *w, const QWidget &ventana)
{
    const QRect rect(w->mapTo(&ventana, QPoint(0, 0)), w->size());
    Pieza pieza{w, _nombre(w), rect, rect, nullptr};
    // Climbs from the parent up to the window and stops there, since mapTo needs the window among
    // the ancestors.
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect vista(p->mapTo(&ventana, QPoint(0, 0)), p->size());
        const QRect dentro = pieza.visible & vista;
        if (dentro != pieza.visible) {
            // Tested before this container clips the rectangle, and only the innermost culprit is
            // kept. A label at y 90 to 129 in a viewport of y 0 to 99 keeps 90 to 99, and recorta
            // stays null if the vertical bar can move.
            if (!pieza.recorta && !_desplaza(p, pieza.visible, vista))
                pieza.recorta = p;
            pieza.visible = dentro;
        }
        if (p == &ventana)
            break;
    }
    return pieza;
}

// Whether the widget's own size holds its content.
QString _cortado(const QWidget *w)
{
    if (const auto *etiqueta = qobject_cast<const QLabel *>(w)) {
        if (etiqueta->wordWrap()) {
            // Wrapped text trades width for height, so only the height at the current width tells.
            // Text that needs 48 px in a label 30 px high is reported; the -1 that Qt gives when
            // height does not depend on width never is.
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
    QStringList encontrados;
    if (const QScreen *pantalla = ventana.screen()) {
        const QRect disponible = pantalla->availableGeometry();
        // The frame includes the title bar and borders, and the available area leaves out what the
        // desktop reserves, such as a taskbar.
        if (!disponible.contains(ventana.frameGeometry()))
            encontrados.append(QStringLiteral("la ventana (%1×%2 en %3,%4) no cabe en la pantalla "
                                              "(%5×%6 disponibles)")
                                   .arg(ventana.frameGeometry().width())
                                   .arg(ventana.frameGeometry().height())
                                   .arg(ventana.frameGeometry().x())
                                   .arg(ventana.frameGeometry().y())
                                   .arg(disponible.width())
                                   .arg(disponible.height()));
    }

    std::vector<Pieza> piezas;
    for (const QWidget *w : ventana.findChildren<QWidget *>()) {
        const auto *etiqueta = qobject_cast<const QLabel *>(w);
        const bool boton = qobject_cast<const QAbstractButton *>(w) != nullptr;
        const bool texto = (etiqueta && !etiqueta->text().isEmpty()) || boton;
        const bool imagen =
            qobject_cast<const LogoAnimado *>(w) || (etiqueta && !etiqueta->pixmap().isNull());
        // isVisibleTo answers as if the window were shown, so it can be checked before it is on
        // screen, while widgets inside a hidden container are skipped.
        if ((!texto && !imagen) || !w->isVisibleTo(&ventana))
            continue;
        piezas.push_back(_pieza(w, ventana));
    }

    for (const Pieza &p : piezas) {
        if (const QString motivo = _cortado(p.widget); !motivo.isEmpty())
            encontrados.append(QStringLiteral("cortado: «%1»: %2").arg(p.nombre, motivo));
        if (p.recorta)
            encontrados.append(QStringLiteral("cortado por %1: «%2»")
                                   .arg(_nombre_de_contenedor(p.recorta), p.nombre));
        // The user must see a button to press it: scrolling to it does not count.
        if (qobject_cast<const QAbstractButton *>(p.widget) && !p.recorta) {
            QRect vista = p.rect;
            for (const QWidget *c = p.widget->parentWidget(); c; c = c->parentWidget()) {
                vista &= QRect(c->mapTo(&ventana, QPoint(0, 0)), c->size());
                if (c == &ventana)
                    break;
            }
            // With recorta null, only viewports able to scroll can have hidden part of the button;
            // one lost pixel is enough.
            if (vista != p.rect)
                encontrados.append(QStringLiteral("botón fuera de la vista: «%1»").arg(p.nombre));
        }
    }
    // Starting j after i tells each pair once. Rectangles that merely touch, such as x 0 to 99 and
    // x 100 to 199, do not intersect, nor does a piece scrolled wholly out of view, whose
    // rectangle is empty.
    for (std::size_t i = 0; i < piezas.size(); ++i)
        for (std::size_t j = i + 1; j < piezas.size(); ++j)
            if (piezas[i].visible.intersects(piezas[j].visible))
                encontrados.append(QStringLiteral("se solapan: «%1» y «%2»")
                                       .arg(piezas[i].nombre, piezas[j].nombre));
    return encontrados;
}

} // namespace telv::capturas
