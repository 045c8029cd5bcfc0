/// \file
/// zent: the random-access iterator over the elements of a stack, and where
/// the contiguous runs of its segments() lie.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_STACK_ITERATOR_HPP
#define ZENT_DETAIL_STACK_ITERATOR_HPP

#include "../allocation.hpp"
#include "../config.hpp"
#include "../iterator_order.hpp"
#include "../segments.hpp"
#include "buffer_chain.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace zent::detail {

/// \cond ZENT_INTERNAL
// How the storage makes an iterator from a slot and the buffer that holds
// it, which no user can.
struct iterator_access {
  template <class Iterator, class Buffer>
  static Iterator at(typename Iterator::pointer slot, Buffer* holder) noexcept {
    return Iterator(slot, holder);
  }
};
/// \endcond

/// The iterator and const_iterator of zent::stack: random access over the
/// elements, oldest first, for buffers counted in `Count`. Every operation
/// is constant but a jump out of the current buffer, which is one lookup
/// with a growth factor of 2 and otherwise one step per buffer passed. An
/// iterator follows its element when stacks swap or move; what invalidates
/// it is said once for the whole stack, in zent_stack.hpp. No operation
/// throws. A value-initialised iterator stands at no element: it may be
/// assigned to, compared with another such, which it equals (their
/// distance is 0), or destroyed. Iterators compare with ==, !=, <, >, <=
/// and >=, which they take from their base, detail::iterator_order: by the
/// place they stand at, both of one stack.
//
// It holds the element's slot and its buffer: stepping inside a buffer is
// a pointer increment, and crossing to a neighbour buffer follows one
// link. A jump out of the buffer takes one lookup in the chain's directory
// of buffers, which travels with the buffers; without a directory (a
// growth factor other than 2) it walks, one link per buffer passed.
template <class T, bool IsConst, class Count = std::int32_t>
class stack_iterator : public iterator_order<stack_iterator<T, IsConst, Count>> {
  using buffer_type =
      std::conditional_t<IsConst, const buffer_record<T, Count>, buffer_record<T, Count>>;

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
  stack_iterator() noexcept = default;

  /// The const_iterator at the element of an iterator.
  template <bool WasConst, class = std::enable_if_t<IsConst && !WasConst>>
  // NOLINTNEXTLINE(google-explicit-constructor): the conversion is meant to be implicit
  stack_iterator(const stack_iterator<T, WasConst, Count>& other) noexcept
      : slot_(other.slot_), holder_end_(other.holder_end_), holder_(other.holder_) {}
  ///@}

  /// @name Access
  ///@{

  /// The element stood at. Precondition: that element exists.
  reference operator*() const noexcept { return *slot_; }
  /// The address of the element stood at. Precondition: that element
  /// exists.
  pointer operator->() const noexcept { return slot_; }
  /// The element n places on, newer for a positive n: *(*this + n).
  /// Precondition: that element exists.
  reference operator[](difference_type n) const noexcept { return *(*this + n); }
  ///@}

  /// @name Steps and jumps
  /// Precondition of each: the iterator stays within [begin(), end()] of
  /// its stack.
  ///@{

  /// Steps to the next newer element.
  stack_iterator& operator++() noexcept {
    if (++slot_ == holder_end_ && holder_->next != nullptr) {
      enter(holder_->next, holder_->next->begin);
    }
    return *this;
  }
  /// Steps to the next newer element, returning the iterator as it was.
  stack_iterator operator++(int) noexcept {
    stack_iterator before = *this;
    ++*this;
    return before;
  }
  /// Steps to the next older element.
  stack_iterator& operator--() noexcept {
    if (slot_ == holder_->begin && holder_->prev != nullptr) {
      enter(holder_->prev, holder_->prev->end);
    }
    --slot_;
    return *this;
  }
  /// Steps to the next older element, returning the iterator as it was.
  stack_iterator operator--(int) noexcept {
    stack_iterator before = *this;
    --*this;
    return before;
  }

