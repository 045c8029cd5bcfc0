# 64-bit Arm Linux programs built with Debian's g++-aarch64-linux-gnu and run
# under qemu-user (qemu-user-static):
#
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(zent_cross_triple aarch64-linux-gnu)
set(zent_cross_processor aarch64)
set(zent_cross_emulator qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
