// How zent::stack grows and shrinks: push, emplace, pop and top against the
// model of the chain and a std::vector, the buffer that a push onto a full
// one adds and the emptied buffer that the next pop releases, elements that
// stay where they were made, and the limits of a 32-bit count.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stack>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Growth

static_assert(std::is_same<decltype(std::declval<int_stack&>().count()), std::int32_t>::value,
              "counts are signed 32-bit ints");
static_assert(std::is_same<decltype(std::declval<int_stack&>().emplace(1)), int&>::value,
              "emplace returns the element");
static_assert(std::is_same<decltype(std::declval<int_stack&>().emplace_back(1)), int&>::value,
              "emplace_back returns the element");

// The model's figures are the documented ones, so that the tests below can
// compare every step of a stack with the model.
TEST(ChainGeometryTest, GivesTheDocumentedBufferSizes) {
  // A stack that has never been pushed to already owns its first buffer, so 0 pushes and 8 pushes
  // both give {8}; the 9th push is the first that needs another buffer.
  EXPECT_EQ(default_geometry.buffers_after_pushes(0), slots({8}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(8), slots({8}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(9), slots({8, 16}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(24), slots({8, 16}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(25), slots({8, 16, 32}));
  // Each buffer has twice the slots of the one before. 8 + 16 + 32 = 56 slots fall short of 100,
  // so a fourth buffer of 64 is needed and the capacity becomes 56 + 64 = 120.
  EXPECT_EQ(default_geometry.buffers_after_pushes(100), slots({8, 16, 32, 64}));
  EXPECT_EQ(default_geometry.capacity_after_pushes(100), 120);
  EXPECT_EQ(default_geometry.buffer_count_after_pushes(100), 4);
  // The second argument is the size of the first buffer, and the factor applies to that: with 100
  // slots first, the 101st push adds 2 * 100 = 200.
  EXPECT_EQ(default_geometry.buffers_after_pushes(101, 100), slots({100, 200}));
  EXPECT_EQ(default_geometry.boundaries(4), (std::vector<int>{8, 24, 56, 120}));
  // The late release shows in these figures. Popping from 9 to 8 empties the 16-slot buffer but
  // keeps it, so the capacity is still 8 + 16 = 24; the pop to 7 gives it back and leaves 8.
  EXPECT_EQ(default_geometry.capacity_after_pop_to(8), 24);
  EXPECT_EQ(default_geometry.capacity_after_pop_to(7), 8);
  EXPECT_EQ(default_geometry.capacity_after_pop_to(0), 8);
  EXPECT_EQ(default_geometry.sizes_crossing_boundaries(),
            (std::vector<int>{0, 1, 7, 8, 9, 23, 24, 25, 55, 56, 57, 100, 1000}));
  const chain_geometry three_four{3, 4};
  // With factor 3 after 4 slots, 4 + 12 = 16 slots are one short of 17, so a third buffer of 36
  // joins them and the capacity is 52.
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
  reset_counters();
  counting_stack_of<int, propagate_none, Factor, Initial> s;
  ASSERT_TRUE(s.validate());
  // The constructor allocates the first buffer itself, so the log has one entry before any push,
  // and the model of 0 pushes must agree with that.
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
    // The whole log is compared, not just its length, so a wrong size, a wrong order or one
    // allocation too many fails at the very push that caused it.
    ASSERT_EQ(allocations().allocation_slots, geometry.buffers_after_pushes(n))
        << "after push " << n;
    ASSERT_EQ(s.top(), n - 1);
  }
  // Growth adds a buffer beside the old ones instead of replacing them, so nothing may have been
  // given back after 100 pushes.
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(values_of(s), iota_values(100));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(s[i], i);
  }
}

TEST_F(CountersTest, EveryPushMakesTheBuffersOfTheModel) {
  // The three geometries meet their boundaries at different pushes: totals of 8, 24, 56, 120
  // slots, then 4, 16, 52, 160, then 1, 3, 7, 15, 31, 63, 127. The last has a first buffer of a
  // single slot, so already the second push has to grow.
  expect_growth_by_pushes<2, 8>();
  expect_growth_by_pushes<3, 4>();
  expect_growth_by_pushes<2, 1>();
}

TYPED_TEST(StackTypedTest, PushEmplaceAndPopAgreeWithAVectorModel) {
  using T = typename TypeParam::element;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    typename TypeParam::plain_stack s;
    std::vector<int> model;
    EXPECT_TRUE(s.empty());
    for (int i = 0; i < n; ++i) {
      // The four ways to add an element take turns, so that all of them run in buffers of every
      // size reached. The two emplace forms also have their returned reference compared with the
      // address of the newest element, which catches a reference to a temporary or to a
      // neighbouring slot.
      switch (i % 4) {
        case 0:
          s.push(make<T>(i));
          break;
        case 1: {
          T& made = s.emplace(make<T>(i));
          ASSERT_EQ(&made, &s.top()) << "emplace returns the new element";
          break;
        }
        case 2:
          s.push_back(make<T>(i));
          break;
        default: {
          T& made = s.emplace_back(make<T>(i));
          ASSERT_EQ(&made, &s.back());
          break;
        }
      }
      model.push_back(i);
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), static_cast<int>(model.size()));
      ASSERT_EQ(s.size(), model.size());
      ASSERT_FALSE(s.empty());
      ASSERT_FALSE(s.is_empty());
      ASSERT_EQ(value_of(s.top()), model.back());
      ASSERT_EQ(value_of(s.back()), model.back());
      // The const overloads of top and back are separate from the mutable ones and are checked at
      // each step too, including just after a push has entered a new buffer.
      ASSERT_EQ(value_of(std::as_const(s).top()), model.back());
      ASSERT_EQ(value_of(std::as_const(s).back()), model.back());
    }
    EXPECT_EQ(values_of(s), model);
    EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(n));
    // Down to half with pop and pop_back, then up again.
    for (int i = 0; i < n / 2; ++i) {
      // Popping n / 2 elements crosses the boundaries downwards. For n = 1 the loop does not run
      // at all, since 1 / 2 is 0, and the guard below keeps top from being called on an empty
      // stack.
      if (i % 2 == 0) {
        s.pop();
      } else {
        s.pop_back();
      }
      model.pop_back();
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.size(), model.size());
      if (!model.empty()) {
        ASSERT_EQ(value_of(s.top()), model.back());
      }
    }
    EXPECT_EQ(values_of(s), model);
    for (int i = 0; i < n / 2; ++i) {
      // The values start at 10000 so that a slot still holding an element from the first round
      // cannot pass for a new one: the default geometry's largest size is 1000, whose values end
      // at 999.
      s.push(make<T>(10000 + i));
      model.push_back(10000 + i);
      ASSERT_TRUE(s.validate());
    }
    EXPECT_EQ(values_of(s), model);
    while (!s.empty()) {
      ASSERT_EQ(value_of(s.top()), model.back());
      s.pop();
      model.pop_back();
      ASSERT_TRUE(s.validate());
    }
    EXPECT_EQ(s.size(), 0u);
    // Popping to empty releases the added buffers but not the first one, so the capacity returns
    // to the initial size and not to 0.
    EXPECT_EQ(s.capacity(), geometry.initial);
  }
}

