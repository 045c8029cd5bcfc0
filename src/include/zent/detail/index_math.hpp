// zent: which buffer of a doubling chain holds a given index, computed
// rather than searched.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_INDEX_MATH_HPP
#define ZENT_DETAIL_INDEX_MATH_HPP

#include "config.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zent::detail {

// buffer_number is exact for every index i and first buffer of f slots with
// i + f below this bound, far beyond what any address space holds.
inline constexpr std::int64_t exact_index_limit = std::int64_t{1} << 51;

// 1 / slots, rounded up to the next double above it.
inline double rounded_up_reciprocal(std::int64_t slots) noexcept {
  return std::nextafter(1.0 / static_cast<double>(slots), 2.0);
}

// The binary exponent of a positive, finite double. Reading it takes no bit
// scan, which is a slow microcoded instruction on common processors.
inline std::size_t exponent_of(double x) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  constexpr unsigned exponent_bias = 1023;
  return static_cast<std::size_t>(bits >> 52) - exponent_bias;
}

// The number of the buffer that holds index i in a chain whose buffers
// double from a first buffer of `first_slots` slots: buffer k holds the
// indices f(2^k - 1) up to f(2^(k+1) - 1), so i lies in buffer
// floor(log2((i + f) / f)), the exponent of the double (i + f) * (1 / f).
// With 1 / f rounded up (`reciprocal`), the product is never below the true
// quotient, so it reaches every power of two that the quotient reaches; and
// it exceeds the quotient by less than 2^-51 of it, which is less than the
// quotient's distance, 1 / f or more, from the next power of two while
// i + f < 2^51, so it reaches no other: the exponent is exact for every
// index and first buffer with i + f below exact_index_limit, 32-bit and
// 64-bit counts alike.
inline std::size_t buffer_number(std::int64_t i, std::int64_t first_slots,
                                 double reciprocal) noexcept {
  return exponent_of(static_cast<double>(i + first_slots) * reciprocal);
}

// As buffer_number, for a first buffer of 2^Shift slots: then the quotient's
// exponent is that of i + f, less Shift, and no multiplication is needed.
template <unsigned Shift>
std::size_t buffer_number_after_power_of_two(std::int64_t i) noexcept {
  constexpr std::int64_t first_slots = std::int64_t{1} << Shift;
  return exponent_of(static_cast<double>(i + first_slots)) - Shift;
}

// The smallest s with 2^s >= n, for n >= 1.
constexpr unsigned ceil_log2(std::int64_t n) noexcept {
  unsigned shift = 0;
  while ((std::int64_t{1} << shift) < n) {
    ++shift;
  }
  return shift;
}

// As buffer_number, for a chain of a geometry whose usual first buffer has
// `Initial` slots: a chain grown from such a first buffer, when Initial is
// a power of two, takes the path without a multiply; one made with a count
// takes the general one.
template <int Initial>
std::size_t buffer_number_of(std::int64_t i, std::int64_t first_slots, double reciprocal) noexcept {
  if constexpr ((Initial & (Initial - 1)) == 0) {
    if (first_slots == Initial) {
      return buffer_number_after_power_of_two<ceil_log2(Initial)>(i);
    }
  }
  return buffer_number(i, first_slots, reciprocal);
}

}  // namespace zent::detail

#endif  // ZENT_DETAIL_INDEX_MATH_HPP
