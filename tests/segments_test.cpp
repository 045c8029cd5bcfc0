// zent::stack's segments(): the runs of contiguous elements, one per buffer
// and none empty, that cover the elements in order and write through to
// them; front(); shrink_to_fit, which leaves every element in place; and
// the runs as borrowed ranges and as spans, where the library has them.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// segments

// The addresses of the elements in the runs of `runs`, in run order, and
// the length of each run.
template <class Runs>
std::pair<std::vector<const void*>, std::vector<std::size_t>> walk_runs(const Runs& runs) {
  // The runs are taken by value, yet the addresses recorded are those of the stack's own elements,
  // because a run refers to its elements rather than holding them.
  std::pair<std::vector<const void*>, std::vector<std::size_t>> walked;
  for (const auto run : runs) {
    EXPECT_EQ(run.data(), run.begin());
    EXPECT_EQ(static_cast<std::size_t>(run.end() - run.begin()), run.size());
    for (const auto& element : run) {
      // The reference matters here: a loop variable by value would give the address of a local
      // copy instead of the element's.
      walked.first.push_back(&element);
    }
    walked.second.push_back(run.size());
  }
  return walked;
}

// The addresses taken before shrink_to_fit are the yardstick throughout: the runs must list the
// same ones in the same order, and shrinking must leave them unchanged. Comparing values alone
// would miss an element that was copied to a new buffer.
TYPED_TEST(StackTypedTest, FrontSegmentsAndShrinkToFitLeaveEveryElementInPlace) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (auto& named : stacks_of_every_size<stack_type>(geometry)) {
    SCOPED_TRACE(named.first);
    stack_type& s = named.second;
    const int n = value_of(s.count());
    const std::vector<const void*> addresses = addresses_of(s);
    if (n > 0) {
      EXPECT_EQ(&s.front(), &s[0]);
      EXPECT_EQ(&std::as_const(s).front(), &s[0]);
      EXPECT_EQ(value_of(s.front()), 0);
    }
    const auto runs = walk_runs(s.segments());
    EXPECT_EQ(runs.first, addresses);
    // The last run ends at the newest element, not at the end of its buffer. With buffers of 8, 16
    // and 32 slots, 30 elements give runs of 8, 16 and 6.
    EXPECT_EQ(runs.second, geometry.run_lengths_after_pushes(n))
        << "one run per buffer, none empty";
    EXPECT_EQ(walk_runs(std::as_const(s).segments()), runs);
    EXPECT_EQ(s.segments().empty(), n == 0);

    s.shrink_to_fit();
    ASSERT_TRUE(s.validate());
    // A stack popped back over a buffer boundary can still hold the emptied buffer. With a first
    // buffer of 8 slots, 9 pushes and a pop leave 8 elements, and shrinking brings the capacity
    // down to 8.
    EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(n))
        << "only the emptied buffer is given back";
    EXPECT_EQ(addresses_of(s), addresses);
    // Shrinking again must change nothing, since no emptied buffer is left.
    s.shrink_to_fit();
    EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(n));
    // Where n fills the last buffer exactly, this push has to make the next buffer again after the
    // shrink.
    s.push(make<T>(n));
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), iota_values(n + 1));
  }
}

TYPED_TEST(StackTypedTest, RunsWriteThroughToTheElements) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  stack_type s = filled<stack_type>(60);
  // Element i starts as i and must become 100 + i, so a run that is skipped, repeated or visited
  // out of order shifts the values that follow.
  int next = 100;
  for (auto run : s.segments()) {
    for (T& element : run) {
      element = make<T>(next++);
    }
  }
  std::vector<int> expected = iota_values(60);
  std::transform(expected.begin(), expected.end(), expected.begin(), [](int v) { return v + 100; });
  EXPECT_EQ(values_of(s), expected);
  static_assert(std::is_same<decltype(*(*s.segments().begin()).begin()), T&>::value, "");
  static_assert(
      std::is_same<decltype(*(*std::as_const(s).segments().begin()).begin()), const T&>::value,
      "a const stack gives read-only runs");
}

TEST(StackSegments, FollowTheBuffersOfACountConstructedStack) {
  // The first buffer has 100 slots and is already full, so the first push opens a second buffer,
  // which takes all 150 pushed elements.
  zent::stack<int> s(100, 7);
  fill(s, 0, 150);
  std::vector<std::size_t> lengths;
  std::vector<int> joined;
  for (const auto run : s.segments()) {
    lengths.push_back(run.size());
    joined.insert(joined.end(), run.begin(), run.end());
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{100, 150}));
  std::vector<int> expected(100, 7);
  const std::vector<int> pushed = iota_values(150);
  expected.insert(expected.end(), pushed.begin(), pushed.end());
  EXPECT_EQ(joined, expected);
  EXPECT_EQ((*s.segments().begin()).begin(), &s[0]);
}

