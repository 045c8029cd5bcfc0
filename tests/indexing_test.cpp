// operator[] finds each element through a directory of buffer origins
// rather than by walking the chain. These tests hold it to the walk: for
// every index of stacks of several geometries, first-buffer sizes and
// histories, operator[] must name the slot that a walk over the buffers
// (for_each, which never indexes) reaches at that position.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// The address of every element in index order, as for_each visits them.
template <class Stack>
std::vector<const typename Stack::value_type*> walked_slots(const Stack& s) {
  std::vector<const typename Stack::value_type*> slots;
  s.for_each([&slots](const typename Stack::value_type& element) { slots.push_back(&element); });
  return slots;
}

// Whether operator[] and at() agree with the walk at every index.
template <class Stack>
::testing::AssertionResult indexes_like_the_walk(const Stack& s) {
  const auto slots = walked_slots(s);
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

}  // namespace

namespace {

// The buffer number of the first and the last index of every buffer, and of
// the indices beside them, for first buffers from 1 slot to 2^31 slots,
// against the boundaries counted in integers: no rounding of the quotient
// may put an index into a neighbour buffer, however large the index.
TEST(IndexingTest, BufferNumberIsExactForEveryFirstBufferAndIndex) {
  std::vector<std::int64_t> first_sizes;
  for (std::int64_t f = 1; f <= 4100; ++f) {
    first_sizes.push_back(f);
  }
  for (std::int64_t f = 4096; f <= (std::int64_t{1} << 31); f = f * 3 / 2 + 1) {
    first_sizes.push_back(f);
  }
  const std::int64_t largest_index = std::numeric_limits<std::int32_t>::max();
  for (const std::int64_t f : first_sizes) {
    const double reciprocal = zent::detail::rounded_up_reciprocal(f);
    std::size_t k = 0;
    for (std::int64_t first = 0; first <= largest_index; first = first * 2 + f, ++k) {
      const std::int64_t end = first * 2 + f;  // one past the last index of buffer k
      for (const std::int64_t i : {first, first + 1, end - 2, end - 1}) {
        if (i < first || i >= end || i > largest_index) {
          continue;
        }
        ASSERT_EQ(zent::detail::buffer_number(static_cast<std::int32_t>(i), f, reciprocal), k)
            << "index " << i << " with a first buffer of " << f;
      }
    }
  }
}

}  // namespace
