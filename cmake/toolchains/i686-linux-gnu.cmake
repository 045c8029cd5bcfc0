# 32-bit x86 Linux programs built with Debian's g++-i686-linux-gnu. An
# x86-64 kernel runs them itself, so no emulator is needed:
#
#   cmake -S . -B build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(zent_cross_triple i686-linux-gnu)
set(zent_cross_processor i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
