// Walking every element of zent::stack: the standard algorithms and range
// for over its iterators, its own for_each, which takes the caller's
// functor, and, where the library has them, the range concepts and the
// std::ranges algorithms.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// The standard algorithms and range for

TEST_F(CountersTest, SortFindAndAccumulateOverTheIterators) {
  std::vector<int> v = iota_values(1000);
  // The fixed seed gives the same shuffle on every run with a given library, so a failure can be
  // repeated.
  std::mt19937 random(20240501);
  std::shuffle(v.begin(), v.end(), random);
  int_stack s(v.begin(), v.end());
  std::sort(s.begin(), s.end());
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(1000));
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));

  // A stack grown by pushes, whose elements span seven buffers.
  int_stack pushed;
  // v is still in its shuffled order here, because the sort above worked on the stack's own copies
  // of the values.
  for (int x : v) {
    pushed.push(x);
  }
  std::sort(pushed.begin(), pushed.end(), std::greater<int>());
  std::vector<int> descending = iota_values(1000);
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(values_of(pushed), descending);
  std::stable_sort(pushed.begin(), pushed.end());
  EXPECT_EQ(values_of(pushed), iota_values(1000));
  std::reverse(pushed.begin(), pushed.end());
  EXPECT_EQ(values_of(pushed), descending);
  // The stack is in descending order at this point, so nth_element has real work to do. Position
  // 500 of the values 0 to 999 must receive 500; the order on either side of it is unspecified,
  // which is why nothing else is compared afterwards.
  std::nth_element(pushed.begin(), pushed.begin() + 500, pushed.end());
  EXPECT_EQ(pushed[500], 500);

  EXPECT_EQ(*std::find(s.begin(), s.end(), 777), 777);
  // s holds 0 to 999 in ascending order, so each value equals its position and the iterator
  // difference can be compared with the value itself.
  EXPECT_EQ(std::find(s.begin(), s.end(), 777) - s.begin(), 777);
  // 1000 is one past the largest value, so the search has to visit every element and stop exactly
  // at end().
  EXPECT_TRUE(std::find(s.begin(), s.end(), 1000) == s.end());
  EXPECT_TRUE(std::binary_search(s.begin(), s.end(), 123));
  EXPECT_EQ(std::lower_bound(s.begin(), s.end(), 24) - s.begin(), 24);
  EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0L), 999L * 1000 / 2);
  EXPECT_EQ(std::accumulate(std::as_const(s).cbegin(), std::as_const(s).cend(), 0L),
            999L * 1000 / 2);
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](int x) { return x % 2 == 0; }), 500);

  zent::stack<std::string> words{"pear", "apple", "fig", "banana"};
  std::sort(words.begin(), words.end());
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()),
            (std::vector<std::string>{"apple", "banana", "fig", "pear"}));
}

TEST_F(CountersTest, RangeForWritesThrough) {
  int_stack s;
  for (int i = 0; i < 100; ++i) {
    s.push(i);
  }
  for (int& x : s) {
    x += 1;
  }
  int expected = 1;
  for (const int x : std::as_const(s)) {
    EXPECT_EQ(x, expected++);
  }
  // expected starts at 1 and rises once for each element read, so 101 means exactly 100 visits. A
  // loop that ended early would pass the checks inside it and fail only here.
  EXPECT_EQ(expected, 101);
}

// ---------------------------------------------------------------------------
// for_each

struct recorder {
  std::vector<int> seen;
  // Taking the element by value lets one recorder serve mutable and const stacks alike. What it
  // saw is kept in the object, so a for_each that worked on a copy would leave the caller's seen
  // empty.
  void operator()(int x) { seen.push_back(x); }
};

// A functor that cannot be copied or moved: for_each can only use the
// caller's object.
struct pinned_counter {
  // Declaring the deleted copy constructor suppresses the implicit default constructor, so it has
  // to be asked for. It also suppresses the implicit moves, which leaves no way to transfer the
  // object.
  pinned_counter() = default;
  pinned_counter(const pinned_counter&) = delete;
  pinned_counter& operator=(const pinned_counter&) = delete;
  int calls = 0;
  long long sum = 0;
  void operator()(const int& x) {
    ++calls;
    sum += x;
  }
};

TEST_F(CountersTest, ForEachVisitsEveryElementOldestFirst) {
  // The counts stand on both sides of the first two buffer boundaries: 7, 8 and 9 around the 8
  // slots of the first buffer, then 24 and 25 around 8 + 16. 100 ends inside the fourth buffer,
  // and 0 and 1 are the smallest walks.
  for (int n : {0, 1, 7, 8, 9, 24, 25, 100}) {
    counting_stack s;
    fill(s, 0, n);
    recorder r;
    s.for_each(r);
    EXPECT_EQ(r.seen, iota_values(n)) << n << " elements";
  }
}

TEST_F(CountersTest, ForEachUsesTheCallersFunctorByReference) {
  counting_stack s;
  fill(s, 0, 100);
  pinned_counter counter;
  s.for_each(counter);
  EXPECT_EQ(counter.calls, 100);
  EXPECT_EQ(counter.sum, 99 * 100 / 2);
}

TEST_F(CountersTest, ForEachTakesATemporaryLambdaThatWritesThrough) {
  counting_stack s;
  fill(s, 0, 30);
  s.for_each([](int& x) { x *= 2; });
  std::vector<int> doubled;
  for (int i = 0; i < 30; ++i) {
    doubled.push_back(2 * i);
  }
  EXPECT_EQ(values_of(s), doubled);
  EXPECT_TRUE(s.validate());
}

