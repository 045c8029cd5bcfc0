/// \file
/// zent: the comparisons of both containers' iterators.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_ITERATOR_ORDER_HPP
#define ZENT_DETAIL_ITERATOR_ORDER_HPP

#include "config.hpp"

namespace zent::detail {

/// The comparisons of a random-access iterator of a zent container.
/// Precondition of each: both iterators belong to one container, or both
/// are value-initialised, which compare equal. Constant. Never throw.
//
// Derived, a base of which this is, says whether two iterators stand at
// one element (a static same_place(a, b)), and orders them by a - b.
template <class Derived>
class iterator_order {
 public:
  ///@{
  /// Whether a and b stand at the same element, or which comes first.
  friend bool operator==(const Derived& a, const Derived& b) noexcept { return same(a, b); }
  friend bool operator!=(const Derived& a, const Derived& b) noexcept { return !same(a, b); }
  friend bool operator<(const Derived& a, const Derived& b) noexcept { return a - b < 0; }
  friend bool operator>(const Derived& a, const Derived& b) noexcept { return b - a < 0; }
  friend bool operator<=(const Derived& a, const Derived& b) noexcept { return !(b - a < 0); }
  friend bool operator>=(const Derived& a, const Derived& b) noexcept { return !(a - b < 0); }
  ///@}

 private:
  // Derived makes this class its friend, which its hidden friends are not.
  static bool same(const Derived& a, const Derived& b) noexcept {
    return Derived::same_place(a, b);
  }
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_ITERATOR_ORDER_HPP
