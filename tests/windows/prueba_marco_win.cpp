// The frame that Windows draws around the launcher's windows follows the theme's mode: dark in
// the dark mode, from the window's first show, and light again when the mode changes. Wine's
// DWM keeps nothing of what it is asked, so the test sees the request itself, through the
// platform layer's own call (plataforma_win_p.h), and the window is a real one on the screen.

#include "core/plataforma_win_p.h"
#include "ui/tema/tema.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QtTest/QTest>

#include <windows.h>

#include <vector>

namespace telv {
namespace {

struct Peticion
{
    std::uintptr_t ventana;
    unsigned long atributo;
    BOOL valor;
};

std::vector<Peticion> peticiones;

long registrar(std::uintptr_t ventana, unsigned long atributo, const void *valor,
               unsigned long tamano)
{
    if (tamano == sizeof(BOOL))
        peticiones.push_back({ventana, atributo, *static_cast<const BOOL *>(valor)});
    return S_OK;
}

// What was asked for `ventana`, as {attribute, value}.
std::vector<std::pair<unsigned long, BOOL>> pedido_para(const QWidget &ventana)
{
    std::vector<std::pair<unsigned long, BOOL>> pedido;
    for (const Peticion &p : peticiones)
        if (p.ventana == static_cast<std::uintptr_t>(ventana.winId()))
            pedido.emplace_back(p.atributo, p.valor);
    return pedido;
}

TEST(MarcoDeLaVentana, SigueAlModoDelTemaDesdeQueSeMuestra)
{
    const auto anterior = plataforma::detalle::fijar_atributo_de_ventana;
    plataforma::detalle::fijar_atributo_de_ventana = &registrar;
    auto &app = *static_cast<QApplication *>(QCoreApplication::instance());
    tema::aplicar(app, tema::Modo::OSCURO);

    QWidget ventana;
    ventana.resize(300, 200);
    ventana.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    const std::vector<std::pair<unsigned long, BOOL>> oscuro{{20, TRUE}};
    EXPECT_EQ(pedido_para(ventana), oscuro) << "asked for once, when first shown";

    peticiones.clear();
    tema::alternar_modo(app);
    const std::vector<std::pair<unsigned long, BOOL>> claro{{20, FALSE}};
    EXPECT_EQ(pedido_para(ventana), claro);

    // A tooltip has no frame of its own to draw.
    peticiones.clear();
    QWidget ayuda(nullptr, Qt::ToolTip);
    ayuda.resize(50, 20);
    ayuda.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ayuda));
    EXPECT_TRUE(pedido_para(ayuda).empty());

    plataforma::detalle::fijar_atributo_de_ventana = anterior;
}

} // namespace
} // namespace telv
