#pragma once

// The launcher's own version, apart from the scanner's version numbers: shown in the window and
// compared with the launcher package that a manifest may offer.

#include "launcher/marca_launcher.h"

#include <string_view>

namespace telv {

// The version of the executable's own mark (marca_launcher.h): the project's version
// (project(VERSION) in CMakeLists.txt) unless the build says otherwise (the CMake cache variable
// TELV_VERSION_LAUNCHER, which a release of a newer launcher package sets). Read from the mark,
// so that what the window says, what it searches with and what a launcher package is checked
// against are one text.
inline const std::string_view VERSION_LAUNCHER = version_de_la_marca();

} // namespace telv
