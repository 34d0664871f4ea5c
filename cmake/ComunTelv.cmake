# Build settings shared by every target of the project: link telv_comun and nothing else is needed.
# Included by the top-level CMakeLists.txt after its options (TELV_FUZZ among them).
add_library(telv_comun INTERFACE)

# C++20 without compiler extensions, for every target that links telv_comun.
target_compile_features(telv_comun INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

# Warnings always; as errors in the project's own builds (its scripts and presets turn this on),
# never by surprise in someone else's build with another compiler.
option(TELV_WERROR "Tratar las advertencias del compilador como errores" OFF)
if(MSVC)
    target_compile_options(telv_comun INTERFACE /W4 /utf-8 /permissive-)
    if(TELV_WERROR)
        target_compile_options(telv_comun INTERFACE /WX)
    endif()
else()
    target_compile_options(telv_comun INTERFACE -Wall -Wextra)
    if(TELV_WERROR)
        target_compile_options(telv_comun INTERFACE -Werror)
    endif()
endif()
if(WIN32)
    target_compile_definitions(telv_comun INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
endif()

# Qt strictness: every conversion between QString and 8-bit text names its encoding.
target_compile_definitions(telv_comun INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)

# A path of the build machine as the programs of this build see it. Windows programs built on
# Linux run under Wine, which shows the build machine's root as drive Z:; paths compiled into
# them (the bin folder, the source tree's root through __FILE__) must name it so, or they would
# depend on the drive that a process happens to start on.
function(telv_ruta_para_programas salida ruta)
    if(WIN32 AND CMAKE_HOST_UNIX)
        set(ruta "Z:${ruta}")
    endif()
    set(${salida} "${ruta}" PARENT_SCOPE)
endfunction()
if(WIN32 AND CMAKE_HOST_UNIX)
    target_compile_options(telv_comun INTERFACE -fmacro-prefix-map=/=Z:/)
endif()

# Sanitizers for the whole build, for example -DTELV_SANITIZE=address;undefined
set(TELV_SANITIZE "" CACHE STRING "Sanitizers separados por ';' (address, undefined, thread)")
if(TELV_SANITIZE)
    list(JOIN TELV_SANITIZE "," _telv_sanitizers)
    target_compile_options(telv_comun INTERFACE -fsanitize=${_telv_sanitizers} -fno-omit-frame-pointer
                                                -fno-sanitize-recover=all)
    target_link_options(telv_comun INTERFACE -fsanitize=${_telv_sanitizers})
    # GCC's flow analysis under the sanitizers' instrumentation at -O1 finds "maybe
    # uninitialized" members inside the standard library's std::regex and std::function that are
    # not; the plain build, at -O2 with the warning as an error, still looks for real ones.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(telv_comun INTERFACE -Wno-maybe-uninitialized)
    endif()
endif()
# The fuzz build instruments every unit for libFuzzer's coverage; only the fuzzers' own
# executables link libFuzzer's main (tools/fuzz).
if(TELV_FUZZ)
    target_compile_options(telv_comun INTERFACE -fsanitize=fuzzer-no-link)
endif()
