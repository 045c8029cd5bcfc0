// Both stacks under parallel algorithms: std::execution::par over their
// iterators and over the runs of segments(), and tbb::parallel_for over a
// tbb::blocked_range of either, which must visit every element, or every
// run, exactly once, however the algorithm splits the range.
#include <zent/zent_concurrent_stack.hpp>
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <execution>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "concurrent_stacks.hpp"
#include "test_support.hpp"

namespace zent_tests {
namespace {

// A stack of each kind holding 0, 1, ..., n - 1: zent::stack over its
// default geometry and over a factor of 3, and zent::concurrent_stack.
template <class Stack>
Stack holding_indices(std::size_t n) {
  Stack s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push(static_cast<std::int64_t>(i));
  }
  return s;
}

template <class Stack>
class ParallelTest : public ::testing::Test {};

using parallel_stacks =
    ::testing::Types<zent::stack<std::int64_t>,
                     zent::stack<std::int64_t, zent::indexable_stack_impl<std::int64_t, 3, 4>>,
                     zent::concurrent_stack<std::int64_t>>;
TYPED_TEST_SUITE(ParallelTest, parallel_stacks);

// Sizes on and across buffer boundaries, up to one that the algorithms
// split into many chunks.
constexpr std::size_t parallel_sizes[] = {0, 1, 8, 9, 1000, 100003};

// Marks visits of each index, and whether one was visited twice.
class visits {
 public:
  explicit visits(std::size_t n) : seen_(new std::atomic<int>[n]()), n_(n) {}
  void visit(std::int64_t i) { seen_[static_cast<std::size_t>(i)].fetch_add(1); }
  bool each_once() const {
    for (std::size_t i = 0; i < n_; ++i) {
      if (seen_[i].load() != 1) {
        return false;
      }
    }
    return true;
  }

 private:
  std::unique_ptr<std::atomic<int>[]> seen_;
  std::size_t n_;
};

TYPED_TEST(ParallelTest, ExecutionParVisitsEveryElementOnceThroughIteratorsAndRuns) {
  for (const std::size_t n : parallel_sizes) {
    SCOPED_TRACE(n);
    TypeParam s = holding_indices<TypeParam>(n);
    std::for_each(std::execution::par, s.begin(), s.end(), [](std::int64_t& x) { x = 2 * x + 1; });
    const std::int64_t sum = std::reduce(std::execution::par, s.begin(), s.end(), std::int64_t{0});
    EXPECT_EQ(sum, static_cast<std::int64_t>(n) * static_cast<std::int64_t>(n));
    visits seen(n);
    const auto runs = s.segments();
    std::for_each(std::execution::par, runs.begin(), runs.end(), [&seen](auto run) {
      for (const std::int64_t x : run) {
        seen.visit((x - 1) / 2);
      }
    });
    EXPECT_TRUE(seen.each_once());
    EXPECT_TRUE(s.validate());
  }
}

TYPED_TEST(ParallelTest, ABlockedRangeOfIteratorsOrRunsSplitsIntoEveryElementOnce) {
  using iterator = typename TypeParam::iterator;
  using runs_iterator = decltype(std::declval<TypeParam&>().segments().begin());
  for (const std::size_t n : parallel_sizes) {
    SCOPED_TRACE(n);
    TypeParam s = holding_indices<TypeParam>(n);
    visits by_element(n);
    tbb::parallel_for(tbb::blocked_range<iterator>(s.begin(), s.end(), 16),
                      [&by_element](const tbb::blocked_range<iterator>& chunk) {
                        for (const std::int64_t x : chunk) {
                          by_element.visit(x);
                        }
                      });
    EXPECT_TRUE(by_element.each_once());
    visits by_run(n);
    const auto runs = s.segments();
    std::atomic<std::size_t> chunks{0};
    tbb::parallel_for(tbb::blocked_range<runs_iterator>(runs.begin(), runs.end(), 1),
                      [&](const tbb::blocked_range<runs_iterator>& chunk) {
                        chunks.fetch_add(1);
                        for (const auto run : chunk) {
                          for (const std::int64_t x : run) {
                            by_run.visit(x);
                          }
                        }
                      });
    EXPECT_TRUE(by_run.each_once());
    EXPECT_LE(chunks.load(), runs.size());
  }
}

}  // namespace
}  // namespace zent_tests
