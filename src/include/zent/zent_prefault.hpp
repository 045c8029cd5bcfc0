/// \file
/// zent: kept for code that includes this header by name. What it held, the
/// populating of large buffers ahead of the pushes, is part of the paging policy in
/// detail/stack/paging.hpp, which <zent/zent_stack.hpp> includes.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_PREFAULT_HPP
#define ZENT_ZENT_PREFAULT_HPP

#include "detail/stack/paging.hpp"

#endif  // ZENT_ZENT_PREFAULT_HPP