TEST(StackSegments, AnEmptyOrMovedFromStackHasNoRuns) {
  zent::stack<int> s;
  EXPECT_TRUE(s.segments().empty());
  EXPECT_TRUE(s.segments().begin() == s.segments().end());
  // The push and pop leave a buffer without elements, which must not show up as a run of length
  // zero.
  s.push(1);
  s.pop();
  EXPECT_TRUE(std::as_const(s).segments().empty());
  fill(s, 0, 3);
  const zent::stack<int> taken(std::move(s));
  EXPECT_TRUE(s.segments().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(taken.segments().empty());
}

TEST(StackSegments, TheRangeIsMultiPass) {
  zent::stack<int> s;
  fill(s, 0, 40);
  const auto runs = s.segments();
  auto first = runs.begin();
  // The copy returned by the post-increment has to stay on the first run while the original moves
  // on to the second, which starts at index 8.
  const auto kept = first++;
  EXPECT_TRUE(kept == runs.begin());
  EXPECT_TRUE(first != kept);
  EXPECT_EQ((*kept).data(), &s[0]);
  EXPECT_EQ((*first).data(), &s[8]);
  // 40 elements fill the buffers of 8 and 16 slots and put 16 in the third, hence three runs.
  EXPECT_EQ(std::distance(runs.begin(), runs.end()), 3);
  std::int64_t total = 0;
  for (const auto run : runs) {
    // The runs are walked again after the distance was measured, and 0 to 39 must still add up to
    // 780.
    total = std::accumulate(run.begin(), run.end(), total);
  }
  EXPECT_EQ(total, 40 * 39 / 2);
}

static_assert(std::is_same<decltype((*std::declval<zent::stack<int>&>().segments().begin()).data()),
                           int*>::value,
              "");

#if ZENT_HAS_RANGES
static_assert(std::ranges::borrowed_range<zent::stack<int>::segment_range>);
static_assert(std::ranges::borrowed_range<zent::stack<int>::const_segment_range>);
static_assert(std::ranges::forward_range<zent::stack<int>::segment_range>);

// The range holds only pointers into the stack, so an iterator taken from a
// temporary range of runs stays good.
TEST(StackSegments, TheRangeOfRunsIsBorrowed) {
  zent::stack<int> s;
  fill(s, 0, 30);
  const auto runs = std::ranges::begin(s.segments());
  // 30 elements lie in runs of 8, 16 and 6, so two steps on is the run that starts at index 24.
  const auto newest = std::next(runs, 2);
  EXPECT_EQ((*runs).data(), &s[0]);
  EXPECT_EQ((*newest).data(), &s[24]);
  EXPECT_EQ((*newest).size(), 6u);
  // The end comes from another call of segments(), so iterators of separate ranges over the same
  // stack must compare equal.
  EXPECT_EQ(std::next(newest), std::ranges::end(s.segments()));
}
#endif

#if defined(__cpp_lib_span)
TEST(StackSegments, RunsConvertToSpans) {
  zent::stack<int> s;
  fill(s, 0, 30);
  std::vector<std::span<int>> spans;
  // Declaring the loop variable as a span makes each run convert implicitly.
  for (const std::span<int> run : s.segments()) {
    spans.push_back(run);
  }
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[1].data(), &s[8]);
  EXPECT_EQ(spans[1].size(), 16u);
  EXPECT_EQ(spans[2].size(), 6u);
  // Slot 5 of the third run is element 24 + 5 = 29, the newest, so the write must show in top().
  spans[2][5] = -29;
  EXPECT_EQ(s.top(), -29);
  // A run that a function returns converts as well as a named one.
  const std::span<const int> read_only = *std::as_const(s).segments().begin();
  // The range constructor of std::span takes a temporary with writable elements only if its type
  // is a borrowed range; a span of const elements has no such condition.
  const std::span<int> writable = *s.segments().begin();
  EXPECT_EQ(writable.data(), &s[0]);
  EXPECT_EQ(read_only.data(), &s[0]);
  EXPECT_EQ(read_only.size(), 8u);
}

static_assert(std::is_convertible_v<zent::stack<int>::segment, std::span<int>>);
static_assert(std::is_convertible_v<zent::stack<int>::segment, std::span<const int>>);
static_assert(std::is_convertible_v<zent::stack<int>::const_segment, std::span<const int>>);
static_assert(!std::is_convertible_v<zent::stack<int>::const_segment, std::span<int>>,
              "a run of a const stack is read-only");
#if defined(__cpp_lib_ranges)
static_assert(std::ranges::contiguous_range<zent::stack<int>::segment>);
static_assert(std::ranges::sized_range<zent::stack<int>::segment>);
static_assert(std::ranges::borrowed_range<zent::stack<int>::segment>);
#endif
#endif

}  // namespace
}  // namespace zent_tests
