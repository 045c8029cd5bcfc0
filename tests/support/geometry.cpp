/*
 * Computes the expected chain by arithmetic alone: each buffer has factor times the slots of the
 * one before. Queries about pushes and pops derive from buffers_after_pushes; those given a
 * capacity, a limit or a buffer count rerun the progression with their own stopping rule. No query
 * changes the geometry.
 */
#include "geometry.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

namespace zent_tests {

std::vector<std::size_t> chain_geometry::buffers_after_pushes(int n, int first) const {
  // The first buffer is listed even when n is 0.
  std::vector<std::size_t> sizes{static_cast<std::size_t>(first)};
  long long capacity = first;
  while (capacity < n) {
    sizes.push_back(sizes.back() * static_cast<std::size_t>(factor));
    capacity += static_cast<long long>(sizes.back());
  }
  return sizes;
}

std::vector<std::size_t> chain_geometry::buffers_after_pushes(int n) const {
  return buffers_after_pushes(n, initial);
}

int chain_geometry::buffer_count_after_pushes(int n) const {
  return static_cast<int>(buffers_after_pushes(n).size());
}

int chain_geometry::blocks_after_pushes(int n) const {
  const int buffers = buffer_count_after_pushes(n);
  // With 2/8, 8 elements take one block, but 9 take three: two buffers and the table.
  return buffers + (factor == 2 && buffers > 1 ? 1 : 0);
}

int chain_geometry::capacity_after_pushes(int n) const {
  const std::vector<std::size_t> sizes = buffers_after_pushes(n);
  return static_cast<int>(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
}

// With 2/8, popping to 8 keeps 24 slots, because the second buffer starts at index 8; popping to 7
// keeps 8.
int chain_geometry::capacity_after_pop_to(int n) const { return capacity_after_pushes(n + 1); }

std::vector<std::size_t> chain_geometry::run_lengths_after_pushes(int n) const {
  std::vector<std::size_t> lengths;
  auto left = static_cast<std::size_t>(std::max(n, 0));
  for (std::size_t size : buffers_after_pushes(n)) {
    // An empty stack still has its first buffer, which must not yield a run of length zero.
    if (left == 0) {
      break;
    }
    lengths.push_back(std::min(size, left));
    left -= lengths.back();
  }
  return lengths;
}

int chain_geometry::buffer_count_of_capacity(int capacity) const {
  int count = 0;
  long long total = 0;
  // With 2/8, a capacity of 24 is used up by 8 + 16, giving 2; a capacity of 0 never enters the
  // loop.
  for (long long size = initial; total < capacity; size *= factor) {
    total += size;
    ++count;
  }
  return count;
}

std::int64_t chain_geometry::capacity_limit(std::uint64_t largest_buffer) const {
  constexpr std::int64_t max_count = std::numeric_limits<std::int32_t>::max();
  std::int64_t total = 0;
  // The sum is 64-bit, so the test against the 32-bit maximum cannot itself overflow there; 2/8
  // stops at 2147483640.
  for (std::int64_t size = initial;
       total + size <= max_count && static_cast<std::uint64_t>(size) <= largest_buffer;
       size *= factor) {
    total += size;
  }
  return total;
}

std::vector<int> chain_geometry::boundaries(int buffers) const {
  std::vector<int> result;
  int capacity = 0;
  int size = initial;
  for (int i = 0; i < buffers; ++i) {
    capacity += size;
    result.push_back(capacity);
    size *= factor;
  }
  return result;
}

std::vector<int> chain_geometry::sizes_crossing_boundaries() const {
  std::vector<int> sizes = {0, 1, 100, 1000};
  for (int boundary : boundaries(3)) {
    sizes.insert(sizes.end(), {boundary - 1, boundary, boundary + 1});
  }
  std::sort(sizes.begin(), sizes.end());
  // unique drops only adjacent repeats, hence the sort first; with 2/1, the boundaries 1 and 3
  // both contribute 2.
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

std::string chain_geometry::name() const {
  return std::to_string(factor) + "/" + std::to_string(initial);
}

}  // namespace zent_tests
