#pragma once

// The design system's one entry point. It sets the application's stylesheet and a matching
// native palette, keeps the colour mode and the density, stores the mode the user chose, gives
// colours for what is painted by hand, and lets a widget declare what it is. It also passes on
// the tokens and the icon functions, so that a widget needs nothing else from ui/tema.
//
// Style sheets belong here alone: no other code calls setStyleSheet. A widget states its kind,
// part and state with variante, rol and estado (and the property tamano) and is re-polished
// when they change; it never rewrites style. The service itself sets the property foco to
// "teclado" on the widget that holds the focus while the keyboard is in use, for the ring the
// sheet draws on it, and asks the system to draw each window's frame (its title bar on Windows)
// in the mode in force.
//
// GUI thread only. Until the first aplicar the service answers with its initial values: dark
// mode, normal density, no sheet set. Set the application's organisation and application names
// before the first aplicar, since the stored mode lives under them, and build widgets that read
// the mode or the palette after it.

#include "ui/tema/dimensiones.h"
#include "ui/tema/iconos.h"
#include "ui/tema/paleta.h"

#include <QAnyStringView>
#include <QColor>

#include <optional>
#include <string_view>

class QApplication;
class QWidget;

namespace telv::tema {

using dimensiones::Densidad;
using dimensiones::Metricas;
using paleta::Modo;
using paleta::Paleta;

using paleta::CLARO;
using paleta::MARCA_BRILLO;
using paleta::MARCA_DEGRADADO;
using paleta::MARCA_TRAMA;
using paleta::OSCURO;

using dimensiones::CORTE_AMPLIA;
using dimensiones::CORTE_COMPACTA;
using dimensiones::ESP_1;
using dimensiones::ESP_2;
using dimensiones::ESP_3;
using dimensiones::ESP_4;
using dimensiones::ESP_6;
using dimensiones::ESP_8;
using dimensiones::FAMILIA;
using dimensiones::FAMILIA_MONO;
using dimensiones::FUENTE;
using dimensiones::FUENTE_MONO;
using dimensiones::RADIO;
using dimensiones::RADIO_CHICO;
using dimensiones::RADIO_GRANDE;
using dimensiones::TXT_BASE;
using dimensiones::TXT_MICRO;
using dimensiones::TXT_TITULO;

using iconos::icono;
using iconos::icono_ventana;
using iconos::logo;

// Sets the mode (the stored one when none is given), the native palette and the sheet, and
// from the first call on watches the application for the keyboard's focus and for tooltips,
// whose padding Qt would double. Only a mode given by the caller is stored.
void aplicar(QApplication &app, std::optional<Modo> modo = std::nullopt);
// Switches between light and dark, stores and returns the new mode; the density stays.
Modo alternar_modo(QApplication &app);
// Regenerates the sheet for `densidad`; false, doing nothing, when it already is in force.
bool aplicar_densidad(QApplication &app, Densidad densidad);
// The density for a width in pixels: compact below CORTE_COMPACTA.
Densidad densidad_para(int ancho);

Modo modo_actual();
const Paleta &paleta_actual();
const Metricas &metricas_actuales();

// The palette field `token` of the mode in force as a QColor; an `alfa` other than 255 replaces
// the colour's alpha. A name that is no palette field throws std::logic_error.
QColor color(std::string_view token, int alfa = 255);

// Makes Qt evaluate the stylesheet again for the widget after one of its properties changed.
void repintar(QWidget *widget);

// Set the property of the same name and re-polish the widget, unless it already holds exactly
// that value.
void variante(QWidget *widget, QAnyStringView valor);
void rol(QWidget *widget, QAnyStringView valor);
void estado(QWidget *widget, QAnyStringView valor);

} // namespace telv::tema
