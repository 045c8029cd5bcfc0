// The part of the debugger sample whose stacks the program never asks for
// an element, a count or a capacity: operator[], at, size, count, top,
// capacity, is_empty and empty are compiled for none of their types (but
// count() and capacity() of the stacks that grow, which the checks of
// growth call), so that in gdb only the xmethods of tools/gdb can answer
// them, as they must in any program built without them. No other unit
// uses these element types, and nothing here calls those functions, not
// even through a segment_range or a segment, whose own size() is another
// function.
#include <zent/zent_concurrent_stack.hpp>
#include <zent/zent_stack.hpp>

#include <cstddef>
#include <iterator>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <utility>

#include "printer_sample.hpp"

namespace {

// The elements or runs from begin() to end() of `range`, counted without
// its size().
template <class Range>
std::size_t length(const Range& range) {
  return static_cast<std::size_t>(std::distance(range.begin(), range.end()));
}

}  // namespace

// Where the debugger stops, with every stack of untouched_stacks in memory.
void stop_with_untouched_stacks() {}

std::size_t untouched_stacks() {
  // One buffer, filled by the constructor: no growth, whose own checks
  // would compile count() and capacity().
  const zent::stack<unsigned short> untouched_small{7, 8, 9};
  const zent::stack<unsigned short> untouched_empty;
  zent::stack<unsigned short> untouched_moved{1, 2};
  const zent::stack<unsigned short> untouched_taker(std::move(untouched_moved));
  const zent::stack64<unsigned> untouched_wide{100, 101, 102, 103, 104};
#if ZENT_HAS_PMR
  const zent::pmr::stack<unsigned short> untouched_polymorphic{3, 4, 5};
#endif
  // Stacks that grew by pushes, which compile count() and capacity() for
  // the checks of growth, but none of the other functions: 20 elements in
  // buffers of 8 and 16 slots; a pop that empties the second buffer, which
  // stays, so that the newest element is the last of the first buffer; and
  // buffers of 4, 12 and 36 slots, which no directory indexes.
  zent::stack<short> untouched_grown;
  for (int i = 0; i < 20; ++i) {
    untouched_grown.push(static_cast<short>(10 * i));
  }
  zent::stack<short> untouched_popped;
  for (short i = 0; i < 9; ++i) {
    untouched_popped.push(i);
  }
  untouched_popped.pop();
  zent::stack<long long, zent::indexable_stack_impl<long long, 3, 4>> untouched_geometry;
  for (long long i = 0; i < 20; ++i) {
    untouched_geometry.push(i * i);
  }
  // Concurrent stacks over three buffers, over none, and moved from, whose
  // end() would count: they are measured by their runs.
  zent::concurrent_stack<short> untouched_concurrent;
  for (int i = 0; i < 30; ++i) {
    untouched_concurrent.push(static_cast<short>(-i));
  }
  const zent::concurrent_stack<short> untouched_concurrent_empty;
  zent::concurrent_stack<short> untouched_concurrent_moved;
  untouched_concurrent_moved.push(1);
  const zent::concurrent_stack<short> untouched_concurrent_taker(
      std::move(untouched_concurrent_moved));
  // What segments() returns, over two, one and no buffers, over links
  // alone, with 64-bit counts, and of a concurrent stack; and one run.
  const auto untouched_runs = untouched_grown.segments();
  const auto untouched_popped_runs = std::as_const(untouched_popped).segments();
  const auto untouched_empty_runs = untouched_empty.segments();
  const auto untouched_geometry_runs = untouched_geometry.segments();
  const auto untouched_wide_runs = untouched_wide.segments();
  const auto untouched_concurrent_runs = untouched_concurrent.segments();
  const auto untouched_first_run = *untouched_runs.begin();
  stop_with_untouched_stacks();
  return length(untouched_small) + length(untouched_taker) + length(untouched_runs) +
         length(untouched_popped_runs) + length(untouched_empty_runs) +
         length(untouched_geometry_runs) + length(untouched_wide_runs) +
         length(untouched_concurrent_runs) + length(untouched_first_run) +
         length(untouched_concurrent_empty.segments()) +
         length(untouched_concurrent_taker.segments())
#if ZENT_HAS_PMR
         + length(untouched_polymorphic)
#endif
      ;
}
