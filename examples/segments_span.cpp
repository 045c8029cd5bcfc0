// The elements as contiguous runs, one per buffer, each viewed as a
// std::span where the library has one (C++20), and summed run by run as
// over arrays.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#include <zent/zent_stack.hpp>

#include <cstddef>
#include <iostream>
#include <numeric>
#if __has_include(<span>) && __cplusplus >= 202002L
#include <span>
#define ZENT_EXAMPLE_HAS_SPAN 1
#else
#define ZENT_EXAMPLE_HAS_SPAN 0
#endif

namespace {

// The sum of the run's elements, through std::span where it exists and
// through the run's pointer and size otherwise: the run is both.
template <class Run>
long sum_of(const Run& run) {
#if ZENT_EXAMPLE_HAS_SPAN
  const std::span<const int> view = run;
  return std::accumulate(view.begin(), view.end(), 0L);
#else
  return std::accumulate(run.data(), run.data() + run.size(), 0L);
#endif
}

}  // namespace

int main() {
  zent::stack<int> numbers;
  for (int i = 1; i <= 100; ++i) {
    numbers.push(i);
  }
  long total = 0;
  std::size_t run_number = 0;
  for (const auto run : numbers.segments()) {
    const long run_sum = sum_of(run);
    std::cout << "run " << run_number++ << ": " << run.size() << " elements, " << *run.begin()
              << " to " << run.data()[run.size() - 1] << ", sum " << run_sum << '\n';
    total += run_sum;
  }
  std::cout << "total " << total << " over " << numbers.count() << " elements\n";
}
