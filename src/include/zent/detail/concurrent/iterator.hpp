/// \file
/// zent: the iterator of a concurrent stack, and where the contiguous runs
/// of its segments() lie.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_ITERATOR_HPP
#define ZENT_DETAIL_CONCURRENT_ITERATOR_HPP

#include "../allocation.hpp"
#include "../config.hpp"
#include "../iterator_order.hpp"
#include "../segments.hpp"
#include "buffers.hpp"
#include "geometry.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace zent::detail {

/// The iterator and const_iterator of zent::concurrent_stack: random
/// access over the elements, oldest first, as the stack's table of buffers
/// and an index. Every operation is constant, a dereference one lookup;
/// none throws. It follows its element when stacks swap or move, stays
/// valid while its element does, and is safe from any thread that may read
/// the stack. A value-initialised iterator stands at no element: it may be
/// assigned to, compared with another such, which it equals, or destroyed.
/// Iterators compare with ==, !=, <, >, <= and >=, which they take from
/// their base, detail::iterator_order: by index, both of one stack.
template <class T, bool IsConst>
class concurrent_iterator : public iterator_order<concurrent_iterator<T, IsConst>> {
 public:
  /// The iterator category: random access.
  using iterator_category = std::random_access_iterator_tag;
  /// The element type, `T`.
  using value_type = T;
  /// The distance from one iterator to another, in elements.
  using difference_type = std::ptrdiff_t;
  /// A pointer to an element, to a const one for a const_iterator.
  using pointer = std::conditional_t<IsConst, const T*, T*>;
  /// A reference to an element, to a const one for a const_iterator.
  using reference = std::conditional_t<IsConst, const T&, T&>;

  /// @name Construction
  ///@{

  /// An iterator of no stack.
  concurrent_iterator() noexcept = default;
  /// \cond ZENT_INTERNAL
  // The iterator at index `index` of the stack whose table is `table`
  // (null for one that has none yet); an index up to the count is one of
  // [begin(), end()].
  concurrent_iterator(const concurrent_table<T>* table, std::size_t index) noexcept
      : table_(table), index_(index) {}
  /// \endcond

  /// The const_iterator at the index of an iterator.
  template <bool WasConst, class = std::enable_if_t<IsConst && !WasConst>>
  // NOLINTNEXTLINE(google-explicit-constructor): the conversion is meant to be implicit
  concurrent_iterator(const concurrent_iterator<T, WasConst>& other) noexcept
      : table_(other.table_), index_(other.index_) {}
  ///@}

  /// @name Access
  /// Precondition of each: the index of the element is below the count
  /// that the caller saw.
  ///@{

  /// The element stood at.
  reference operator*() const noexcept { return *table_->slot(index_); }
  /// The address of the element stood at.
  pointer operator->() const noexcept { return table_->slot(index_); }
  /// The element n places on, newer for a positive n: *(*this + n).
  reference operator[](difference_type n) const noexcept { return *(*this + n); }
  ///@}

  /// @name Steps and jumps
  /// By index, newer for a positive n. Precondition of each: the index
  /// stays within [0, count]; both of a difference are of one stack.
  ///@{

  /// Steps to the next newer element.
  concurrent_iterator& operator++() noexcept {
    ++index_;
    return *this;
  }
  /// Steps to the next newer element, returning the iterator as it was.
  concurrent_iterator operator++(int) noexcept {
    concurrent_iterator before = *this;
    ++index_;
    return before;
  }
  /// Steps to the next older element.
  concurrent_iterator& operator--() noexcept {
    --index_;
    return *this;
  }
  /// Steps to the next older element, returning the iterator as it was.
  concurrent_iterator operator--(int) noexcept {
    concurrent_iterator before = *this;
    --index_;
    return before;
  }
  /// Jumps by n elements, newer for a positive n.
  concurrent_iterator& operator+=(difference_type n) noexcept {
    index_ += static_cast<std::size_t>(n);
    return *this;
  }
  /// Jumps by n elements, older for a positive n.
  concurrent_iterator& operator-=(difference_type n) noexcept {
    index_ -= static_cast<std::size_t>(n);
    return *this;
  }
  /// A copy of `it` jumped by n elements, newer for a positive n.
  friend concurrent_iterator operator+(concurrent_iterator it, difference_type n) noexcept {
    return it += n;
  }
  /// A copy of `it` jumped by n elements, newer for a positive n.
  friend concurrent_iterator operator+(difference_type n, concurrent_iterator it) noexcept {
    return it += n;
  }
  /// A copy of `it` jumped by n elements, older for a positive n.
  friend concurrent_iterator operator-(concurrent_iterator it, difference_type n) noexcept {
    return it -= n;
  }
  /// The number of elements from b to a.
  friend difference_type operator-(const concurrent_iterator& a,
                                   const concurrent_iterator& b) noexcept {
    return static_cast<difference_type>(a.index_ - b.index_);
  }
  ///@}

 private:
  /// \cond ZENT_INTERNAL
  friend class iterator_order<concurrent_iterator>;
  template <class, bool>
  friend class concurrent_iterator;
  /// \endcond

  static bool same_place(const concurrent_iterator& a, const concurrent_iterator& b) noexcept {
    return a.index_ == b.index_;
  }

  const concurrent_table<T>* table_ = nullptr;
  std::size_t index_ = 0;
};

/// \cond ZENT_INTERNAL
// Where the runs of a concurrent stack lie, for segment_range: the indices
// [begin, end) of its table, one run per buffer that holds any of them,
// run 0 in the buffer of `begin`.
template <class T, class Element>
struct table_runs {
  using geometry = concurrent_geometry;
  using run_type = segment<Element>;

  const concurrent_table<T>* table = nullptr;
  std::size_t end = 0;
  std::size_t begin = 0;

  std::size_t stop() const noexcept {
    return end == begin ? 0 : geometry::buffers_for(end) - geometry::buffer_of(begin);
  }
  run_type run_at(std::size_t r) const noexcept {
    const std::size_t k = geometry::buffer_of(begin) + r;
    const std::size_t first = std::max(begin, geometry::first_index(k));
    const std::size_t stop = std::min(end, geometry::first_index(k) + geometry::slots(k));
    return run_type(slot_at<T>(table->origins[k], first), slot_at<T>(table->origins[k], stop));
  }
};
/// \endcond

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_ITERATOR_HPP
