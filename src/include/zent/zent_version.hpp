// zent's version, which CMakeLists.txt's project() repeats; a unit test
// keeps the two equal. Written out rather than generated so that the headers
// work straight from the source tree.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_VERSION_HPP
#define ZENT_ZENT_VERSION_HPP

#include "detail/config.hpp"

#define ZENT_VERSION_MAJOR 1
#define ZENT_VERSION_MINOR 3
#define ZENT_VERSION_PATCH 0

#endif  // ZENT_ZENT_VERSION_HPP
