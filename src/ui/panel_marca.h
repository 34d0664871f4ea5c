#pragma once

// The launcher's brand look: a hand-painted brand panel with the animated emblem and the
// maker's lines, and the two-pane window built on it, which stacks the brand panel above its
// content as a low band when it is narrow.

#include <QWidget>

#include <optional>
#include <vector>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace telv {

class LogoAnimado;

// Below this window width, in logical pixels, the branded window stacks.
inline constexpr int ANCHO_APILADO = 880;
// The stacked band's height: at most this, and less in a window too short to leave the content
// below it the room it has at the design height, down to what the band's texts need.
inline constexpr int ALTO_MAX_APILADO = 210;
inline constexpr int ALTO_CONTENIDO_APILADO = 450;

class PanelMarca final : public QWidget
{
    Q_OBJECT

public:
    explicit PanelMarca(const QString &pie, QWidget *parent = nullptr);
    PanelMarca(const PanelMarca &) = delete;
    PanelMarca &operator=(const PanelMarca &) = delete;

    // Stacked: emblem and texts in a row, left-aligned, the two together centred in the band,
    // no footer. Otherwise the emblem above the centred texts, with the footer.
    void apilar(bool apilado);
    bool apilado() const { return _apilado; }
    // The least height of the stacked band: its margins and the taller of the texts and the
    // emblem's smallest side.
    int alto_minimo_apilado() const;

    LogoAnimado *logo;
    QLabel *lbl_marca;
    QLabel *lbl_marca2;
    QLabel *lbl_lema;
    QLabel *lbl_pie;

protected:
    void resizeEvent(QResizeEvent *evento) override;
    void paintEvent(QPaintEvent *evento) override;

private:
    void _ajustar_logo();

    QVBoxLayout *_raiz;
    QVBoxLayout *textos;
    QBoxLayout *cuerpo;
    bool _apilado = false;
};

class VentanaConMarca : public QWidget
{
    Q_OBJECT

public:
    explicit VentanaConMarca(const QString &pie);
    VentanaConMarca(const VentanaConMarca &) = delete;
    VentanaConMarca &operator=(const VentanaConMarca &) = delete;

    // Nothing until the first resize.
    std::optional<bool> apilado() const { return _apilado; }

    PanelMarca *marca;
    QWidget *panel; // empty: subclasses build their content into it

protected:
    void resizeEvent(QResizeEvent *evento) override;

private:
    QBoxLayout *_raiz;
    std::optional<bool> _apilado;
};

namespace detalle {

// One dot of the brand panel's grid: its centre and its alpha (1 to 22).
struct PuntoDeTrama
{
    int x;
    int y;
    int alfa;
};

// The dots of a panel of `ancho` × `alto`, row by row; dots that would be fully transparent
// are left out.
std::vector<PuntoDeTrama> trama(double ancho, double alto);

} // namespace detalle

} // namespace telv