TEST_F(CountersTest, ForEachOnAConstStack) {
  counting_stack s;
  fill(s, 0, 40);
  // Calls through this reference select the const for_each, although the stack itself is mutable.
  const counting_stack& c = s;
  pinned_counter counter;
  c.for_each(counter);
  EXPECT_EQ(counter.calls, 40);
  EXPECT_EQ(counter.sum, 39 * 40 / 2);
  std::vector<int> seen;
  c.for_each([&seen](const int& x) { seen.push_back(x); });
  EXPECT_EQ(seen, iota_values(40));
  recorder r;
  c.for_each(r);
  EXPECT_EQ(r.seen, iota_values(40));
}

TEST_F(CountersTest, ForEachOnAnEmptyStackVisitsNothing) {
  counting_stack s;
  pinned_counter counter;
  s.for_each(counter);
  std::as_const(s).for_each(counter);
  EXPECT_EQ(counter.calls, 0);
  // Nine pushes go one past the 8 slots of the first buffer, so this stack has crossed a boundary
  // before it is emptied, unlike the fresh one above.
  fill(s, 0, 9);
  while (!s.is_empty()) {
    s.pop();
  }
  s.for_each(counter);
  EXPECT_EQ(counter.calls, 0);
}

// Tells which overload for_each called.
struct constness_probe {
  int mutable_calls = 0;
  int const_calls = 0;
  // For a mutable element both overloads are viable and int& is the better match; a const element
  // can bind only to the other. The two counts therefore tell the constness of what for_each
  // passed.
  void operator()(int&) { ++mutable_calls; }
  void operator()(const int&) { ++const_calls; }
};

TEST_F(CountersTest, ForEachPassesMutableElementsOnlyFromAMutableStack) {
  counting_stack s;
  fill(s, 0, 20);
  constness_probe probe;
  s.for_each(probe);
  EXPECT_EQ(probe.mutable_calls, 20);
  EXPECT_EQ(probe.const_calls, 0);
  // The same probe goes on counting, so mutable_calls must stay at 20 while const_calls rises from
  // 0 to 20.
  std::as_const(s).for_each(probe);
  EXPECT_EQ(probe.mutable_calls, 20);
  EXPECT_EQ(probe.const_calls, 20);
}

TEST_F(CountersTest, ForEachLetsAnExceptionFromTheFunctorThrough) {
  counting_stack s;
  fill(s, 0, 30);
  int calls = 0;
  EXPECT_THROW(s.for_each([&calls](int x) {
    ++calls;
    if (x == 12) {
      throw std::runtime_error("stop");
    }
  }),
               std::runtime_error);
  // The values start at 0, so 12 is the thirteenth element. It lies in the second buffer, at
  // indices 8 to 23, so the exception leaves from the middle of a later buffer, and no call may
  // follow it.
  EXPECT_EQ(calls, 13);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(30));
}

TEST_F(CountersTest, ForEachVisitsExactlyCountWhenTheNewestBufferIsEmpty) {
  // These are the capacities of one, two and three full buffers: 8, 8 + 16 and 8 + 16 + 32. For
  // 24, the 25th push enters a fourth size step's predecessor, the third buffer, and the pop
  // empties it again, so the walk must end after 24 elements.
  for (int boundary : {8, 24, 56}) {
    counting_stack s;
    fill(s, 0, boundary + 1);
    s.pop();
    recorder r;
    s.for_each(r);
    EXPECT_EQ(r.seen, iota_values(boundary)) << "boundary " << boundary;
    pinned_counter counter;
    std::as_const(s).for_each(counter);
    EXPECT_EQ(counter.calls, s.count());
  }
}

// ---------------------------------------------------------------------------
// The range concepts

#if defined(__cpp_lib_ranges)
static_assert(std::ranges::random_access_range<zent::stack<int>>);
static_assert(std::ranges::sized_range<zent::stack<int>>);
static_assert(std::ranges::common_range<zent::stack<int>>);
static_assert(std::ranges::random_access_range<const zent::stack<int>>);
static_assert(std::ranges::sized_range<const zent::stack<int>>);
static_assert(std::ranges::common_range<const zent::stack<int>>);
static_assert(std::ranges::random_access_range<zent::stack<std::string>>);
static_assert(std::random_access_iterator<zent::stack<int>::iterator>);
static_assert(std::random_access_iterator<zent::stack<int>::const_iterator>);
// The range of segments is held only to forward iteration, which allows repeated passes from
// buffer to buffer.
static_assert(std::ranges::forward_range<zent::stack<int>::segment_range>);
static_assert(std::ranges::forward_range<zent::stack<int>::const_segment_range>);
// Within one segment the elements are adjacent in memory, a stronger promise than the random
// access asserted for the whole stack.
static_assert(std::ranges::contiguous_range<zent::stack<int>::segment>);
static_assert(std::ranges::sized_range<zent::stack<int>::segment>);

TEST(StackRanges, RangeAlgorithmsWork) {
  zent::stack<int> s;
  fill(s, 0, 50);
  std::ranges::reverse(s);
  EXPECT_TRUE(std::ranges::is_sorted(s, std::greater<>()));
  EXPECT_EQ(std::ranges::size(s), 50u);
  // After the reversal value v stands at index 49 - v, so 30 is found at 19.
  EXPECT_EQ(std::ranges::find(s, 30) - s.begin(), 19);
  std::ranges::sort(s);
  EXPECT_TRUE(std::ranges::equal(s, iota_values(50)));
  std::vector<int> joined;
  // The runs joined in the order segments() yields them must give the elements oldest first, with
  // none missing or repeated at a boundary.
  for (const auto run : s.segments()) {
    std::ranges::copy(run, std::back_inserter(joined));
  }
  EXPECT_EQ(joined, iota_values(50));
}
#endif

}  // namespace
}  // namespace zent_tests
