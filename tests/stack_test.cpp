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

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "test_support.hpp"

namespace {

using zent_tests::allocations;
using zent_tests::capacity_after_pushes;
using zent_tests::counted;
using zent_tests::counting_allocator;
using zent_tests::elements;
using zent_tests::int_sequence_iterator;
using zent_tests::iota_values;
using zent_tests::move_only;
using zent_tests::throwing_copy;
using zent_tests::values_of;

using counting_impl = zent::indexable_stack_impl<int, 2, 8, counting_allocator<int>>;
using counting_stack = zent::stack<int, counting_impl>;

template <class T>
using counting_stack_of =
    zent::stack<T, zent::indexable_stack_impl<T, 2, 8, counting_allocator<T>>>;

using slots = std::vector<std::size_t>;

// The capacity of a default stack that a pop brought down to n elements:
// the buffer that held the popped element stays, so every buffer whose
// first index is at most n is kept.
int capacity_after_pop_to(int n) {
  int capacity = 8;
  int size = 8;
  while (capacity <= n) {
    size *= 2;
    capacity += size;
  }
  return capacity;
}

template <class Stack>
void push_values(Stack& s, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    s.push(i);
  }
}

// Every test starts with zeroed counters and ends with nothing outstanding
// and every deallocation matching its allocation.
class StackTest : public ::testing::Test {
 protected:
  void SetUp() override { zent_tests::reset_counters(); }
  void TearDown() override {
    EXPECT_EQ(allocations().live_blocks(), 0) << "slots leaked";
    EXPECT_EQ(allocations().live_bytes, 0);
    EXPECT_TRUE(allocations().clean()) << "a deallocation did not match its allocation";
    EXPECT_EQ(elements().live, 0) << "elements leaked or destroyed twice";
  }
};

// ---------------------------------------------------------------------------
// Growth

TEST_F(StackTest, DefaultConstructionAllocatesOneBufferOfEightSlots) {
  counting_stack s;
  EXPECT_EQ(allocations().allocations, 1);
  EXPECT_EQ(allocations().allocation_slots, slots({8}));
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_TRUE(s.is_empty());
  EXPECT_TRUE(s.validate());
}

TEST_F(StackTest, EightPushesAllocateNothingMoreTheNinthAddsSixteenSlots) {
  counting_stack s;
  for (int i = 0; i < 8; ++i) {
    s.push(i);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(allocations().allocations, 1) << "push " << i + 1;
    EXPECT_EQ(s.capacity(), 8);
  }
  s.push(8);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16}));
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(s.count(), 9);
  EXPECT_EQ(allocations().deallocations, 0);
}

TEST_F(StackTest, TheTwentyFifthPushAddsThirtyTwoSlots) {
  counting_stack s;
  push_values(s, 0, 24);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16}));
  EXPECT_EQ(s.capacity(), 24);
  s.push(24);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16, 32}));
  EXPECT_EQ(s.capacity(), 56);
}

TEST_F(StackTest, EveryPushUpToAHundredMatchesTheDoublingModel) {
  counting_stack s;
  for (int n = 1; n <= 100; ++n) {
    s.push(n - 1);
    ASSERT_TRUE(s.validate()) << "after push " << n;
    ASSERT_EQ(s.count(), n);
    ASSERT_EQ(s.capacity(), capacity_after_pushes(n)) << "after push " << n;
    ASSERT_EQ(s.top(), n - 1);
  }
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16, 32, 64}));
  EXPECT_EQ(s.capacity(), 120);
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(values_of(s), iota_values(100));
}

TEST_F(StackTest, ConstructionWithAHundredCopiesUsesOneExactBuffer) {
  counting_stack s(100, 0);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({100}));
  EXPECT_EQ(s.count(), 100);
  EXPECT_EQ(s.capacity(), 100);
  EXPECT_EQ(values_of(s), std::vector<int>(100, 0));
  s.push(1);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({100, 200}));
  EXPECT_EQ(s.capacity(), 300);
  EXPECT_EQ(s.count(), 101);
  EXPECT_EQ(s.top(), 1);
}

