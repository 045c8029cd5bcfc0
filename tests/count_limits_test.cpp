// The limits of zent::stack's counts: growth, ranges and resizes that would
// pass what a 32-bit count or capacity holds throw std::length_error before
// they allocate and change nothing, growth to exactly the limit is allowed,
// and zent::stack64, whose 64-bit counts hold more than 2^31 elements.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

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
  EXPECT_THROW(huge_second_buffer(input_only(letters.begin()), input_only(letters.end())),
               std::length_error);
  EXPECT_EQ(allocations().allocations, 1);
  EXPECT_EQ(allocations().live_blocks(), 0);
}

TEST_F(CountersTest, TheLimitIsTheLargestSigned32BitInt) {
  EXPECT_EQ(counting_stack::max_count(), std::numeric_limits<std::int32_t>::max());
  // max_size() is where growth stops below it: buffers of 8, 16, 32, ...,
  // each at most what the allocator hands out, which with a 32-bit
  // std::size_t stops them first.
  const counting_stack s;
  const auto most =
      std::allocator_traits<counting_stack::allocator_type>::max_size(s.get_allocator());
  EXPECT_EQ(s.max_size(), static_cast<std::size_t>(default_geometry.capacity_limit(most)));
  if (sizeof(std::size_t) == 8) {
    EXPECT_EQ(s.max_size(), static_cast<std::size_t>(default_geometry.capacity_limit()));
  }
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
  std::size_t size() const { return static_cast<std::size_t>(length); }
};

TEST_F(CountersTest, AppendRangeBeyondTheLimitThrowsBeforeAnyPush) {
  counting_stack s;
  fill(s, 0, 5);
  const long allocated = allocations().allocations;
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
  const std::forward_list<counted> three_unsized(three.begin(), three.end());
  const long live = elements().live;
  two_slot_stack s;
  s.emplace(0);
  const long copies = elements().copies;
  EXPECT_THROW(s.append_range(three), std::length_error);
  EXPECT_THROW(s.append_range(three_unsized), std::length_error);
  EXPECT_THROW(s.resize(3), std::length_error);
  EXPECT_THROW(s.resize(3, three[0]), std::length_error);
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
  EXPECT_EQ(allocations().allocation_slots, slots({8, 8, 8})) << "growth was attempted";
}

TEST(Stack64Limit, IsWhatTheIndexArithmeticAndTheAddressSpaceAllow) {
  constexpr std::int64_t exact_bound = zent::detail::exact_index_limit / 2 - 1;
  constexpr std::int64_t address_bound = PTRDIFF_MAX;
  EXPECT_EQ(zent::stack64<char>::max_count(), std::min(exact_bound, address_bound));
  EXPECT_EQ(zent::stack64<std::int64_t>::max_count(),
            std::min<std::int64_t>(exact_bound, address_bound / 8));
  // max_size() is where buffers of 8, 16, 32, ... stop below it: 2^50 - 8
  // on a 64-bit platform.
  std::int64_t reached = 0;
  for (std::int64_t size = 8; size <= zent::stack64<char>::max_count() - reached; size *= 2) {
    reached += size;
  }
  EXPECT_EQ(zent::stack64<char>().max_size(), static_cast<std::size_t>(reached));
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
  for (std::int64_t capacity = 8; capacity < target; capacity = capacity * 2 + 8) {
    boundaries.push_back(capacity);
  }
  ASSERT_EQ(boundaries.size(), 28u);
  ASSERT_EQ(boundaries.back(), two_to_the_31 - 8);

  zent::stack64<char> s;
  for (std::int64_t i = 0; i < target; ++i) {
    const std::int64_t capacity = s.capacity();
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
    EXPECT_EQ(s.capacity(), p.capacity) << "popped to " << p.count;
    EXPECT_EQ(s.top(), char_at(p.count - 1));
    EXPECT_EQ(s.end() - s.begin(), p.count);
    EXPECT_EQ(&*(s.end() - 1), &s.top());
  }
}

}  // namespace
}  // namespace zent_tests