TYPED_TEST(StackTypedTest, EmplaceConstructsInPlace) {
  using T = typename TypeParam::element;
  typename TypeParam::plain_stack s;
  for (int i = 0; i < 30; ++i) {
    // Each branch passes a constructor argument instead of a finished element: a raw pointer, a C
    // string or an int. The unique_ptr constructor that takes a raw pointer is explicit, so
    // emplace has to initialize the element directly. The string temporary lives until the end of
    // the full expression, so its c_str() stays valid during the call.
    if constexpr (std::is_same<T, std::unique_ptr<int>>::value) {
      s.emplace(new int(i));
    } else if constexpr (std::is_same<T, std::string>::value) {
      s.emplace(make<T>(i).c_str());
    } else {
      s.emplace(i);
    }
    ASSERT_EQ(value_of(s.top()), i);
    ASSERT_TRUE(s.validate());
  }
  EXPECT_EQ(values_of(s), iota_values(30));
}

TEST_F(CountersTest, UniquePointersAreReleasedExactlyOnce) {
  zent::stack<std::unique_ptr<counted>> s;
  for (int i = 0; i < 50; ++i) {
    s.push(std::make_unique<counted>(i));
  }
  EXPECT_EQ(elements().live, 50);
  // The pop has to destroy the unique_ptr in the slot, and with it the object it owns. The count
  // of live objects goes from 50 to 49, stays there through the move, which only changes the
  // owner, and reaches 0 with clear.
  s.pop();
  EXPECT_EQ(elements().live, 49);
  zent::stack<std::unique_ptr<counted>> t(std::move(s));
  EXPECT_EQ(elements().live, 49);
  t.clear();
  EXPECT_EQ(elements().live, 0);
}

// ---------------------------------------------------------------------------
// Through std::stack and std::back_inserter

TEST_F(CountersTest, WorksAsTheContainerOfStdStack) {
  // std::stack reaches its container only through back, push_back, emplace_back, pop_back, size,
  // empty and the comparisons, so this test fails to compile if one of those it uses is absent or
  // has the wrong form.
  std::stack<int, int_stack> st;
  EXPECT_TRUE(st.empty());
  for (int i = 0; i < 100; ++i) {
    st.push(i);
    ASSERT_EQ(st.top(), i);
  }
  EXPECT_EQ(st.size(), 100u);
  st.emplace(100);
  EXPECT_EQ(st.top(), 100);
  st.top() = 101;
  EXPECT_EQ(st.top(), 101);
  std::stack<int, int_stack> copy = st;
  EXPECT_TRUE(copy == st);
  copy.pop();
  // After the pop, copy holds 0 to 99 and st holds the same elements followed by 101. A proper
  // prefix orders before the longer sequence, so copy is less than st.
  EXPECT_TRUE(copy < st);
  EXPECT_TRUE(copy != st);
  // copy starts this loop with 100 elements. The pop in the round of i leaves i elements, whose
  // newest is i - 1; in the last round nothing is left, so top must not be called.
  for (int i = 99; i >= 0; --i) {
    copy.pop();
    if (i > 0) {
      ASSERT_EQ(copy.top(), i - 1);
    }
  }
  EXPECT_TRUE(copy.empty());
  std::stack<counted, zent::stack<counted>> of_counted;
  of_counted.emplace(5);
  of_counted.push(counted(6));
  EXPECT_EQ(of_counted.top().value(), 6);
  std::stack<move_only, zent::stack<move_only>> of_move_only;
  of_move_only.push(move_only(1));
  of_move_only.emplace(2);
  EXPECT_EQ(of_move_only.top().value(), 2);
  of_move_only.pop();
  EXPECT_EQ(of_move_only.top().value(), 1);
}

TEST_F(CountersTest, BackInserterAppends) {
  // The two elements from the list put the appended ones at an offset: the 50 values start at
  // index 2, so the boundaries at 8 and 24 slots fall inside the copied run. With the three sevens
  // the count is 2 + 50 + 3 = 55.
  int_stack s{-2, -1};
  const std::vector<int> v = iota_values(50);
  std::copy(v.begin(), v.end(), std::back_inserter(s));
  ASSERT_TRUE(s.validate());
  std::vector<int> expected{-2, -1};
  expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_EQ(values_of(s), expected);
  std::fill_n(std::back_inserter(s), 3, 7);
  EXPECT_EQ(s.count(), 55);
  EXPECT_EQ(s.top(), 7);
  zent::stack<std::string> strings;
  const std::vector<std::string> words{"one", "two", "three"};
  std::copy(words.begin(), words.end(), std::back_inserter(strings));
  EXPECT_EQ(strings.top(), "three");
}

// ---------------------------------------------------------------------------
// Late release

TEST_F(CountersTest, APopThatEmptiesABufferKeepsIt) {
  counting_stack s;
  // Nine elements are the fewest that put one into the second buffer: 0 to 7 fill the first and 8
  // stands alone in the 16 slots after it, so a single pop empties that buffer.
  fill(s, 0, 9);
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 24);
  // The newest element now lies in the buffer before the current one, so top has to step back to
  // the last slot of the first buffer rather than look into the empty one.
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
  // The two allocations are the 8 slots of the constructor and the 16 of the ninth push. A third
  // would mean that the push after the pop ignored the empty buffer it had at hand.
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
  // This one pop does two things: it gives back the empty 16-slot buffer and then removes element
  // 7 from the first buffer. The count goes from 8 to 7, and the capacity from 24 to 8.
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
    // One element past the boundary is the spot where a stack that freed at once would allocate
    // and free in each round. With boundary 8, the count swings between 9 and 8 while the 16-slot
    // buffer stays linked.
    fill(s, 0, boundary + 1);
    // The counters run on across the three boundaries and include the stacks of earlier rounds, so
    // the test compares with these snapshots and not with fixed numbers.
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
    // The capacity depends on how the count was reached. On the way down from 100, the count 56
    // still has all 120 slots, since the 64-slot buffer has only just been emptied; the pop to 55
    // brings it to 56 slots.
    ASSERT_EQ(s.capacity(), default_geometry.capacity_after_pop_to(n)) << "after the pop to " << n;
    if (n > 0) {
      ASSERT_EQ(s.top(), n - 1);
    }
  }
  EXPECT_TRUE(s.is_empty());
  // The buffers go in the reverse of the order they were made, at the pops to 55, 23 and 7. The
  // first buffer of 8 stays for as long as the stack lives, so it is not in this list.
  EXPECT_EQ(allocations().deallocation_slots, slots({64, 32, 16}));
  EXPECT_EQ(s.capacity(), 8);
  // Filling up again shows that the stack is usable after a full descent: the ninth push has to
  // allocate a new 16-slot buffer, because the old one is gone.
  fill(s, 0, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 24);
}

// ---------------------------------------------------------------------------
// Reservations

// The slots of the buffers, from a first one of `first` slots, that reach
// `n` slots: what a reservation of n keeps.
int room_reaching(const chain_geometry& geometry, int n, int first) {
  // Reservations come in whole buffers, so the sum is usually more than n. For n = 100 after a
  // first buffer of 8 slots it is 8 + 16 + 32 + 64 = 120; for n = 0 it is the first buffer alone.
  const slots sizes = geometry.buffers_after_pushes(n, first);
  int total = 0;
  for (const std::size_t size : sizes) {
    total += static_cast<int>(size);
  }
  return total;
}

