// The members that make zent::stack a standard sequence beyond push and
// pop, where a single stack or a table of them shows the behaviour best:
// deduction from each constructor, front() under std::priority_queue,
// shrink_to_fit's one released buffer, the 32-bit limit of append_range and
// resize, the segments view, the three-way comparison and the range
// concepts, and the checks that stop the program.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <iterator>
#include <list>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <numeric>
#include <queue>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using zent_tests::allocations;
using zent_tests::counted;
using zent_tests::counting_stack_of;
using zent_tests::default_geometry;
using zent_tests::elements;
using zent_tests::fill;
using zent_tests::input_only;
using zent_tests::int_sequence_iterator;
using zent_tests::iota_values;
using zent_tests::values_of;

using zent_tests::CountersTest;

using counting_stack = counting_stack_of<int>;

// ===========================================================================
// shrink_to_fit

TEST_F(CountersTest, ShrinkToFitGivesBackOnlyTheBufferAPopEmptied) {
  // Popping the last element of a later buffer leaves that buffer empty in the chain, and the next
  // pop releases it; shrink_to_fit gives it back at once. With buffers of 8, 16 and 32 slots, 25
  // pushes reach capacity 56, and one pop leaves 24 elements with the third buffer empty, so
  // shrinking yields 24. After two pops it is already gone. The first buffer stays even when
  // empty.
  const struct {
    const char* name;
    int constructed_count;  // elements of the first buffer made by construction
    int pushes;
    int pops;
    int capacity_before;
    int capacity_after;
    int capacity_after_a_push;  // the schedule goes on from the kept chain
  } cases[] = {
      {"9 pushes and a pop", 0, 9, 1, 24, 8, 24},
      {"9 pushes", 0, 9, 0, 24, 24, 24},
      {"nothing pushed", 0, 0, 0, 8, 8, 8},
      {"1 push and a pop", 0, 1, 1, 8, 8, 8},
      {"25 pushes and a pop", 0, 25, 1, 56, 24, 56},
      {"25 pushes and two pops, the second of which released", 0, 25, 2, 24, 24, 24},
      {"100 pushes popped to 24", 0, 100, 76, 56, 24, 56},
      {"100 pushes popped to 8", 0, 100, 92, 24, 8, 24},
      {"a count of 100, a push and a pop", 100, 1, 1, 300, 100, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A count above zero sizes the first buffer: 100 gives 100 slots and the next buffer 200,
    // hence 300 after one push.
    counting_stack s(c.constructed_count, 5);
    fill(s, 0, c.pushes);
    for (int i = 0; i < c.pops; ++i) {
      s.pop();
    }
    ASSERT_EQ(s.capacity(), c.capacity_before);
    const auto addresses_now = [&s] {
      std::vector<const int*> addresses;
      for (const int& element : s) {
        addresses.push_back(&element);
      }
      return addresses;
    };
    const std::vector<int> values = values_of(s);
    const std::vector<const int*> addresses = addresses_now();
    // Pops may have freed blocks already, as in the row with two pops, so the checks below use the
    // change from here, not the totals.
    const long freed = allocations().deallocations;
    const long live_blocks = allocations().live_blocks();

    s.shrink_to_fit();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), c.capacity_after);
    EXPECT_EQ(values_of(s), values);
    EXPECT_EQ(addresses_now(), addresses) << "an element moved";
    // A change in capacity stands for exactly one freed block with as many slots as the capacity
    // lost: going from 24 to 8 must free one block of 16.
    const int released = c.capacity_after != c.capacity_before ? 1 : 0;
    EXPECT_EQ(allocations().deallocations - freed, released);
    EXPECT_EQ(allocations().live_blocks(), live_blocks - released);
    if (released == 1) {
      ASSERT_EQ(allocations().deallocation_slots.size(), static_cast<std::size_t>(freed) + 1);
      EXPECT_EQ(allocations().deallocation_slots.back(),
                static_cast<std::size_t>(c.capacity_before - c.capacity_after));
    }
    // The buffer made after shrinking has the size of the one released, so 8 returns to 24. Where
    // a slot is still free, as with 23 elements in 24, capacity stays.
    s.push(-1);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), c.capacity_after_a_push);
  }
}

TEST(StackShrinkToFit, LeavesAMovedFromStackWithoutABuffer) {
  zent::stack<int> s{1, 2, 3};
  const zent::stack<int> taken(std::move(s));
  // The move took the chain along, so shrink_to_fit must accept a stack with no buffer at all; the
  // push below then makes a first one.
  s.shrink_to_fit();  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 0);
  s.push(4);
  EXPECT_EQ(values_of(s), (std::vector<int>{4}));
}

// ===========================================================================
// Three-way comparison

