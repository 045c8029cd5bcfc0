// The concurrent stacks of zent's tests in one thread, as stacks.hpp has
// the others: one of counted elements over a counting_allocator, the
// model of its capacity, the counts that cross its first buffer
// boundaries, and the fixture that checks after every test that nothing
// leaked.
#ifndef ZENT_TESTS_SUPPORT_CONCURRENT_STACKS_HPP
#define ZENT_TESTS_SUPPORT_CONCURRENT_STACKS_HPP

#include <zent/zent_concurrent_stack.hpp>

#include <cstddef>

#include "allocators.hpp"
#include "elements.hpp"
#include "stacks.hpp"

namespace zent_tests {

using counted_stack = zent::concurrent_stack<counted, counting_allocator<counted>>;

// The capacity after the buffers that indices [0, n) need: 8, 16, 32, ...
inline std::size_t capacity_for(std::size_t n) {
  std::size_t capacity = 0;
  for (std::size_t buffer_slots = 8; capacity < n; buffer_slots *= 2) {
    capacity += buffer_slots;
  }
  return capacity;
}

// Counts that end just before, on and after the first buffer boundaries.
inline constexpr std::size_t counts_across_boundaries[] = {0,  1,  7,  8,  9,   23,
                                                           24, 25, 56, 57, 120, 1000};

// The threads of the tests that write and read a stack at once.
inline constexpr int writer_count = 8;
inline constexpr int reader_count = 4;

// The same leak checks as for zent::stack, under a suite name of its own.
class ConcurrentStackTest : public CountersTest {};

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_CONCURRENT_STACKS_HPP