TEST_F(StackTest, ConstructionWithFewerCopiesThanInitialUsesEightSlots) {
  counting_stack s(3, 42);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8}));
  EXPECT_EQ(s.count(), 3);
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_EQ(values_of(s), std::vector<int>(3, 42));
  for (int i = 0; i < 5; ++i) {
    s.push(i);
    ASSERT_TRUE(s.validate());
  }
  EXPECT_EQ(allocations().allocations, 1) << "five pushes fill the eight slots";
  EXPECT_EQ(s.capacity(), 8);
  s.push(5);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16}));
  EXPECT_EQ(values_of(s), (std::vector<int>{42, 42, 42, 0, 1, 2, 3, 4, 5}));
}

TEST_F(StackTest, ConstructionWithACountDefaultsTheValue) {
  counting_stack s(5);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), std::vector<int>(5, 0));
}

TEST_F(StackTest, ConstructionWithCountZeroBehavesLikeDefault) {
  counting_stack s(0, 7);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8}));
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_TRUE(s.is_empty());
  push_values(s, 0, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16}));
  EXPECT_EQ(s.capacity(), 24);
}

TEST_F(StackTest, CountConstructionCopiesTheValueCountTimes) {
  counting_stack_of<counted> s(20, counted(5));
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(elements().copies, 20);
  EXPECT_EQ(elements().live, 20);
  EXPECT_EQ(values_of(s), std::vector<int>(20, 5));
}

TEST_F(StackTest, FactorAndInitialSetTheBufferSizes) {
  using stack_type =
      zent::stack<int, zent::indexable_stack_impl<int, 3, 4, counting_allocator<int>>>;
  stack_type s;
  EXPECT_EQ(allocations().allocation_slots, slots({4}));
  EXPECT_EQ(s.capacity(), 4);
  push_values(s, 0, 4);
  EXPECT_EQ(allocations().allocations, 1);
  s.push(4);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({4, 12}));
  EXPECT_EQ(s.capacity(), 16);
  push_values(s, 5, 12);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({4, 12, 36}));
  EXPECT_EQ(s.capacity(), 52);
  EXPECT_EQ(values_of(s), iota_values(17));
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(s[i], i);
  }
  stack_type counted_out(10, 1);
  EXPECT_EQ(counted_out.capacity(), 10);
  counted_out.push(2);
  EXPECT_EQ(counted_out.capacity(), 40);
  ASSERT_TRUE(counted_out.validate());
}

