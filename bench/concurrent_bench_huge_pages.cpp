// Built with ZENT_HUGE_PAGES: the stacks constructed here keep that setting.
#include "concurrent_bench_huge_pages.hpp"

std::unique_ptr<zent::concurrent_stack<int>> zent_bench_huge_page_stack() {
  return std::make_unique<zent::concurrent_stack<int>>();
}
