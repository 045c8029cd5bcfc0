// Sizes and indices of integer types other than the stack's count: each is
// checked before it is narrowed, so that a value the count cannot hold is a
// std::length_error or a std::out_of_range, never a smaller number; and
// max_size(), which reads where growth stops.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

constexpr std::uint64_t two_to_the_32 = std::uint64_t{1} << 32;

// ---------------------------------------------------------------------------
// at() and operator[]

// Indices of every width, each either the element it names or out of range
// for a stack of {10, 20, 30}; the wide ones would name an element if they
// were narrowed to 32 bits.
TEST_F(CountersTest, AnIndexOfAnyIntegerTypeIsCheckedBeforeItIsNarrowed) {
  const counting_stack s{10, 20, 30};
  const struct {
    const char* name;
    std::function<int()> read;
    int value;  // -1: out of range
  } cases[] = {
      {"size_t 1", [&] { return s.at(std::size_t{1}); }, 20},
      {"uint64 2^32 + 1", [&] { return s.at(two_to_the_32 + 1); }, -1},
      {"uint64 2^32", [&] { return s.at(two_to_the_32); }, -1},
      {"uint64 max", [&] { return s.at(std::numeric_limits<std::uint64_t>::max()); }, -1},
      {"int64 2", [&] { return s.at(std::int64_t{2}); }, 30},
      {"int64 -1", [&] { return s.at(std::int64_t{-1}); }, -1},
      {"int64 -2^32 + 1", [&] { return s.at(-std::int64_t(two_to_the_32) + 1); }, -1},
      {"unsigned 0", [&] { return s.at(0U); }, 10},
      {"unsigned 2^31", [&] { return s.at(0x80000000U); }, -1},
      {"short 2", [&] { return s.at(short{2}); }, 30},
      {"unsigned char 3", [&] { return s.at(static_cast<unsigned char>(3)); }, -1},
      {"operator[] size_t 1", [&] { return s[std::size_t{1}]; }, 20},
      {"operator[] uint32 2", [&] { return s[std::uint32_t{2}]; }, 30},
      {"operator[] long long 0", [&] { return s[0LL]; }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value < 0) {
      EXPECT_THROW(c.read(), std::out_of_range);
    } else {
      EXPECT_EQ(c.read(), c.value);
    }
  }
  ASSERT_TRUE(s.validate());
}

TEST_F(CountersTest, AWideIndexOutOfRangeIsReportedAsGiven) {
  counting_stack s{10, 20, 30};
  try {
    s.at(two_to_the_32 + 1);
    ADD_FAILURE() << "at() returned";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(),
                 "zent::stack::at: index 4294967297 is out of range for a stack of 3 elements");
  }
  // A mutable stack's at() and operator[] reach the same element.
  s.at(std::size_t{2}) = 31;
  s[std::uint64_t{0}] = 11;
  EXPECT_EQ(values_of(s), (std::vector<int>{11, 20, 31}));
}

TEST_F(CountersTest, A64BitStackTakesNarrowerAndWiderIndices) {
  zent::stack64<int> s{10, 20, 30};
  EXPECT_EQ(s[1], 20);
  EXPECT_EQ(s.at(2U), 30);
  EXPECT_EQ(s.at(std::size_t{0}), 10);
  EXPECT_THROW(s.at(std::numeric_limits<std::uint64_t>::max()), std::out_of_range);
  EXPECT_THROW(s.at(two_to_the_32 + 1), std::out_of_range);
  EXPECT_THROW(s.at(-1), std::out_of_range);
}

// ---------------------------------------------------------------------------
// Sizes: reserve, resize, assign and the count constructors

// Each size is more than a 32-bit count holds; narrowed, it would be 0, 1,
// 5 or -1.
const std::uint64_t sizes_past_the_count[] = {two_to_the_32, two_to_the_32 + 1, two_to_the_32 + 5,
                                              std::uint64_t{1} << 40,
                                              std::numeric_limits<std::uint64_t>::max()};