struct reserve_case {
  const char* name;
  int constructed_count;  // of the first buffer; 0 for a default stack
  int pushes;             // before the reservation
  int pops;               // after those pushes
  int reserved;           // the count given to reserve
};

// The names describe the default geometry. The same numbers also run with other buffer sizes,
// where they land elsewhere: 9 pushes and 1 pop empty the second buffer of 8 and 16 slots, but
// leave four elements in the second of 4 and 12. The expected figures are therefore computed from
// the geometry and not written in the table.
const reserve_case reserve_cases[] = {
    {"nothing pushed, room for 100", 0, 0, 0, 100},
    {"nothing pushed, room for the first buffer", 0, 0, 0, 8},
    {"nothing pushed, one slot past the first buffer", 0, 0, 0, 9},
    {"room for none", 0, 0, 0, 0},
    {"a negative count", 0, 5, 0, -3},
    {"30 pushed, room for 1000", 0, 30, 0, 1000},
    {"100 pushed, room below the capacity", 0, 100, 0, 50},
    {"100 pushed, room for exactly the capacity", 0, 100, 0, 120},
    {"9 pushed and 1 popped, the emptied buffer current", 0, 9, 1, 60},
    {"a count of 100, room for 1000", 100, 0, 0, 1000},
    {"a count of 3, room for 20", 3, 2, 0, 20},
};

// After reserve(n), pushes up to a count of n neither allocate (the next
// allocation is armed to fail) nor free, and they fill the buffers that
// reserve made; capacity() stays the linked buffers' slots. Pops down to
// empty keep every buffer the reservation holds, so that pushes back up
// to n again allocate nothing.
template <int Factor, int Initial, class Count = std::int32_t>
void expect_reservations_of_the_model() {
  constexpr chain_geometry geometry{Factor, Initial};
  using stack = counting_stack_of<int, propagate_none, Factor, Initial, Count>;
  using jump = typename stack::iterator::difference_type;
  for (const reserve_case& c : reserve_cases) {
    SCOPED_TRACE(geometry.name() + ", " + c.name);
    reset_counters();
    stack s(c.constructed_count, 5);
    fill(s, 0, c.pushes);
    for (int i = 0; i < c.pops; ++i) {
      s.pop();
    }
    ASSERT_TRUE(s.validate());
    // A stack built with a count gets a first buffer of that many slots, but not fewer than
    // Initial. A count of 100 makes 100 slots; a count of 3 makes 8 with the default geometry and
    // 3 when Initial is 1. All later sizes follow from this first one.
    const int first = std::max(c.constructed_count, Initial);
    const int capacity = static_cast<int>(s.capacity());
    const std::vector<int> values = values_of(s);
    // The buffers up to this index existed before the reservation. The address check further down
    // starts after them, to look only at those that reserve made.
    const std::size_t made_before = allocations().allocation_order.size();
    const long freed = allocations().deallocations;
    // A reservation does not shrink anything, so the room is found from the larger of the request
    // and the present capacity. With 100 pushed and 50 reserved, the room stays 120.
    const int room = room_reaching(geometry, std::max(c.reserved, capacity), first);

    s.reserve(c.reserved);
    ASSERT_TRUE(s.validate());
    // The new buffers are spares, owned by the stack but not yet linked into the chain. They count
    // in reserved_capacity() and enter capacity() only once a push reaches them.
    EXPECT_EQ(s.capacity(), capacity) << "capacity() counts the linked buffers only";
    EXPECT_EQ(s.reserved_capacity(), room);
    EXPECT_EQ(values_of(s), values);
    EXPECT_EQ(allocations().deallocations, freed);
    const slots model = geometry.buffers_after_pushes(room, first);
    ASSERT_EQ(allocations().allocation_slots, model) << "reserve made the buffers of the model";

    // With the countdown at 1, the next allocation fails, so a push that needed a new buffer would
    // throw instead of quietly passing. The countdown is set back to 0 before the checks, and a
    // failure count of 0 shows that it was never used up.
    allocations().fail_countdown = 1;
    while (s.count() < c.reserved) {
      s.push(static_cast<int>(s.count()));
      ASSERT_TRUE(s.validate()) << "after the push to " << s.count();
      ASSERT_LE(s.capacity(), room);
    }
    allocations().fail_countdown = 0;
    EXPECT_EQ(allocations().failures, 0) << "a push allocated";
    // The spares linked in are in the directory: a jump lands on every
    // element, and one past the newest on end().
    for (Count i = 0; i < s.count(); ++i) {
      // The iterator finds its element through the directory, and s[i] gives the address to
      // compare with. Going over every index covers both sides of each boundary, where a spare
      // that was linked but not entered in the directory would send the jump to the wrong place.
      ASSERT_EQ(&*(s.begin() + static_cast<jump>(i)), &s[i]) << "a jump to " << i;
      ASSERT_EQ((s.begin() + static_cast<jump>(i)) - s.begin(), i);
    }
    EXPECT_TRUE(s.begin() + static_cast<jump>(s.count()) == s.end());
    EXPECT_EQ(allocations().deallocations, freed);
    // The pushes filled the buffers that reserve made.
    int start = 0;
    for (std::size_t k = 0; k < model.size(); ++k) {
      // start is the index of the first element of buffer k, for instance 0, 8, 24 and 56 with the
      // default geometry. A buffer that the pushes did not reach holds no element at start, so it
      // is left out by the second condition.
      if (k >= made_before && start < s.count()) {
        EXPECT_EQ(&s[start], allocations().allocation_order[k]) << "buffer " << k;
      }
      start += static_cast<int>(model[k]);
    }

    // held is what the reservation alone keeps, while room also includes buffers that were there
    // because of earlier pushes. With 100 pushed and 50 reserved, room is 120 but held is 8 + 16 +
    // 32 = 56.
    const int held = room_reaching(geometry, c.reserved, first);
    while (!s.is_empty()) {
      s.pop();
      ASSERT_TRUE(s.validate()) << "after the pop to " << s.count();
      // The end must equal begin() plus the count in the awkward state too, where a pop has just
      // emptied the current buffer and the end could be named in two ways: past the last slot of
      // one buffer or at the first of the next.
      ASSERT_TRUE(s.begin() + static_cast<jump>(s.count()) == s.end())
          << "after the pop to " << s.count();
    }
    EXPECT_EQ(s.reserved_capacity(), std::max(held, room_reaching(geometry, 0, first)));
    // The expected number of frees is the buffers that existed less the buffers that are held. For
    // 100 pushed and 50 reserved that is 4 - 3 = 1, the 64-slot buffer; for 100 pushed and 120
    // reserved it is none.
    EXPECT_EQ(allocations().deallocations - freed,
              static_cast<long>(model.size() - geometry.buffers_after_pushes(held, first).size()))
        << "the pops freed a buffer that the reservation holds, or kept one it does not";
    allocations().fail_countdown = 1;
    // A negative request, such as the -3 of the table, counts as a request for nothing, so the
    // refill is cut to 0 elements there.
    fill(s, 0, std::max(c.reserved, 0));
    ASSERT_TRUE(s.validate());
    allocations().fail_countdown = 0;
    EXPECT_EQ(allocations().failures, 0) << "a push after the pops allocated";
  }
}

