// The stacks of zent's tests and the fixture that checks, after every test,
// that nothing leaked.
#ifndef ZENT_TESTS_SUPPORT_STACKS_HPP
#define ZENT_TESTS_SUPPORT_STACKS_HPP

#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "allocators.hpp"
#include "elements.hpp"
#include "geometry.hpp"

namespace zent_tests {

// Zeroes the counters of every counting_allocator and every counted element.
inline void reset_counters() {
  allocations() = allocation_registry();
  elements() = element_registry();
}

// A stack of T whose slots come from a counting_allocator.
template <class T, class Propagation = propagate_none, int Factor = 2, int Initial = 8>
using counting_stack_of =
    zent::stack<T,
                zent::indexable_stack_impl<T, Factor, Initial, counting_allocator<T, Propagation>>>;

// One point of the typed suites: an element type and a chain geometry.
template <class T, int Factor, int Initial>
struct stack_case {
  using element = T;
  static constexpr chain_geometry geometry{Factor, Initial};
  // The stack of this case over std::allocator, and over a counting one.
  using plain_stack = zent::stack<T, zent::indexable_stack_impl<T, Factor, Initial>>;
  using counting_stack = counting_stack_of<T, propagate_none, Factor, Initial>;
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

// Names the instances of a typed suite over stack_case: "int_2_8".
struct stack_case_names {
  template <class Case>
  static std::string GetName(int) {
    return element_name<typename Case::element>() + "_" + std::to_string(Case::geometry.factor) +
           "_" + std::to_string(Case::geometry.initial);
  }
};

// Every test starts with zeroed counters and ends with nothing outstanding,
// every deallocation matching its allocation, and every element destroyed
// exactly once.
class counters_test : public ::testing::Test {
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

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_STACKS_HPP