TEST_F(StackTest, AMovedFromStackHoldsNoSlotsAndGrowsAfresh) {
  counting_stack s;
  push_values(s, 0, 30);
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
  push_values(s, 1, 8);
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

TEST_F(StackTest, DestroyingAMovedFromStackFreesNothing) {
  counting_stack s;
  push_values(s, 0, 30);
  {
    counting_stack t(std::move(s));
    const long freed = allocations().deallocations;
    { counting_stack u(std::move(s)); }  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(allocations().deallocations, freed);
  }
}

TEST_F(StackTest, AFailedFirstPushOnAMovedFromStackLeavesItEmpty) {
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

TEST_F(StackTest, APopThatEmptiesABufferKeepsIt) {
  counting_stack s;
  push_values(s, 0, 9);
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(s.top(), 7);
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(values_of(s), iota_values(8));
}

TEST_F(StackTest, APushAfterThatPopReusesTheKeptBuffer) {
  counting_stack s;
  push_values(s, 0, 9);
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

TEST_F(StackTest, ASecondPopReleasesTheEmptyBufferAndRemovesTheElementBelow) {
  counting_stack s;
  push_values(s, 0, 9);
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

TEST_F(StackTest, AlternatingPushAndPopAtABoundaryNeitherAllocatesNorFrees) {
  for (int boundary : {8, 24, 56}) {
    SCOPED_TRACE("boundary " + std::to_string(boundary));
    counting_stack s;
    push_values(s, 0, boundary + 1);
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

TEST_F(StackTest, PoppingEverythingReleasesBuffersNewestFirst) {
  counting_stack s;
  push_values(s, 0, 100);
  for (int n = 99; n >= 0; --n) {
    s.pop();
    ASSERT_TRUE(s.validate()) << "after the pop to " << n;
    ASSERT_EQ(s.count(), n);
    ASSERT_EQ(s.capacity(), capacity_after_pop_to(n)) << "after the pop to " << n;
    if (n > 0) {
      ASSERT_EQ(s.top(), n - 1);
    }
  }
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(allocations().deallocation_slots, slots({64, 32, 16}));
  EXPECT_EQ(s.capacity(), 8);
  push_values(s, 0, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 24);
}

// ---------------------------------------------------------------------------
// Indexing

TEST_F(StackTest, IndexingAtBufferBoundaries) {
  counting_stack s;
  push_values(s, 0, 100);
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

TEST_F(StackTest, AtThrowsOutOfRangeOutsideTheElements) {
  counting_stack s;
  push_values(s, 0, 100);
  const counting_stack& c = s;
  for (int i : {-1, 100, 101, 120, INT_MIN, INT_MAX}) {
    EXPECT_THROW(s.at(i), std::out_of_range) << "index " << i;
    EXPECT_THROW(c.at(i), std::out_of_range) << "index " << i;
  }
  counting_stack empty;
  EXPECT_THROW(empty.at(0), std::out_of_range);
  EXPECT_THROW(empty.at(-1), std::out_of_range);
}

TEST_F(StackTest, IndexingWhenTheNewestBufferIsEmpty) {
  counting_stack s;
  push_values(s, 0, 9);
  s.pop();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s[i], i);
    EXPECT_EQ(s.at(i), i);
  }
  EXPECT_THROW(s.at(8), std::out_of_range);
}

TEST_F(StackTest, IndexingACountConstructedStackPastItsFirstBuffer) {
  counting_stack s(100, 1);
  push_values(s, 100, 50);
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

TEST_F(StackTest, ForEachVisitsEveryElementOldestFirst) {
  for (int n : {0, 1, 7, 8, 9, 24, 25, 100}) {
    counting_stack s;
    push_values(s, 0, n);
    recorder r;
    s.for_each(r);
    EXPECT_EQ(r.seen, iota_values(n)) << n << " elements";
  }
}

TEST_F(StackTest, ForEachUsesTheCallersFunctorByReference) {
  counting_stack s;
  push_values(s, 0, 100);
  pinned_counter counter;
  s.for_each(counter);
  EXPECT_EQ(counter.calls, 100);
  EXPECT_EQ(counter.sum, 99 * 100 / 2);
}

TEST_F(StackTest, ForEachTakesATemporaryLambdaThatWritesThrough) {
  counting_stack s;
  push_values(s, 0, 30);
  s.for_each([](int& x) { x *= 2; });
  std::vector<int> doubled;
  for (int i = 0; i < 30; ++i) {
    doubled.push_back(2 * i);
  }
  EXPECT_EQ(values_of(s), doubled);
  EXPECT_TRUE(s.validate());
}

TEST_F(StackTest, ForEachOnAConstStack) {
  counting_stack s;
  push_values(s, 0, 40);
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

TEST_F(StackTest, ForEachOnAnEmptyStackVisitsNothing) {
  counting_stack s;
  pinned_counter counter;
  s.for_each(counter);
  std::as_const(s).for_each(counter);
  EXPECT_EQ(counter.calls, 0);
  push_values(s, 0, 9);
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

TEST_F(StackTest, ForEachPassesMutableElementsOnlyFromAMutableStack) {
  counting_stack s;
  push_values(s, 0, 20);
  constness_probe probe;
  s.for_each(probe);
  EXPECT_EQ(probe.mutable_calls, 20);
  EXPECT_EQ(probe.const_calls, 0);
  std::as_const(s).for_each(probe);
  EXPECT_EQ(probe.mutable_calls, 20);
  EXPECT_EQ(probe.const_calls, 20);
}

TEST_F(StackTest, ForEachLetsAnExceptionFromTheFunctorThrough) {
  counting_stack s;
  push_values(s, 0, 30);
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

TEST_F(StackTest, ForEachVisitsExactlyCountWhenTheNewestBufferIsEmpty) {
  for (int boundary : {8, 24, 56}) {
    counting_stack s;
    push_values(s, 0, boundary + 1);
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

TEST_F(StackTest, DestructionDestroysEveryElementOnceNewestFirst) {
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

TEST_F(StackTest, DestructionWhenTheNewestBufferIsEmpty) {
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

TEST_F(StackTest, DestructionReturnsBuffersNewestFirstAndTheFirstLast) {
  std::vector<const void*> allocated;
  {
    counting_stack s;
    push_values(s, 0, 100);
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

TEST_F(StackTest, DestructionOfAnEmptyStackReturnsItsOnlyBuffer) {
  { counting_stack s; }
  EXPECT_EQ(allocations().deallocation_slots, slots({8}));
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(StackTest, APushWhoseBufferCannotBeAllocatedLeavesTheStackAsItWas) {
  for (int boundary : {8, 24, 56}) {
    SCOPED_TRACE("boundary " + std::to_string(boundary));
    counting_stack s;
    push_values(s, 0, boundary);
    const int* first = &s[0];
    const int* newest = &s.top();
    const long allocated = allocations().allocations;
    const long freed = allocations().deallocations;
    const long failures = allocations().failures;
    allocations().fail_countdown = 1;
    EXPECT_THROW(s.push(boundary), std::bad_alloc);
    EXPECT_EQ(allocations().failures, failures + 1);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.count(), boundary);
    EXPECT_EQ(s.capacity(), boundary);
    EXPECT_EQ(s.top(), boundary - 1);
    EXPECT_EQ(&s[0], first);
    EXPECT_EQ(&s.top(), newest);
    EXPECT_EQ(values_of(s), iota_values(boundary));
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(allocations().deallocations, freed);
    // Later pushes and pops work.
    s.push(boundary);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.count(), boundary + 1);
    EXPECT_EQ(s.capacity(), capacity_after_pushes(boundary + 1));
    EXPECT_EQ(values_of(s), iota_values(boundary + 1));
    s.pop();
    s.pop();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.count(), boundary - 1);
    EXPECT_EQ(values_of(s), iota_values(boundary - 1));
  }
}

TEST_F(StackTest, AMovingPushWhoseBufferCannotBeAllocatedDoesNotTakeTheArgument) {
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

TEST_F(StackTest, AnEmplaceWhoseBufferCannotBeAllocatedLeavesTheStackAsItWas) {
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

TEST_F(StackTest, APushWhoseCopyThrowsLeavesTheStackAsItWas) {
  // At a boundary (the copy goes into a new buffer) and inside a buffer,
  // and just after a pop left the newest buffer empty.
  for (int n : {0, 5, 8, 9, 23, 24}) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    counting_stack_of<throwing_copy> s;
    for (int i = 0; i < n; ++i) {
      s.emplace(i);
    }
    const throwing_copy x(n);
    const int capacity = s.capacity();
    const long live_blocks = allocations().live_blocks();
    const long live_elements = elements().live;
    const long failures = elements().copy_failures;
    elements().copy_countdown = 1;
    EXPECT_THROW(s.push(x), zent_tests::copy_failure);
    EXPECT_EQ(elements().copy_failures, failures + 1);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.count(), n);
    EXPECT_EQ(s.capacity(), capacity);
    if (n > 0) {
      EXPECT_EQ(s.top().value(), n - 1);
    }
    EXPECT_EQ(values_of(s), iota_values(n));
    EXPECT_EQ(allocations().live_blocks(), live_blocks) << "the new buffer was kept";
    EXPECT_EQ(elements().live, live_elements);
    // Later operations work.
    s.push(x);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), iota_values(n + 1));
    s.pop();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), iota_values(n));
    s.push(x);
    s.push(x);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.count(), n + 2);
  }
}

TEST_F(StackTest, APushAfterAPopEmptiedTheNewestBufferFailsCleanly) {
  counting_stack_of<throwing_copy> s;
  for (int i = 0; i < 9; ++i) {
    s.emplace(i);
  }
  s.pop();
  const throwing_copy x(8);
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(x), zent_tests::copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(s.top().value(), 7);
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 8) << "the kept buffer is still released by the next pop";
}

TEST_F(StackTest, ACountConstructionWhoseCopyThrowsDestroysTheCopiesAndLeaksNothing) {
  for (int n : {1, 3, 8, 20}) {
    for (int k = 1; k <= n; ++k) {
      SCOPED_TRACE("count " + std::to_string(n) + ", copy " + std::to_string(k) + " throws");
      zent_tests::reset_counters();
      {
        const throwing_copy x(7);
        elements().copy_countdown = k;
        EXPECT_THROW((counting_stack_of<throwing_copy>(n, x)), zent_tests::copy_failure);
        EXPECT_EQ(elements().copies, k - 1);
        EXPECT_EQ(elements().destructions, k - 1) << "every copy made is destroyed";
        EXPECT_EQ(elements().live, 1);
        EXPECT_EQ(allocations().allocations, 1);
        EXPECT_EQ(allocations().deallocations, 1) << "the buffer is returned";
        EXPECT_EQ(allocations().live_blocks(), 0);
        EXPECT_TRUE(allocations().clean());
      }
      EXPECT_EQ(elements().live, 0);
    }
  }
}

TEST_F(StackTest, ACountConstructionWhoseBufferCannotBeAllocatedMakesNoElement) {
  allocations().fail_countdown = 1;
  EXPECT_THROW((counting_stack_of<counted>(10, counted(1))), std::bad_alloc);
  EXPECT_EQ(elements().copies, 0);
  EXPECT_EQ(allocations().live_blocks(), 0);
}

// ---------------------------------------------------------------------------
// The 32-bit limit

// A stack of chars whose second buffer would have 2^31 slots.
using huge_second_buffer =
    zent::stack<char, zent::indexable_stack_impl<char, (1 << 28), 8, counting_allocator<char>>>;

TEST_F(StackTest, GrowthPastTheCountLimitThrowsLengthErrorBeforeAllocating) {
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

TEST_F(StackTest, TheThirdBufferPastTheLimitThrowsLengthErrorAndLeavesTheStack) {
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

TEST_F(StackTest, OneSlotPastTheLimitIsRefused) {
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
// Reserves address space without committing memory: only the first page of
// each block can be written, which is all a test storing a few elements per
// buffer needs. It lets a stack reach a capacity of INT_MAX slots cheaply.
template <class T>
class reserving_allocator {
 public:
  using value_type = T;
  reserving_allocator() noexcept = default;
  template <class U>
  reserving_allocator(const reserving_allocator<U>&) noexcept {}  // NOLINT

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      throw std::bad_alloc();
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (::mprotect(p, std::min(bytes, page), PROT_READ | PROT_WRITE) != 0) {
      ::munmap(p, bytes);
      throw std::bad_alloc();
    }
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { ::munmap(p, n * sizeof(T)); }

  friend bool operator==(const reserving_allocator&, const reserving_allocator&) { return true; }
  friend bool operator!=(const reserving_allocator&, const reserving_allocator&) { return false; }
};

// Factor INT_MAX - 1 after a first buffer of one slot: the second buffer
// brings the capacity to exactly INT_MAX, which a 32-bit count holds.
using exactly_the_limit =
    zent::stack<char, zent::indexable_stack_impl<char, INT_MAX - 1, 1, reserving_allocator<char>>>;

TEST_F(StackTest, GrowthToExactlyTheLimitIsAllowed) {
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

TEST_F(StackTest, ARangeLongerThanTheCountLimitThrowsLengthErrorBeforeAllocating) {
  const std::ptrdiff_t too_many = std::ptrdiff_t{INT_MAX} + 1;
  EXPECT_THROW(counting_stack(int_sequence_iterator(0), int_sequence_iterator(too_many)),
               std::length_error);
  EXPECT_EQ(allocations().allocations, 0);
  // The same iterator makes an ordinary stack when the range is short.
  counting_stack s(int_sequence_iterator(0), int_sequence_iterator(30));
  EXPECT_EQ(values_of(s), iota_values(30));
  EXPECT_EQ(allocations().allocation_slots, slots({30}));
}

TEST_F(StackTest, AnInputRangeThatOutgrowsTheLimitThrowsLengthErrorAndLeaksNothing) {
  const std::vector<char> letters(9, 'q');
  EXPECT_THROW(huge_second_buffer(zent_tests::input_only(letters.begin()),
                                  zent_tests::input_only(letters.end())),
               std::length_error);
  EXPECT_EQ(allocations().allocations, 1);
  EXPECT_EQ(allocations().live_blocks(), 0);
}

TEST_F(StackTest, TheLimitIsTheLargestSigned32BitInt) {
  EXPECT_EQ(counting_stack::max_count(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(counting_stack().max_size(), static_cast<std::size_t>(INT_MAX));
}

// ---------------------------------------------------------------------------
// Checks that stop the program. They are active in every build, NDEBUG
// included: the test preset builds this binary as Release.

class StackDeathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    previous_style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  static void TearDownTestSuite() { GTEST_FLAG_SET(death_test_style, previous_style); }

 private:
  static inline std::string previous_style;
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
  for (zent::stack<int>* s : {&fresh, &emptied, &moved_from}) {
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
