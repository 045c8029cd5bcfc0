// Large buffers populated ahead of the pushes: the limit that the fast
// paths stop at must keep every invariant and guarantee, and the pages
// resident after the pushes, read back from the kernel, must be the ones
// promised. This file is built twice: into zent_prefault_tests as it is,
// and into zent_no_prefault_tests with ZENT_NO_PREFAULT defined, where no
// page may be populated ahead.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "test_support.hpp"

namespace zent_tests {
namespace {

// Whether the stacks that this unit constructs take the paging setting's
// step, as the unit's macros and the platform decide.
constexpr bool unit_prefaults = zent::detail::can_prefault && ZENT_UNIT_PAGING_SETTING.prefaults();

// A stack of T over std::allocator whose first buffer takes `Bytes`.
template <class T, std::size_t Bytes>
using stack_with_first_buffer_of =
    zent::stack<T, zent::indexable_stack_impl<T, 2, static_cast<int>(Bytes / sizeof(T))>>;

// The slots of one prefault step.
template <class T>
constexpr std::int32_t step_slots = static_cast<std::int32_t>(zent::detail::prefault_step_bytes /
                                                              sizeof(T));

// The positions around every step limit of a first buffer of the threshold
// size and of the second buffer, twice that, after it.
template <class T>
std::vector<std::int32_t> positions_around_limits() {
  const std::int32_t step = step_slots<T>;
  const std::int32_t first =
      static_cast<std::int32_t>(zent::detail::prefault_threshold / sizeof(T));
  std::vector<std::int32_t> positions;
  for (std::int32_t limit = step; limit <= 3 * first; limit += step) {
    positions.insert(positions.end(), {limit - 1, limit, limit + 1});
  }
  return positions;
}

template <class T>
class PrefaultLimitTest : public CountersTest {};

using limit_elements = ::testing::Types<int, throwing_copy>;
// The empty last argument asks for GoogleTest's default test names; before
// C++20 the macro's "..." must be given an argument, even an empty one.
TYPED_TEST_SUITE(PrefaultLimitTest, limit_elements, );

TYPED_TEST(PrefaultLimitTest, PushesAndPopsAcrossEveryLimit) {
  using T = TypeParam;
  stack_with_first_buffer_of<T, zent::detail::prefault_threshold> stack;
  const std::vector<std::int32_t> positions = positions_around_limits<T>();
  const std::int32_t top_count = positions.back() + 1;
  auto position = positions.begin();
  for (std::int32_t i = 0; i < top_count; ++i) {
    const T value(i);
    stack.push(value);
    if (position != positions.end() && stack.count() == *position) {
      ASSERT_TRUE(stack.validate()) << "after push to count " << stack.count();
      ++position;
    }
  }
  for (std::int32_t i = 0; i < top_count; i += 997) {
    ASSERT_EQ(value_of(stack[i]), i);
  }
  auto back = positions.rbegin();
  for (std::int32_t expected = top_count - 1; expected >= 0; --expected) {
    ASSERT_EQ(value_of(stack.top()), expected);
    stack.pop();
    if (back != positions.rend() && stack.count() == *back) {
      ASSERT_TRUE(stack.validate()) << "after pop to count " << stack.count();
      ++back;
    }
  }
  EXPECT_TRUE(stack.is_empty());
}

TYPED_TEST(PrefaultLimitTest, SwingsAtALimit) {
  using T = TypeParam;
  stack_with_first_buffer_of<T, zent::detail::prefault_threshold> stack;
  const std::int32_t limit = step_slots<T>;
  for (std::int32_t i = 0; i < limit; ++i) {
    stack.push(T(i));
  }
  for (int round = 0; round < 4; ++round) {
    stack.push(T(-1));
    stack.push(T(-2));
    ASSERT_TRUE(stack.validate());
    stack.pop();
    stack.pop();
    stack.pop();
    ASSERT_TRUE(stack.validate());
    stack.push(T(limit - 1));
  }
  EXPECT_EQ(stack.count(), limit);
  EXPECT_EQ(value_of(stack.top()), limit - 1);
}

TEST_F(CountersTest, ACopyThatThrowsAtTheLimitChangesNothing) {
  stack_with_first_buffer_of<throwing_copy, zent::detail::prefault_threshold> stack;
  const std::int32_t limit = step_slots<throwing_copy>;
  for (std::int32_t i = 0; i < limit; ++i) {
    stack.push(throwing_copy(i));
  }
  const throwing_copy next(limit);
  elements().copy_countdown = 1;
  EXPECT_THROW(stack.push(next), copy_failure);
  EXPECT_EQ(stack.count(), limit);
  EXPECT_EQ(elements().live, limit + 1);
  ASSERT_TRUE(stack.validate());
  EXPECT_EQ(stack.top().value(), limit - 1);
  stack.push(next);
  ASSERT_TRUE(stack.validate());
  EXPECT_EQ(stack.top().value(), limit);
  EXPECT_EQ(stack.count(), limit + 1);
}

#if defined(__linux__)

// How many of the whole pages inside [first, first + bytes) are resident,
// and how many there are.
struct page_count {
  int resident = 0;
  int pages = 0;
};

page_count resident_pages(const void* first, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(first);
  const std::uintptr_t low = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t high = (begin + bytes) & ~(page - 1);
  page_count counted;
  if (high <= low) {
    return counted;
  }
  std::vector<unsigned char> flags((high - low) / page);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is inside a buffer
  if (::mincore(reinterpret_cast<void*>(low), high - low, flags.data()) != 0) {
    ADD_FAILURE() << "mincore failed";
    return counted;
  }
  counted.pages = static_cast<int>(flags.size());
  for (unsigned char flag : flags) {
    counted.resident += flag & 1;
  }
  return counted;
}

// 64 MiB in its first buffer: over the largest threshold at which glibc
// serves memory from its heap, so the buffer arrives as fresh pages.
constexpr std::size_t fresh_bytes = std::size_t{64} << 20;
constexpr std::size_t step_bytes = zent::detail::prefault_step_bytes;

class PrefaultPagesTest : public CountersTest {
 protected:
  void SetUp() override {
    CountersTest::SetUp();
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    if (thp && std::getline(thp, modes) && modes.find("[always]") != std::string::npos) {
      GTEST_SKIP() << "huge pages back every fresh buffer here, whole megabytes at a time";
    }
  }

