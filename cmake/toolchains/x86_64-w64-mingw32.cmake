# 64-bit Windows programs built on Linux with mingw-w64 and run under wine.
#
#   cmake -S . -B build/mingw \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
#     -DGTest_DIR=<a GoogleTest built with this toolchain>/lib/cmake/GTest
#
# Everything is linked statically, so that a program needs no DLL of the
# compiler's runtime beside it. CMAKE_CROSSCOMPILING_EMULATOR is the wine
# loader, through which ctest starts the test programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(zent_mingw_triple x86_64-w64-mingw32)

# The posix thread model, because only it gives GCC 12's std::thread,
# std::mutex and std::async on this target; winpthreads is linked in
# statically like the rest of the runtime.
find_program(CMAKE_C_COMPILER NAMES ${zent_mingw_triple}-gcc-posix ${zent_mingw_triple}-gcc
  REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${zent_mingw_triple}-g++-posix ${zent_mingw_triple}-g++
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${zent_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${zent_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Only packages built for this target: a GoogleTest of the build machine
# must not be found. Name one elsewhere with <Package>_DIR.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# A DLL carries its own copy of the runtime, as the programs do.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package puts its loader outside PATH, in /usr/lib/wine.
find_program(ZENT_WINE_LOADER NAMES wine64 wine
  PATHS /usr/lib/wine /usr/lib64/wine /usr/lib/x86_64-linux-gnu/wine /opt/wine-stable/bin
  NO_CMAKE_FIND_ROOT_PATH)
if(ZENT_WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZENT_WINE_LOADER})
endif()
