# 64-bit big-endian IBM Z Linux programs built with Debian's
# g++-s390x-linux-gnu and run under qemu-user (qemu-user-static):
#
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(zent_cross_triple s390x-linux-gnu)
set(zent_cross_processor s390x)
set(zent_cross_emulator qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
