// zent: where each index of a concurrent stack lives: its buffer, and the
// slots of each buffer.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_GEOMETRY_HPP
#define ZENT_DETAIL_CONCURRENT_GEOMETRY_HPP

#include "../config.hpp"
#include "../index_math.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace zent::detail {

// The most buffers of a concurrent stack, the first of `first_slots`
// slots, whose indices a std::size_t holds and the index math computes
// exactly: 48 with a 64-bit std::size_t, 29 with a 32-bit one.
constexpr std::size_t concurrent_buffer_count(std::size_t first_slots) noexcept {
  const std::uint64_t exact = static_cast<std::uint64_t>(exact_index_limit) - first_slots;
  const std::uint64_t representable = std::numeric_limits<std::size_t>::max();
  const std::uint64_t limit = exact < representable ? exact : representable;
  std::size_t k = 0;
  while (first_slots * ((std::uint64_t{1} << (k + 1)) - 1) <= limit) {
    ++k;
  }
  return k;
}

// Buffer k holds 8 * 2^k slots, from index 8 * (2^k - 1) on, and the table
// has an entry for every buffer that a count of std::size_t can reach while
// the index math stays exact.
struct concurrent_geometry {
  static constexpr unsigned first_shift = 3;
  static constexpr std::size_t first_slots = std::size_t{1} << first_shift;

  static constexpr std::size_t first_index(std::size_t k) noexcept {
    return first_slots * ((std::size_t{1} << k) - 1);
  }
  static constexpr std::size_t slots(std::size_t k) noexcept { return first_slots << k; }

  // The number of the buffer that holds index i. Exact for i < max_count.
  static std::size_t buffer_of(std::size_t i) noexcept {
    return buffer_number_after_power_of_two<first_shift>(static_cast<std::int64_t>(i));
  }

  // The buffers that hold the indices [0, n).
  static std::size_t buffers_for(std::size_t n) noexcept {
    return n == 0 ? 0 : buffer_of(n - 1) + 1;
  }

  static constexpr std::size_t buffers = concurrent_buffer_count(first_slots);
  // The slots of every buffer together, the largest count.
  static constexpr std::size_t max_count = first_slots * ((std::size_t{1} << buffers) - 1);

  // The buffers whose slots, and `extra` more, an allocator that hands out
  // at most `largest` objects at once can give.
  static constexpr std::size_t buffers_within(std::size_t largest, std::size_t extra) noexcept {
    std::size_t k = 0;
    while (k < buffers && slots(k) <= largest && extra <= largest - slots(k)) {
      ++k;
    }
    return k;
  }
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_GEOMETRY_HPP