TEST_F(CountersTest, AReservationKeepsPushesFromAllocatingUpToItsCount) {
  expect_reservations_of_the_model<2, 8>();
  expect_reservations_of_the_model<3, 4>();
  expect_reservations_of_the_model<2, 1>();
  // The wider count changes the type of every index and capacity but must leave the schedule of
  // buffers and the rules of the reservation as they are, so the same model serves for both
  // widths.
  expect_reservations_of_the_model<2, 8, std::int64_t>();
  expect_reservations_of_the_model<3, 4, std::int64_t>();
}

TEST_F(CountersTest, AReservationHoldsThroughClearAndResize) {
  counting_stack s;
  s.reserve(100);
  fill(s, 0, 100);
  const long allocated = allocations().allocations;
  s.clear();
  ASSERT_TRUE(s.validate());
  // clear returns to the first buffer and turns the other three into spares. The capacity falls to
  // 8 while the reserved capacity keeps all 120 slots.
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_EQ(s.reserved_capacity(), 120);
  allocations().fail_countdown = 1;
  s.resize(100, 3);
  ASSERT_TRUE(s.validate());
  s.resize(0);
  ASSERT_TRUE(s.validate());
  // 120 is exactly the room that reserve(100) made, so this fills the last reserved slot with the
  // allocation failure still armed.
  s.resize(120);
  ASSERT_TRUE(s.validate());
  allocations().fail_countdown = 0;
  EXPECT_EQ(allocations().allocations, allocated);
  EXPECT_EQ(allocations().deallocations, 0);
  // One push past the room allocates the next buffer of the schedule.
  s.push(120);
  ASSERT_TRUE(s.validate());
  // The next size follows the newest buffer of the reservation: after 64 comes 128, and 120 + 128
  // = 248. The room is now exceeded by a linked buffer, so both capacities show the same figure.
  EXPECT_EQ(allocations().allocation_slots.back(), 128u);
  EXPECT_EQ(s.capacity(), 248);
  EXPECT_EQ(s.reserved_capacity(), 248);
}

