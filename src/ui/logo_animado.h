#pragma once

// The product's animated emblem: an animated WebP from the assets folder, played as stored from
// the widget's first paint on, and painted as the largest centred square that fits the widget.

#include <QWidget>

#include <optional>
#include <string_view>

class QMovie;

namespace telv {

class LogoAnimado final : public QWidget
{
    Q_OBJECT

public:
    // `variante` is "claro" or "nocturno"; without one, the colour mode in force chooses, once.
    // The widget's size is fixed at `lado` × `lado`; a missing or unreadable file leaves it
    // empty, without a message.
    explicit LogoAnimado(int lado = 160, std::optional<std::string_view> variante = std::nullopt,
                         QWidget *parent = nullptr);
    LogoAnimado(const LogoAnimado &) = delete;
    LogoAnimado &operator=(const LogoAnimado &) = delete;

protected:
    void paintEvent(QPaintEvent *evento) override;

private:
    QMovie *_pelicula;
    bool _arrancada = false;
};

} // namespace telv
