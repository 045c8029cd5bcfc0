// zent: the iterator and the contiguous runs of a concurrent stack.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_ITERATOR_HPP
#define ZENT_DETAIL_CONCURRENT_ITERATOR_HPP

#include "concurrent_buffers.hpp"
#include "config.hpp"
#include "segments.hpp"

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace zent::detail {

// A random-access iterator over a concurrent stack, oldest element first:
// the stack and an index, each dereference one lookup.
template <class Stack, bool IsConst>
class concurrent_iterator {
  using stack_type = std::conditional_t<IsConst, const Stack, Stack>;

 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = typename Stack::value_type;
  using difference_type = std::ptrdiff_t;
  using pointer = std::conditional_t<IsConst, const value_type*, value_type*>;
  using reference = std::conditional_t<IsConst, const value_type&, value_type&>;

  concurrent_iterator() noexcept = default;
  concurrent_iterator(stack_type* stack, std::size_t index) noexcept
      : stack_(stack), index_(index) {}

  // An iterator is convertible to a const_iterator.
  template <bool WasConst, class = std::enable_if_t<IsConst && !WasConst>>
  // NOLINTNEXTLINE(google-explicit-constructor): the conversion is meant to be implicit
  concurrent_iterator(const concurrent_iterator<Stack, WasConst>& other) noexcept
      : stack_(other.stack_), index_(other.index_) {}

  reference operator*() const noexcept { return (*stack_)[index_]; }
  pointer operator->() const noexcept { return &**this; }
  reference operator[](difference_type n) const noexcept { return *(*this + n); }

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

 private:
  template <class, bool>
  friend class concurrent_iterator;

  stack_type* stack_ = nullptr;
  std::size_t index_ = 0;
};

// The elements [0, count) of a concurrent stack as contiguous runs, one
// per buffer that holds any, oldest first. It holds only the stack's
// buffers and the count, so it is a borrowed range.
template <class T, class Alloc, class Element>
class concurrent_segment_range {
  using buffers_type = concurrent_buffers<T, Alloc>;
  using geometry = concurrent_geometry;

 public:
  // Steps from buffer to buffer; dereferencing makes the run.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = segment<Element>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    iterator() noexcept = default;

    // The run of the buffer stood at. Precondition: not the end.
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

   private:
    friend class concurrent_segment_range;
    iterator(const buffers_type* buffers, std::size_t count, std::size_t buffer) noexcept
        : buffers_(buffers), count_(count), buffer_(buffer) {}

    const buffers_type* buffers_ = nullptr;
    std::size_t count_ = 0;
    std::size_t buffer_ = 0;
  };

  concurrent_segment_range() noexcept = default;
  // The runs of the first `count` elements of `buffers`.
  concurrent_segment_range(const buffers_type& buffers, std::size_t count) noexcept
      : buffers_(&buffers), count_(count) {}

  iterator begin() const noexcept { return iterator(buffers_, count_, 0); }
  iterator end() const noexcept {
    return iterator(buffers_, count_, count_ == 0 ? 0 : geometry::buffer_of(count_ - 1) + 1);
  }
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
