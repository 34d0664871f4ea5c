#pragma once

// The launcher's own version, apart from the scanner's version numbers: shown in the window and
// compared with the launcher package that a manifest may offer.

#include <string_view>

namespace telv {

// The project's version (project(VERSION) in CMakeLists.txt) unless the build says otherwise (the
// CMake cache variable TELV_VERSION_LAUNCHER, which a release of a newer launcher package sets).
inline constexpr std::string_view VERSION_LAUNCHER = TELV_VERSION_LAUNCHER;

} // namespace telv