TEST_F(CountersTest, ShrinkToFitGivesTheSparesBackAndEndsTheReservation) {
  const struct {
    const char* name;
    int pushes;  // after reserve(100)
    int popped_to;
    // shrink_to_fit frees from the largest buffer down. Popped to 24, the 32-slot buffer holds
    // nothing, so it goes together with the 64-slot spare, although a plain pop would have kept
    // it. With 100 elements, all four buffers are in use and nothing goes.
    slots freed;  // by shrink_to_fit, in order
    int capacity_after;
  } cases[] = {
      {"nothing pushed", 0, 0, {64, 32, 16}, 8},
      {"30 pushed, popped to 10", 30, 10, {64, 32}, 24},
      {"30 pushed, popped to 24, the third buffer emptied", 30, 24, {64, 32}, 24},
      {"100 pushed", 100, 100, {}, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    counting_stack s;
    s.reserve(100);
    fill(s, 0, c.pushes);
    while (s.count() > c.popped_to) {
      s.pop();
    }
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(allocations().deallocations, 0);
    const auto addresses = addresses_of(s);
    s.shrink_to_fit();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(allocations().deallocation_slots, c.freed);
    EXPECT_EQ(s.capacity(), c.capacity_after);
    EXPECT_EQ(s.reserved_capacity(), c.capacity_after);
    EXPECT_EQ(values_of(s), iota_values(c.popped_to));
    EXPECT_EQ(addresses_of(s), addresses) << "an element moved";
    // Without the reservation, the late release frees again.
    const std::size_t freed = allocations().deallocation_slots.size();
    // boundary is the count at which the linked buffers are exactly full: 8, 24, 24 and 120 for
    // the four cases. One push beyond it makes a new buffer, the first pop empties that buffer and
    // the second gives it back, hence exactly one more entry in the list of frees.
    const int boundary = default_geometry.capacity_after_pop_to(c.popped_to) == c.capacity_after
                             ? c.capacity_after
                             : c.popped_to;
    fill(s, c.popped_to, boundary + 1 - c.popped_to);
    s.pop();
    s.pop();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(allocations().deallocation_slots.size(), freed + 1);
  }
}

TEST_F(CountersTest, AMovedFromStackReservesFromItsFirstBuffer) {
  for (const int n : {-1, 0, 1, 8, 9, 100}) {
    SCOPED_TRACE("room for " + std::to_string(n));
    reset_counters();
    counting_stack s;
    const counting_stack taken(std::move(s));
    const long allocated = allocations().allocations;
    s.reserve(n);  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(s.validate());
    EXPECT_TRUE(s.is_empty());
    // A moved-from stack owns no buffer at all, so a reservation has to make the first one too.
    // For n = 9 that is two allocations, 8 and 16 slots, with a capacity of 8 because only the
    // first is linked. For n of 0 or less nothing is allocated and both capacities stay 0.
    const slots model = n > 0 ? default_geometry.buffers_after_pushes(n) : slots();
    EXPECT_EQ(s.capacity(), n > 0 ? 8 : 0);
    EXPECT_EQ(s.reserved_capacity(),
              room_reaching(default_geometry, std::max(n, 0), 8) * (n > 0 ? 1 : 0));
    EXPECT_EQ(allocations().allocations - allocated, static_cast<long>(model.size()));
    allocations().fail_countdown = 1;
    fill(s, 0, std::max(n, 0));
    allocations().fail_countdown = 0;
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(allocations().failures, 0);
    EXPECT_EQ(values_of(s), iota_values(std::max(n, 0)));
  }
}

TEST_F(CountersTest, AReservationPastTheCountLimitThrowsLengthErrorAndChangesNothing) {
  const struct {
    const char* name;
    int pushes;
    bool moved_from;
    std::int32_t reserved;
  } cases[] = {
      {"the count limit", 5, false, INT_MAX},
      {"one past the capacity that buffers of 8, 16, 32, ... slots reach", 5, false,
       static_cast<std::int32_t>(default_geometry.capacity_limit() + 1)},
      {"the count limit, with a reservation made", 50, false, INT_MAX},
      {"the count limit, on a moved-from stack", 0, true, INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    counting_stack s;
    fill(s, 0, c.pushes);
    // Only the case with 50 pushes gets an earlier reservation. Room for 200 means buffers of 8,
    // 16, 32, 64 and 128 slots, 248 in all, which the refused call must leave as they are.
    s.reserve(c.pushes == 50 ? 200 : 0);
    if (c.moved_from) {
      const counting_stack taken(std::move(s));
    }
    const int capacity = s.capacity();  // NOLINT(bugprone-use-after-move)
    const int room = s.reserved_capacity();
    const long allocated = allocations().allocations;
    // The table blocks are counted apart from the buffers, so a directory that was enlarged before
    // the limit was checked would show here even if no buffer had been made.
    const std::size_t tables = allocations().table_blocks.size();
    EXPECT_THROW(s.reserve(c.reserved), std::length_error);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(allocations().allocations, allocated) << "an allocation was attempted";
    EXPECT_EQ(allocations().table_blocks.size(), tables);
    EXPECT_EQ(s.capacity(), capacity);
    EXPECT_EQ(s.reserved_capacity(), room);
    EXPECT_EQ(values_of(s), iota_values(c.moved_from ? 0 : c.pushes));
  }
}

TEST_F(CountersTest, AReservationThatCannotBeHadPartWayChangesNothing) {
  const struct {
    const char* name;
    int pushes;
    int reserved_first;  // a reservation already made, or 0
    bool moved_from;
    // Room for 1000 takes seven buffers, from 8 to 512 slots, 1016 in all. One buffer leaves six
    // to make, three leave four, and the four of a reservation of 100 leave three. The moved-from
    // stack needs its first buffer, the other six and a table.
    int allocations;  // that reserve(1000) makes: buffers, and a table if new
  } cases[] = {
      {"one buffer, no table yet", 3, 0, false, 6 + 1},
      {"three buffers and the table", 30, 0, false, 4},
      {"a reservation of 100 made", 10, 100, false, 3},
      {"moved from", 0, 0, true, 1 + 6 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    // The stack is held by pointer so that prepare can replace it with a fresh one, and the
    // figures beside it are taken again each time. The check after a failure thus compares with
    // the state just before that attempt.
    std::unique_ptr<counting_stack> s;
    long live_blocks = 0;
    std::size_t live_tables = 0;
    int capacity = 0;
    int room = 0;
    const auto prepare = [&] {
      s = std::make_unique<counting_stack>();
      fill(*s, 0, c.pushes);
      s->reserve(c.reserved_first);
      if (c.moved_from) {
        const counting_stack taken(std::move(*s));
      }
      live_blocks = allocations().live_blocks();
      live_tables = allocations().table_blocks.size();
      capacity = s->capacity();
      room = s->reserved_capacity();
    };
    const failures_seen seen = inject_failures(
        prepare, [&] { s->reserve(1000); },
        [&] {
          ASSERT_TRUE(s->validate());
          EXPECT_EQ(allocations().live_blocks(), live_blocks) << "a buffer was kept";
          EXPECT_EQ(allocations().table_blocks.size(), live_tables) << "a table was kept";
          EXPECT_EQ(s->capacity(), capacity);
          EXPECT_EQ(s->reserved_capacity(), room);
          EXPECT_EQ(values_of(*s), iota_values(c.moved_from ? 0 : c.pushes));
        });
    EXPECT_EQ(seen.allocations, c.allocations);
    ASSERT_TRUE(s->validate());
    EXPECT_EQ(s->reserved_capacity(), 1016);
    s.reset();
  }
}

TEST_F(CountersTest, AThrowingElementLeavesTheSpareItWasToEnter) {
  using throwing_stack = counting_stack_of<throwing_copy>;
  throwing_stack s;
  s.reserve(30);
  for (int i = 0; i < 8; ++i) {
    s.emplace(i);
  }
  const throwing_copy pushed(8);
  // The next copy of an element throws. The first buffer is full, so this push has to build its
  // element in the spare of 16 slots, and it fails before that spare becomes part of the chain.
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(pushed), copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  // The spare is linked only after the element has been made, so the capacity is still 8. The room
  // of 8 + 16 + 32 = 56 slots is intact, and the push below can use the same spare with the
  // allocation failure armed.
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_EQ(s.reserved_capacity(), 56);
  EXPECT_EQ(allocations().deallocations, 0) << "the spare was freed";
  allocations().fail_countdown = 1;
  s.push(pushed);
  allocations().fail_countdown = 0;
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().failures, 0);
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(value_of(s.top()), 8);
}

TEST_F(CountersTest, SwapAndMoveTakeTheReservationAlong) {
  counting_stack a;
  counting_stack b;
  a.reserve(100);
  fill(b, 0, 3);
  a.swap(b);
  ASSERT_TRUE(a.validate());
  ASSERT_TRUE(b.validate());
  // The reservation belongs to the contents and not to the object: after the swap a has the plain
  // 8 slots that b had, and b has the 120. The move then hands these on to c and leaves b with
  // none.
  EXPECT_EQ(a.reserved_capacity(), 8);
  EXPECT_EQ(b.reserved_capacity(), 120);
  counting_stack c(std::move(b));
  ASSERT_TRUE(c.validate());
  EXPECT_EQ(c.reserved_capacity(), 120);
  EXPECT_EQ(b.reserved_capacity(), 0);  // NOLINT(bugprone-use-after-move)
  const long allocated = allocations().allocations;
  // The reservation was made on an empty stack, so all 120 slots are still free and c can take 120
  // elements without an allocation.
  fill(c, 0, 120);
  EXPECT_EQ(allocations().allocations, allocated);
}

// ---------------------------------------------------------------------------
// The paging policy hears of every buffer

// The first slot of every buffer that a chain told its paging policy of,
// in order: made, and about to be freed.
struct paging_events {
  std::vector<const void*> made;
  std::vector<const void*> freed;
};

paging_events& heard() {
  // The functions of the policy are static and the chain's advice_state is empty here, so the
  // record needs a place of its own. It outlives each chain, which lets the test read the frees
  // made by a destructor.
  static paging_events events;
  return events;
}

// A paging policy that only records what it is told.
struct recording_paging {
  struct advice_state {
    // The state holds nothing, so there is nothing to exchange, but the policy still has to offer
    // a swap that does not throw.
    void swap(advice_state&) noexcept {}
  };
  static void buffer_made(advice_state&, int* first, std::int32_t) noexcept {
    heard().made.push_back(first);
  }
  static void buffer_freed(advice_state&, const int* first, std::int32_t) noexcept {
    heard().freed.push_back(first);
  }
};

using recorded_chain =
    zent::detail::buffer_chain<int, 2, 8, counting_allocator<int>, recording_paging>;

// Every buffer the chain makes or frees, by growth, release, reservation,
// shrinking, a discarded buffer or its end, is told to the policy, in the
// order the allocator made and took back the slots.
TEST_F(CountersTest, TheChainTellsThePagingPolicyOfEveryBufferMadeAndFreed) {
  // The record is shared by the whole program, so it has to be emptied before the chain under test
  // makes its first buffer.
  heard() = paging_events();
  {
    recorded_chain chain(counting_allocator<int>(), 8);
    // make_next creates the buffer and link makes it part of the chain; between the two steps the
    // caller owns it and must either link it or hand it to discard. The two calls here add 16 and
    // 32 slots, for 56 in all.
    chain.link(chain.make_next());
    chain.link(chain.make_next());
    ASSERT_TRUE(chain.validate());
    // Room for 200 adds spares of 64 and 128 slots to the 56 that are linked, which makes 248.
    chain.reserve(200);
    ASSERT_TRUE(chain.validate());
    chain.release_newest();  // reserved: kept as a spare
    ASSERT_TRUE(chain.validate());
    EXPECT_TRUE(heard().freed.empty());
    // Without the reservation the spares of 32, 64 and 128 slots have no reason to stay, so they
    // are freed, and the chain is left with its 8 and 16 slots.
    chain.end_reservation();
    ASSERT_TRUE(chain.validate());
    chain.link(chain.make_next());
    chain.release_newest();  // no longer reserved: freed
    // This buffer is never linked, yet the policy heard of it when it was made, so it must hear of
    // its end as well. The chain has not grown, and the next one made has 32 slots again.
    chain.discard(chain.make_next());
    chain.link(chain.make_next());
    ASSERT_TRUE(chain.validate());
    chain.reserve(100);
    ASSERT_TRUE(chain.validate());
    // Compared while the chain is still alive, so that a missing report is found here and is not
    // mixed up with those of the destructor, which the same two comparisons cover after the block.
    EXPECT_EQ(heard().made, allocations().allocation_order);
    EXPECT_EQ(heard().freed, allocations().deallocation_order);
  }
  // The first five sizes come from the constructor, the two links and reserve(200). The three of
  // 32 are the one released, the one discarded and the one that stays. The final 64 is made by
  // reserve(100), as 8 + 16 + 32 = 56 slots are too few.
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16, 32, 64, 128, 32, 32, 32, 64}));
  EXPECT_EQ(heard().made, allocations().allocation_order);
  EXPECT_EQ(heard().freed, allocations().deallocation_order);
  EXPECT_EQ(allocations().live_blocks(), 0);
}

