# The headers that nearly every test unit includes, precompiled once per test program: parsing
# GoogleTest, GoogleMock, nlohmann/json and the standard library (and Qt's for the window's
# programs) took a third of the tests' compile time, more than their own code. CMake's
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns this off, as for any other build.
set(TELV_CABECERAS_PRUEBAS
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory>
    <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread> <vector>)
set(TELV_CABECERAS_PRUEBAS_QT
    <QtTest/QTest> <QApplication> <QLabel> <QPushButton> <QString> <QWidget>)

# CON_QT: a program of the window's, which also gets Qt's headers.
function(telv_cabeceras_precompiladas_de_pruebas objetivo)
    cmake_parse_arguments(ARG "CON_QT" "" "" ${ARGN})
    set(cabeceras ${TELV_CABECERAS_PRUEBAS})
    if(ARG_CON_QT)
        list(APPEND cabeceras ${TELV_CABECERAS_PRUEBAS_QT})
    endif()
    target_precompile_headers(${objetivo} PRIVATE ${cabeceras})
endfunction()
