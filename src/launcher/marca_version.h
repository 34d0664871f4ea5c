#pragma once

// The version marks that the build writes into the launcher's executable and into the engine's
// module: a text that can be found among a file's bytes on any system, without running or
// loading the file. A launcher package is judged by them (paquete_launcher.h): its executable
// says which launcher it is and which module file it loads beside it, its module which launcher
// it serves. Each mark ends with a NUL.
//
//   zevuderudado.exe   TELV-MARCA:launcher=<version>;modulo=<module file name>
//   the module         TELV-MARCA:modulo=<version>

#define TELV_MARCA_DE_LAUNCHER(version, modulo) "TELV-MARCA:launcher=" version ";modulo=" modulo
#define TELV_MARCA_DE_MODULO(version) "TELV-MARCA:modulo=" version
