/// \file
/// The version of zent that these headers are, as three numbers, which
/// follow semantic versioning.
//
// CMakeLists.txt's project() repeats the version; a unit test keeps the two
// equal. Written out rather than generated so that the headers work
// straight from the source tree.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_VERSION_HPP
#define ZENT_ZENT_VERSION_HPP

#include "detail/config.hpp"

/// The major version, which changes when code that used zent stops
/// compiling or behaves differently.
#define ZENT_VERSION_MAJOR 1
/// The minor version, which changes when something is added.
#define ZENT_VERSION_MINOR 4
/// The patch version, which changes when only faults are fixed.
#define ZENT_VERSION_PATCH 0

#endif  // ZENT_ZENT_VERSION_HPP
