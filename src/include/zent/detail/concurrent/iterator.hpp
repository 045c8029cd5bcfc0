/// \file
/// zent: the iterator and the contiguous runs of a concurrent stack.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_ITERATOR_HPP
#define ZENT_DETAIL_CONCURRENT_ITERATOR_HPP

#include "../config.hpp"
#include "../segments.hpp"
#include "buffers.hpp"

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace zent::detail {

/// The iterator and const_iterator of zent::concurrent_stack: random
/// access over the elements, oldest first, as the stack and an index. Every
/// operation is constant, a dereference one lookup; none throws. It stays
/// valid while its element does, and is safe from any thread that may read
/// the stack.
template <class Stack, bool IsConst>
class concurrent_iterator {
  using stack_type = std::conditional_t<IsConst, const Stack, Stack>;

 public:
  ///@{
  /// The standard iterator types.
  using iterator_category = std::random_access_iterator_tag;
  using value_type = typename Stack::value_type;
  using difference_type = std::ptrdiff_t;
  using pointer = std::conditional_t<IsConst, const value_type*, value_type*>;
  using reference = std::conditional_t<IsConst, const value_type&, value_type&>;
  ///@}

  /// An iterator of no stack, which may only be assigned to, compared with
  /// another such iterator, or destroyed.
  concurrent_iterator() noexcept = default;
  /// The iterator at index `index` of `stack`; an index up to the count is
  /// one of [begin(), end()].
  concurrent_iterator(stack_type* stack, std::size_t index) noexcept
      : stack_(stack), index_(index) {}

  /// The const_iterator at the index of an iterator.
  template <bool WasConst, class = std::enable_if_t<IsConst && !WasConst>>
  // NOLINTNEXTLINE(google-explicit-constructor): the conversion is meant to be implicit
  concurrent_iterator(const concurrent_iterator<Stack, WasConst>& other) noexcept
      : stack_(other.stack_), index_(other.index_) {}

  ///@{
  /// The element stood at, and the one n places on. Precondition: its
  /// index is below the count that the caller saw.
  reference operator*() const noexcept { return (*stack_)[index_]; }
  pointer operator->() const noexcept { return &**this; }
  reference operator[](difference_type n) const noexcept { return *(*this + n); }
  ///@}

  ///@{
  /// The steps and jumps by index, newer for a positive n, and the number
  /// of elements from b to a. Precondition: the index stays within
  /// [0, count]; both of a difference are of one stack.
  concurrent_iterator& operator++() noexcept {
    ++index_;
    return *this;
  }
  concurrent_iterator operator++(int) noexcept {
    concurrent_iterator before = *this;
    ++index_;
    return before;
  }
  concurrent_iterator& operator--() noexcept {
    --index_;
    return *this;
  }
  concurrent_iterator operator--(int) noexcept {
    concurrent_iterator before = *this;
    --index_;
    return before;
  }
  concurrent_iterator& operator+=(difference_type n) noexcept {
    index_ += static_cast<std::size_t>(n);
    return *this;
  }
  concurrent_iterator& operator-=(difference_type n) noexcept {
    index_ -= static_cast<std::size_t>(n);
    return *this;
  }
  friend concurrent_iterator operator+(concurrent_iterator it, difference_type n) noexcept {
    return it += n;
  }
  friend concurrent_iterator operator+(difference_type n, concurrent_iterator it) noexcept {
    return it += n;
  }
  friend concurrent_iterator operator-(concurrent_iterator it, difference_type n) noexcept {
    return it -= n;
  }
  friend difference_type operator-(const concurrent_iterator& a,
                                   const concurrent_iterator& b) noexcept {
    return static_cast<difference_type>(a.index_ - b.index_);
  }
  ///@}

  ///@{
  /// Whether a and b stand at the same index, or which comes first.
  /// Precondition: both are of one stack.
  friend bool operator==(const concurrent_iterator& a, const concurrent_iterator& b) noexcept {
    return a.index_ == b.index_;
  }
  friend bool operator!=(const concurrent_iterator& a, const concurrent_iterator& b) noexcept {
    return a.index_ != b.index_;
  }
  friend bool operator<(const concurrent_iterator& a, const concurrent_iterator& b) noexcept {
    return a.index_ < b.index_;
  }
  friend bool operator>(const concurrent_iterator& a, const concurrent_iterator& b) noexcept {
    return b < a;
  }
  friend bool operator<=(const concurrent_iterator& a, const concurrent_iterator& b) noexcept {
    return !(b < a);
  }
  friend bool operator>=(const concurrent_iterator& a, const concurrent_iterator& b) noexcept {
    return !(a < b);
  }
  ///@}

 private:
  template <class, bool>
  friend class concurrent_iterator;

  stack_type* stack_ = nullptr;
  std::size_t index_ = 0;
};

/// The elements [0, count) of a concurrent stack as contiguous runs, one
/// per buffer that holds any, oldest first: what the stack's segments()
/// returns. It holds only the stack's buffers and the count, so it is a
/// borrowed range, valid while those elements are.
template <class T, class Alloc, class Element>
class concurrent_segment_range {
  using buffers_type = concurrent_buffers<T, Alloc>;
  using geometry = concurrent_geometry;

 public:
  /// Steps from buffer to buffer; dereferencing makes the run, so that it
  /// is an input iterator by the older rules and a forward iterator by
  /// C++20's.
  class iterator {
   public:
    ///@{
    /// The types of an iterator whose `*` makes a segment.
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = segment<Element>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;
    ///@}

    /// The end of a range of no runs. Never throws.
    iterator() noexcept = default;

    ///@{
    /// The run of the buffer stood at, the step to the next newer one, and
    /// whether two iterators of one range stand at the same run.
    /// Precondition: not the end, for `*` and `++`. Constant. Never throws.
    reference operator*() const noexcept {
      const std::size_t first = geometry::first_index(buffer_);
      const std::size_t stop = first + geometry::slots(buffer_);
      const std::uintptr_t origin = buffers_->origin(buffer_, std::memory_order_relaxed);
      return value_type(buffers_type::slot_at(origin, first),
                        buffers_type::slot_at(origin, stop < count_ ? stop : count_));
    }
    iterator& operator++() noexcept {
      ++buffer_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++buffer_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.buffer_ == b.buffer_;
    }
    friend bool operator!=(const iterator& a, const iterator& b) noexcept {
      return a.buffer_ != b.buffer_;
    }
    ///@}

   private:
    friend class concurrent_segment_range;
    iterator(const buffers_type* buffers, std::size_t count, std::size_t buffer) noexcept
        : buffers_(buffers), count_(count), buffer_(buffer) {}

    const buffers_type* buffers_ = nullptr;
    std::size_t count_ = 0;
    std::size_t buffer_ = 0;
  };

  /// A range of no runs. Never throws.
  concurrent_segment_range() noexcept = default;
  /// \cond ZENT_INTERNAL
  // The runs of the first `count` elements of `buffers`.
  concurrent_segment_range(const buffers_type& buffers, std::size_t count) noexcept
      : buffers_(&buffers), count_(count) {}
  /// \endcond

  ///@{
  /// The oldest run, and the end past the newest. Constant. Never throws.
  iterator begin() const noexcept { return iterator(buffers_, count_, 0); }
  iterator end() const noexcept {
    return iterator(buffers_, count_, count_ == 0 ? 0 : geometry::buffer_of(count_ - 1) + 1);
  }
  ///@}
  /// Whether there is no run: the count was 0. Constant. Never throws.
  bool empty() const noexcept { return count_ == 0; }

 private:
  const buffers_type* buffers_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace zent::detail

#if ZENT_HAS_RANGES
// NOLINTNEXTLINE(cert-dcl58-cpp): the standard lets a user type opt in here
namespace std::ranges {
template <class T, class Alloc, class Element>
inline constexpr bool
    enable_borrowed_range<zent::detail::concurrent_segment_range<T, Alloc, Element>> = true;
}  // namespace std::ranges
#endif

#endif  // ZENT_DETAIL_CONCURRENT_ITERATOR_HPP
