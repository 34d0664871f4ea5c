#pragma once

// What the design-system tests share: the application object, settings kept away from the
// user's, capture of Qt's messages, and checks that must run in a new process of this test
// program (the service's state before its first use, a stored mode read by the next process, an
// installed copy with an assets folder of its own).

#include "soporte/soporte.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::tema::pruebas {

namespace fs = std::filesystem;
using telv::pruebas::CarpetaTemporal;

QApplication &app();

QString qtexto(std::string_view utf8);
QColor qcolor(std::string_view texto);

// Qt's warnings while it lives.
class MensajesDeQt final
{
public:
    MensajesDeQt();
    ~MensajesDeQt();
    MensajesDeQt(const MensajesDeQt &) = delete;
    MensajesDeQt &operator=(const MensajesDeQt &) = delete;

    const QStringList &mensajes() const;
};

// The pixels of an image as straight (not premultiplied) ARGB.
QImage sin_premultiplicar(const QImage &imagen);
// How many pixels at least `alfa_minimo` opaque there are, and whether all of them have the
// colour `color` (each channel within `tolerancia`).
struct Tinte
{
    int opacos = 0;
    int de_otro_color = 0;
};
Tinte medir_tinte(const QImage &imagen, const QColor &color, int alfa_minimo = 160,
                  int tolerancia = 3);

// A check that runs only in a child process. Define it with PRUEBA_HIJA(nombre) { ... } using
// GoogleTest's assertions, and run it with correr_hija("nombre").
using Cuerpo = void (*)();
struct RegistroDeHija
{
    RegistroDeHija(const char *nombre, Cuerpo cuerpo);
};
#define PRUEBA_HIJA(nombre)                                                                        \
    static void nombre();                                                                          \
    static const ::telv::tema::pruebas::RegistroDeHija registro_##nombre(#nombre, nombre);         \
    static void nombre()

// Runs the child check `nombre` in a new process of `programa` (this test program when empty),
// which inherits the environment, for at most `limite`. Empty when it ran and passed; otherwise
// what went wrong.
std::string correr_hija(const char *nombre, const fs::path &programa = {},
                        std::chrono::milliseconds limite = std::chrono::seconds(60));
// The same, started through `orden`, which turns the program into what runs it (as another
// user, say: usuario_posix.h); the folder of the child's report is then open to anyone.
using OrdenDeHija = std::function<std::pair<fs::path, std::vector<std::string>>(const fs::path &)>;
std::string correr_hija(const char *nombre, const fs::path &programa,
                        std::chrono::milliseconds limite, const OrdenDeHija &orden);
// Starts the child check `nombre` in a new process of `programa`, for a check that ends its
// process by other ways than GoogleTest's, and returns it; the caller waits for it.
std::unique_ptr<plataforma::Proceso> iniciar_hija(const char *nombre, const fs::path &programa,
                                                  const fs::path &directorio);

// A copy of this test program in a scratch folder, so that it is an installed build with an
// assets folder of its own, empty but for iconos/. While the object lives, its children know
// (TELV_ASSETS_DE_PRUEBA) that this folder is theirs to write in.
class CopiaInstalada final
{
public:
    CopiaInstalada();
    ~CopiaInstalada();
    CopiaInstalada(const CopiaInstalada &) = delete;
    CopiaInstalada &operator=(const CopiaInstalada &) = delete;

    const fs::path &programa() const { return programa_; }
    fs::path assets() const { return carpeta_ / "assets"; }

private:
    CarpetaTemporal carpeta_;
    fs::path programa_;
    std::unique_ptr<telv::pruebas::VariableDeEntorno> variable_;
};
// In a child: the assets folder it may change, after checking that it is the one its parent
// made for it.
fs::path assets_propios();

// Called by main(): when this process is a child, registers its one check and limits the run
// to it. False when the child's name is unknown.
bool preparar_hija();

} // namespace telv::tema::pruebas
