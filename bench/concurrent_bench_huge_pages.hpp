// The unit of zent_concurrent_bench built with ZENT_HUGE_PAGES: a stack made
// there takes huge pages for its large buffers, wherever it is grown.
#ifndef ZENT_BENCH_CONCURRENT_BENCH_HUGE_PAGES_HPP
#define ZENT_BENCH_CONCURRENT_BENCH_HUGE_PAGES_HPP

#include <memory>

#include "zent/zent_concurrent_stack.hpp"

// An empty stack of ints made under ZENT_HUGE_PAGES.
std::unique_ptr<zent::concurrent_stack<int>> zent_bench_huge_page_stack();

#endif  // ZENT_BENCH_CONCURRENT_BENCH_HUGE_PAGES_HPP
