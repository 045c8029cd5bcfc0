// Which buffers carry the kernel's huge-page advice, read back from the
// flags of their mappings in /proc/self/smaps. This file is built twice:
// into zent_huge_pages_tests with ZENT_HUGE_PAGES defined, which asks for
// the advice, and into zent_default_pages_tests as it is, where no buffer
// may carry it. Only Linux has the advice: asked for elsewhere, as on
// Windows (whose programs under wine still see the smaps of the Linux
// process that runs them), no buffer carries it either.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// Whether the stacks that this unit constructs are advised huge pages, as
// the unit's macros and the platform decide.
constexpr bool unit_advises_huge_pages =
    zent::detail::can_advise_huge_pages && ZENT_UNIT_PAGING_SETTING.advises_huge_pages();

#if defined(ZENT_HUGE_PAGES) && defined(__linux__)
static_assert(unit_advises_huge_pages, "the advice is given when asked for");
#elif defined(ZENT_HUGE_PAGES)
static_assert(!unit_advises_huge_pages, "only Linux has the advice");
#else
static_assert(!unit_advises_huge_pages, "the advice is given only when asked for");
#endif

// Over 32 MiB, so that malloc maps the buffer afresh rather than reusing
// heap memory that another buffer's advice may have marked before.
constexpr std::int32_t large_count = 10 * 1024 * 1024;

class HugePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
      GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    if (!mapping_flags_at(this)) {
      GTEST_SKIP() << "/proc/self/smaps cannot be read";
    }
  }
};

TEST_F(HugePagesTest, OnlyLargeBuffersOfTheStandardAllocatorAreAdvised) {
  zent::stack<int> large(large_count, 1);
  zent::stack<int> small(1000, 1);
  counting_stack_of<int> user_allocated(large_count, 1);
  ASSERT_TRUE(large.validate());
  ASSERT_TRUE(user_allocated.validate());
  const auto large_flags = mapping_flags_at(&large[large_count / 2]);
  const auto small_flags = mapping_flags_at(&small[500]);
  const auto user_flags = mapping_flags_at(&user_allocated[large_count / 2]);
  ASSERT_TRUE(large_flags && small_flags && user_flags);
  EXPECT_EQ(is_advised(*large_flags), unit_advises_huge_pages) << *large_flags;
  EXPECT_FALSE(is_advised(*small_flags)) << *small_flags;
  EXPECT_FALSE(is_advised(*user_flags)) << *user_flags;
  EXPECT_EQ(large[large_count - 1], 1);
}

// The flags of the mapping in the middle of the newest buffer of `s`,
// which holds `slots` slots and one element, from its first slot on.
std::optional<std::string> newest_buffer_flags(const zent::stack<int>& s, std::int32_t slots) {
  const auto first = reinterpret_cast<std::uintptr_t>(&s.top());
  const std::uintptr_t middle = first + static_cast<std::uintptr_t>(slots / 2) * sizeof(int);
  return mapping_flags_at(reinterpret_cast<const void*>(middle));
}

// A stack swinging across the start of a buffer above 32 MiB, which malloc
// unmaps when it is freed and maps afresh when it is made again, often at
// the same address: the buffer made again is advised as the first was.
TEST_F(HugePagesTest, ABufferMappedAgainAfterASwingIsAdvisedAgain) {
  constexpr std::int32_t second_slots = 2 * large_count;
  zent::stack<int> s(large_count, 1);
  s.push(2);
  ASSERT_TRUE(s.validate());
  const auto before = newest_buffer_flags(s, second_slots);
  s.pop();
  ASSERT_TRUE(s.validate());
  s.pop();
  ASSERT_TRUE(s.validate());
  s.push(1);
  ASSERT_TRUE(s.validate());
  s.push(2);
  ASSERT_TRUE(s.validate());
  ASSERT_EQ(s.count(), large_count + 1);
  const auto after = newest_buffer_flags(s, second_slots);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(is_advised(*before), unit_advises_huge_pages) << *before;
  EXPECT_EQ(is_advised(*after), unit_advises_huge_pages) << *after;
}

#if defined(__GLIBC__)
// A stack swinging across the start of a 16 MiB buffer, which glibc keeps
// in its heap once its mmap threshold has risen above it, as freeing a
// mapped block of 24 MiB makes it: the advice stays with the memory, and
// the buffer made again at the same address still carries it.
TEST_F(HugePagesTest, ABufferKeptInTheHeapAfterASwingKeepsItsAdvice) {
  constexpr std::size_t raising_bytes = std::size_t{24} << 20;
  auto* const raising = static_cast<volatile char*>(std::malloc(raising_bytes));
  ASSERT_NE(raising, nullptr);
  raising[0] = 1;
  std::free(const_cast<char*>(raising));
  constexpr std::int32_t first_slots = 2 * 1024 * 1024;
  constexpr std::int32_t second_slots = 2 * first_slots;
  zent::stack<int> s(first_slots, 1);
  s.push(2);
  ASSERT_TRUE(s.validate());
  const int* const made = &s.top();
  const auto before = newest_buffer_flags(s, second_slots);
  s.pop();
  ASSERT_TRUE(s.validate());
  s.pop();
  ASSERT_TRUE(s.validate());
  s.push(1);
  ASSERT_TRUE(s.validate());
  s.push(2);
  ASSERT_TRUE(s.validate());
  if (&s.top() != made) {
    GTEST_SKIP() << "this malloc made the buffer again elsewhere, as a sanitizer's does";
  }
  const auto after = newest_buffer_flags(s, second_slots);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(is_advised(*before), unit_advises_huge_pages) << *before;
  EXPECT_EQ(is_advised(*after), unit_advises_huge_pages) << *after;
}
#endif

#if defined(ZENT_HUGE_PAGES)
TEST_F(HugePagesTest, AdviceCoversOnlyWholeHugePagesInsideTheBuffer) {
  if (!unit_advises_huge_pages) {
    GTEST_SKIP() << "this system has no huge-page advice to cover anything";
  }
  zent::stack<int> large(large_count, 1);
  const int* first = &large[0];
  const int* after_last = first + large_count;
  const auto below = reinterpret_cast<std::uintptr_t>(first) - 1;
  const auto above = reinterpret_cast<std::uintptr_t>(after_last);
  const auto inside_flags = mapping_flags_at(&large[large_count / 2]);
  const auto below_flags = mapping_flags_at(reinterpret_cast<const void*>(below));
  const auto above_flags = mapping_flags_at(reinterpret_cast<const void*>(above));
  ASSERT_TRUE(inside_flags && below_flags && above_flags);
  EXPECT_TRUE(is_advised(*inside_flags)) << *inside_flags;
  EXPECT_FALSE(is_advised(*below_flags)) << *below_flags;
  EXPECT_FALSE(is_advised(*above_flags)) << *above_flags;
}
#endif

}  // namespace
}  // namespace zent_tests
