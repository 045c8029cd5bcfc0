// zent::stack's reservations: reserve makes the buffers of the model ahead
// of the pushes, which then neither allocate nor free up to its count; the
// reservation holds through pops, clear and resize, moves with the stack,
// ends with shrink_to_fit, and changes nothing when it fails; and the
// paging policy, which hears of every buffer the chain makes and frees.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Reservations

// The slots of the buffers, from a first one of `first` slots, that reach
// `n` slots: what a reservation of n keeps.
int room_reaching(const chain_geometry& geometry, int n, int first) {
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

const reserve_case reserve_cases[] = {
    {"nothing pushed, room for 100", 0, 0, 0, 100},
    {"nothing pushed, room for the first buffer", 0, 0, 0, 8},
    {"nothing pushed, one slot past the first buffer", 0, 0, 0, 9},
    {"room for none", 0, 0, 0, 0},
    {"30 pushed, room for 1000", 0, 30, 0, 1000},
    {"100 pushed, room below the capacity", 0, 100, 0, 50},
    {"100 pushed, room for exactly the capacity", 0, 100, 0, 120},
    {"9 pushed and 1 popped, the emptied buffer current", 0, 9, 1, 60},
    {"a count of 100, room for 1000", 100, 0, 0, 1000},
    {"a count of 3, room for 20", 3, 2, 0, 20},
};

// After reserve(n), pushes up to a count of n neither allocate (the next
// allocation is armed to fail) nor free, and they fill the buffers that
// reserve made; capacity() counts the spares, so it reaches n. Pops down to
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
    const int first = std::max(c.constructed_count, Initial);
    const int capacity = static_cast<int>(s.capacity());
    const std::vector<int> values = values_of(s);
    const std::size_t made_before = allocations().allocation_order.size();
    const long freed = allocations().deallocations;
    const int room = room_reaching(geometry, std::max(c.reserved, capacity), first);

    s.reserve(c.reserved);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), room) << "capacity() counts the spares";
    EXPECT_GE(s.capacity(), c.reserved);
    EXPECT_EQ(s.reserved_capacity(), room);
    EXPECT_EQ(values_of(s), values);
    EXPECT_EQ(allocations().deallocations, freed);
    const slots model = geometry.buffers_after_pushes(room, first);
    ASSERT_EQ(allocations().allocation_slots, model) << "reserve made the buffers of the model";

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
      ASSERT_EQ(&*(s.begin() + static_cast<jump>(i)), &s[i]) << "a jump to " << i;
      ASSERT_EQ((s.begin() + static_cast<jump>(i)) - s.begin(), i);
    }
    EXPECT_TRUE(s.begin() + static_cast<jump>(s.count()) == s.end());
    EXPECT_EQ(allocations().deallocations, freed);
    // The pushes filled the buffers that reserve made.
    int start = 0;
    for (std::size_t k = 0; k < model.size(); ++k) {
      if (k >= made_before && start < s.count()) {
        EXPECT_EQ(&s[start], allocations().allocation_order[k]) << "buffer " << k;
      }
      start += static_cast<int>(model[k]);
    }

    const int held = room_reaching(geometry, c.reserved, first);
    while (!s.is_empty()) {
      s.pop();
      ASSERT_TRUE(s.validate()) << "after the pop to " << s.count();
      ASSERT_TRUE(s.begin() + static_cast<jump>(s.count()) == s.end())
          << "after the pop to " << s.count();
    }
    EXPECT_EQ(s.reserved_capacity(), std::max(held, room_reaching(geometry, 0, first)));
    EXPECT_EQ(allocations().deallocations - freed,
              static_cast<long>(model.size() - geometry.buffers_after_pushes(held, first).size()))
        << "the pops freed a buffer that the reservation holds, or kept one it does not";
    allocations().fail_countdown = 1;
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
  EXPECT_EQ(s.capacity(), 120);
  EXPECT_EQ(s.reserved_capacity(), 120);
  allocations().fail_countdown = 1;
  s.resize(100, 3);
  ASSERT_TRUE(s.validate());
  s.resize(0);
  ASSERT_TRUE(s.validate());
  s.resize(120);
  ASSERT_TRUE(s.validate());
  allocations().fail_countdown = 0;
  EXPECT_EQ(allocations().allocations, allocated);
  EXPECT_EQ(allocations().deallocations, 0);
  // One push past the room allocates the next buffer of the schedule.
  s.push(120);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots.back(), 128u);
  EXPECT_EQ(s.capacity(), 248);
  EXPECT_EQ(s.reserved_capacity(), 248);
}