// ---------------------------------------------------------------------------
// Element stability

TEST_F(CountersTest, ReferencesAndPointersSurviveEveryPush) {
  zent::stack<counted> s;
  std::vector<const counted*> addresses;
  std::vector<zent::stack<counted>::iterator> iterators;
  s.emplace(0);
  // This reference is taken while the stack has a single buffer and is used after thousands of
  // pushes. It stays valid only because growth leaves the old buffers where they are.
  const counted& first = s.top();
  for (int i = 1; i < 5000; ++i) {
    s.emplace(i);
    addresses.push_back(&s.top());
    iterators.push_back(std::prev(s.end()));
    ASSERT_EQ(&first, &s[0]);
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(first.value(), 0);
  for (int i = 1; i < 5000; ++i) {
    // Element 0 was added before the loop and is not in the vectors, so the entry for element i is
    // at i - 1.
    const std::size_t at = static_cast<std::size_t>(i - 1);
    ASSERT_EQ(addresses[at], &s[i]) << "element " << i << " moved";
    ASSERT_EQ(addresses[at]->value(), i);
    ASSERT_EQ(&*iterators[at], &s[i]) << "the iterator to element " << i << " changed";
    ASSERT_EQ(iterators[at] - s.begin(), i);
  }
  // emplace builds each element in its slot and growth moves none, so 5000 elements are made
  // without a single copy or move.
  EXPECT_EQ(elements().copies, 0);
  EXPECT_EQ(elements().moves, 0) << "growth moved an element";
}

TEST_F(CountersTest, PopsLeaveTheOtherElementsInPlace) {
  int_stack s;
  for (int i = 0; i < 300; ++i) {
    s.push(i);
  }
  const auto addresses = addresses_of(s);
  // After the pop n elements are left, so the newest is number n - 1 and must still be at the
  // address it had when all 300 were there.
  for (int n = 299; n >= 1; --n) {
    s.pop();
    ASSERT_EQ(&s.top(), addresses[static_cast<std::size_t>(n - 1)]);
    ASSERT_EQ(&s[0], addresses[0]);
  }
  for (int i = 1; i < 300; ++i) {
    s.push(-i);
  }
  EXPECT_EQ(&s[0], addresses[0]);
}

// ---------------------------------------------------------------------------
// The 32-bit limit

// A stack of chars whose second buffer would have 2^31 slots.
using huge_second_buffer =
    zent::stack<char, zent::indexable_stack_impl<char, (1 << 28), 8, counting_allocator<char>>>;

TEST_F(CountersTest, GrowthPastTheCountLimitThrowsLengthErrorBeforeAllocating) {
  // The second buffer would need 8 * 2^28 = 2^31 slots, one more than a signed 32-bit int holds,
  // so the product itself must be computed or checked without overflowing.
  huge_second_buffer s;
  for (int i = 0; i < 8; ++i) {
    s.push(static_cast<char>('a' + i));
  }
  const long allocated = allocations().allocations;
  EXPECT_THROW(s.push('x'), std::length_error);
  EXPECT_EQ(allocations().allocations, allocated) << "an allocation was attempted";
  // No failed allocation is recorded either, so the exception comes from the check of the limit
  // and not from an allocator that was asked for too much.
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
  // The pop made a free slot in the first buffer, so this push needs no growth. A stack at its
  // limit can go on being used below it.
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
  // The first two buffers have 8 and 8 * 65536 = 524288 slots, 524296 together. The second becomes
  // the newest full buffer, and the refusal comes when the third would be added.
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
  // The factor gives a second buffer of INT_MAX slots, which fits a 32-bit int by itself. Only the
  // sum with the one slot already there goes past the limit, so checking the size of the new
  // buffer alone would not be enough.
  EXPECT_THROW(s.push('b'), std::length_error);
  EXPECT_EQ(allocations().allocations, 1);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 1);
  EXPECT_EQ(s.capacity(), 1);
  EXPECT_EQ(s.top(), 'a');
}

#if defined(__linux__)

// Factor INT_MAX - 1 after a first buffer of one slot: the second buffer
// brings the capacity to exactly INT_MAX, which a 32-bit count holds.
using exactly_the_limit =
    zent::stack<char, zent::indexable_stack_impl<char, INT_MAX - 1, 1, reserving_allocator<char>>>;

TEST_F(CountersTest, GrowthToExactlyTheLimitIsAllowed) {
  exactly_the_limit s;
  s.push('a');
  // The second buffer takes INT_MAX - 1 slots, about 2 GiB for chars. Where that much cannot be
  // had, the allocation throws bad_alloc and the test is skipped; a length_error would not be
  // caught and would fail it.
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
  // Two pops leave only the element in the first buffer, so the huge one is empty but still
  // linked. The third pop frees it and brings the capacity to 1.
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
  // The distance between the iterators is known at once, so the constructor can refuse the range
  // before it makes even the first buffer; hence the allocation count of 0.
  EXPECT_THROW(counting_stack(int_sequence_iterator(0), int_sequence_iterator(too_many)),
               std::length_error);
  EXPECT_EQ(allocations().allocations, 0);
  // The same iterator makes an ordinary stack when the range is short.
  counting_stack s(int_sequence_iterator(0), int_sequence_iterator(30));
  EXPECT_EQ(values_of(s), iota_values(30));
  // A range whose length is known gets a first buffer of that length, here 30 slots, instead of
  // growing through 8, 16 and 32.
  EXPECT_EQ(allocations().allocation_slots, slots({30}));
#else
  GTEST_SKIP() << "the distance of a range, a 32-bit std::ptrdiff_t here, cannot pass the count "
                  "limit";
#endif
}

