// telv-motor: the update engine from the command line, for support engineers and scripted
// checks. It is the launcher's own Actualizador over a data folder; the launcher itself has no
// user options.
//
//   telv-motor --datos DIR [--clave B64] ORDEN [OPCIONES]

#include "ordenes.h"

#include "core/plataforma.h"

int main(int argc, char **argv)
{
    return telv::herramientas::ejecutar_motor(telv::plataforma::argumentos_del_proceso(argc, argv));
}
