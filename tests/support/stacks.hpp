// The stacks of zent's tests, the fixture that checks, after every test,
// that nothing leaked, and the typed suites built on it that several test
// files share, each with its types and names declared here once.
#ifndef ZENT_TESTS_SUPPORT_STACKS_HPP
#define ZENT_TESTS_SUPPORT_STACKS_HPP

#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "allocators.hpp"
#include "elements.hpp"
#include "geometry.hpp"
#include "values.hpp"

namespace zent_tests {

// Zeroes the counters of every counting_allocator and every counted element.
inline void reset_counters() {
  allocations() = allocation_registry();
  elements() = element_registry();
}

// A stack of T whose slots come from a counting_allocator.
template <class T, class Propagation = propagate_none, int Factor = 2, int Initial = 8,
          class Count = std::int32_t>
using counting_stack_of = zent::stack<
    T, zent::indexable_stack_impl<T, Factor, Initial, counting_allocator<T, Propagation>, Count>>;

// The stacks that most tests take: zent's default stack of ints, and the
// same over a counting_allocator.
using int_stack = zent::stack<int>;
using counting_stack = counting_stack_of<int>;

// One point of the typed suites: an element type, a chain geometry and the
// width of the counts.
template <class T, int Factor, int Initial, class Count = std::int32_t>
struct stack_case {
  using element = T;
  static constexpr chain_geometry geometry{Factor, Initial};
  // The stack of this case over std::allocator, and over a counting one.
  using plain_stack =
      zent::stack<T, zent::indexable_stack_impl<T, Factor, Initial, std::allocator<T>, Count>>;
  using counting_stack = counting_stack_of<T, propagate_none, Factor, Initial, Count>;
};

// A short name of each element type of the typed suites.
template <class T>
std::string element_name() {
  if (std::is_same<T, int>::value) return "int";
  if (std::is_same<T, std::string>::value) return "string";
  if (std::is_same<T, counted>::value) return "counted";
  if (std::is_same<T, throwing_copy>::value) return "throwing_copy";
  if (std::is_same<T, move_only>::value) return "move_only";
  if (std::is_same<T, std::unique_ptr<int>>::value) return "unique_ptr";
  return "other";
}

// Names the instances of a typed suite over stack_case: "int_2_8", and
// "int_2_8_64" for 64-bit counts.
struct stack_case_names {
  template <class Case>
  static std::string GetName(int) {
    const bool wide = sizeof(typename Case::plain_stack::count_type) == sizeof(std::int64_t);
    return element_name<typename Case::element>() + "_" + std::to_string(Case::geometry.factor) +
           "_" + std::to_string(Case::geometry.initial) + (wide ? "_64" : "");
  }
};

// Every test starts with zeroed counters and ends with nothing outstanding,
// every deallocation matching its allocation, and every element destroyed
// exactly once.
class CountersTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_counters(); }
  void TearDown() override {
    EXPECT_EQ(allocations().live_blocks(), 0) << "slots leaked";
    EXPECT_EQ(allocations().live_bytes, 0);
    EXPECT_TRUE(allocations().table_blocks.empty()) << "a table of buffer origins leaked";
    EXPECT_TRUE(allocations().clean()) << "a deallocation did not match its allocation";
    EXPECT_EQ(elements().live, 0) << "elements leaked or destroyed twice";
  }
};

// The typed suite: every element kind, every size, against a vector model.
template <class Case>
class StackTypedTest : public CountersTest {};

// Every element kind, each over three geometries: zent's default, a factor
// of 3 after a first buffer of 4, and a first buffer of one slot that every
// push past a power of two outgrows; and the 64-bit counts over each
// geometry, with an element kind each.
using every_element_and_geometry = ::testing::Types<
    stack_case<int, 2, 8>, stack_case<int, 3, 4>, stack_case<int, 2, 1>,
    stack_case<std::string, 2, 8>, stack_case<std::string, 3, 4>, stack_case<std::string, 2, 1>,
    stack_case<counted, 2, 8>, stack_case<counted, 3, 4>, stack_case<counted, 2, 1>,
    stack_case<move_only, 2, 8>, stack_case<move_only, 3, 4>, stack_case<move_only, 2, 1>,
    stack_case<std::unique_ptr<int>, 2, 8>, stack_case<std::unique_ptr<int>, 3, 4>,
    stack_case<std::unique_ptr<int>, 2, 1>, stack_case<int, 2, 8, std::int64_t>,
    stack_case<counted, 3, 4, std::int64_t>, stack_case<std::string, 2, 1, std::int64_t>>;

TYPED_TEST_SUITE(StackTypedTest, every_element_and_geometry, stack_case_names);

// Copies: deep, by construction and by assignment, and what copies the
// elements in, on the element kinds that can be copied.
template <class Case>
class StackCopyTest : public CountersTest {};

using copyable_elements_and_geometries =
    ::testing::Types<stack_case<int, 2, 8>, stack_case<int, 3, 4>, stack_case<int, 2, 1>,
                     stack_case<std::string, 2, 8>, stack_case<std::string, 3, 4>,
                     stack_case<std::string, 2, 1>, stack_case<counted, 2, 8>,
                     stack_case<counted, 3, 4>, stack_case<counted, 2, 1>,
                     stack_case<int, 2, 8, std::int64_t>, stack_case<counted, 3, 4, std::int64_t>>;

TYPED_TEST_SUITE(StackCopyTest, copyable_elements_and_geometries, stack_case_names);

// A stack over the allocator with this id, of the elements emplaced from
// first, first + 1, ..., first + n - 1.
template <class Stack>
Stack throwing_stack_of(int first, int n, int id = 0) {
  Stack s{typename Stack::allocator_type(id)};
  for (int i = first; i < first + n; ++i) {
    s.emplace(i);
  }
  return s;
}

// The stacks of each size, built by pushes alone and, second, by one push
// more and a pop, which leaves the newest buffer empty at a boundary.
template <class Stack>
std::vector<std::pair<std::string, Stack>> stacks_of_every_size(const chain_geometry& geometry) {
  std::vector<std::pair<std::string, Stack>> result;
  for (int n : geometry.sizes_crossing_boundaries()) {
    result.emplace_back(std::to_string(n) + " elements", filled<Stack>(n));
    Stack popped = filled<Stack>(n + 1);
    popped.pop();
    result.emplace_back(std::to_string(n) + " elements after a pop", std::move(popped));
  }
  return result;
}

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_STACKS_HPP
