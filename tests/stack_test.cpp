// The core operations of zent::stack: how it grows and releases buffers,
// indexing across buffer boundaries, for_each, destruction order, what a
// failure leaves behind, the 32-bit limit and the checks that stop the
// program.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using zent_tests::allocations;
using zent_tests::chain_geometry;
using zent_tests::counted;
using zent_tests::counting_allocator;
using zent_tests::counting_stack_of;
using zent_tests::default_geometry;
using zent_tests::elements;
using zent_tests::fill;
using zent_tests::int_sequence_iterator;
using zent_tests::iota_values;
using zent_tests::move_only;
using zent_tests::propagate_none;
using zent_tests::throwing_copy;
using zent_tests::values_of;

using counting_stack = counting_stack_of<int>;

using slots = std::vector<std::size_t>;

using zent_tests::CountersTest;

// ---------------------------------------------------------------------------
// Growth

// The model's figures are the documented ones, so that the tests below can
// compare every step of a stack with the model.
TEST(ChainGeometryTest, GivesTheDocumentedBufferSizes) {
  EXPECT_EQ(default_geometry.buffers_after_pushes(0), slots({8}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(8), slots({8}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(9), slots({8, 16}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(24), slots({8, 16}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(25), slots({8, 16, 32}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(100), slots({8, 16, 32, 64}));
  EXPECT_EQ(default_geometry.capacity_after_pushes(100), 120);
  EXPECT_EQ(default_geometry.buffer_count_after_pushes(100), 4);
  EXPECT_EQ(default_geometry.buffers_after_pushes(101, 100), slots({100, 200}));
  EXPECT_EQ(default_geometry.boundaries(4), (std::vector<int>{8, 24, 56, 120}));
  EXPECT_EQ(default_geometry.capacity_after_pop_to(8), 24);
  EXPECT_EQ(default_geometry.capacity_after_pop_to(7), 8);
  EXPECT_EQ(default_geometry.capacity_after_pop_to(0), 8);
  EXPECT_EQ(default_geometry.sizes_crossing_boundaries(),
            (std::vector<int>{0, 1, 7, 8, 9, 23, 24, 25, 55, 56, 57, 100, 1000}));
  const chain_geometry three_four{3, 4};
  EXPECT_EQ(three_four.buffers_after_pushes(17), slots({4, 12, 36}));
  EXPECT_EQ(three_four.capacity_after_pushes(17), 52);
  const chain_geometry two_one{2, 1};
  EXPECT_EQ(two_one.boundaries(4), (std::vector<int>{1, 3, 7, 15}));
}

// Pushes 0, 1, ..., 99 onto a default-constructed stack of the geometry and
// checks after each push every allocation so far, in order, against the
// model: a push allocates only when the current buffer is full, and then
// exactly the next buffer.
template <int Factor, int Initial>
void expect_growth_by_pushes() {
  constexpr chain_geometry geometry{Factor, Initial};
  SCOPED_TRACE("geometry " + geometry.name());
  zent_tests::reset_counters();
  counting_stack_of<int, propagate_none, Factor, Initial> s;
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({static_cast<std::size_t>(Initial)}));
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), Initial);
  EXPECT_TRUE(s.is_empty());
  for (int n = 1; n <= 100; ++n) {
    s.push(n - 1);
    ASSERT_TRUE(s.validate()) << "after push " << n;
    ASSERT_EQ(s.count(), n);
    ASSERT_FALSE(s.is_empty());
    ASSERT_EQ(s.capacity(), geometry.capacity_after_pushes(n)) << "after push " << n;
    ASSERT_EQ(allocations().allocation_slots, geometry.buffers_after_pushes(n))
        << "after push " << n;
    ASSERT_EQ(s.top(), n - 1);
  }
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(values_of(s), iota_values(100));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(s[i], i);
  }
}

TEST_F(CountersTest, EveryPushMakesTheBuffersOfTheModel) {
  expect_growth_by_pushes<2, 8>();
  expect_growth_by_pushes<3, 4>();
  expect_growth_by_pushes<2, 1>();
}

// Constructs a stack of n copies of x, which must be one buffer of
// max(n, Initial) slots, then pushes until the next buffer, Factor times
// the first, is added at the first buffer's end.
template <int Factor, int Initial>
void expect_count_construction(int n, int x) {
  SCOPED_TRACE("geometry " + (chain_geometry{Factor, Initial}).name() + ", " + std::to_string(n) +
               " copies of " + std::to_string(x));
  zent_tests::reset_counters();
  counting_stack_of<int, propagate_none, Factor, Initial> s(n, x);
  ASSERT_TRUE(s.validate());
  const int first = std::max(n, Initial);
  const auto first_slots = static_cast<std::size_t>(first);
  EXPECT_EQ(allocations().allocation_slots, slots({first_slots}));
  EXPECT_EQ(s.count(), n);
  EXPECT_EQ(s.capacity(), first);
  EXPECT_EQ(s.is_empty(), n == 0);
  std::vector<int> expected(static_cast<std::size_t>(n), x);
  EXPECT_EQ(values_of(s), expected);
  for (int i = n; i < first; ++i) {
    s.push(i);
    ASSERT_TRUE(s.validate());
    expected.push_back(i);
  }
  EXPECT_EQ(allocations().allocations, 1) << "pushes up to the first buffer's end allocate";
  EXPECT_EQ(s.capacity(), first);
  s.push(first);
  expected.push_back(first);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots,
            slots({first_slots, static_cast<std::size_t>(Factor) * first_slots}));
  EXPECT_EQ(s.capacity(), first + Factor * first);
  EXPECT_EQ(s.count(), first + 1);
  EXPECT_EQ(s.top(), first);
  EXPECT_EQ(&s[first], &s.top()) << "the second buffer starts at index " << first;
  EXPECT_EQ(values_of(s), expected);
}

