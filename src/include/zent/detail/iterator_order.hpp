/// \file
/// zent: the comparisons of both containers' iterators.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_ITERATOR_ORDER_HPP
#define ZENT_DETAIL_ITERATOR_ORDER_HPP

#include "config.hpp"

namespace zent::detail {

/// The comparisons of the random-access iterators of zent's containers:
/// stack_iterator, concurrent_iterator and segment_range::iterator each
/// derive from it, naming themselves as `Derived`, and so compare with the
/// operators below, whose `a` and `b` are two such iterators. Precondition
/// of each: both iterators belong to one container, or both are
/// value-initialised, which compare equal. Constant. Never throw.
//
// Derived, a base of which this is, says whether two iterators stand at
// one element (a static same_place(a, b)), and orders them by a - b.
template <class Derived>
class iterator_order {
 public:
  /// @name Comparisons
  /// Older elements, or runs, come first.
  ///@{

  /// Whether a and b stand at the same element.
  friend bool operator==(const Derived& a, const Derived& b) noexcept { return same(a, b); }
  /// Whether a and b stand at different elements.
  friend bool operator!=(const Derived& a, const Derived& b) noexcept { return !same(a, b); }
  /// Whether a stands before b.
  friend bool operator<(const Derived& a, const Derived& b) noexcept { return a - b < 0; }
  /// Whether a stands after b.
  friend bool operator>(const Derived& a, const Derived& b) noexcept { return b - a < 0; }
  /// Whether a stands at or before b.
  friend bool operator<=(const Derived& a, const Derived& b) noexcept { return !(b - a < 0); }
  /// Whether a stands at or after b.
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
