// Class template argument deduction: the forms that std::vector deduces,
// and deduction through the zent::stack64 alias where the language has it.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

using tagged_allocator = counting_allocator<char>;
using tagged_stack = zent::stack<char, zent::indexable_stack_impl<char, 2, 8, tagged_allocator>>;

TEST_F(CountersTest, ACountAValueAndAnAllocatorDeduceTheAllocatorsStack) {
  // The count is a plain int here and a std::size_t for `wide`, yet both must give the same type:
  // the element type comes from the char value and the allocator from the third argument.
  zent::stack s(3, 'x', tagged_allocator(4));
  static_assert(std::is_same<decltype(s), tagged_stack>::value, "(n, value, alloc)");
  zent::stack wide(std::size_t{2}, 'y', tagged_allocator(5));
  static_assert(std::is_same<decltype(wide), tagged_stack>::value, "(size_t n, value, alloc)");
  // A broken structure ends the test here, before values_of walks the elements.
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{'x', 'x', 'x'}));
  // The ids 4 and 5 differ, so each stack must hold the allocator it was given and not one shared
  // or made by default.
  EXPECT_EQ(s.get_allocator().id(), 4);
  EXPECT_EQ(values_of(wide), (std::vector<int>{'y', 'y'}));
  EXPECT_EQ(wide.get_allocator().id(), 5);
}

TEST_F(CountersTest, AStackAndAnAllocatorDeduceTheStacksType) {
  tagged_stack source(3, 'z', tagged_allocator(1));
  // The copy has to come before the move below, which empties `source`. Its allocator has id 2
  // where the source has 1, so the id check tells the argument from the source's own allocator.
  zent::stack copy(source, tagged_allocator(2));
  static_assert(std::is_same<decltype(copy), tagged_stack>::value, "(other, alloc)");
  zent::stack moved(std::move(source), tagged_allocator(1));
  static_assert(std::is_same<decltype(moved), tagged_stack>::value, "(std::move(other), alloc)");
  EXPECT_EQ(values_of(copy), (std::vector<int>{'z', 'z', 'z'}));
  EXPECT_EQ(copy.get_allocator().id(), 2);
  EXPECT_EQ(values_of(moved), (std::vector<int>{'z', 'z', 'z'}));
  EXPECT_TRUE(source.is_empty());  // NOLINT(bugprone-use-after-move)

  zent::stack64<int> wide{1, 2, 3};
  // The type has to come from the first argument: int and std::allocator<int> alone say nothing of
  // the 64-bit counts.
  zent::stack wide_copy(wide, std::allocator<int>());
  static_assert(std::is_same<decltype(wide_copy), zent::stack64<int>>::value,
                "(other, alloc) keeps the 64-bit counts");
  zent::stack wide_moved(std::move(wide), std::allocator<int>());
  static_assert(std::is_same<decltype(wide_moved), zent::stack64<int>>::value,
                "(std::move(other), alloc) keeps the 64-bit counts");
  EXPECT_EQ(values_of(wide_copy), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(values_of(wide_moved), (std::vector<int>{1, 2, 3}));
}

// The forms deduced before stay as they were.
TEST(StackDeduction, TheEarlierFormsMakeTheSameStacks) {
  zent::stack listed{1, 2, 3};
  static_assert(std::is_same<decltype(listed), zent::stack<int>>::value, "{...}");
  // The element type follows the value, not the count: 2 is an int, 5L makes a stack<long> that
  // holds 5 twice.
  zent::stack counted_out(2, 5L);
  static_assert(std::is_same<decltype(counted_out), zent::stack<long>>::value, "(n, x)");
  const std::vector<short> shorts{4, 5};
  zent::stack ranged(shorts.begin(), shorts.end());
  static_assert(std::is_same<decltype(ranged), zent::stack<short>>::value, "(first, last)");
  zent::stack copied(listed);
  static_assert(std::is_same<decltype(copied), zent::stack<int>>::value, "copy");
  // Braces around one stack must copy it and not make a stack whose single element is a stack.
  zent::stack braced_copy{listed};
  static_assert(std::is_same<decltype(braced_copy), zent::stack<int>>::value, "{copy}");
  EXPECT_EQ(values_of(listed), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(values_of(counted_out), (std::vector<int>{5, 5}));
  EXPECT_EQ(values_of(ranged), (std::vector<int>{4, 5}));
  EXPECT_EQ(values_of(braced_copy), values_of(listed));
}

#if defined(__cpp_deduction_guides) && __cpp_deduction_guides >= 201907L
// Deduction through an alias template came with C++20, which the macro value 201907L marks; under
// older standards this test is not compiled.
TEST(StackDeduction, TheSixtyFourBitAliasDeducesFromAList) {
  zent::stack64 s{1, 2, 3};
  static_assert(std::is_same<decltype(s), zent::stack64<int>>::value, "stack64 {...}");
  zent::stack64 letters{'a', 'b'};
  static_assert(std::is_same<decltype(letters), zent::stack64<char>>::value, "stack64 {...}");
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(values_of(letters), (std::vector<int>{'a', 'b'}));
}
#endif

}  // namespace
}  // namespace zent_tests