TEST_F(CountersTest, ConstructionWithACountMakesOneBufferOfAtLeastInitialSlots) {
  // More copies than Initial, fewer, none, exactly Initial and one more.
  for (int n : {100, 3, 0, 8, 9}) {
    expect_count_construction<2, 8>(n, n == 100 ? 0 : 42);
  }
  for (int n : {10, 2, 0, 4}) {
    expect_count_construction<3, 4>(n, 1);
  }
  for (int n : {0, 1, 5}) {
    expect_count_construction<2, 1>(n, 7);
  }
}

TEST_F(CountersTest, ConstructionWithACountDefaultsTheValue) {
  counting_stack s(5);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), std::vector<int>(5, 0));
}

TEST_F(CountersTest, ConstructionWithCountZeroBehavesLikeDefault) {
  counting_stack s(0, 7);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8}));
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_TRUE(s.is_empty());
  fill(s, 0, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16}));
  EXPECT_EQ(s.capacity(), 24);
}

TEST_F(CountersTest, CountConstructionCopiesTheValueCountTimes) {
  counting_stack_of<counted> s(20, counted(5));
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(elements().copies, 20);
  EXPECT_EQ(elements().live, 20);
  EXPECT_EQ(values_of(s), std::vector<int>(20, 5));
}

TEST_F(CountersTest, AMovedFromStackHoldsNoSlotsAndGrowsAfresh) {
  counting_stack s;
  fill(s, 0, 30);
  const long allocated = allocations().allocations;
  counting_stack t(std::move(s));
  EXPECT_EQ(allocations().allocations, allocated);
  ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_TRUE(s.is_empty());
  s.clear();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocations, allocated);
  s.push(0);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 8) << "the first push makes a first buffer of Initial slots";
  fill(s, 1, 8);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(values_of(s), iota_values(9));
  const slots made(allocations().allocation_slots.begin() + allocated,
                   allocations().allocation_slots.end());
  EXPECT_EQ(made, slots({8, 16}));
  // Popping it empty keeps its new first buffer, as for any stack.
  for (int i = 0; i < 9; ++i) {
    s.pop();
    ASSERT_TRUE(s.validate());
  }
  EXPECT_EQ(s.capacity(), 8);
}

TEST_F(CountersTest, DestroyingAMovedFromStackFreesNothing) {
  counting_stack s;
  fill(s, 0, 30);
  {
    counting_stack t(std::move(s));
    const long freed = allocations().deallocations;
    { counting_stack u(std::move(s)); }  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(allocations().deallocations, freed);
  }
}