TEST_F(CountersTest, AnInputRangeThatOutgrowsTheLimitThrowsLengthErrorAndLeaksNothing) {
  const std::vector<char> letters(9, 'q');
  EXPECT_THROW(huge_second_buffer(input_only(letters.begin()), input_only(letters.end())),
               std::length_error);
  // An input range can be read only once, so its length is not known in advance and its elements
  // are pushed as they come. Eight fit the first buffer and the ninth asks for the refused one.
  // The constructor then has to free the one buffer it made, as no destructor runs for a stack
  // that was not completed.
  EXPECT_EQ(allocations().allocations, 1);
  EXPECT_EQ(allocations().live_blocks(), 0);
}

TEST_F(CountersTest, TheLimitIsTheLargestSigned32BitInt) {
  EXPECT_EQ(counting_stack::max_count(), std::numeric_limits<std::int32_t>::max());
  // These are limits of the count. What the buffers of a default stack can reach is a little less,
  // since whole buffers must fit: 2147483640 slots.
  EXPECT_EQ(counting_stack().max_size(), static_cast<std::size_t>(INT_MAX));
}

// A first buffer of two slots and a second that a 32-bit capacity cannot
// hold: the stack can never have more than two elements, which puts the
// capacity limit within reach of a test.
constexpr int two_slot_factor = 1 << 30;
using two_slot_stack = counting_stack_of<counted, propagate_none, two_slot_factor, 2>;

TEST(StackCapacityLimit, TheModelReachesTheLimitsTheHeaderStates) {
  // "a default stack holds at most 2147483640 elements": the buffers of 8,
  // 16, 32, ... slots that a 32-bit count holds, 8 * (2^28 - 1) in all.
  EXPECT_EQ(default_geometry.capacity_limit(), 8 * ((std::int64_t{1} << 28) - 1));
  EXPECT_EQ(default_geometry.capacity_limit(), 2147483640);
  EXPECT_EQ((chain_geometry{two_slot_factor, 2}.capacity_limit()), 2);
}

// The ints [0, length) as a sized range that stores nothing.
struct int_sequence {
  std::ptrdiff_t length;
  int_sequence_iterator begin() const { return int_sequence_iterator(0); }
  int_sequence_iterator end() const { return int_sequence_iterator(length); }
  // With a size() the range can be measured without stepping through it, which matters for lengths
  // of more than 2 billion.
  std::size_t size() const { return static_cast<std::size_t>(length); }
};

TEST_F(CountersTest, AppendRangeBeyondTheLimitThrowsBeforeAnyPush) {
  counting_stack s;
  fill(s, 0, 5);
  const long allocated = allocations().allocations;
  // Five elements are in the stack already, so each length is the limit less 5 plus 1, the
  // smallest that is too long. For the buffers' limit that is 2147483636, which would bring the
  // count to 2147483641.
  const struct {
    const char* name;
    std::ptrdiff_t length;
  } cases[] = {
    {"past the count limit", std::ptrdiff_t{INT_MAX} - 5 + 1},
    // The capacity limit is at most INT_MAX, so every std::ptrdiff_t holds it.
    {"past the capacity that buffers of 8, 16, 32, ... slots reach",
     static_cast<std::ptrdiff_t>(default_geometry.capacity_limit() - 5 + 1)},
  // A 32-bit std::ptrdiff_t cannot hold a length so far past both.
#if PTRDIFF_MAX > INT_MAX
    {"far past both", std::ptrdiff_t{1} << 40},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(s.append_range(int_sequence{c.length}), std::length_error);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), iota_values(5));
    EXPECT_EQ(s.capacity(), default_geometry.capacity_after_pushes(5));
  }
  EXPECT_EQ(allocations().allocations, allocated) << "a push was made";
  s.append_range(int_sequence{20});
  EXPECT_EQ(s.count(), 25);
}

TEST_F(CountersTest, TheCapacityLimitStopsGrowthBeforeItsFirstPush) {
  const std::vector<counted> three = {counted(1), counted(2), counted(3)};
  // A forward_list has no size(), but it can be walked more than once, so its length can still be
  // counted before anything is pushed. It must be refused as early as the vector is.
  const std::forward_list<counted> three_unsized(three.begin(), three.end());
  const long live = elements().live;
  two_slot_stack s;
  s.emplace(0);
  const long copies = elements().copies;
  EXPECT_THROW(s.append_range(three), std::length_error);
  EXPECT_THROW(s.append_range(three_unsized), std::length_error);
  EXPECT_THROW(s.resize(3), std::length_error);
  EXPECT_THROW(s.resize(3, three[0]), std::length_error);
  // One of the three elements would still have fitted, so a stack that pushed first and checked
  // later would have made copies by now.
  EXPECT_EQ(elements().copies, copies) << "an element was pushed before the check";
  EXPECT_EQ(elements().live, live + 1);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{0}));
  EXPECT_EQ(s.capacity(), 2);

  // A range that cannot be measured is pushed until the limit and then
  // popped back.
  EXPECT_THROW(s.append_range(as_input_range(three)), std::length_error);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{0}));
  EXPECT_EQ(elements().live, live + 1);

  // What fits is pushed.
  s.append_range(std::vector<counted>{counted(9)});
  s.resize(1);
  s.resize(2, three[2]);
  EXPECT_EQ(values_of(s), (std::vector<int>{0, 3}));
}

// ---------------------------------------------------------------------------
// zent::stack64: the same stack with 64-bit counts

static_assert(
    std::is_same<decltype(std::declval<zent::stack64<int>&>().count()), std::int64_t>::value,
    "a stack64 counts in 64 bits");
static_assert(std::is_same<decltype(zent::stack(3, 'x')), zent::stack<char>>::value,
              "deduction makes the 32-bit stack");
static_assert(sizeof(void*) < 8 || sizeof(zent::stack64<int>) == sizeof(zent::stack<int>) + 16,
              "on a 64-bit platform the wider count and capacity take one 16-byte block more");

