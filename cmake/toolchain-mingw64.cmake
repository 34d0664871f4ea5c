# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, the -posix thread variant
# (std::thread, std::mutex and std::condition_variable need it):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# scripts/prueba_windows.sh drives this build and runs its tests under Wine.
#
# Third-party libraries for Windows come from the folders that scripts/bibliotecas_windows.sh
# fills, given as cache or environment variables:
#   TELV_BIBLIOTECAS_WINDOWS   OpenSSL, libcurl, libzip, zlib, bzip2 and nlohmann/json (static)
#   TELV_QT_WINDOWS            Qt 6 (shared), with the build machine's Qt tools (moc, uic, rcc)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_telv_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_telv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_telv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_telv_mingw}-windres)

foreach(_telv_carpeta TELV_BIBLIOTECAS_WINDOWS TELV_QT_WINDOWS)
    if(NOT DEFINED ${_telv_carpeta} AND DEFINED ENV{${_telv_carpeta}})
        set(${_telv_carpeta} "$ENV{${_telv_carpeta}}" CACHE PATH "Carpeta de scripts/bibliotecas_windows.sh")
    endif()
    if(DEFINED ${_telv_carpeta} AND NOT ${_telv_carpeta} STREQUAL "" AND NOT IS_DIRECTORY "${${_telv_carpeta}}")
        message(FATAL_ERROR "${_telv_carpeta} no es una carpeta: ${${_telv_carpeta}}")
    endif()
endforeach()
# try_compile projects read this file again and must see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TELV_BIBLIOTECAS_WINDOWS TELV_QT_WINDOWS)

# Libraries, headers and packages come from the MinGW tree and those folders only, never from
# the build machine's /usr. The folders come first: they hold static zlib, which must win over
# the MinGW tree's zlib1.dll import library.
set(CMAKE_FIND_ROOT_PATH ${TELV_BIBLIOTECAS_WINDOWS} ${TELV_QT_WINDOWS} /usr/${_telv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the Windows .pc files; the build machine's would hand out Linux libraries.
set(_telv_pkgconfig /usr/${_telv_mingw}/lib/pkgconfig)
if(TELV_BIBLIOTECAS_WINDOWS)
    set(_telv_pkgconfig ${TELV_BIBLIOTECAS_WINDOWS}/lib/pkgconfig ${_telv_pkgconfig})
endif()
list(JOIN _telv_pkgconfig ":" _telv_pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} "${_telv_pkgconfig}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

if(TELV_BIBLIOTECAS_WINDOWS)
    # The folder's libraries are static: FindOpenSSL then adds the Windows libraries OpenSSL
    # needs, and FindZLIB takes libz.a.
    set(OPENSSL_USE_STATIC_LIBS ON)
    set(ZLIB_USE_STATIC_LIBS ON)
endif()

if(TELV_QT_WINDOWS)
    # A cross-built Qt runs moc, uic and rcc of the build machine's Qt of the same version.
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# The C++ runtime, libgcc and winpthread linked in: a program runs without MinGW DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
