/// \file
/// zent: a stack's elements as contiguous runs, one per buffer, the types
/// that a stack's segments() returns.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_SEGMENTS_HPP
#define ZENT_DETAIL_SEGMENTS_HPP

#include "config.hpp"

#include <cstddef>
#include <iterator>
#include <type_traits>
#if ZENT_HAS_RANGES
// <span> specialises std::ranges::enable_borrowed_range, so it declares it,
// and it costs a compile a fraction of what <ranges> does.
#include <span>
#endif

namespace zent::detail {

/// One contiguous run of elements of a stack: the filled slots of one buffer,
/// as a pair of pointers. It is a contiguous, sized and borrowed range, so
/// that std::span and the range algorithms take it as it is. It stays valid
/// until the stack changes.
template <class Element>
class segment {
 public:
  ///@{
  /// The types of a contiguous range of `Element`s.
  using element_type = Element;
  using value_type = std::remove_cv_t<Element>;
  using size_type = std::size_t;
  using pointer = Element*;
  using iterator = pointer;
  ///@}

  /// An empty run, of no stack. Never throws.
  segment() noexcept = default;
  /// The run from `first` up to, not including, `stop`. Never throws.
  segment(pointer first, pointer stop) noexcept : first_(first), stop_(stop) {}

  ///@{
  /// The run's first element and one past its last. Constant. Never throws.
  pointer begin() const noexcept { return first_; }
  pointer end() const noexcept { return stop_; }
  ///@}
  /// The run's first element, as an array. Constant. Never throws.
  pointer data() const noexcept { return first_; }
  /// The run's elements, at least one in a run of a stack. Constant. Never throws.
  size_type size() const noexcept { return static_cast<size_type>(stop_ - first_); }

 private:
  pointer first_ = nullptr;
  pointer stop_ = nullptr;
};

/// The runs of a stack, oldest first: what a stack's segments() returns.
/// `Runs` says where they are: for zent::stack the chain of buffers from
/// the first to the newest one that holds an element, for
/// zent::concurrent_stack the buffers that hold the count it saw. A range
/// of no runs for an empty stack. It holds only pointers into the stack's
/// buffers, so it is a borrowed range: its iterators and runs stay good
/// after the range itself is gone, for as long as the stack's own rules
/// keep its elements.
//
// Runs offers `position`, a buffer's place in the walk, with first(),
// stop() (one past the newest), after(p) and run_at(p), the run there.
template <class Runs>
class segment_range {
  using position = typename Runs::position;

 public:
  /// Steps from buffer to buffer. Dereferencing makes a run, so that it is
  /// an input iterator by the older rules and a forward iterator by C++20's.
  class iterator {
   public:
    ///@{
    /// The types of an iterator whose `*` makes a segment.
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = typename Runs::run_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;
    ///@}

    /// The end of a range of no runs. Never throws.
    iterator() noexcept = default;

    ///@{
    /// The run of the buffer stood at, and the step to the next newer one.
    /// Precondition: not the end. Constant. Never throws.
    reference operator*() const noexcept { return runs_.run_at(at_); }
    iterator& operator++() noexcept {
      at_ = runs_.after(at_);
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    ///@}

    ///@{
    /// Whether two iterators of one range stand at the same run. Constant.
    /// Never throws.
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }
    friend bool operator!=(const iterator& a, const iterator& b) noexcept { return a.at_ != b.at_; }
    ///@}

   private:
    friend class segment_range;

    Runs runs_{};
    position at_{};

    iterator(const Runs& runs, position at) noexcept : runs_(runs), at_(at) {}
  };

  /// A range of no runs. Never throws.
  segment_range() noexcept = default;
  /// \cond ZENT_INTERNAL
  // The range of `runs`. Constant. Never throws.
  explicit segment_range(const Runs& runs) noexcept : runs_(runs) {}
  /// \endcond

  ///@{
  /// The oldest run, and the end past the newest. Constant. Never throws.
  iterator begin() const noexcept { return iterator(runs_, runs_.first()); }
  iterator end() const noexcept { return iterator(runs_, runs_.stop()); }
  ///@}
  /// Whether there is no run: the stack was empty. Constant. Never throws.
  bool empty() const noexcept { return runs_.first() == runs_.stop(); }

 private:
  Runs runs_{};
};

}  // namespace zent::detail

#if ZENT_HAS_RANGES
// A run and a range of runs only point into the stack, so one that a
// function returns is as good as one held in a variable.
// NOLINTNEXTLINE(cert-dcl58-cpp): the standard invites this specialisation for user types
namespace std::ranges {
template <class Element>
inline constexpr bool enable_borrowed_range<zent::detail::segment<Element>> = true;
template <class Runs>
inline constexpr bool enable_borrowed_range<zent::detail::segment_range<Runs>> = true;
}  // namespace std::ranges
#endif

#endif  // ZENT_DETAIL_SEGMENTS_HPP
