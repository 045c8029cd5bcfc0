# Provides GTest::gtest and GTest::gtest_main to the tests.
#
# A prebuilt GoogleTest fits only the toolchain it was built with: Debian's
# libgtest is x86-64 code against libstdc++ in its ordinary mode. Linked
# into a cross build, a libc++ build or one whose containers change with
# _GLIBCXX_DEBUG, it fails to link or, worse, links and breaks at run time.
# Those builds compile GoogleTest from its sources (Debian's googletest
# package installs them in /usr/src/googletest) with the same compiler and
# flags as the tests.
include(CheckCXXSourceCompiles)

check_cxx_source_compiles([=[
#include <cstddef>
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_DEBUG) || defined(_GLIBCXX_ASSERTIONS)
#error "not the ordinary libstdc++"
#endif
int main() { return 0; }
]=] ZENT_ORDINARY_LIBSTDCXX)

if(CMAKE_CROSSCOMPILING OR NOT ZENT_ORDINARY_LIBSTDCXX)
  set(zent_gtest_from_source_default ON)
else()
  set(zent_gtest_from_source_default OFF)
endif()
option(ZENT_GTEST_FROM_SOURCE
  "Build GoogleTest from its sources with this toolchain instead of using an installed one"
  ${zent_gtest_from_source_default})
set(ZENT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest's sources, for ZENT_GTEST_FROM_SOURCE")

if(NOT ZENT_GTEST_FROM_SOURCE)
  find_package(GTest REQUIRED)
  return()
endif()

if(NOT EXISTS ${ZENT_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR
    "ZENT_GTEST_FROM_SOURCE needs GoogleTest's sources in ZENT_GTEST_SOURCE_DIR "
    "(${ZENT_GTEST_SOURCE_DIR}); Debian's googletest package installs them there.")
endif()
message(STATUS "GoogleTest: built from ${ZENT_GTEST_SOURCE_DIR} with this toolchain")

# GoogleTest's own project() enables C, for find_package(Threads): a
# toolchain file names the C compiler along with the C++ one.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest defines GTest::gtest and GTest::gtest_main itself, as aliases.
add_subdirectory(${ZENT_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