// What each stack says when growth would take it past its limit: the
// count's width, and the elements it was asked for.
TEST_F(CountersTest, GrowthPastTheLimitNamesTheWidthOfTheCount) {
  using wide_stack = counting_stack_of<char, propagate_none, 2, 8, std::int64_t>;
  using narrow_stack = counting_stack_of<char>;
  // Two limits are told apart by their messages. A count up to max_count() may be asked for but
  // can lie beyond what whole buffers reach, which is a matter of capacity; one more than
  // max_count() is too many elements whatever the buffers.
  const struct {
    const char* name;
    std::function<void()> grow;
    const char* message;
  } cases[] = {
      {"32-bit, past what its buffers reach", [] { narrow_stack().resize(INT32_MAX); },
       "zent::stack: capacity exceeds its 32-bit count"},
      {"64-bit, past what its buffers reach", [] { wide_stack().resize(wide_stack::max_count()); },
       "zent::stack: capacity exceeds its 64-bit count"},
      {"64-bit, past its count", [] { wide_stack().resize(wide_stack::max_count() + 1); },
       "zent::stack: too many elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.grow();
      ADD_FAILURE() << "the stack grew";
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Each case builds one temporary stack, whose constructor makes a first buffer of 8 slots. Three
  // such entries and no others mean that no resize got as far as allocating.
  EXPECT_EQ(allocations().allocation_slots, slots({8, 8, 8})) << "growth was attempted";
}

TEST(Stack64Limit, IsWhatTheIndexArithmeticAndTheAddressSpaceAllow) {
  constexpr std::int64_t exact_bound = zent::detail::exact_index_limit / 2 - 1;
  constexpr std::int64_t address_bound = PTRDIFF_MAX;
  EXPECT_EQ(zent::stack64<char>::max_count(), std::min(exact_bound, address_bound));
  EXPECT_EQ(zent::stack64<std::int64_t>::max_count(),
            std::min<std::int64_t>(exact_bound, address_bound / 8));
  EXPECT_EQ(zent::stack64<char>().max_size(),
            static_cast<std::size_t>(zent::stack64<char>::max_count()));
}

// Why pushing past 2^31 elements cannot be tried here, or nothing when it
// can: it takes 2 GiB of memory written in a few seconds.
std::string why_not_past_two_to_the_31() {
  if (sizeof(void*) < sizeof(std::int64_t)) {
    return "a 32-bit address space holds no 2^31 elements";
  }
#if defined(ZENT_TESTS_EMULATOR)
  return std::string("under ") + ZENT_TESTS_EMULATOR + " the pushes would take minutes";
#endif
#if defined(__SANITIZE_ADDRESS__)
  return "under AddressSanitizer the pushes are slow and its shadow memory large";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return "under AddressSanitizer the pushes are slow and its shadow memory large";
#endif
#endif
  constexpr std::int64_t needed = std::int64_t{4} << 30;
  const std::int64_t available = available_memory_bytes();
  // An unknown amount is reported as a negative number, which is also below the need, so the test
  // is skipped in that case and the message says that the amount is unknown.
  if (available < needed) {
    return "the system has " +
           (available < 0 ? std::string("an unknown amount of")
                          : std::to_string(available >> 20) + " MiB of") +
           " memory to give, less than 4 GiB";
  }
  return "";
}

// The char the stack holds at index i.
char char_at(std::int64_t i) { return static_cast<char>(i % 127); }

TEST(Stack64, HoldsMoreThanTwoToThe31ElementsAndCrossesThatIndex) {
  const std::string reason = why_not_past_two_to_the_31();
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  constexpr std::int64_t two_to_the_31 = std::int64_t{1} << 31;
  constexpr std::int64_t target = two_to_the_31 + 4099;
  // The capacities of 8, 16, 32, ... slots: 28 buffers end just short of
  // 2^31, so that index lies in the 29th, of 2^31 slots.
  std::vector<std::int64_t> boundaries;
  // Doubling the total and adding 8 gives the next total: 8, 24, 56, 120. After 28 steps it is
  // 2^31 - 8, and the next would pass the target and ends the loop.
  for (std::int64_t capacity = 8; capacity < target; capacity = capacity * 2 + 8) {
    boundaries.push_back(capacity);
  }
  ASSERT_EQ(boundaries.size(), 28u);
  ASSERT_EQ(boundaries.back(), two_to_the_31 - 8);

  zent::stack64<char> s;
  for (std::int64_t i = 0; i < target; ++i) {
    const std::int64_t capacity = s.capacity();
    // The chars repeat every 127 elements. No power of two is a multiple of 127, so an index that
    // lost a high bit reads a different char: one that is off by 2^31 is off by 8 in the pattern.
    s.push(char_at(i));
    if (s.capacity() != capacity) {
      ASSERT_TRUE(s.validate()) << "entering a buffer at " << i;
    }
  }
  ASSERT_TRUE(s.validate());
  ASSERT_EQ(s.count(), target);
  EXPECT_EQ(s.capacity(), 2 * two_to_the_31 - 8);

  std::vector<std::int64_t> indices = {
      0, two_to_the_31 - 2, two_to_the_31 - 1, two_to_the_31, two_to_the_31 + 1, target - 1};
  for (const std::int64_t boundary : boundaries) {
    // Each boundary gives the last index of one buffer and the first of the next, the two places
    // where a wrong choice of buffer shows.
    indices.insert(indices.end(), {boundary - 1, boundary});
  }
  // An iterator's distances are std::ptrdiff_t, as wide as an index here.
  const auto distance = [](std::int64_t i) { return static_cast<std::ptrdiff_t>(i); };
  const auto first = s.begin();
  for (const std::int64_t i : indices) {
    SCOPED_TRACE("index " + std::to_string(i));
    ASSERT_EQ(s[i], char_at(i));
    ASSERT_EQ(&s.at(i), &s[i]);
    const auto jumped = first + distance(i);
    ASSERT_EQ(&*jumped, &s[i]);
    ASSERT_EQ(&first[distance(i)], &s[i]);
    ASSERT_EQ(jumped - first, i);
    ASSERT_EQ(s.end() - jumped, target - i);
    ASSERT_TRUE(s.end() - distance(target - i) == jumped);
  }
  EXPECT_THROW(s.at(target), std::out_of_range);

  // Steps across 2^31 and across the last buffer boundary, both ways.
  for (const std::int64_t start : {two_to_the_31 - 3, two_to_the_31 - 11}) {
    auto it = first + distance(start);
    for (std::int64_t i = start; i < start + 6; ++i, ++it) {
      ASSERT_EQ(*it, char_at(i)) << "stepping up to " << i;
      ASSERT_EQ(it - first, i);
    }
    for (std::int64_t i = start + 6; i > start; --i) {
      --it;
      ASSERT_EQ(&*it, &s[i - 1]) << "stepping down to " << i - 1;
    }
  }

  // One run per buffer, the last cut to what it holds.
  std::int64_t runs = 0;
  std::int64_t covered = 0;
  for (const auto run : s.segments()) {
    // covered is the index at which the run has to start, so comparing addresses shows that the
    // runs follow each other without a gap or an overlap. The last adds only the elements in use,
    // which makes the sum the count and not the capacity.
    ASSERT_EQ(run.data(), &s[covered]) << "run " << runs;
    covered += static_cast<std::int64_t>(run.size());
    ++runs;
  }
  EXPECT_EQ(runs, 29);
  EXPECT_EQ(covered, target);

  // Pops back below 2^31, to the start of the newest buffer, which stays
  // until the next pop releases it.
  const struct {
    std::int64_t count;
    std::int64_t capacity;
  } pops[] = {{two_to_the_31 - 1, 2 * two_to_the_31 - 8},
              {two_to_the_31 - 8, 2 * two_to_the_31 - 8},
              {two_to_the_31 - 9, two_to_the_31 - 8}};
  for (const auto& p : pops) {
    while (s.count() > p.count) {
      s.pop();
    }
    ASSERT_TRUE(s.validate()) << "popped to " << p.count;
    // At 2^31 - 8 elements the 29th buffer is empty but kept, so the capacity is still 2^32 - 8.
    // One more pop frees it and leaves 2^31 - 8.
    EXPECT_EQ(s.capacity(), p.capacity) << "popped to " << p.count;
    EXPECT_EQ(s.top(), char_at(p.count - 1));
    EXPECT_EQ(s.end() - s.begin(), p.count);
    // With the newest buffer empty, one step back from the end has to reach the last slot of the
    // buffer before it, the same element that top finds.
    EXPECT_EQ(&*(s.end() - 1), &s.top());
  }
}

}  // namespace
}  // namespace zent_tests
