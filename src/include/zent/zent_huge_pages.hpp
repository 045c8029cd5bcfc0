/// \file
/// zent: kept for code that includes this header by name. What it held, the
/// huge-page advice for large buffers, is part of the paging policy in
/// detail/stack/paging.hpp, which <zent/zent_stack.hpp> includes.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_HUGE_PAGES_HPP
#define ZENT_ZENT_HUGE_PAGES_HPP

#include "detail/stack/paging.hpp"

#endif  // ZENT_ZENT_HUGE_PAGES_HPP