  // Pushes two steps and one element into a fresh first buffer and returns
  // the residency of the third step, just ahead of the pushes, and of the
  // fourth.
  template <class Stack>
  static std::pair<page_count, page_count> steps_ahead_after_two(Stack& stack) {
    using T = typename Stack::value_type;
    const auto pushes = static_cast<std::int32_t>(2 * step_bytes / sizeof(T) + 1);
    for (std::int32_t i = 0; i < pushes; ++i) {
      stack.push(T(i));
    }
    const char* first = reinterpret_cast<const char*>(&stack[0]);
    EXPECT_EQ(resident_pages(first, 2 * step_bytes).resident,
              resident_pages(first, 2 * step_bytes).pages)
        << "the filled steps are resident";
    return {resident_pages(first + 2 * step_bytes, step_bytes),
            resident_pages(first + 3 * step_bytes, step_bytes)};
  }
};

TEST_F(PrefaultPagesTest, TheStepAheadOfThePushesIsResidentAndNoMore) {
  stack_with_first_buffer_of<int, fresh_bytes> stack;
  const auto [ahead, beyond] = steps_ahead_after_two(stack);
  ASSERT_GT(ahead.pages, 0);
#if defined(ZENT_NO_PREFAULT)
  static_assert(!unit_prefaults, "ZENT_NO_PREFAULT turns prefaulting off");
  EXPECT_EQ(ahead.resident, 0) << "nothing is populated ahead";
#else
  if (!unit_prefaults) {
    GTEST_SKIP() << "this platform has no MADV_POPULATE_WRITE";
  }
  EXPECT_EQ(ahead.resident, ahead.pages) << "the next step is populated";
#endif
  EXPECT_EQ(beyond.resident, 0) << "at most one step is populated ahead";
}

TEST_F(PrefaultPagesTest, AUserAllocatorsBufferIsLeftAsItComes) {
  counting_stack_of<int, propagate_none, 2, static_cast<int>(fresh_bytes / sizeof(int))> stack;
  const auto [ahead, beyond] = steps_ahead_after_two(stack);
  ASSERT_GT(ahead.pages, 0);
  EXPECT_EQ(ahead.resident, 0);
  EXPECT_EQ(beyond.resident, 0);
}

#endif  // defined(__linux__)

}  // namespace
}  // namespace zent_tests
