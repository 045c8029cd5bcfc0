// Reaching the elements of zent::stack: operator[] and at() across buffer
// boundaries, what at() says of an index outside, front() as
// std::priority_queue reads it, and operator[] held to a walk over the
// buffers for every index.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Indexing

static_assert(std::is_same<int_stack::value_type, int>::value, "");
static_assert(std::is_same<int_stack::size_type, std::size_t>::value, "");
static_assert(std::is_same<int_stack::reference, int&>::value, "");
static_assert(std::is_same<int_stack::const_reference, const int&>::value, "");

TEST_F(CountersTest, IndexingAtBufferBoundaries) {
  counting_stack s;
  fill(s, 0, 100);
  const int indices[] = {0, 1, 6, 7, 8, 9, 22, 23, 24, 25, 54, 55, 56, 57, 98, 99};
  for (int i : indices) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(s[i], i);
    EXPECT_EQ(s.at(i), i);
    EXPECT_EQ(std::as_const(s)[i], i);
    EXPECT_EQ(std::as_const(s).at(i), i);
    EXPECT_EQ(&s[i], &s.at(i));
    EXPECT_EQ(&s[i], &*(s.begin() + i));
  }
  for (int i : indices) {
    s[i] = -i - 1000;
  }
  for (int i : indices) {
    EXPECT_EQ(s.at(i), -i - 1000) << "index " << i;
  }
  for (int i : indices) {
    s.at(i) = 2 * i;
  }
  std::vector<int> expected = iota_values(100);
  for (int i : indices) {
    expected[static_cast<std::size_t>(i)] = 2 * i;
  }
  EXPECT_EQ(values_of(s), expected);
  EXPECT_TRUE(s.validate());
}

TEST_F(CountersTest, AtThrowsOutOfRangeOutsideTheElements) {
  counting_stack s;
  fill(s, 0, 100);
  const counting_stack& c = s;
  for (int i : {-1, 100, 101, 120, INT_MIN, INT_MAX}) {
    EXPECT_THROW(s.at(i), std::out_of_range) << "index " << i;
    EXPECT_THROW(c.at(i), std::out_of_range) << "index " << i;
  }
  counting_stack empty;
  EXPECT_THROW(empty.at(0), std::out_of_range);
  EXPECT_THROW(empty.at(-1), std::out_of_range);
}

TEST(StackAt, NamesTheIndexAndTheCountItWasOutside) {
  const zent::stack<int> s{1, 2, 3};
  const std::pair<int, const char*> cases[] = {
      {7, "zent::stack::at: index 7 is out of range for a stack of 3 elements"},
      {3, "zent::stack::at: index 3 is out of range for a stack of 3 elements"},
      {-1, "zent::stack::at: index -1 is out of range for a stack of 3 elements"},
      {INT_MIN, "zent::stack::at: index -2147483648 is out of range for a stack of 3 elements"}};
  for (const auto& [index, message] : cases) {
    try {
      static_cast<void>(s.at(index));
      ADD_FAILURE() << "at(" << index << ") returned";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST_F(CountersTest, IndexingWhenTheNewestBufferIsEmpty) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s[i], i);
    EXPECT_EQ(s.at(i), i);
  }
  EXPECT_THROW(s.at(8), std::out_of_range);
}

TEST_F(CountersTest, IndexingACountConstructedStackPastItsFirstBuffer) {
  counting_stack s(100, 1);
  fill(s, 100, 50);
  for (int i : {0, 99, 100, 101, 149}) {
    EXPECT_EQ(s[i], i < 100 ? 1 : i) << "index " << i;
  }
  EXPECT_THROW(s.at(150), std::out_of_range);
}

// ---------------------------------------------------------------------------
// front() under std::priority_queue, which reads the heap's top through it

TEST(StackAsAContainer, ServesStdPriorityQueue) {
  std::vector<int> values = iota_values(300);
  std::shuffle(values.begin(), values.end(), std::mt19937(7u));
  std::priority_queue<int, zent::stack<int>> queue;
  for (int v : values) {
    queue.push(v);
  }
  std::vector<int> popped;
  while (!queue.empty()) {
    popped.push_back(queue.top());
    queue.pop();
  }
  std::vector<int> descending = iota_values(300);
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(popped, descending);

  std::priority_queue<int, zent::stack<int>, std::greater<>> smallest_first(
      std::greater<>(), zent::stack<int>(values.begin(), values.end()));
  EXPECT_EQ(smallest_first.top(), 0);
  smallest_first.pop();
  EXPECT_EQ(smallest_first.top(), 1);
}

// ---------------------------------------------------------------------------
// operator[] finds each element through a directory of buffer origins
// rather than by walking the chain. These tests hold it to the walk: for
// every index of stacks of several geometries, first-buffer sizes and
// histories, operator[] must name the slot that a walk over the buffers
// (the iterators, which step from buffer to buffer and never index)
// reaches at that position.

// Whether operator[] and at() agree with the walk at every index.
template <class Stack>
::testing::AssertionResult indexes_like_the_walk(const Stack& s) {
  const auto slots = addresses_of(s);
  if (static_cast<std::int32_t>(slots.size()) != s.count()) {
    return ::testing::AssertionFailure()
           << "the walk visits " << slots.size() << " of " << s.count() << " elements";
  }
  for (std::int32_t i = 0; i < s.count(); ++i) {
    if (&s[i] != slots[static_cast<std::size_t>(i)] || &s.at(i) != &s[i]) {
      return ::testing::AssertionFailure() << "index " << i << " of " << s.count();
    }
  }
  if (!s.validate()) {
    return ::testing::AssertionFailure() << "validate() fails";
  }
  return ::testing::AssertionSuccess();
}