TEST_F(CountersTest, AFailedFirstPushOnAMovedFromStackLeavesItEmpty) {
  counting_stack_of<throwing_copy> s;
  s.emplace(1);
  counting_stack_of<throwing_copy> t(std::move(s));
  const throwing_copy x(5);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(x), std::bad_alloc);  // NOLINT(bugprone-use-after-move)
  allocations().fail_countdown = 0;
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(x), zent_tests::copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_EQ(allocations().live_blocks(), 1) << "only t's buffer is outstanding";
  s.push(x);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.top().value(), 5);
}

// ---------------------------------------------------------------------------
// Late release

TEST_F(CountersTest, APopThatEmptiesABufferKeepsIt) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(s.top(), 7);
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(values_of(s), iota_values(8));
}

TEST_F(CountersTest, APushAfterThatPopReusesTheKeptBuffer) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  s.push(100);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocations, 2);
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(s.count(), 9);
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(s.top(), 100);
  EXPECT_EQ(s[8], 100);
  EXPECT_EQ(s[7], 7);
}

TEST_F(CountersTest, ASecondPopReleasesTheEmptyBufferAndRemovesTheElementBelow) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  ASSERT_TRUE(s.validate());
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().deallocation_slots, slots({16}));
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_EQ(s.count(), 7);
  EXPECT_EQ(s.top(), 6);
  EXPECT_EQ(values_of(s), iota_values(7));
}

TEST_F(CountersTest, AlternatingPushAndPopAtABoundaryNeitherAllocatesNorFrees) {
  for (int boundary : {8, 24, 56}) {
    SCOPED_TRACE("boundary " + std::to_string(boundary));
    counting_stack s;
    fill(s, 0, boundary + 1);
    const long allocated = allocations().allocations;
    const long freed = allocations().deallocations;
    for (int round = 0; round < 100; ++round) {
      s.pop();
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), boundary);
      ASSERT_EQ(s.top(), boundary - 1);
      s.push(boundary);
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), boundary + 1);
    }
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(allocations().deallocations, freed);
    // Starting from the pop side: the buffer is kept by the first pop.
    s.pop();
    for (int round = 0; round < 100; ++round) {
      s.push(boundary);
      ASSERT_TRUE(s.validate());
      s.pop();
      ASSERT_TRUE(s.validate());
    }
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(allocations().deallocations, freed);
  }
}

TEST_F(CountersTest, PoppingEverythingReleasesBuffersNewestFirst) {
  counting_stack s;
  fill(s, 0, 100);
  for (int n = 99; n >= 0; --n) {
    s.pop();
    ASSERT_TRUE(s.validate()) << "after the pop to " << n;
    ASSERT_EQ(s.count(), n);
    ASSERT_EQ(s.capacity(), default_geometry.capacity_after_pop_to(n)) << "after the pop to " << n;
    if (n > 0) {
      ASSERT_EQ(s.top(), n - 1);
    }
  }
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(allocations().deallocation_slots, slots({64, 32, 16}));
  EXPECT_EQ(s.capacity(), 8);
  fill(s, 0, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 24);
}

// ---------------------------------------------------------------------------
// Indexing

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
// for_each

struct recorder {
  std::vector<int> seen;
  void operator()(int x) { seen.push_back(x); }
};

// A functor that cannot be copied or moved: for_each can only use the
// caller's object.
struct pinned_counter {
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
  EXPECT_EQ(calls, 13);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(30));
}

