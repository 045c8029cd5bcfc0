// Growth that fails part-way: a reservation whose allocations fail one by
// one after earlier reservations, and a push whose buffer or element
// cannot be had, each leaving the stack, its spares and its directory as
// they were, so that later growth and iterator jumps find them whole; and
// what capacity() reads after a reservation.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// Pushes s up to `count`, checking it after every push, then checks that a
// jump from begin() lands on every element and on end(), and that indexing
// and the jumps agree.
template <class Stack>
void grow_and_jump(Stack& s, int count) {
  using jump = typename Stack::iterator::difference_type;
  while (s.count() < count) {
    s.push(static_cast<int>(s.count()));
    ASSERT_TRUE(s.validate()) << "after the push to " << s.count();
  }
  for (jump i = 0; i < static_cast<jump>(s.count()); ++i) {
    ASSERT_EQ(&*(s.begin() + i), &s[static_cast<typename Stack::count_type>(i)])
        << "a jump to " << i;
    ASSERT_EQ(*(s.end() - (static_cast<jump>(s.count()) - i)), i) << "a jump back to " << i;
  }
  EXPECT_TRUE(s.begin() + static_cast<jump>(s.count()) == s.end());
}

// Every allocation of reserve(n) fails in turn, after the reservations a
// history made; each failure leaves the stack as it was, its spares
// pointing to its directory, and growth through the spares and the new
// buffers after them, with jumps over all of it, works. Then the
// reservation is had and holds.
template <class Count>
void expect_failed_reservations_to_change_nothing() {
  using stack = counting_stack_of<int, propagate_none, 2, 8, Count>;
  const struct {
    const char* name;
    int pushes;
    std::vector<int> reserved_before;
    int reserved;
  } cases[] = {
      {"one buffer, a reservation of 20 made", 3, {20}, 100},
      {"one buffer, reservations of 20 and 50 made", 3, {20, 50}, 1000},
      {"one full buffer, a reservation of 9 made", 8, {9}, 200},
      {"two buffers, a reservation of 100 made", 10, {100}, 1000},
      {"one buffer, no reservation", 3, {}, 100},
      {"three buffers, no reservation", 30, {}, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    std::unique_ptr<stack> s;
    long live_blocks = 0;
    std::size_t live_tables = 0;
    Count capacity = 0;
    const auto prepare = [&] {
      s = std::make_unique<stack>();
      fill(*s, 0, c.pushes);
      for (const int n : c.reserved_before) {
        s->reserve(n);
        ASSERT_TRUE(s->validate());
      }
      live_blocks = allocations().live_blocks();
      live_tables = allocations().table_blocks.size();
      capacity = s->capacity();
    };
    const failures_seen seen = inject_failures(
        prepare, [&] { s->reserve(c.reserved); },
        [&] {
          ASSERT_TRUE(s->validate());
          EXPECT_EQ(allocations().live_blocks(), live_blocks) << "a buffer was kept";
          EXPECT_EQ(allocations().table_blocks.size(), live_tables) << "a table was freed or kept";
          EXPECT_EQ(s->capacity(), capacity);
          EXPECT_EQ(values_of(*s), iota_values(c.pushes));
          grow_and_jump(*s, static_cast<int>(capacity) + 20);
        });
    EXPECT_GT(seen.allocations, 0);
    ASSERT_TRUE(s->validate());
    EXPECT_GE(s->capacity(), c.reserved);
    const long failures = allocations().failures;
    allocations().fail_countdown = 1;
    grow_and_jump(*s, c.reserved);
    allocations().fail_countdown = 0;
    EXPECT_EQ(allocations().failures, failures) << "a push into the reservation allocated";
    s.reset();
  }
}

TEST_F(CountersTest, AReservationFailingAtAnyAllocationAfterEarlierOnesChangesNothing) {
  expect_failed_reservations_to_change_nothing<std::int32_t>();
  expect_failed_reservations_to_change_nothing<std::int64_t>();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define ZENT_TESTS_HUGE_ALLOCATIONS_THROW 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define ZENT_TESTS_HUGE_ALLOCATIONS_THROW 1
#endif
#endif

#if defined(ZENT_TESTS_HUGE_ALLOCATIONS_THROW) && INTPTR_MAX > INT32_MAX
// The standard allocator, out of memory for a reservation of 2^40 ints
// after one of 20: the spares of the first keep their directory. (Under
// AddressSanitizer the allocation would stop the program instead.)
TEST(StackReservation, TheStandardAllocatorFailingKeepsTheEarlierSpares) {
  zent::stack64<int> s;
  s.push(0);
  s.reserve(20);
  EXPECT_THROW(s.reserve(std::int64_t{1} << 40), std::bad_alloc);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 24);
  grow_and_jump(s, 100);
  s.reserve(1000);
  grow_and_jump(s, 1000);
  ASSERT_TRUE(s.validate());
}
#endif

// A push whose new buffer cannot be had, or whose element throws in it,
// gives back everything it made: the buffer, and the directory when it
// made that for the buffer. A directory already read, or kept for spares,
// stays.
TEST_F(CountersTest, AFailedPushGivesBackTheDirectoryItMade) {
  using throwing_stack = counting_stack_of<throwing_copy>;
  const struct {
    const char* name;
    int pushes;
    int reserved;
    std::size_t tables;  // that the stack holds before the push
  } cases[] = {
      {"one full buffer, no directory", 8, 0, 0},
      {"two full buffers, the directory in use", 24, 0, 1},
      {"a spare ahead, filled, then the next buffer", 24, 9, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    std::unique_ptr<throwing_stack> s;
    const throwing_copy pushed(c.pushes);
    const auto prepare = [&] {
      s = std::make_unique<throwing_stack>();
      s->reserve(c.reserved);
      for (int i = 0; i < c.pushes; ++i) {
        s->emplace(i);
      }
    };
    const failures_seen seen = inject_failures(
        prepare, [&] { s->push(pushed); },
        [&] {
          ASSERT_TRUE(s->validate());
          EXPECT_EQ(allocations().table_blocks.size(), c.tables) << "a directory was kept";
          EXPECT_EQ(s->count(), c.pushes);
          EXPECT_EQ(values_of(*s), iota_values(c.pushes));
        });
    EXPECT_GT(seen.allocations, 0);
    EXPECT_EQ(seen.copies, 1);
    ASSERT_TRUE(s->validate());
    EXPECT_EQ(allocations().table_blocks.size(), 1U);
    EXPECT_EQ(value_of(s->top()), c.pushes);
    s.reset();
  }
}

// The same for a push whose element cannot throw, which takes the other
// slow path.
TEST_F(CountersTest, AFailedPushOfIntsGivesBackTheDirectoryItMade) {
  counting_stack s;
  fill(s, 0, 8);
  allocations().fail_countdown = 2;  // the directory is had, the buffer not
  EXPECT_THROW(s.push(8), std::bad_alloc);
  allocations().fail_countdown = 0;
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(allocations().table_blocks.empty()) << "the directory was kept";
  EXPECT_EQ(allocations().live_blocks(), 1);
  grow_and_jump(s, 100);
}

// capacity() counts the spares, so that after reserve(n) it is at least n,
// and it stays so while pops and clear() keep the reservation; a stack that
// never reserved reads the slots of its buffers, as ever.
TEST_F(CountersTest, CapacityCountsTheReservation) {
  const struct {
    const char* name;
    int constructed;  // a first buffer of that count, or 0
    int pushes;
    int reserved;
    int capacity;  // after the reservation
  } cases[] = {
      {"fresh, room for 100", 0, 0, 100, 120},
      {"fresh, room for 9", 0, 0, 9, 24},
      {"30 pushed, room for 1000", 0, 30, 1000, 1016},
      {"100 pushed, room below the count", 0, 100, 50, 120},
      {"a first buffer of 10, room for 11", 10, 0, 11, 30},
      {"room for none", 0, 3, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    counting_stack s(c.constructed);
    fill(s, 0, c.pushes);
    s.reserve(c.reserved);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_GE(s.capacity(), c.reserved);
    EXPECT_EQ(s.reserved_capacity(), s.capacity());
    while (!s.is_empty()) {
      s.pop();
      ASSERT_GE(s.capacity(), c.reserved) << "after the pop to " << s.count();
    }
    s.clear();
    EXPECT_GE(s.capacity(), c.reserved);
    s.shrink_to_fit();
    EXPECT_EQ(s.capacity(), std::max(c.constructed, 8));
  }
  // Without a reservation: the buffers' slots.
  counting_stack plain;
  fill(plain, 0, 30);
  EXPECT_EQ(plain.capacity(), 56);
  plain.pop();
  plain.pop();
  plain.pop();
  plain.pop();
  plain.pop();
  plain.pop();
  plain.pop();
  EXPECT_EQ(plain.capacity(), 24);
}

// validate() looks at every spare's directory, which linking the spare in
// will write: it must be the chain's own.
TEST_F(CountersTest, ValidateSeesASpareThatPointsElsewhere) {
  using chain =
      zent::detail::buffer_chain<int, 2, 8, counting_allocator<int>,
                                 zent::detail::paging_policy<int, counting_allocator<int>>>;
  chain c(counting_allocator<int>(), ZENT_UNIT_PAGING_SETTING, 8);
  c.reserve(100);
  ASSERT_TRUE(c.validate());
  auto* spare = c.newest()->spare->spare;
  const auto* directory = spare->directory;
  ASSERT_NE(directory, nullptr);
  spare->directory = nullptr;
  EXPECT_FALSE(c.validate());
  spare->directory = directory;
  EXPECT_TRUE(c.validate());
}

}  // namespace
}  // namespace zent_tests
