#pragma once

// The public test suites (Wycheproof's Ed25519 vectors, the zip-slip archives, libzip's
// inconsistent archives) live outside the repository, in the folder that the build's
// TELV_DATOS_PUBLICOS names. A test whose suite is missing skips on a developer's machine, in
// words that ./test counts; a build with TELV_DATOS_PUBLICOS_OBLIGATORIOS (CI's) fails it
// instead, since there a missing suite would pass unnoticed as "100% tests passed".

#include <gtest/gtest.h>

#include <filesystem>

namespace telv::pruebas {

inline std::filesystem::path datos_publicos()
{
    return std::filesystem::path(TELV_DATOS_PUBLICOS);
}

} // namespace telv::pruebas

// ./test counts the tests that skipped by this text: keep it as it is.
#define TELV_TEXTO_SIN_DATOS_PUBLICOS "no están los datos de prueba públicos: "

// Ends the test when `ruta`, a file or folder of a suite, is missing.
#if TELV_DATOS_PUBLICOS_OBLIGATORIOS
#define TELV_SIN_DATOS_PUBLICOS(ruta)                                                              \
    if (std::filesystem::exists(ruta)) {                                                           \
    } else                                                                                         \
        FAIL() << TELV_TEXTO_SIN_DATOS_PUBLICOS << (ruta).string()                                 \
               << " (esta compilación los exige: TELV_DATOS_PUBLICOS_OBLIGATORIOS)"
#else
#define TELV_SIN_DATOS_PUBLICOS(ruta)                                                              \
    if (std::filesystem::exists(ruta)) {                                                           \
    } else                                                                                         \
        GTEST_SKIP() << TELV_TEXTO_SIN_DATOS_PUBLICOS << (ruta).string()
#endif