TEST_F(CountersTest, ForEachVisitsExactlyCountWhenTheNewestBufferIsEmpty) {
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
// Destruction

TEST_F(CountersTest, DestructionDestroysEveryElementOnceNewestFirst) {
  {
    counting_stack_of<counted> s;
    for (int i = 0; i < 100; ++i) {
      s.emplace(i);
    }
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(elements().live, 100);
    elements().destroyed_values.clear();
  }
  std::vector<int> expected = iota_values(100);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
  EXPECT_EQ(elements().live, 0);
}

TEST_F(CountersTest, DestructionWhenTheNewestBufferIsEmpty) {
  {
    counting_stack_of<counted> s;
    for (int i = 0; i < 9; ++i) {
      s.emplace(i);
    }
    s.pop();
    elements().destroyed_values.clear();
  }
  std::vector<int> expected = iota_values(8);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
}

TEST_F(CountersTest, DestructionReturnsBuffersNewestFirstAndTheFirstLast) {
  std::vector<const void*> allocated;
  {
    counting_stack s;
    fill(s, 0, 100);
    allocated = allocations().allocation_order;
    ASSERT_EQ(allocated.size(), 4u);
    EXPECT_EQ(allocations().deallocations, 0);
  }
  EXPECT_EQ(allocations().deallocation_slots, slots({64, 32, 16, 8}));
  std::vector<const void*> expected(allocated.rbegin(), allocated.rend());
  EXPECT_EQ(allocations().deallocation_order, expected);
  EXPECT_EQ(allocations().live_blocks(), 0);
  EXPECT_EQ(allocations().live_bytes, 0);
}

TEST_F(CountersTest, DestructionOfAnEmptyStackReturnsItsOnlyBuffer) {
  { counting_stack s; }
  EXPECT_EQ(allocations().deallocation_slots, slots({8}));
}

// ---------------------------------------------------------------------------
// Failures. What every failed push and construction leaves behind is proven
// by the countdown fault injection in stack_api_test.cpp; these are the
// cases it cannot see: a moved-from argument and an element made early.

TEST_F(CountersTest, AMovingPushWhoseBufferCannotBeAllocatedDoesNotTakeTheArgument) {
  counting_stack_of<move_only> s;
  for (int i = 0; i < 8; ++i) {
    s.push(move_only(i));
  }
  move_only x(8);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(std::move(x)), std::bad_alloc);
  EXPECT_EQ(x.value(), 8) << "the failed push moved from its argument";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.top().value(), 7);
  ASSERT_TRUE(s.validate());
  s.push(std::move(x));
  EXPECT_EQ(s.top().value(), 8);
}

TEST_F(CountersTest, AnEmplaceWhoseBufferCannotBeAllocatedLeavesTheStackAsItWas) {
  counting_stack_of<counted> s;
  for (int i = 0; i < 8; ++i) {
    s.emplace(i);
  }
  const long constructed = elements().constructions;
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.emplace(8), std::bad_alloc);
  EXPECT_EQ(elements().constructions, constructed) << "an element was made without a slot";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 8);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(8));
}

// ---------------------------------------------------------------------------
// The 32-bit limit

// A stack of chars whose second buffer would have 2^31 slots.
using huge_second_buffer =
    zent::stack<char, zent::indexable_stack_impl<char, (1 << 28), 8, counting_allocator<char>>>;

TEST_F(CountersTest, GrowthPastTheCountLimitThrowsLengthErrorBeforeAllocating) {
  huge_second_buffer s;
  for (int i = 0; i < 8; ++i) {
    s.push(static_cast<char>('a' + i));
  }
  const long allocated = allocations().allocations;
  EXPECT_THROW(s.push('x'), std::length_error);
  EXPECT_EQ(allocations().allocations, allocated) << "an allocation was attempted";
  EXPECT_EQ(allocations().failures, 0);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_EQ(s.top(), 'h');
  // Still refused, and still nothing changes.
  EXPECT_THROW(s.emplace('y'), std::length_error);
  EXPECT_EQ(s.count(), 8);
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.top(), 'g');
  s.push('z');
  EXPECT_EQ(s.top(), 'z');
  EXPECT_EQ(s.count(), 8);
}

// A stack of chars whose second buffer of 2^19 slots fits and whose third
// (2^35 slots) does not.
using huge_third_buffer =
    zent::stack<char, zent::indexable_stack_impl<char, (1 << 16), 8, counting_allocator<char>>>;

