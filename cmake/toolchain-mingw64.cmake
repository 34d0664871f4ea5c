# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, the -posix thread variant
# (std::thread, std::mutex and std::condition_variable need it):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# scripts/prueba_windows.sh drives this build and runs its tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_telv_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_telv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_telv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_telv_mingw}-windres)

# Libraries and headers come from the MinGW tree only, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${_telv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread linked in: a program runs without MinGW DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
