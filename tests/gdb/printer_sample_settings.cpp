// The part of the debugger sample built with ZENT_HUGE_PAGES. The setting is
// a value that each stack keeps, not a part of its type: these stacks are
// plain zent::stack<int> and zent::stack64<long>, which the printers and
// formatters must show exactly as they show those of the other units. No
// stack crosses between this unit and the others.
#define ZENT_HUGE_PAGES 1
#include <zent/zent_stack.hpp>

#include <cstddef>

#include "printer_sample.hpp"

// Where the debugger stops, with every stack of configured_stacks in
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
