#include "hoja.h"
#include "hoja_p.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace telv::tema::hoja {

namespace {

// The relative luminance of an sRGB colour.
double _luminancia(std::string_view color)
{
    assert(color.size() == 7 && color[0] == '#');
    std::array<double, 3> canales{};
    for (std::size_t i = 0; i < canales.size(); ++i) {
        int canal = 0;
        const char *inicio = color.data() + 1 + 2 * i;
        [[maybe_unused]] const auto leido = std::from_chars(inicio, inicio + 2, canal, 16);
        assert(leido.ec == std::errc() && leido.ptr == inicio + 2);
        const double v = canal / 255.0;
        canales[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * canales[0] + 0.7152 * canales[1] + 0.0722 * canales[2];
}

} // namespace

double contraste(std::string_view a, std::string_view b)
{
    const double la = _luminancia(a);
    const double lb = _luminancia(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

using namespace dimensiones;
using paleta::Paleta;

// The texts that lie on the brand panel, whose gradient is the same in both modes.
constexpr std::string_view _MARCA_TINTA = "#FFFFFF";
constexpr std::string_view _MARCA_LEMA = "#A9BDD6";
constexpr std::string_view _MARCA_PIE = "#6F87A8";

void _anadir(std::string &texto, std::string_view parte)
{
    texto += parte;
}

void _anadir(std::string &texto, int numero)
{
    texto += std::to_string(numero);
}

// A value made of pieces: texts and whole numbers, written one after the other.
template<typename... Piezas> std::string v(const Piezas &...piezas)
{
    std::string texto;
    (_anadir(texto, piezas), ...);
    return texto;
}

std::string px(int numero)
{
    return v(numero, "px");
}

std::string borde(int grosor, std::string_view color)
{
    return v(grosor, "px solid ", color);
}

using Propiedades = std::initializer_list<std::pair<std::string_view, std::string>>;

class _Reglas final
{
public:
    _Reglas &operator()(std::string_view selector, Propiedades propiedades)
    {
        texto_ += selector;
        texto_ += " {\n";
        for (const auto &[nombre, valor] : propiedades) {
            texto_ += "    ";
            texto_ += nombre;
            texto_ += ": ";
            texto_ += valor;
            texto_ += ";\n";
        }
        texto_ += "}\n";
        return *this;
    }

    std::string texto() const { return texto_; }

private:
    std::string texto_;
};

std::string _base(const Paleta &p, const Metricas &)
{
    _Reglas r;
    r("*", {{"font-family", v(FUENTE)}, {"font-size", px(TXT_BASE)}, {"outline", "none"}});
    r("QMainWindow, QDialog", {{"background-color", v(p.fondo)}});
    r("QWidget#raiz, QStackedWidget", {{"background-color", v(p.fondo)}});
    r("QLabel", {{"background-color", "transparent"}, {"color", v(p.tinta_media)}});
    r("QToolTip", {{"background-color", v(p.superficie)},
                   {"color", v(p.tinta)},
                   {"border", borde(1, p.borde)},
                   {"border-radius", px(RADIO_CHICO)},
                   {"padding", v(ESP_2, "px ", ESP_3, "px")},
                   {"font-size", px(TXT_MICRO)}});
    r("QSplitter::handle", {{"background-color", v(p.borde)}});
    r("QSplitter::handle:hover", {{"background-color", v(p.acento)}});
    return r.texto();
}

std::string _contenedores(const Paleta &p, const Metricas &)
{
    _Reglas r;
    r("QFrame#topbar",
      {{"background-color", v(p.marca)}, {"border-bottom", borde(1, p.marca_borde)}});
    r("QFrame#topbar QLabel",
      {{"background-color", "transparent"}, {"color", v(p.marca_tinta_debil)}});
    r("QFrame#barra, QFrame#barra-busqueda, QFrame#toolbar",
      {{"background-color", v(p.superficie)}, {"border-bottom", borde(1, p.borde)}});
    r("QFrame#pie", {{"background-color", v(p.fondo)}, {"border-top", borde(1, p.borde)}});
    r("QFrame#barra-inferior",
      {{"background-color", v(p.superficie)}, {"border-top", borde(1, p.borde)}});
    r("QFrame#panel-lateral, QWidget#panel-lateral",
      {{"background-color", v(p.superficie)}, {"border-left", borde(1, p.borde)}});
    r("QFrame#seccion", {{"background-color", "transparent"}, {"border-top", borde(1, p.borde)}});
    r("QFrame#card", {{"background-color", v(p.superficie)},
                      {"border", borde(1, p.borde)},
                      {"border-radius", px(RADIO_GRANDE)}});
    r("QLabel#banner-perdido", {{"background-color", v(p.aviso_fondo)},
                                {"color", v(p.aviso_tinta)},
                                {"border", borde(1, p.aviso)},
                                {"border-radius", px(RADIO)},
                                {"font-size", px(TXT_BASE)},
                                {"font-weight", v(PESO_FUERTE)},
                                {"padding", v(ESP_2, "px ", ESP_4, "px")}});
    // Image surfaces stay dark in both modes.
    r("QGraphicsView#visor, QWidget#visor",
      {{"background-color", v(p.visor_fondo)}, {"border", "none"}});
    return r.texto();
}

std::string _texto(const Paleta &p, const Metricas &)
{
    _Reglas r;
    r(R"(QLabel[rol="titulo"])",
      {{"color", v(p.tinta)}, {"font-size", px(TXT_TITULO)}, {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[rol="subtitulo"])", {{"color", v(p.tinta_media)}, {"font-size", px(TXT_BASE)}});
    r(R"(QLabel[rol="etiqueta"])",
      {{"color", v(p.tinta_media)}, {"font-size", px(TXT_BASE)}, {"font-weight", v(PESO_MEDIO)}});
    r(R"(QLabel[rol="micro"])", {{"color", v(p.tinta_debil)}, {"font-size", px(TXT_MICRO)}});
    r(R"(QLabel[rol="seccion"])", {{"color", v(p.tinta_debil)},
                                   {"font-size", px(TXT_MICRO)},
                                   {"font-weight", v(PESO_FUERTE)},
                                   {"letter-spacing", "1px"}});
    r(R"(QLabel[rol="codigo"])", {{"color", v(p.tinta)},
                                  {"font-family", v(FUENTE_MONO)},
                                  {"font-size", px(TXT_BASE)},
                                  {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[rol="marca"])", {{"color", v(p.marca_tinta)},
                                 {"font-size", px(TXT_BASE + 1)},
                                 {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[rol="marca-codigo"])", {{"color", v(p.marca_tinta)},
                                        {"font-family", v(FUENTE_MONO)},
                                        {"font-size", px(TXT_BASE)},
                                        {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[rol="marca-debil"])",
      {{"color", v(p.marca_tinta_debil)}, {"font-size", px(TXT_MICRO)}});
    // The states set colour and weight only, so that they combine with any role; standing after
    // the roles above, they win over them.
    r(R"(QLabel[estado="neutro"])", {{"color", v(p.tinta_debil)}, {"font-weight", v(PESO_NORMAL)}});
    r(R"(QLabel[estado="conectado"])", {{"color", v(p.correcto)}, {"font-weight", v(PESO_MEDIO)}});
    r(R"(QLabel[estado="info"])", {{"color", v(p.procesando)}, {"font-weight", v(PESO_MEDIO)}});
    r(R"(QLabel[estado="aviso"])", {{"color", v(p.aviso)}, {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[estado="grabando"])", {{"color", v(p.grabando)}, {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[estado="error"])", {{"color", v(p.grabando)}, {"font-weight", v(PESO_FUERTE)}});
    // Monospace, so that the stopwatch's digits keep their places; after the states, so that a
    // running stopwatch stays red whatever its state says.
    r(R"(QLabel[rol="cronometro"])", {{"color", v(p.grabando)},
                                      {"font-family", v(FUENTE_MONO)},
                                      {"font-size", px(TXT_BASE)},
                                      {"font-weight", v(PESO_FUERTE)}});
    return r.texto();
}

// The keyboard's ring on a button filled with the accent: the accent itself would not show,
// and neither does its hover shade, at 1.3:1 to 1.45:1 from it. The first of the page's ink and
// pure white that stands out by 3:1 both from the accent and from the page: the dark ink on a
// light page; on a dark page, whose light ink is a shade too close to the accent, the white.
// Failing both, the ink on the accent, which stands out from the fill alone.
paleta::Color _anillo_sobre_acento(const Paleta &p)
{
    for (const paleta::Color &tinta : {p.tinta, p.blanco_referencia})
        if (contraste(tinta, p.acento) >= 3 && contraste(tinta, p.fondo) >= 3)
            return tinta;
    return p.acento_sobre;
}

std::string _botones(const Paleta &p, const Metricas &m)
{
    _Reglas r;
    r("QPushButton", {{"background-color", "transparent"},
                      {"color", v(p.tinta_media)},
                      {"border", borde(1, p.borde_fuerte)},
                      {"border-radius", px(RADIO)},
                      {"padding", v("0 ", px(m.pad_boton))},
                      {"min-height", px(m.alto_control)},
                      {"font-size", px(TXT_BASE)},
                      {"font-weight", v(PESO_MEDIO)}});

    r(R"(QPushButton[variante="primario"])", {{"background-color", v(p.acento)},
                                              {"color", v(p.acento_sobre)},
                                              {"border", "1px solid transparent"},
                                              {"font-weight", v(PESO_FUERTE)},
                                              {"padding", v("0 ", px(m.pad_boton + ESP_1))}});
    r(R"(QPushButton[variante="primario"]:hover)", {{"background-color", v(p.acento_hover)}});
    r(R"(QPushButton[variante="primario"]:pressed)", {{"background-color", v(p.acento_hover)}});
    r(R"(QPushButton[variante="primario"]:disabled)",
      {{"background-color", v(p.acento_inhabil)}, {"color", v(p.superficie)}});

    // A ghost button at rest is the base button.
    r(R"(QPushButton[variante="fantasma"]:hover)", {{"background-color", v(p.superficie_alta)},
                                                    {"color", v(p.tinta)},
                                                    {"border-color", v(p.tinta_debil)}});
    r(R"(QPushButton[variante="fantasma"]:checked)", {{"background-color", v(p.acento_tenue)},
                                                      {"color", v(p.acento)},
                                                      {"border-color", v(p.acento)}});
    r(R"(QPushButton[variante="fantasma"]:disabled)",
      {{"color", v(p.tinta_inhabil)}, {"border-color", v(p.borde)}});

    r(R"(QPushButton[variante="sutil"])",
      {{"color", v(p.tinta_debil)}, {"border-color", v(p.borde)}});
    r(R"(QPushButton[variante="sutil"]:hover)", {{"color", v(p.tinta)},
                                                 {"background-color", v(p.superficie_alta)},
                                                 {"border-color", v(p.borde_fuerte)}});
    r(R"(QPushButton[variante="sutil"]:disabled)", {{"color", v(p.tinta_inhabil)}});

    r(R"(QPushButton[variante="peligro"])",
      {{"color", v(p.tinta_debil)}, {"border-color", v(p.borde)}});
    r(R"(QPushButton[variante="peligro"]:hover)", {{"color", v(p.grabando)},
                                                   {"border-color", v(p.grabando)},
                                                   {"background-color", v(p.grabando_tenue)}});
    r(R"(QPushButton[variante="peligro"]:disabled)", {{"color", v(p.tinta_inhabil)}});

    // Checked means recording: filled red with white text in both modes.
    r(R"(QPushButton[variante="grabar"])", {{"color", v(p.grabando)},
                                            {"border", borde(1, p.grabando)},
                                            {"font-weight", v(PESO_FUERTE)}});
    r(R"(QPushButton[variante="grabar"]:hover)", {{"background-color", v(p.grabando_tenue)}});
    r(R"(QPushButton[variante="grabar"]:checked)",
      {{"background-color", v(p.grabando)}, {"color", "#FFFFFF"}, {"border-color", v(p.grabando)}});
    r(R"(QPushButton[variante="grabar"]:checked:hover)",
      {{"background-color", v(p.grabando_hover)}});
    r(R"(QPushButton[variante="grabar"]:disabled)",
      {{"color", v(p.tinta_inhabil)}, {"border-color", v(p.borde)}});

    r(R"(QPushButton[variante="grabar-grande"])", {{"color", v(p.grabando)},
                                                   {"border", borde(2, p.grabando)},
                                                   {"border-radius", px(RADIO + 2)},
                                                   {"font-size", px(TXT_BASE + 1)},
                                                   {"font-weight", v(PESO_FUERTE)},
                                                   {"min-height", px(m.alto_control_grande)},
                                                   {"min-width", "240px"},
                                                   {"padding", v("0 ", px(ESP_4))}});
    r(R"(QPushButton[variante="grabar-grande"]:hover)",
      {{"background-color", v(p.grabando_tenue)}});
    r(R"(QPushButton[variante="grabar-grande"]:checked)",
      {{"background-color", v(p.grabando)}, {"color", "#FFFFFF"}});
    r(R"(QPushButton[variante="grabar-grande"]:checked:hover)",
      {{"background-color", v(p.grabando_hover)}});
    r(R"(QPushButton[variante="grabar-grande"]:disabled)",
      {{"color", v(p.tinta_inhabil)}, {"border-color", v(p.borde)}});

    r(R"(QPushButton[variante="primario-grande"])", {{"background-color", v(p.acento)},
                                                     {"color", v(p.acento_sobre)},
                                                     {"border", "1px solid transparent"},
                                                     {"border-radius", px(RADIO + 2)},
                                                     {"font-size", px(TXT_BASE + 1)},
                                                     {"font-weight", v(PESO_FUERTE)},
                                                     {"min-height", px(m.alto_control_grande)},
                                                     {"padding", v("0 ", px(ESP_4))}});
    r(R"(QPushButton[variante="primario-grande"]:hover)",
      {{"background-color", v(p.acento_hover)}});
    r(R"(QPushButton[variante="primario-grande"]:disabled)",
      {{"background-color", v(p.acento_inhabil)}, {"color", v(p.superficie)}});

    r(R"(QPushButton[variante="icono"])", {{"padding", "0"},
                                           {"min-width", px(m.alto_control)},
                                           {"max-width", px(m.alto_control)},
                                           {"border-color", v(p.borde)},
                                           {"color", v(p.tinta_debil)}});
    r(R"(QPushButton[variante="icono"]:hover)", {{"background-color", v(p.superficie_alta)},
                                                 {"color", v(p.tinta)},
                                                 {"border-color", v(p.borde_fuerte)}});
    r(R"(QPushButton[variante="icono"]:checked)", {{"background-color", v(p.acento_tenue)},
                                                   {"border-color", v(p.acento)},
                                                   {"color", v(p.acento)}});
    r(R"(QPushButton[variante="icono"]:disabled)",
      {{"color", v(p.tinta_inhabil)}, {"border-color", v(p.borde)}});

    // Over the brand bar, whose colour does not follow the mode, the hover is a translucent white.
    r(R"(QPushButton[variante="marca"])", {{"background-color", "transparent"},
                                           {"color", v(p.marca_tinta_debil)},
                                           {"border", "1px solid transparent"},
                                           {"font-weight", v(PESO_MEDIO)}});
    r(R"(QPushButton[variante="marca"]:hover)", {{"color", v(p.marca_tinta)},
                                                 {"background-color", "rgba(255,255,255,0.08)"},
                                                 {"border-color", "rgba(255,255,255,0.14)"}});

    // Keyboard focus. The theme service marks foco="teclado" on the widget that holds the focus
    // while the keyboard is in use, and never after a click, so the ring shows for keyboard
    // users only. It is a 2 px border in the accent, or, over an accent fill, in the ink that
    // stands out from both the fill and the page around the button (_anillo_sobre_acento). The
    // padding and the height give back the pixel that the wider border takes on each side, so
    // that a button keeps its size.
    const paleta::Color anillo = _anillo_sobre_acento(p);
    r(R"(QPushButton[foco="teclado"])", {{"border", borde(2, p.acento)},
                                         {"padding", v("0 ", px(m.pad_boton - 1))},
                                         {"min-height", px(m.alto_control - 2)}});
    r(R"(QPushButton[variante="primario"][foco="teclado"])",
      {{"border-color", v(anillo)}, {"padding", v("0 ", px(m.pad_boton + ESP_1 - 1))}});
    // Its border is already 2 px.
    r(R"(QPushButton[variante="grabar-grande"][foco="teclado"])",
      {{"border-color", v(p.acento)},
       {"padding", v("0 ", px(ESP_4))},
       {"min-height", px(m.alto_control_grande)}});
    r(R"(QPushButton[variante="primario-grande"][foco="teclado"])",
      {{"border-color", v(anillo)},
       {"padding", v("0 ", px(ESP_4 - 1))},
       {"min-height", px(m.alto_control_grande - 2)}});
    r(R"(QPushButton[variante="icono"][foco="teclado"])", {{"padding", "0"},
                                                           {"min-height", px(m.alto_control - 2)},
                                                           {"min-width", px(m.alto_control - 2)},
                                                           {"max-width", px(m.alto_control - 2)}});
    return r.texto();
}

std::string _campos(const Paleta &p, const Metricas &m)
{
    _Reglas r;
    // A line field is padded sideways only and takes its height from the metrics.
    r("QLineEdit", {{"background-color", v(p.superficie)},
                    {"color", v(p.tinta)},
                    {"border", borde(1, p.borde_fuerte)},
                    {"border-radius", px(RADIO)},
                    {"padding", v("0 ", px(ESP_3))},
                    {"min-height", px(m.alto_control)},
                    {"selection-background-color", v(p.acento)},
                    {"selection-color", v(p.acento_sobre)}});
    r("QLineEdit:focus", {{"border-color", v(p.acento)}});
    r("QLineEdit:disabled",
      {{"color", v(p.tinta_inhabil)}, {"background-color", v(p.superficie_alta)}});
    r("QPlainTextEdit", {{"background-color", v(p.superficie)},
                         {"color", v(p.tinta)},
                         {"border", borde(1, p.borde_fuerte)},
                         {"border-radius", px(RADIO)},
                         {"padding", v(ESP_1, "px ", ESP_2, "px")},
                         {"selection-background-color", v(p.acento)},
                         {"selection-color", v(p.acento_sobre)}});
    r("QPlainTextEdit:focus", {{"border-color", v(p.acento)}});
    r("QPlainTextEdit:disabled",
      {{"color", v(p.tinta_inhabil)}, {"background-color", v(p.superficie_alta)}});
    r(R"(QLineEdit[rol="buscador"])",
      {{"background-color", v(p.superficie_alta)}, {"border-color", v(p.borde)}});
    r(R"(QLineEdit[rol="buscador"]:focus)",
      {{"background-color", v(p.superficie)}, {"border-color", v(p.acento)}});
    r("QComboBox", {{"background-color", v(p.superficie)},
                    {"color", v(p.tinta)},
                    {"border", borde(1, p.borde_fuerte)},
                    {"border-radius", px(RADIO)},
                    {"padding", v("0 ", px(ESP_2))},
                    {"min-height", px(m.alto_control)},
                    {"min-width", "110px"}});
    r("QComboBox:hover", {{"border-color", v(p.tinta_debil)}});
    r("QComboBox:focus", {{"border-color", v(p.acento)}});
    r("QComboBox:disabled", {{"color", v(p.tinta_inhabil)}});
    r("QComboBox::drop-down", {{"subcontrol-origin", "padding"},
                               {"subcontrol-position", "center right"},
                               {"width", "20px"},
                               {"border", "none"}});
    r("QComboBox QAbstractItemView", {{"background-color", v(p.superficie)},
                                      {"color", v(p.tinta)},
                                      {"border", borde(1, p.borde)},
                                      {"border-radius", px(RADIO)},
                                      {"padding", px(ESP_1)},
                                      {"selection-background-color", v(p.acento_tenue)},
                                      {"selection-color", v(p.acento)}});
    r("QCheckBox", {{"color", v(p.tinta_media)}, {"spacing", px(ESP_2)}});
    r("QCheckBox::indicator", {{"width", "15px"},
                               {"height", "15px"},
                               {"border", borde(1, p.borde_fuerte)},
                               {"border-radius", px(RADIO_CHICO)},
                               {"background-color", v(p.superficie)}});
    r("QCheckBox::indicator:checked",
      {{"background-color", v(p.acento)}, {"border-color", v(p.acento)}});
    r("QCheckBox::indicator:hover", {{"border-color", v(p.acento)}});
    // The keyboard's ring on the box, as on buttons, of the same outer size.
    r(R"(QCheckBox[foco="teclado"]::indicator)",
      {{"border", borde(2, p.acento)}, {"width", "13px"}, {"height", "13px"}});
    // A thin track whose text is hidden. Qt sizes a progress bar by its font and ignores
    // height: the maximum is what keeps the track thin.
    r("QProgressBar", {{"background-color", v(p.superficie_alta)},
                       {"border", "none"},
                       {"border-radius", px(RADIO_CHICO)},
                       {"height", px(ESP_2)},
                       {"max-height", px(ESP_2)},
                       {"text-align", "center"},
                       {"color", "transparent"}});
    r("QProgressBar::chunk",
      {{"background-color", v(p.acento)}, {"border-radius", px(RADIO_CHICO)}});
    return r.texto();
}

std::string _tabla(const Paleta &p, const Metricas &)
{
    _Reglas r;
    r("QTableWidget, QTableView", {{"background-color", v(p.superficie)},
                                   {"alternate-background-color", v(p.fondo)},
                                   {"color", v(p.tinta)},
                                   {"border", "none"},
                                   {"gridline-color", v(p.borde)},
                                   {"selection-background-color", v(p.acento_tenue)},
                                   {"selection-color", v(p.acento)}});
    // Never vertical padding on items: Qt fits a cell widget into the item's rectangle less its
    // padding, and buttons in a row would lose their lower border. The row sets the height.
    r("QTableWidget::item",
      {{"padding", v("0 ", px(ESP_3))}, {"border-bottom", borde(1, p.borde)}});
    r("QTableWidget::item:selected",
      {{"background-color", v(p.acento_tenue)}, {"color", v(p.acento)}});
    r("QTableWidget::item:focus", {{"border", borde(1, p.acento)}});
    r("QHeaderView::section", {{"background-color", v(p.superficie_alta)},
                               {"color", v(p.tinta_debil)},
                               {"font-size", px(TXT_MICRO)},
                               {"font-weight", v(PESO_FUERTE)},
                               {"padding", v(ESP_2, "px ", ESP_3, "px")},
                               {"border", "none"},
                               {"border-bottom", borde(1, p.borde)}});
    return r.texto();
}

std::string _dialogos(const Paleta &p, const Metricas &m)
{
    _Reglas r;
    r("QMessageBox", {{"background-color", v(p.superficie)}});
    r("QMessageBox QLabel", {{"color", v(p.tinta)}, {"font-size", px(TXT_BASE)}});
    r("QMessageBox QPushButton", {{"min-width", "84px"}, {"min-height", px(m.alto_control)}});
    r("QProgressDialog", {{"background-color", v(p.superficie)}});
    r("QProgressDialog QLabel", {{"color", v(p.tinta)}});
    return r.texto();
}

std::string _scroll(const Paleta &p, const Metricas &)
{
    // Thin tracks without arrow buttons and a fully rounded handle (half the thickness).
    _Reglas r;
    r("QScrollArea", {{"background-color", "transparent"}, {"border", "none"}});
    r("QScrollBar:vertical", {{"background", "transparent"}, {"width", "10px"}, {"margin", "0"}});
    r("QScrollBar::handle:vertical",
      {{"background", v(p.borde_fuerte)}, {"border-radius", "5px"}, {"min-height", "28px"}});
    r("QScrollBar::handle:vertical:hover", {{"background", v(p.tinta_debil)}});
    r("QScrollBar:horizontal",
      {{"background", "transparent"}, {"height", "10px"}, {"margin", "0"}});
    r("QScrollBar::handle:horizontal",
      {{"background", v(p.borde_fuerte)}, {"border-radius", "5px"}, {"min-width", "28px"}});
    r("QScrollBar::handle:horizontal:hover", {{"background", v(p.tinta_debil)}});
    r("QScrollBar::add-line, QScrollBar::sub-line", {{"height", "0"}, {"width", "0"}});
    r("QScrollBar::add-page, QScrollBar::sub-page", {{"background", "transparent"}});
    // A scroll area takes the focus to scroll with the keyboard; the keyboard's ring, as on
    // buttons.
    r(R"(QScrollArea[foco="teclado"])",
      {{"border", borde(2, p.acento)}, {"border-radius", px(RADIO)}});
    return r.texto();
}

std::string _launcher(const Paleta &p, const Metricas &)
{
    // The launcher's sizes are literals on purpose: they follow neither the type scale nor the
    // density. The brand texts lie on the brand panel and keep their colours in both modes.
    _Reglas r;
    r("QWidget#launcher-panel", {{"background-color", v(p.fondo)}});
    r(R"(QLabel[rol="launcher-marca"])",
      {{"color", v(_MARCA_TINTA)}, {"font-size", "30px"}, {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[rol="launcher-lema"])",
      {{"color", v(_MARCA_LEMA)}, {"font-size", px(TXT_BASE + 1)}});
    r(R"(QLabel[rol="launcher-pie"])", {{"color", v(_MARCA_PIE)}, {"font-size", px(TXT_MICRO)}});
    r(R"(QLabel[rol="launcher-estado"])",
      {{"color", v(p.tinta)}, {"font-size", "22px"}, {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[rol="launcher-detalle"])",
      {{"color", v(p.tinta_media)}, {"font-size", px(TXT_BASE + 1)}});
    // A failure's causes under "Detalles": technical text for support, quieter than the detail.
    r(R"(QLabel[rol="launcher-causas"])",
      {{"color", v(p.tinta_media)}, {"font-family", v(FUENTE_MONO)}, {"font-size", px(TXT_MICRO)}});
    r(R"(QLabel[rol="chip"])", {{"color", v(p.tinta_media)},
                                {"background-color", v(p.superficie_alta)},
                                {"border", borde(1, p.borde)},
                                {"border-radius", "10px"},
                                {"padding", "3px 10px"},
                                {"font-size", px(TXT_MICRO)},
                                {"font-weight", v(PESO_FUERTE)}});
    r("QFrame#ficha", {{"background-color", v(p.superficie)},
                       {"border", borde(1, p.borde)},
                       {"border-radius", px(RADIO_GRANDE)}});
    r(R"(QLabel[rol="ficha-valor"])", {{"color", v(p.tinta)},
                                       {"font-family", v(FUENTE_MONO)},
                                       {"font-size", "16px"},
                                       {"font-weight", v(PESO_FUERTE)}});
    r(R"(QLabel[rol="nota"])", {{"color", v(p.tinta_media)}, {"font-size", px(TXT_BASE + 1)}});
    // The second selector reaches the content widget inside the scroll area's viewport, so that
    // the release notes lie directly on their card.
    r("QScrollArea#notas, QScrollArea#notas > QWidget > QWidget",
      {{"background-color", "transparent"}, {"border", "none"}});
    // Two attributes outrank the one of the variante rules: these heights hold in both densities.
    r(R"(QPushButton[variante="primario-grande"][tamano="launcher"])",
      {{"min-height", "44px"}, {"padding", v("0 ", px(ESP_6))}, {"font-size", px(TXT_BASE + 2)}});
    r(R"(QLineEdit[tamano="launcher"])",
      {{"min-height", "40px"}, {"padding", v("0 ", px(ESP_3))}, {"font-size", px(TXT_BASE + 1)}});
    r(R"(QPushButton[variante="fantasma"][tamano="launcher"])",
      {{"min-height", "44px"}, {"padding", v("0 ", px(ESP_4))}});
    // The keyboard's ring on the launcher's sizes, which keeps them as they are.
    r(R"(QPushButton[variante="primario-grande"][tamano="launcher"][foco="teclado"])",
      {{"min-height", "42px"}, {"padding", v("0 ", px(ESP_6 - 1))}});
    r(R"(QPushButton[variante="fantasma"][tamano="launcher"][foco="teclado"])",
      {{"min-height", "42px"}, {"padding", v("0 ", px(ESP_4 - 1))}});
    r(R"(QScrollArea#notas[foco="teclado"])",
      {{"border", borde(2, p.acento)}, {"border-radius", px(RADIO)}});
    return r.texto();
}

} // namespace

std::string generar(const Paleta &p, const Metricas &m)
{
    using Seccion = std::string (*)(const Paleta &, const Metricas &);
    // The order of the sections is part of the look: later rules win at equal specificity.
    constexpr Seccion secciones[] = {_base,  _contenedores, _texto,  _botones, _campos,
                                     _tabla, _dialogos,     _scroll, _launcher};
    std::string hoja;
    bool primera = true;
    for (Seccion seccion : secciones) {
        if (!primera)
            hoja += '\n';
        primera = false;
        hoja += seccion(p, m);
    }
    return hoja;
}

} // namespace telv::tema::hoja
