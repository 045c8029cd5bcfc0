// The part of the debugger sample built with ZENT_HUGE_PAGES, whose stacks
// and iterators are types of the setting's own namespace
// (zent::huge_pages::stack<int>), which the printers and formatters must
// know as well. No stack crosses between this unit and the other.
#define ZENT_HUGE_PAGES 1
#include <zent/zent_stack.hpp>

#include <cstddef>

#include "printer_sample.hpp"

// Where the debugger stops last, with every stack of configured_stacks in
// memory.
void stop_with_configured_stacks() {}

std::size_t configured_stacks() {
  zent::stack<int> configured{4, 5, 6};
  zent::stack64<long> configured_wide;
  for (long i = 0; i < 10; ++i) {
    configured_wide.push(i);
  }
  const zent::stack<int>::const_iterator configured_second = configured.cbegin() + 1;
  stop_with_configured_stacks();
  return static_cast<std::size_t>(configured.count() + *configured_second) +
         static_cast<std::size_t>(configured_wide.count());
}