TEST_F(CountersTest, TheThirdBufferPastTheLimitThrowsLengthErrorAndLeavesTheStack) {
  huge_third_buffer s;
  const int fits = 8 + 8 * (1 << 16);
  for (int i = 0; i < fits; ++i) {
    s.push(static_cast<char>(i));
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), fits);
  EXPECT_EQ(allocations().allocation_slots, slots({8, 8u << 16}));
  EXPECT_THROW(s.push('x'), std::length_error);
  EXPECT_EQ(allocations().allocations, 2);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), fits);
  EXPECT_EQ(s.capacity(), fits);
  EXPECT_EQ(s.top(), static_cast<char>(fits - 1));
  s.pop();
  s.push('y');
  EXPECT_EQ(s.top(), 'y');
  ASSERT_TRUE(s.validate());
}

// Factor INT_MAX after a first buffer of one slot: the second buffer would
// bring the capacity to exactly INT_MAX + 1.
using one_past_the_limit =
    zent::stack<char, zent::indexable_stack_impl<char, INT_MAX, 1, counting_allocator<char>>>;

TEST_F(CountersTest, OneSlotPastTheLimitIsRefused) {
  one_past_the_limit s;
  s.push('a');
  EXPECT_THROW(s.push('b'), std::length_error);
  EXPECT_EQ(allocations().allocations, 1);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 1);
  EXPECT_EQ(s.capacity(), 1);
  EXPECT_EQ(s.top(), 'a');
}

#if defined(__linux__)
using zent_tests::reserving_allocator;

// Factor INT_MAX - 1 after a first buffer of one slot: the second buffer
// brings the capacity to exactly INT_MAX, which a 32-bit count holds.
using exactly_the_limit =
    zent::stack<char, zent::indexable_stack_impl<char, INT_MAX - 1, 1, reserving_allocator<char>>>;

TEST_F(CountersTest, GrowthToExactlyTheLimitIsAllowed) {
  exactly_the_limit s;
  s.push('a');
  try {
    s.push('b');
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "this machine cannot reserve 2 GiB of address space";
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), INT_MAX);
  EXPECT_EQ(s.count(), 2);
  s.push('c');
  EXPECT_EQ(s.count(), 3);
  EXPECT_EQ(s.top(), 'c');
  EXPECT_EQ(s[1], 'b');
  ASSERT_TRUE(s.validate());
  s.pop();
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), INT_MAX) << "the emptied buffer is kept until the next pop";
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 1);
  EXPECT_TRUE(s.is_empty());
}
#endif

TEST_F(CountersTest, ARangeLongerThanTheCountLimitThrowsLengthErrorBeforeAllocating) {
#if PTRDIFF_MAX > INT_MAX
  const std::ptrdiff_t too_many = std::ptrdiff_t{INT_MAX} + 1;
  EXPECT_THROW(counting_stack(int_sequence_iterator(0), int_sequence_iterator(too_many)),
               std::length_error);
  EXPECT_EQ(allocations().allocations, 0);
  // The same iterator makes an ordinary stack when the range is short.
  counting_stack s(int_sequence_iterator(0), int_sequence_iterator(30));
  EXPECT_EQ(values_of(s), iota_values(30));
  EXPECT_EQ(allocations().allocation_slots, slots({30}));
#else
  GTEST_SKIP() << "the distance of a range, a 32-bit std::ptrdiff_t here, cannot pass the count "
                  "limit";
#endif
}

TEST_F(CountersTest, AnInputRangeThatOutgrowsTheLimitThrowsLengthErrorAndLeaksNothing) {
  const std::vector<char> letters(9, 'q');
  EXPECT_THROW(huge_second_buffer(zent_tests::input_only(letters.begin()),
                                  zent_tests::input_only(letters.end())),
               std::length_error);
  EXPECT_EQ(allocations().allocations, 1);
  EXPECT_EQ(allocations().live_blocks(), 0);
}

