#pragma once

// Reading launcher.log as Windows writes it: lines that end with CR LF and begin with the
// record's date and time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace telv::pruebas {

// The text's lines split at CR LF; fails the test on any other line end.
inline std::vector<std::string> lineas_crlf(const std::string &texto)
{
    std::vector<std::string> lineas;
    std::size_t inicio = 0;
    for (std::size_t fin; (fin = texto.find("\r\n", inicio)) != std::string::npos; inicio = fin + 2)
        lineas.push_back(texto.substr(inicio, fin - inicio));
    EXPECT_EQ(inicio, texto.size()) << "the last line has no CR LF";
    for (const auto &linea : lineas)
        EXPECT_EQ(linea.find_first_of("\r\n"), std::string::npos)
            << "a bare CR or LF in: " << linea;
    return lineas;
}

// A record line: the date and time, then exactly " " + resto. (GoogleTest's own regular
// expressions on Windows know no repetition counts.)
MATCHER_P(EsRegistro, resto, "is a record line ending in \"" + std::string(resto) + "\"")
{
    static const std::regex fecha("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}");
    const std::string linea = arg;
    return linea.size() > 23 && std::regex_match(linea.substr(0, 23), fecha) &&
           linea.substr(23) == " " + std::string(resto);
}

} // namespace telv::pruebas
