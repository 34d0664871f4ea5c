/*
 * Runs single checks in child processes of the test program, and gives the theme tests helpers for
 * Qt's messages, colours and images. Each PRUEBA_HIJA puts its body in a map during static
 * initialisation; the parent starts the program with the body's name in an environment variable,
 * and preparar_hija() in the child turns that body into the one test that runs. Captured messages
 * live in file-wide variables, so only one MensajesDeQt may exist at a time.
 */
#include "soporte_tema.h"

#include "core/plataforma.h"
#include "ui/tema/iconos.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>
#include <optional>
#include <stdexcept>

namespace telv::tema::pruebas {

namespace {

using namespace std::chrono_literals;

constexpr const char *_VARIABLE_HIJA = "TELV_PRUEBA_HIJA";
constexpr const char *_VARIABLE_ASSETS = "TELV_ASSETS_DE_PRUEBA";

// A static inside a function, because registrations in other source files may run before this
// file's globals are built.
std::map<std::string, Cuerpo> &_hijas()
{
    static std::map<std::string, Cuerpo> hijas;
    return hijas;
}

QStringList _mensajes;
QtMessageHandler _anterior = nullptr;

// Records the text and passes it on to the handler installed before, so captured messages still
// reach the usual output.
void _capturar(QtMsgType tipo, const QMessageLogContext &contexto, const QString &texto)
{
    _mensajes.append(texto);
    if (_anterior)
        _anterior(tipo, contexto, texto);
}

class _Hija final : public ::testing::Test
{
public:
    explicit _Hija(Cuerpo cuerpo)
        : cuerpo_(cuerpo)
    {}
    void TestBody() override { cuerpo_(); }

private:
    Cuerpo cuerpo_;
};

} // namespace

QApplication &app()
{
    // Needs a QApplication to exist already; none is made here.
    return *qobject_cast<QApplication *>(QCoreApplication::instance());
}

QString qtexto(std::string_view utf8)
{
    // The length is passed because a string_view need not end in a null byte.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QColor qcolor(std::string_view texto)
{
    return QColor::fromString(qtexto(texto));
}

MensajesDeQt::MensajesDeQt()
{
    _mensajes.clear();
    _anterior = qInstallMessageHandler(_capturar);
}

MensajesDeQt::~MensajesDeQt()
{
    qInstallMessageHandler(_anterior);
    _anterior = nullptr;
}

const QStringList &MensajesDeQt::mensajes() const
{
    return _mensajes;
}

QImage sin_premultiplicar(const QImage &imagen)
{
    return imagen.convertToFormat(QImage::Format_ARGB32);
}

// With the defaults, alpha 159 is skipped and 160 counts; a red of 37 against 40 passes and 36
// does not. A pixel counts once however many channels differ. An image without opaque pixels gives
// 0 and 0, so callers should check opacos too.
Tinte medir_tinte(const QImage &imagen, const QColor &color, int alfa_minimo, int tolerancia)
{
    const QImage recta = sin_premultiplicar(imagen);
    Tinte tinte;
    for (int y = 0; y < recta.height(); ++y) {
        for (int x = 0; x < recta.width(); ++x) {
            const QColor pixel = recta.pixelColor(x, y);
            if (pixel.alpha() < alfa_minimo)
                continue;
            ++tinte.opacos;
            if (std::abs(pixel.red() - color.red()) > tolerancia ||
                std::abs(pixel.green() - color.green()) > tolerancia ||
                std::abs(pixel.blue() - color.blue()) > tolerancia)
                ++tinte.de_otro_color;
        }
    }
    return tinte;
}

RegistroDeHija::RegistroDeHija(const char *nombre, Cuerpo cuerpo)
{
    // emplace() keeps the first body when a name comes twice, so names must be unique in the
    // program.
    _hijas().emplace(nombre, cuerpo);
}

std::string correr_hija(const char *nombre, const fs::path &programa,
                        std::chrono::milliseconds limite)
{
    return correr_hija(nombre, programa, limite, {});
}

std::string correr_hija(const char *nombre, const fs::path &programa,
                        std::chrono::milliseconds limite, const OrdenDeHija &orden)
{
    if (!_hijas().contains(nombre))
        return std::string("no hay ninguna prueba hija llamada ") + nombre;
    const fs::path ejecutable = programa.empty() ? plataforma::ejecutable_actual() : programa;
    CarpetaTemporal tmp;
    const fs::path informe = tmp / "informe.xml";
    // Both variables must be set before the process starts, since the child takes its environment
    // at that moment.
    telv::pruebas::VariableDeEntorno hija(_VARIABLE_HIJA, std::string(nombre));
    telv::pruebas::VariableDeEntorno salida("GTEST_OUTPUT", "xml:" + informe.string());
    std::pair<fs::path, std::vector<std::string>> inicio{ejecutable, {}};
    if (orden) {
        inicio = orden(ejecutable);
        fs::permissions(tmp.ruta(), fs::perms::all);
    }
    auto proceso = plataforma::iniciar_proceso(inicio.first, inicio.second, tmp.ruta());
    const std::optional<int> codigo = telv::pruebas::esperar_hijo(*proceso, limite);
    std::string xml;
    if (fs::exists(informe))
        xml = telv::pruebas::leer_archivo(informe);
    // A filter that matched nothing also ends with status 0: the report must show the one check.
    const bool corrio = xml.find(R"(tests="1")") != std::string::npos &&
                        xml.find(R"(failures="0")") != std::string::npos;
    // An empty optional is not equal to 0, so a time-out never passes.
    if (codigo == 0 && corrio)
        return {};
    return "la prueba hija " + std::string(nombre) + " terminó con " +
           (codigo ? std::to_string(*codigo) : std::string("tiempo agotado")) + "\n" + xml;
}

std::unique_ptr<plataforma::Proceso> iniciar_hija(const char *nombre, const fs::path &programa,
                                                  const fs::path &directorio)
{
    telv::pruebas::VariableDeEntorno hija(_VARIABLE_HIJA, std::string(nombre));
    return plataforma::iniciar_proceso(programa, {}, directorio);
}

// programa_ is built from carpeta_, which must stay declared before it.
CopiaInstalada::CopiaInstalada()
    : programa_(carpeta_ / plataforma::ejecutable_actual().filename())
{
    telv::pruebas::copiar_programa(plataforma::ejecutable_actual(), programa_);
    fs::create_directories(assets() / "iconos");
    variable_ =
        std::make_unique<telv::pruebas::VariableDeEntorno>(_VARIABLE_ASSETS, assets().string());
}

CopiaInstalada::~CopiaInstalada() = default;

fs::path assets_propios()
{
    // The folder the parent announced and the one the icons really use must be the same;
    // equivalent() compares the folders themselves, not the spelling of their paths.
    const std::optional<std::string> esperada = plataforma::leer_entorno(_VARIABLE_ASSETS);
    const fs::path propia = iconos::_directorio_assets();
    // Never change the assets that the build copied for every test.
    if (!esperada || !fs::equivalent(fs::path(*esperada), propia))
        throw std::logic_error("esta prueba solo corre en una copia instalada por instalar_copia");
    return propia;
}

bool preparar_hija()
{
    const std::optional<std::string> nombre = plataforma::leer_entorno(_VARIABLE_HIJA);
    // An ordinary run, not a child: nothing is registered or filtered.
    if (!nombre)
        return true;
    const auto hija = _hijas().find(*nombre);
    if (hija == _hijas().end())
        return false;
    const Cuerpo cuerpo = hija->second;
    ::testing::RegisterTest("Hija", nombre->c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [cuerpo]() -> ::testing::Test * { return new _Hija(cuerpo); });
    // Without the filter the child would run the program's other tests too.
    GTEST_FLAG_SET(filter, "Hija." + *nombre);
    return true;
}

} // namespace telv::tema::pruebas