// Pushes onto s until it holds `target` elements, checking every index
// each time the stack enters a new buffer and at the end.
template <class Stack>
void push_checking(Stack& s, std::int32_t target) {
  while (s.count() < target) {
    const std::int32_t capacity = s.capacity();
    s.push(typename Stack::value_type());
    if (s.capacity() != capacity) {
      ASSERT_TRUE(indexes_like_the_walk(s)) << "after entering a buffer at " << s.count();
    }
  }
  ASSERT_TRUE(indexes_like_the_walk(s));
}

template <class Stack>
void pop_to(Stack& s, std::int32_t target) {
  while (s.count() > target) {
    s.pop();
  }
}

// Grows through several buffers, pops back through their boundaries (so
// that buffers are released and made again) and grows once more.
template <class Stack>
void exercise_history(Stack& s, std::int32_t peak) {
  push_checking(s, peak);
  for (const std::int32_t target : {peak / 2, peak / 7, 1, 0}) {
    pop_to(s, target);
    ASSERT_TRUE(indexes_like_the_walk(s)) << "after popping to " << target;
  }
  push_checking(s, peak + peak / 3);
}

struct first_buffer_case {
  std::int32_t constructed_count;
  std::int32_t peak;
};

// Count-constructed first buffers of every kind of size: below, at and
// above the default first buffer, powers of two and not, small and large.
const first_buffer_case first_buffer_cases[] = {
    {0, 300},    {1, 300},    {7, 300},    {8, 300},      {9, 300},      {13, 500},
    {100, 1000}, {127, 2000}, {128, 2000}, {1000, 20000}, {4097, 40000}, {100003, 800000},
};

TEST(IndexingTest, MatchesTheWalkForEveryFirstBufferSize) {
  for (const auto& c : first_buffer_cases) {
    SCOPED_TRACE("constructed with " + std::to_string(c.constructed_count));
    zent::stack<int> s(c.constructed_count, 0);
    exercise_history(s, c.peak);
  }
}

template <class Stack>
void check_geometry(std::int32_t peak) {
  Stack defaulted;
  exercise_history(defaulted, peak);
  for (const std::int32_t n : {1, 3, 10, 33}) {
    SCOPED_TRACE("constructed with " + std::to_string(n));
    Stack constructed(n, typename Stack::value_type());
    exercise_history(constructed, peak);
  }
}

TEST(IndexingTest, MatchesTheWalkForEveryGeometry) {
  check_geometry<zent::stack<int, zent::indexable_stack_impl<int, 2, 1>>>(3000);
  check_geometry<zent::stack<int, zent::indexable_stack_impl<int, 2, 3>>>(3000);
  check_geometry<zent::stack<int, zent::indexable_stack_impl<int, 2, 64>>>(3000);
  check_geometry<zent::stack<int, zent::indexable_stack_impl<int, 3, 4>>>(3000);
  check_geometry<zent::stack<int, zent::indexable_stack_impl<int, 4, 2>>>(3000);
  check_geometry<zent::stack<std::string, zent::indexable_stack_impl<std::string, 2, 5>>>(2000);
}

// The directory belongs to the chain: it moves, swaps and is copied with it,
// and a moved-from stack that grows again makes its own.
TEST(IndexingTest, FollowsTheChainThroughMoveSwapCopyAndClear) {
  zent::stack<int> a;
  push_checking(a, 1000);
  zent::stack<int> b(17, 1);
  push_checking(b, 200);

  zent::stack<int> moved(std::move(a));
  EXPECT_TRUE(indexes_like_the_walk(moved));
  push_checking(a, 100);

  moved.swap(b);
  EXPECT_TRUE(indexes_like_the_walk(moved));
  EXPECT_TRUE(indexes_like_the_walk(b));

  zent::stack<int> copy(b);
  EXPECT_TRUE(indexes_like_the_walk(copy));
  copy = moved;
  EXPECT_TRUE(indexes_like_the_walk(copy));

  b.clear();
  EXPECT_TRUE(indexes_like_the_walk(b));
  push_checking(b, 600);

  zent::stack<int> assigned;
  assigned = std::move(b);
  EXPECT_TRUE(indexes_like_the_walk(assigned));
  push_checking(b, 50);
}

// The buffer number of the first and the last index of every buffer, and of
// the indices beside them, for first buffers from 1 slot to 2^40 slots,
// against the boundaries counted in integers: no rounding of the quotient
// may put an index into a neighbour buffer, up to the largest index of
// either count width.
TEST(IndexingTest, BufferNumberIsExactForEveryFirstBufferAndIndex) {
  std::vector<std::int64_t> first_sizes;
  for (std::int64_t f = 1; f <= 4100; ++f) {
    first_sizes.push_back(f);
  }
  for (std::int64_t f = 4096; f <= (std::int64_t{1} << 40); f = f * 3 / 2 + 1) {
    first_sizes.push_back(f);
  }
  const std::int64_t largest_index = zent::detail::exact_index_limit - (std::int64_t{1} << 40) - 1;
  for (const std::int64_t f : first_sizes) {
    const double reciprocal = zent::detail::rounded_up_reciprocal(f);
    std::size_t k = 0;
    for (std::int64_t first = 0; first <= largest_index; first = first * 2 + f, ++k) {
      const std::int64_t end = first * 2 + f;  // one past the last index of buffer k
      for (const std::int64_t i : {first, first + 1, end - 2, end - 1}) {
        if (i < first || i >= end || i > largest_index) {
          continue;
        }
        ASSERT_EQ(zent::detail::buffer_number(i, f, reciprocal), k)
            << "index " << i << " with a first buffer of " << f;
      }
    }
  }
}

}  // namespace
}  // namespace zent_tests
