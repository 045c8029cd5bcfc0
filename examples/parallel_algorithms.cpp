// Both stacks handed to parallel algorithms: their iterators and the runs
// of segments() are random access, so std::execution::par and a
// tbb::parallel_for over a tbb::blocked_range split them as they split a
// std::vector's.
#include <zent/zent_concurrent_stack.hpp>
#include <zent/zent_stack.hpp>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <execution>
#include <iostream>
#include <numeric>

int main() {
  zent::stack<long> readings;
  zent::concurrent_stack<long> log;
  for (long i = 1; i <= 1000000; ++i) {
    readings.push(i);
    log.push(2 * i);
  }

  // Every element, across the buffers, in parallel.
  std::for_each(std::execution::par, readings.begin(), readings.end(), [](long& x) { x *= 3; });
  const long total = std::reduce(std::execution::par, readings.begin(), readings.end(), 0L);
  std::cout << "readings tripled add up to " << total << '\n';

  // A blocked range of the concurrent stack's iterators, each chunk a
  // plain loop.
  std::atomic<long> log_total{0};
  using log_range = tbb::blocked_range<zent::concurrent_stack<long>::iterator>;
  tbb::parallel_for(log_range(log.begin(), log.end()), [&log_total](const log_range& chunk) {
    long sum = 0;
    for (long x : chunk) {
      sum += x;
    }
    log_total += sum;
  });
  std::cout << "the log adds up to " << log_total << '\n';

  // One task per contiguous run, each a loop over an array.
  const auto runs = readings.segments();
  std::atomic<long> largest{0};
  std::for_each(std::execution::par, runs.begin(), runs.end(), [&largest](auto run) {
    const long run_largest = *std::max_element(run.begin(), run.end());
    long seen = largest.load();
    while (run_largest > seen && !largest.compare_exchange_weak(seen, run_largest)) {
    }
  });
  std::cout << "the " << runs.size() << " runs of readings hold at most " << largest << '\n';
}