  /// Jumps by n elements, newer for a positive n. Precondition: the result
  /// lies within [begin(), end()] of the stack.
  stack_iterator& operator+=(difference_type n) noexcept {
    const difference_type offset = (slot_ - holder_->begin) + n;
    if (static_cast<std::size_t>(offset) < static_cast<std::size_t>(holder_->size)) {
      slot_ = holder_->begin + offset;
    } else {
      seek(static_cast<difference_type>(holder_->index) + offset);
    }
    return *this;
  }
  /// Jumps by n elements, older for a positive n: += -n.
  stack_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
  /// A copy of `it` jumped by n elements, newer for a positive n.
  friend stack_iterator operator+(stack_iterator it, difference_type n) noexcept { return it += n; }
  /// A copy of `it` jumped by n elements, newer for a positive n.
  friend stack_iterator operator+(difference_type n, stack_iterator it) noexcept { return it += n; }
  /// A copy of `it` jumped by n elements, older for a positive n.
  friend stack_iterator operator-(stack_iterator it, difference_type n) noexcept { return it -= n; }
  /// The number of elements from b to a. Precondition: both are of one
  /// stack, or both value-initialised.
  friend difference_type operator-(const stack_iterator& a, const stack_iterator& b) noexcept {
    return a.position() - b.position();
  }
  ///@}

 private:
  /// \cond ZENT_INTERNAL
  friend struct iterator_access;
  friend class iterator_order<stack_iterator>;
  template <class, bool, class>
  friend class stack_iterator;
  /// \endcond

  pointer slot_ = nullptr;
  pointer holder_end_ = nullptr;  // holder_->end, kept at hand for operator++
  buffer_type* holder_ = nullptr;

  stack_iterator(pointer slot, buffer_type* holder) noexcept
      : slot_(slot), holder_end_(holder->end), holder_(holder) {}

  void enter(buffer_type* holder, pointer slot) noexcept {
    holder_ = holder;
    holder_end_ = holder->end;
    slot_ = slot;
  }

  static bool same_place(const stack_iterator& a, const stack_iterator& b) noexcept {
    return a.slot_ == b.slot_;
  }

  // The index stood at; 0 for a value-initialised iterator.
  difference_type position() const noexcept {
    return holder_ == nullptr
               ? 0
               : static_cast<difference_type>(holder_->index) + (slot_ - holder_->begin);
  }

  // Moves to the element with index `target`, in another buffer than the
  // current one. An index at a buffer's end lands on the start of the next
  // buffer, where there is one.
  void seek(difference_type target) noexcept {
    if (const auto* directory = holder_->directory) {
      const std::size_t number = directory->number_of(target);
      enter(directory->records[number], slot_at<T>(directory->origins[number], target));
    } else {
      buffer_type* holder = walk_to(target);
      enter(holder, holder->begin + (target - static_cast<difference_type>(holder->index)));
    }
  }

  // The buffer that holds index `target`, reached one link per buffer
  // passed.
  buffer_type* walk_to(difference_type target) const noexcept {
    buffer_type* holder = holder_;
    while (target < holder->index && holder->prev != nullptr) {
      holder = holder->prev;
    }
    while (target >= holder->index + holder->size && holder->next != nullptr) {
      holder = holder->next;
    }
    return holder;
  }
};

/// \cond ZENT_INTERNAL
// Where the runs of a stack lie, for segment_range: its buffers from the
// first, run 0, to the newest one that holds an element, and where that
// one's elements stop. Run k is found through the chain's directory, or
// else k links on from the first buffer.
template <class Buffer, class Element>
struct chain_runs {
  using run_type = segment<Element>;

  Buffer* oldest = nullptr;
  std::size_t runs = 0;
  Element* newest_stop = nullptr;

  std::size_t stop() const noexcept { return runs; }
  run_type run_at(std::size_t k) const noexcept {
    Buffer* b = oldest;
    if (const auto* directory = oldest->directory) {
      b = directory->records[k];
    } else {
      for (std::size_t step = 0; step != k; ++step) {
        b = b->next;
      }
    }
    return run_type(b->begin, k + 1 == runs ? newest_stop : b->end);
  }
};
/// \endcond

}  // namespace zent::detail

#endif  // ZENT_DETAIL_STACK_ITERATOR_HPP