TEST_F(CountersTest, ASizeTheCountCannotHoldIsALengthErrorAndChangesNothing) {
  counting_stack s;
  fill(s, 0, 20);
  s.reserve(30);
  const int capacity = s.capacity();
  const long allocated = allocations().allocations;
  const std::size_t tables = allocations().table_blocks.size();
  for (const std::uint64_t size : sizes_past_the_count) {
    SCOPED_TRACE(std::to_string(size));
    const auto n = static_cast<std::size_t>(size);
    if (n != size) {
      continue;  // a 32-bit std::size_t cannot hold it
    }
    const std::function<void()> grows[] = {
        [&] { s.reserve(n); },
        [&] { s.resize(n); },
        [&] { s.resize(n, 7); },
        [&] { s.assign(n, 7); },
        [&] { s.reserve(size); },
        [&] { s.resize(static_cast<std::int64_t>(size & 0x7fffffffffffffff)); },
        [&] { const counting_stack t(n); },
        [&] { const counting_stack t(n, 7); },
        [&] { const counting_stack t(n, 7, counting_allocator<int>(3)); },
    };
    for (const auto& grow : grows) {
      EXPECT_THROW(grow(), std::length_error);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), iota_values(20));
      EXPECT_EQ(s.capacity(), capacity);
    }
  }
  EXPECT_EQ(allocations().allocations, allocated) << "an allocation was made";
  EXPECT_EQ(allocations().table_blocks.size(), tables);
}

TEST_F(CountersTest, ASizeOfAnotherIntegerTypeThatFitsActsAsTheCount) {
  counting_stack s(std::size_t{3}, 4);
  EXPECT_EQ(values_of(s), (std::vector<int>{4, 4, 4}));
  s.resize(std::size_t{5});
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{4, 4, 4, 0, 0}));
  s.resize(6U, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{4, 4, 4, 0, 0, 9}));
  s.resize(std::int64_t{2});
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{4, 4}));
  s.reserve(std::size_t{100});
  ASSERT_TRUE(s.validate());
  EXPECT_GE(s.capacity(), 100);
  s.assign(std::uint16_t{3}, 1);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{1, 1, 1}));
  const counting_stack t(std::size_t{10});
  ASSERT_TRUE(t.validate());
  EXPECT_EQ(values_of(t), std::vector<int>(10, 0));
  zent::stack64<int> wide(7, 2);
  wide.resize(std::size_t{9});
  wide.reserve(100);
  ASSERT_TRUE(wide.validate());
  EXPECT_EQ(wide.count(), 9);
  EXPECT_GE(wide.capacity(), 100);
}

// ---------------------------------------------------------------------------
// max_size()

TEST_F(CountersTest, MaxSizeIsWhereGrowthStops) {
  const struct {
    const char* name;
    std::size_t max_size;
    std::size_t expected;
  } cases[] = {
      {"a default stack", counting_stack().max_size(),
       static_cast<std::size_t>(default_geometry.capacity_limit(
           std::allocator_traits<counting_stack::allocator_type>::max_size(
               counting_stack::allocator_type())))},
      {"a first buffer of 100", counting_stack(100).max_size(), 100U * ((1U << 24) - 1)},
      {"an allocator of at most 10 ints",
       zent::stack<int, zent::indexable_stack_impl<int, 2, 8, max_size_allocator<int, 10>>>()
           .max_size(),
       8},
      {"an allocator of at most 16 ints",
       zent::stack<int, zent::indexable_stack_impl<int, 2, 8, max_size_allocator<int, 16>>>()
           .max_size(),
       24},
      {"a factor of 2^30 after 2 slots",
       counting_stack_of<int, propagate_none, 1 << 30, 2>().max_size(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.max_size, c.expected);
  }
}

// Past what the allocator hands out at once, growth throws
// std::length_error as it does past the count, and changes nothing.
TEST_F(CountersTest, GrowthStopsAtTheAllocatorsMaxSize) {
  using limited_stack =
      zent::stack<int, zent::indexable_stack_impl<int, 2, 8, max_size_allocator<int, 20>>>;
  limited_stack s;
  fill(s, 0, 24);
  EXPECT_EQ(s.max_size(), 24U);
  EXPECT_THROW(s.push(24), std::length_error);
  EXPECT_THROW(s.resize(25), std::length_error);
  EXPECT_THROW(s.reserve(25), std::length_error);
  s.pop();
  s.pop();
  s.reserve(24);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(22));
  EXPECT_EQ(s.capacity(), 24);
}

#if defined(__linux__) && INTPTR_MAX > INT32_MAX
// reserve(max_size()) reaches it, and one more is a std::length_error; the
// slots are address space only, never touched.
TEST(StackMaxSize, AReservationOfMaxSizeIsHad) {
  using reserving_stack =
      zent::stack<char, zent::indexable_stack_impl<char, 2, 8, reserving_allocator<char>>>;
  reserving_stack s;
  s.push('a');
  EXPECT_THROW(s.reserve(s.max_size() + 1), std::length_error);
  s.reserve(s.max_size());
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(static_cast<std::size_t>(s.capacity()), s.max_size());
  EXPECT_EQ(s.capacity(), 2147483640);
  EXPECT_EQ(s.top(), 'a');
}
#endif

}  // namespace
}  // namespace zent_tests