TEST_F(CountersTest, ShrinkToFitGivesTheSparesBackAndEndsTheReservation) {
  const struct {
    const char* name;
    int pushes;  // after reserve(100)
    int popped_to;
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
  for (const int n : {0, 1, 8, 9, 100}) {
    SCOPED_TRACE("room for " + std::to_string(n));
    reset_counters();
    counting_stack s;
    const counting_stack taken(std::move(s));
    const long allocated = allocations().allocations;
    s.reserve(n);  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(s.validate());
    EXPECT_TRUE(s.is_empty());
    const slots model = n > 0 ? default_geometry.buffers_after_pushes(n) : slots();
    const int room = room_reaching(default_geometry, n, 8) * (n > 0 ? 1 : 0);
    EXPECT_EQ(s.capacity(), room);
    EXPECT_EQ(s.reserved_capacity(), room);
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
    s.reserve(c.pushes == 50 ? 200 : 0);
    if (c.moved_from) {
      const counting_stack taken(std::move(s));
    }
    const int capacity = s.capacity();  // NOLINT(bugprone-use-after-move)
    const int room = s.reserved_capacity();
    const long allocated = allocations().allocations;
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
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(pushed), copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 56);
  EXPECT_EQ(s.reserved_capacity(), 56);
  EXPECT_EQ(allocations().deallocations, 0) << "the spare was freed";
  allocations().fail_countdown = 1;
  s.push(pushed);
  allocations().fail_countdown = 0;
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().failures, 0);
  EXPECT_EQ(s.capacity(), 56);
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
  EXPECT_EQ(a.reserved_capacity(), 8);
  EXPECT_EQ(b.reserved_capacity(), 120);
  counting_stack c(std::move(b));
  ASSERT_TRUE(c.validate());
  EXPECT_EQ(c.reserved_capacity(), 120);
  EXPECT_EQ(b.reserved_capacity(), 0);  // NOLINT(bugprone-use-after-move)
  const long allocated = allocations().allocations;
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
  static paging_events events;
  return events;
}

// A paging policy that only records what it is told.
struct recording_paging {
  struct state {
    explicit state(zent::detail::paging_setting) noexcept {}
    void swap(state&) noexcept {}
  };
  static void buffer_made(state&, int* first, std::int32_t) noexcept {
    heard().made.push_back(first);
  }
  static void buffer_freed(state&, const int* first, std::int32_t) noexcept {
    heard().freed.push_back(first);
  }
};

using recorded_chain =
    zent::detail::buffer_chain<int, 2, 8, counting_allocator<int>, recording_paging>;

// Every buffer the chain makes or frees, by growth, release, reservation,
// shrinking, a discarded buffer or its end, is told to the policy, in the
// order the allocator made and took back the slots.
TEST_F(CountersTest, TheChainTellsThePagingPolicyOfEveryBufferMadeAndFreed) {
  heard() = paging_events();
  {
    recorded_chain chain(counting_allocator<int>(), ZENT_UNIT_PAGING_SETTING, 8);
    chain.link(chain.make_next());
    chain.link(chain.make_next());
    ASSERT_TRUE(chain.validate());
    chain.reserve(200);
    ASSERT_TRUE(chain.validate());
    chain.release_newest();  // reserved: kept as a spare
    ASSERT_TRUE(chain.validate());
    EXPECT_TRUE(heard().freed.empty());
    chain.end_reservation();
    ASSERT_TRUE(chain.validate());
    chain.link(chain.make_next());
    chain.release_newest();  // no longer reserved: freed
    chain.discard(chain.make_next());
    chain.link(chain.make_next());
    ASSERT_TRUE(chain.validate());
    chain.reserve(100);
    ASSERT_TRUE(chain.validate());
    EXPECT_EQ(heard().made, allocations().allocation_order);
    EXPECT_EQ(heard().freed, allocations().deallocation_order);
  }
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16, 32, 64, 128, 32, 32, 32, 64}));
  EXPECT_EQ(heard().made, allocations().allocation_order);
  EXPECT_EQ(heard().freed, allocations().deallocation_order);
  EXPECT_EQ(allocations().live_blocks(), 0);
}

}  // namespace
}  // namespace zent_tests
