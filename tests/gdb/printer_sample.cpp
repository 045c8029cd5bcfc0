// The program that the pretty-printer test runs under gdb, and the
// formatter test under lldb: stacks in every state the printers must show,
// alive together where it stops, in stop_here; then concurrent stacks,
// alive together where it stops next, in stop_with_concurrent_stacks; then
// the stacks of printer_sample_settings.cpp, built with ZENT_HUGE_PAGES, in
// stop_with_configured_stacks; and last those of
// printer_sample_untouched.cpp, of which the program asks nothing, in
// stop_with_untouched_stacks.
#include <zent/zent_concurrent_stack.hpp>
#include <zent/zent_stack.hpp>

#include <cstddef>
#include <memory>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <string>
#include <utility>

#include "printer_sample.hpp"

namespace {

// An allocator that is not std::allocator, for the printer to name.
template <class T>
struct tracking_allocator {
  using value_type = T;

  tracking_allocator() = default;
  template <class U>
  tracking_allocator(const tracking_allocator<U>&) noexcept {
  }  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

  friend bool operator==(const tracking_allocator&, const tracking_allocator&) { return true; }
  friend bool operator!=(const tracking_allocator&, const tracking_allocator&) { return false; }
};

}  // namespace

// Where the debugger stops; the optimiser is off, so every stack of main is
// in memory.
void stop_here() {}

// Where the debugger stops next, with every concurrent stack of
// concurrent_stacks in memory.
void stop_with_concurrent_stacks() {}

// Concurrent stacks in every state the printers must show; returns the sum
// of their counts, so that none of them is unused.
std::size_t concurrent_stacks() {
  zent::concurrent_stack<int> concurrent_small;
  for (const int value : {10, 20, 30}) {
    concurrent_small.push(value);
  }
  // 300 elements in six buffers: 8 + 16 + 32 + 64 + 128 + 256 slots.
  zent::concurrent_stack<int> concurrent_grown;
  for (int i = 0; i < 300; ++i) {
    concurrent_grown.push(2 * i);
  }
  zent::concurrent_stack<int> concurrent_large;
  for (int i = 0; i < 1000000; ++i) {
    concurrent_large.push(i);
  }
  // A batch across the first two buffers, then one more element.
  zent::concurrent_stack<int> concurrent_batches;
  concurrent_batches.grow_by(20, 7);
  concurrent_batches.push(1);
  // A pop keeps the buffer it empties; shrink_to_fit frees it.
  zent::concurrent_stack<int> concurrent_popped;
  zent::concurrent_stack<int> concurrent_shrunk;
  for (int i = 0; i < 9; ++i) {
    concurrent_popped.push(i);
    concurrent_shrunk.push(i);
  }
  concurrent_popped.pop();
  concurrent_shrunk.pop();
  concurrent_shrunk.shrink_to_fit();
  const zent::concurrent_stack<int> concurrent_empty;
  zent::concurrent_stack<std::string> concurrent_names;
  concurrent_names.push("ada");
  concurrent_names.push("grace");
  zent::concurrent_stack<int, tracking_allocator<int>> concurrent_tracked;
  concurrent_tracked.push(5);
  const zent::concurrent_stack<int>& concurrent_alias = concurrent_small;
  const zent::concurrent_stack<int>::iterator concurrent_middle = concurrent_grown.begin() + 100;
  const zent::concurrent_stack<int>::const_iterator concurrent_third =
      concurrent_small.cbegin() + 2;
  const zent::concurrent_stack<int>::const_iterator concurrent_end = concurrent_small.cend();
  // At the end of a full buffer, whose next buffer is not made.
  const zent::concurrent_stack<int>::const_iterator concurrent_past = concurrent_shrunk.cend();
  const zent::concurrent_stack<int>::iterator concurrent_singular;
  stop_with_concurrent_stacks();
  const auto iterators = static_cast<std::size_t>(*concurrent_middle + *concurrent_third +
                                                  (concurrent_end - concurrent_third) +
                                                  (concurrent_past - concurrent_shrunk.cbegin())) +
                         static_cast<std::size_t>(concurrent_singular == concurrent_singular);
  return iterators + concurrent_alias.count() + concurrent_grown.count() +
         concurrent_large.count() + concurrent_batches.count() + concurrent_popped.count() +
         concurrent_shrunk.count() + concurrent_empty.count() + concurrent_names.count() +
         concurrent_tracked.count();
}

int main() {
  zent::stack<int> small{10, 20, 30};
  zent::stack<int> grown;
  for (int i = 0; i < 300; ++i) {
    grown.push(2 * i);
  }
  // More elements than a debugger shows at once.
  zent::stack<int> large;
  for (int i = 0; i < 1000000; ++i) {
    large.push(i);
  }
  zent::stack<int> after_pop;
  for (int i = 0; i < 9; ++i) {
    after_pop.push(i);
  }
  after_pop.pop();
  const zent::stack<int> empty;
  // A reservation's spares count in the capacity: 8 + 16 + 32 + 64 slots.
  zent::stack<int> reserved{1, 2};
  reserved.reserve(100);
  zent::stack<int> moved_from{1, 2};
  const zent::stack<int> taker(std::move(moved_from));
  const zent::stack<std::string> names{"ada", "grace"};
  zent::stack<long, zent::indexable_stack_impl<long, 3, 4>> geometry;
  for (long i = 0; i < 10; ++i) {
    geometry.push(i);
  }
  const zent::stack<int, zent::indexable_stack_impl<int, 2, 8, tracking_allocator<int>>> tracked{5};
  // The storage used on its own, without the stack's standard names.
  const zent::indexable_stack_impl<int> storage{4, 5};
#if ZENT_HAS_PMR
  const zent::pmr::stack<int> polymorphic{7, 8};
  const auto polymorphic_count = polymorphic.count();
#else
  const auto polymorphic_count = 0;
#endif
  // The 64-bit stack, and one past its first buffer.
  zent::stack64<int> wide{1, 2, 3};
  zent::stack64<long> wide_grown;
  for (long i = 0; i < 20; ++i) {
    wide_grown.push(3 * i);
  }
  const zent::stack<int>& alias = small;
  const zent::stack<int>::iterator middle = grown.begin() + 100;
  const zent::stack<int>::const_iterator third = small.cbegin() + 2;
  const zent::stack<int>::iterator singular;
  // In the second buffer of a chain that grows by three.
  const auto ninth = geometry.cbegin() + 9;
  const zent::stack64<long>::iterator wide_twelfth = wide_grown.begin() + 12;
  // The runs of a stack too large for gdb to read whole.
  const zent::stack<int>::segment_range large_runs = large.segments();
  stop_here();
  const std::size_t concurrent_count = concurrent_stacks();
  const std::size_t configured_count = configured_stacks();
  const std::size_t untouched_count = untouched_stacks();
  return concurrent_count == 0 || configured_count == 0 || untouched_count == 0 ||
                 large_runs.size() != 17 ||
                 (*middle + *third + *ninth + alias.count() + empty.count() + taker.count() +
                  reserved.count() + names.count() + geometry.count() + tracked.count() +
                  storage.count() + polymorphic_count + large.count() + after_pop.count() +
                  static_cast<int>(singular == middle) +
                  static_cast<int>(wide.count() + wide_grown.count() + *wide_twelfth)) == 0
             ? 1
             : 0;
}