TEST_F(CountersTest, TheLimitIsTheLargestSigned32BitInt) {
  EXPECT_EQ(counting_stack::max_count(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(counting_stack().max_size(), static_cast<std::size_t>(INT_MAX));
}

// ---------------------------------------------------------------------------
// Checks that stop the program. They are active in every build, NDEBUG
// included: the test preset builds this binary as Release.

// The build picks the style: "threadsafe", which starts the test program
// afresh for each child, or "fast", a plain fork, under an emulator that
// cannot start the program again.
class StackDeathTest : public ::testing::Test {
 private:
  zent_tests::death_test_style_scope style_{ZENT_DEATH_TEST_STYLE};
};

TEST_F(StackDeathTest, PopOnAnEmptyStackDies) {
  zent::stack<int> s;
  EXPECT_DEATH(s.pop(), "buff != NULL");
}

TEST_F(StackDeathTest, PopPastTheLastElementDies) {
  zent::stack<int> s;
  for (int i = 0; i < 25; ++i) {
    s.push(i);
  }
  for (int i = 0; i < 25; ++i) {
    s.pop();
  }
  ASSERT_TRUE(s.validate());
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.pop_back(), "buff != NULL");
}

TEST_F(StackDeathTest, TopOnAnEmptyStackDies) {
  zent::stack<int> s;
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  EXPECT_DEATH(std::as_const(s).top(), "!is_empty\\(\\)");
  EXPECT_DEATH(s.back(), "!is_empty\\(\\)");
  s.push(1);
  s.pop();
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, ConstructionWithANegativeCountDies) {
  EXPECT_DEATH({ zent::stack<int> s(-1); }, "last == buff->begin \\+ cnt");
  EXPECT_DEATH({ zent::stack<int> s(-100, 5); }, "last == buff->begin \\+ cnt");
  EXPECT_DEATH({ zent::stack<int> s(INT_MIN, 5); }, "last == buff->begin \\+ cnt");
}

TEST_F(StackDeathTest, PopAndTopOnAMovedFromStackDie) {
  zent::stack<int> s;
  for (int i = 0; i < 10; ++i) {
    s.push(i);
  }
  zent::stack<int> t(std::move(s));
  ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  zent::stack<int> u;
  u.push(1);
  u = std::move(t);
  EXPECT_DEATH(t.pop(), "buff != NULL");  // NOLINT(bugprone-use-after-move)
  EXPECT_DEATH(t.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, TheReportReadsLikeAFailedAssertion) {
  zent::stack<int> s;
  EXPECT_DEATH(s.pop(), "Assertion `buff != NULL' failed");
}

TEST_F(StackDeathTest, TheReportNamesThePublicOperationAndItsCheck) {
  zent::stack<int> fresh;
  zent::stack<int> emptied;
  for (int i = 0; i < 25; ++i) {
    emptied.push(i);
  }
  for (int i = 0; i < 25; ++i) {
    emptied.pop();
  }
  zent::stack<int> moved_from;
  const zent::stack<int> taken(std::move(moved_from));
  zent::stack<int> cleared;
  for (int i = 0; i < 100; ++i) {
    cleared.push(i);
  }
  cleared.clear();
  zent::stack<int> filled_then_emptied(20, 7);
  for (int i = 0; i < 20; ++i) {
    filled_then_emptied.pop();
  }
  for (zent::stack<int>* s : {&fresh, &emptied, &moved_from, &cleared, &filled_then_emptied}) {
    ASSERT_TRUE(s->validate());
    EXPECT_DEATH(s->pop(), ": pop: Assertion `buff != NULL' failed");
    EXPECT_DEATH(s->pop_back(), ": pop: Assertion `buff != NULL' failed");
    EXPECT_DEATH(s->top(), ": top: Assertion `!is_empty\\(\\)' failed");
    EXPECT_DEATH(s->back(), ": top: Assertion `!is_empty\\(\\)' failed");
  }
  EXPECT_DEATH({ zent::stack<int> n(-1); },
               ": stack: Assertion `last == buff->begin \\+ cnt' failed");
}

TEST_F(StackDeathTest, ChecksStayActiveWhateverNDEBUGSays) {
#ifdef NDEBUG
  RecordProperty("NDEBUG", "defined");
  const bool ndebug = true;
#else
  RecordProperty("NDEBUG", "undefined");
  const bool ndebug = false;
#endif
  SCOPED_TRACE(ndebug ? "built with NDEBUG" : "built without NDEBUG");
  zent::stack<std::string> s;
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  EXPECT_DEATH({ zent::stack<std::string> n(-1); }, "last == buff->begin \\+ cnt");
}

}  // namespace