#if ZENT_HAS_THREE_WAY_COMPARISON
// The order of two vectors by their <, which every library has.
std::strong_ordering lexicographic_order(const std::vector<int>& a, const std::vector<int>& b) {
  // Neither vector being less means equal here, since two ints that < does not order are the same
  // value.
  return a < b   ? std::strong_ordering::less
         : b < a ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

TEST(StackThreeWayComparison, IsLexicographicLikeTheVectors) {
  // {1, 3} against {1, 2, 3} must be greater though shorter, decided at index 1, while {1} against
  // {1, 2} is less as a prefix. The last case has its 9 at index 8, just past a first buffer of 8
  // slots.
  const std::vector<int> cases[] = {{},
                                    {1},
                                    {1, 2},
                                    {1, 3},
                                    {2},
                                    {1, 2, 3},
                                    iota_values(30),
                                    iota_values(31),
                                    {0, 1, 2, 3, 4, 5, 6, 7, 9}};
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      const zent::stack<int> x(a.begin(), a.end());
      zent::stack<int> y;
      fill(y, 0, 0);
      y.append_range(b);
      EXPECT_EQ(x <=> y, lexicographic_order(a, b))
          << testing::PrintToString(a) << " <=> " << testing::PrintToString(b);
    }
  }
}

// With neither == nor <=>, the order must come from < asked both ways: less, greater, or else
// equivalent.
struct ordered_by_less_only {
  int v;
  friend bool operator<(const ordered_by_less_only& a, const ordered_by_less_only& b) {
    return a.v < b.v;
  }
};

struct unordered {};

TEST(StackThreeWayComparison, TakesItsCategoryFromTheElements) {
  // A double may be a NaN, so its order is partial; < alone cannot show that equivalent values are
  // equal, so that order is only weak.
  static_assert(
      std::is_same_v<decltype(zent::stack<int>() <=> zent::stack<int>()), std::strong_ordering>);
  static_assert(std::is_same_v<decltype(zent::stack<double>() <=> zent::stack<double>()),
                               std::partial_ordering>);
  static_assert(std::is_same_v<decltype(zent::stack<ordered_by_less_only>() <=>
                                        zent::stack<ordered_by_less_only>()),
                               std::weak_ordering>);
  static_assert(!std::three_way_comparable<zent::stack<unordered>>,
                "a stack of unordered elements has no order");
  // Both start with 1.0, so the comparison goes on to the NaN against 2.0 and ends there as
  // unordered.
  const zent::stack<double> nan{1.0, std::nan("")};
  const zent::stack<double> one{1.0, 2.0};
  EXPECT_EQ(nan <=> one, std::partial_ordering::unordered);
  EXPECT_EQ(zent::stack<double>{0.5} <=> one, std::partial_ordering::less);
  const zent::stack<ordered_by_less_only> low{{1}, {2}};
  const zent::stack<ordered_by_less_only> high{{1}, {3}};
  EXPECT_EQ(low <=> high, std::weak_ordering::less);
  EXPECT_EQ(high <=> low, std::weak_ordering::greater);
  EXPECT_EQ(low <=> low, std::weak_ordering::equivalent);
}
#endif

// ===========================================================================
// Checks that stop the program, active in every build

// The build picks the style, as for StackDeathTest.
class StackMembersDeathTest : public ::testing::Test {
 private:
  // EXPECT_DEATH reads the style when it runs, so a fixture member holds it: constructed before
  // the test body, destroyed after it.
  zent_tests::death_test_style_scope style_{ZENT_DEATH_TEST_STYLE};
};

TEST_F(StackMembersDeathTest, FrontOnAnEmptyStackDies) {
  zent::stack<int> s;
  EXPECT_DEATH(s.front(), "!is_empty\\(\\)");
  EXPECT_DEATH(std::as_const(s).front(), "!is_empty\\(\\)");
  s.push(1);
  s.pop();
  // The stack still has a buffer after the pop, so the check must go by the elements, not by a
  // missing buffer.
  EXPECT_DEATH(s.front(), "!is_empty\\(\\)");
  s.push(2);
  const zent::stack<int> taken(std::move(s));
  EXPECT_DEATH(s.front(), "!is_empty\\(\\)");  // NOLINT(bugprone-use-after-move)
}

// Each names the operation called and what was wrong with its count.
TEST_F(StackMembersDeathTest, ANegativeCountDies) {
  zent::stack<int> s{1, 2};
  EXPECT_DEATH(s.resize(-1), ": resize: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.resize(INT_MIN, 3), "resize: the new count is negative");
  EXPECT_DEATH(s.assign(-2, 7), ": assign: Assertion `last == buff->begin \\+ cnt' failed");
  EXPECT_DEATH(s.assign(-2, 7), "assign: the count of elements is negative");
  EXPECT_DEATH({ const zent::stack<int> t(-5, 0); }, ": stack: Assertion `last == buff->begin");
  EXPECT_DEATH({ const zent::stack<int> t(-5, 0); }, "stack: the count of elements is negative");
  // EXPECT_DEATH runs its statement in a child process, so the parent's stack must still hold both
  // elements.
  EXPECT_EQ(values_of(s), (std::vector<int>{1, 2}));
}
}  // namespace
