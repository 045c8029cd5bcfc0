# The part that the Linux cross toolchains share, included by each after it
# has set zent_cross_triple (the GNU triple of Debian's cross compiler,
# g++-<triple>) and zent_cross_processor, and zent_cross_emulator where the
# build machine cannot run the code itself.
#
# Debian installs each cross C library, libstdc++ and dynamic loader in
# /usr/<triple>. The programs name that loader and that library directory
# themselves, so that they start as they are, both under qemu-user (which
# then needs no -L, and leaves every other path of the guest alone) and on
# a build machine that runs the code natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${zent_cross_processor})

find_program(CMAKE_C_COMPILER NAMES ${zent_cross_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${zent_cross_triple}-g++ REQUIRED)

set(zent_cross_sysroot /usr/${zent_cross_triple})
set(CMAKE_FIND_ROOT_PATH ${zent_cross_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A package of the build machine (GoogleTest, Google Benchmark) is code for
# another processor: only packages built for this target count.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

file(GLOB zent_cross_loader ${zent_cross_sysroot}/lib/ld*.so.*)
if(NOT zent_cross_loader)
  message(FATAL_ERROR "no dynamic loader in ${zent_cross_sysroot}/lib: is g++-${zent_cross_triple} installed?")
endif()
list(GET zent_cross_loader 0 zent_cross_loader)
# The directory goes in as an RPATH rather than a RUNPATH, since the loader
# searches a RUNPATH only for the program's own libraries: libstdc++'s libm
# would not be found under qemu-user by a program that needs no libm itself.
set(zent_cross_rpath "-Wl,-rpath,${zent_cross_sysroot}/lib -Wl,--disable-new-dtags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${zent_cross_loader} ${zent_cross_rpath}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zent_cross_rpath}")

if(DEFINED zent_cross_emulator)
  find_program(zent_cross_emulator_path NAMES ${zent_cross_emulator} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${zent_cross_emulator_path})
endif()
