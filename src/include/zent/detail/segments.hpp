/// \file
/// zent: a stack's elements as contiguous runs, one per buffer, the types
/// that a stack's segments() returns.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_SEGMENTS_HPP
#define ZENT_DETAIL_SEGMENTS_HPP

#include "config.hpp"
#include "iterator_order.hpp"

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
  /// The element type, const for a run of a const stack, as std::span has
  /// it.
  using element_type = Element;
  /// The element type without const.
  using value_type = std::remove_cv_t<Element>;
  /// The type of the run's size.
  using size_type = std::size_t;
  /// A pointer to an element.
  using pointer = Element*;
  /// The iterator over the run: a pointer, as the run is contiguous.
  using iterator = pointer;

  /// @name Construction
  ///@{

  /// An empty run, of no stack. Never throws.
  segment() noexcept = default;
  /// The run from `first` up to, not including, `stop`. Never throws.
  segment(pointer first, pointer stop) noexcept : first_(first), stop_(stop) {}
  ///@}

  /// @name Elements
  /// Each constant, and none throws.
  ///@{

  /// The run's first element.
  pointer begin() const noexcept { return first_; }
  /// One past the run's last element.
  pointer end() const noexcept { return stop_; }
  /// The run's first element, as an array. Constant. Never throws.
  pointer data() const noexcept { return first_; }
  /// The run's elements, at least one in a run of a stack. Constant. Never throws.
  size_type size() const noexcept { return static_cast<size_type>(stop_ - first_); }
  ///@}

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
// Runs numbers its runs from 0, the oldest, up to stop(), and makes run k
// with run_at(k).
template <class Runs>
class segment_range {
 public:
  /// Random access over the runs, by their number. Dereferencing makes a
  /// run, which is its reference type, as std::vector<bool>'s iterators
  /// make a proxy: parallel algorithms and blocked ranges split it as they
  /// split any random-access iterator. Every operation is constant and
  /// never throws. Iterators compare with ==, !=, <, >, <= and >=, which
  /// they take from their base, detail::iterator_order: by run, both of one
  /// range.
  class iterator : public iterator_order<iterator> {
   public:
    /// The iterator category: random access.
    using iterator_category = std::random_access_iterator_tag;
    /// The iterator concept, for the range algorithms: random access.
    using iterator_concept = std::random_access_iterator_tag;
    /// A run, the segment type of the stack.
    using value_type = typename Runs::run_type;
    /// The distance from one iterator to another, in runs.
    using difference_type = std::ptrdiff_t;
    /// A run, made by value: `*` returns a segment, not a reference.
    using reference = value_type;
    /// No pointer type, as there is no run to point at.
    using pointer = void;

    /// @name Construction
    ///@{

    /// The end of a range of no runs.
    iterator() noexcept = default;
    ///@}

    /// @name Access
    /// Precondition of each: the run exists.
    ///@{

    /// The run stood at.
    reference operator*() const noexcept { return runs_.run_at(at_); }
    /// The run n runs on, newer for a positive n: *(*this + n).
    reference operator[](difference_type n) const noexcept { return *(*this + n); }
    ///@}

    /// @name Steps and jumps
    /// By run, newer for a positive n. Precondition of each: the run stays
    /// within [begin(), end()] of the range; both of a difference are of
    /// one range.
    ///@{

    /// Steps to the next newer run.
    iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    /// Steps to the next newer run, returning the iterator as it was.
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++at_;
      return before;
    }
    /// Steps to the next older run.
    iterator& operator--() noexcept {
      --at_;
      return *this;
    }
    /// Steps to the next older run, returning the iterator as it was.
    iterator operator--(int) noexcept {
      iterator before = *this;
      --at_;
      return before;
    }
    /// Jumps by n runs, newer for a positive n.
    iterator& operator+=(difference_type n) noexcept {
      at_ += static_cast<std::size_t>(n);
      return *this;
    }
    /// Jumps by n runs, older for a positive n.
    iterator& operator-=(difference_type n) noexcept {
      at_ -= static_cast<std::size_t>(n);
      return *this;
    }
    /// A copy of `it` jumped by n runs, newer for a positive n.
    friend iterator operator+(iterator it, difference_type n) noexcept { return it += n; }
    /// A copy of `it` jumped by n runs, newer for a positive n.
    friend iterator operator+(difference_type n, iterator it) noexcept { return it += n; }
    /// A copy of `it` jumped by n runs, older for a positive n.
    friend iterator operator-(iterator it, difference_type n) noexcept { return it -= n; }
    /// The number of runs from b to a.
    friend difference_type operator-(const iterator& a, const iterator& b) noexcept {
      return static_cast<difference_type>(a.at_ - b.at_);
    }
    ///@}

   private:
    /// \cond ZENT_INTERNAL
    friend class segment_range;
    friend class iterator_order<iterator>;
    /// \endcond

    static bool same_place(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

    Runs runs_{};
    std::size_t at_ = 0;

    iterator(const Runs& runs, std::size_t at) noexcept : runs_(runs), at_(at) {}
  };

  /// @name Construction
  ///@{

  /// A range of no runs. Never throws.
  segment_range() noexcept = default;
  /// \cond ZENT_INTERNAL
  // The range of `runs`. Constant. Never throws.
  explicit segment_range(const Runs& runs) noexcept : runs_(runs) {}
  /// \endcond
  ///@}

  /// @name Runs
  /// Each constant, and none throws.
  ///@{

  /// The iterator at the oldest run.
  iterator begin() const noexcept { return iterator(runs_, 0); }
  /// The iterator past the newest run.
  iterator end() const noexcept { return iterator(runs_, runs_.stop()); }
  /// The number of runs. Constant. Never throws.
  std::size_t size() const noexcept { return runs_.stop(); }
  /// Whether there is no run: the stack was empty. Constant. Never throws.
  bool empty() const noexcept { return runs_.stop() == 0; }
  ///@}

 private:
  Runs runs_{};
};

/// Calls f with each element of [first, stop), four a round: when f is a
/// call that cannot be inlined, the loop's own compare and branch would
/// otherwise be a third of the work; when it can, the loop stays simple
/// enough to vectorise.
template <class Element, class F>
void visit_run(F& f, Element* first, Element* stop) {
#if defined(__clang__)
#pragma clang loop interleave_count(4)
#elif defined(__GNUC__)
#pragma GCC unroll 4
#endif
  for (; first != stop; ++first) {
    f(*first);
  }
}

/// Calls f with every element of every run of `runs`, oldest first.
template <class Runs, class F>
void visit_elements(const segment_range<Runs>& runs, F& f) {
  for (const auto run : runs) {
    visit_run(f, run.begin(), run.end());
  }
}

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
