/// \file
/// zent::concurrent_stack, the stack that many threads push onto at once.
///
/// The parts, under zent/detail/concurrent/: geometry.hpp (where an index
/// lives), buffers.hpp (the table, the buffers and the one owner of their
/// memory), claims.hpp (how pushes claim slots), publication.hpp (how
/// count() learns that they are constructed) and iterator.hpp; and what it
/// shares with zent::stack under zent/detail/.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_CONCURRENT_STACK_HPP
#define ZENT_ZENT_CONCURRENT_STACK_HPP

#include "detail/config.hpp"

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif

#include "detail/allocation.hpp"
#include "detail/concurrent/iterator.hpp"
#include "detail/concurrent/storage.hpp"
#include "detail/segments.hpp"
#include "detail/traits.hpp"
#include "zent_version.hpp"

namespace zent {

/// A stack that any number of threads push onto at once while others read
/// it; its elements never move once stored and stay reachable by index, in
/// buffers of 8, 16, 32, ... slots found through a table (one lookup).
///
/// Threads: every member says whether it is safe concurrently; those that
/// are run in any number of threads at once, the others only while no other
/// thread uses the stack (or, for a copy or a move, its source).
///
/// count() counts only fully constructed elements, however long a
/// constructor takes, and at rest every push that returned; a push returns
/// its element's index, which its thread may read at once (docs/design.md,
/// "The concurrent stack", gives every memory order and why).
///
/// Progress: a push whose buffer is usable never waits, and is lock-free
/// where std::atomic<std::uint64_t> is. Each buffer is made once, all that
/// one growth needs at once or none; a push that needs a buffer another
/// thread is allocating waits for it. Readers never wait.
///
/// Exceptions: every growth (push, emplace, grow_by, grow_to_at_least,
/// append_range, reserve) is strong: an exception from the allocator or an
/// element reaches the caller, claims nothing and leaves the memory as it
/// was, and other threads go on. An element whose construction may throw
/// is built first, with the stack's allocator, then moved into its slot,
/// which must not throw (checked at compile time).
///
/// Invalidation: only pop (of its element), clear, assignment and
/// destruction; swaps and moves carry elements, iterators and runs along. A
/// moved-from stack has no buffers, so its next growth invalidates its
/// begin() and end().
///
/// Counts and indices are std::size_t, up to max_size(): about 2^51 with a
/// 64-bit std::size_t, 2^32 - 8 with a 32-bit one, or the allocator's
/// limit; growth past it throws std::length_error and changes nothing.
///
/// The last parameter of every constructor but the copies and moves is the
/// paging setting, which callers leave to its default, as zent::stack's:
/// here, whether large buffers from std::allocator take huge pages.
template <class T, class Alloc = std::allocator<T>>
class concurrent_stack {
  static_assert(std::is_same<typename std::allocator_traits<Alloc>::value_type, T>::value,
                "the allocator must allocate the element type");

  using alloc_traits = std::allocator_traits<Alloc>;
  using propagation = detail::allocator_propagation<Alloc>;
  /// \cond ZENT_INTERNAL
  friend propagation;
  /// \endcond

 public:
  /// The element type, `T`.
  using value_type = T;
  /// The allocator type, `Alloc`.
  using allocator_type = Alloc;
  /// The type of counts and indices.
  using size_type = std::size_t;
  /// The distance from one iterator to another.
  using difference_type = std::ptrdiff_t;
  /// A reference to an element.
  using reference = T&;
  /// A reference to a const element.
  using const_reference = const T&;
  /// The allocator's pointer to an element.
  using pointer = typename alloc_traits::pointer;
  /// The allocator's pointer to a const element.
  using const_pointer = typename alloc_traits::const_pointer;
  /// The random-access iterator over the elements, oldest first.
  using iterator = detail::concurrent_iterator<T, false>;
  /// The random-access iterator over const elements, oldest first.
  using const_iterator = detail::concurrent_iterator<T, true>;
  /// A contiguous run of elements: those of one buffer.
  using segment = detail::segment<T>;
  /// A contiguous run of const elements.
  using const_segment = detail::segment<const T>;
  /// The runs of [0, count()), oldest first, which segments() returns.
  using segment_range = detail::segment_range<detail::table_runs<T, T>>;
  /// The runs of [0, count()) of a const stack, oldest first.
  using const_segment_range = detail::segment_range<detail::table_runs<T, const T>>;

  /// @name Construction and destruction
  ///@{

  /// An empty stack with its table of buffers, without a buffer: one
  /// allocation, of about a kilobyte. Constant.
  // NOLINTNEXTLINE(google-explicit-constructor): a default constructor is implicit
  concurrent_stack(detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : concurrent_stack(Alloc(), setting) {}
  /// As the default constructor, the table and the buffers from `alloc`.
  explicit concurrent_stack(const Alloc& alloc,
                            detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : storage_(alloc, setting) {}

  /// A deep copy of `other`, in buffers claimed at once, with the
  /// allocator that select_on_container_copy_construction gives. Linear.
  /// Nothing leaks if an element copy throws. No other thread may use
  /// `other` meanwhile.
  concurrent_stack(const concurrent_stack& other)
      : concurrent_stack(other,
                         alloc_traits::select_on_container_copy_construction(other.allocator())) {}
  /// A deep copy of `other` whose buffers come from `alloc`, as the copy
  /// constructor.
  concurrent_stack(const concurrent_stack& other, const Alloc& alloc)
      : concurrent_stack(alloc, other.storage_.paging()) {
    append_range(other);
  }

  /// Takes the buffers of `other`, which is left empty, without buffers.
  /// Constant. Never throws. No other thread may use `other` meanwhile.
  concurrent_stack(concurrent_stack&& other) noexcept
      : storage_(std::move(other.allocator()), other.storage_.paging()) {
    swap_state(other);
  }

  /// Destroys every element, newest first, and frees every buffer. Linear.
  /// Not safe concurrently.
  ~concurrent_stack() { storage_.destroy_from(0); }
  ///@}

  /// @name Assignment and swap
  ///@{

  /// Replaces the elements with copies of those of `other`. Linear.
  /// Invalidates everything. Strong guarantee. Not safe concurrently.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): copy_assign checks
  concurrent_stack& operator=(const concurrent_stack& other) {
    propagation::copy_assign(*this, other);
    return *this;
  }

  /// Replaces the elements with those of `other`, which is left empty.
  /// Constant when the allocator propagates or the two are equal; otherwise
  /// the elements are moved one by one, strong for this stack. Invalidates
  /// everything of this stack. Not safe concurrently.
  concurrent_stack& operator=(concurrent_stack&& other) noexcept(
      propagation::moves_without_throwing) {
    propagation::move_assign(*this, other);
    return *this;
  }

  /// Exchanges the contents; the allocators too when they propagate on
  /// swap. Precondition: otherwise they are equal. Constant. Never throws.
  /// Not safe concurrently.
  void swap(concurrent_stack& other) noexcept { propagation::swap(*this, other); }
  /// Exchanges the contents of two stacks: a.swap(b), the swap that
  /// std::swap and generic code find. Not safe concurrently.
  friend void swap(concurrent_stack& a, concurrent_stack& b) noexcept { a.swap(b); }
  ///@}

  /// @name Allocator
  ///@{

  /// A copy of the allocator. Safe concurrently. Never throws.
  allocator_type get_allocator() const noexcept { return allocator(); }
  ///@}

  /// @name Element access
  ///@{

  /// The element with index i. Precondition: i < count() as seen by the
  /// caller, or i returned by a push of the caller. Safe concurrently.
  /// Constant, one lookup. Never throws.
  T& operator[](size_type i) noexcept { return *storage_.slot(i); }
  /// \copydoc operator[](size_type)
  const T& operator[](size_type i) const noexcept { return *storage_.slot(i); }

  /// The element with index i. Throws std::out_of_range, naming i and the
  /// count, unless i < count(). Safe concurrently. Constant.
  T& at(size_type i) { return const_cast<T&>(std::as_const(*this).at(i)); }
  /// \copydoc at(size_type)
  const T& at(size_type i) const { return *storage_.checked_slot(i); }

  /// The newest element, the one at count() - 1 as the caller sees it.
  /// Precondition: !is_empty(), checked. Safe concurrently. Constant. Never
  /// throws.
  T& top() noexcept { return const_cast<T&>(std::as_const(*this).top()); }
  /// \copydoc top()
  const T& top() const noexcept {
    ZENT_CHECK_IN("top", !is_empty(), "!is_empty()");
    return (*this)[count() - 1];
  }
  ///@}

  /// @name Iterators
  /// Random access over [0, count()), oldest element first, the count as
  /// seen when end() is called; each safe concurrently, constant, and none
  /// throws.
  ///@{

  /// The iterator at index 0.
  iterator begin() noexcept { return iterator(storage_.table_if_made(), 0); }
  /// \copydoc begin()
  const_iterator begin() const noexcept { return const_iterator(storage_.table_if_made(), 0); }
  /// begin() of the stack as const.
  const_iterator cbegin() const noexcept { return begin(); }
  /// The iterator at index count(), past the newest element the caller
  /// sees.
  iterator end() noexcept { return iterator(storage_.table_if_made(), count()); }
  /// \copydoc end()
  const_iterator end() const noexcept { return const_iterator(storage_.table_if_made(), count()); }
  /// end() of the stack as const.
  const_iterator cend() const noexcept { return end(); }
  ///@}

  /// @name Contiguous runs
  ///@{

  /// The elements [0, count()) as contiguous runs, one per buffer that
  /// holds any, oldest first. Safe concurrently. Constant. Never throws.
  segment_range segments() noexcept { return storage_.template runs<segment_range>(); }
  /// \copydoc segments()
  const_segment_range segments() const noexcept {
    return storage_.template runs<const_segment_range>();
  }

  /// Calls f with every element of [0, count()), oldest first, buffer by
  /// buffer. Safe concurrently. Linear. Throws what f throws.
  template <class F>
  void for_each(F&& f) {
    detail::visit_elements(segments(), f);
  }
  /// As for_each(F&&), f seeing each element as const.
  template <class F>
  void for_each(F&& f) const {
    detail::visit_elements(segments(), f);
  }
  ///@}

  /// @name Size and capacity
  ///@{

  /// The number of elements fully constructed and visible to the caller;
  /// never one still under construction. Safe concurrently. Linear in the
  /// announcements of the pushes, which it reads: at most 64, unless more
  /// pushes than that ever ran at once. Never throws.
  size_type count() const noexcept { return storage_.count(); }
  /// count(), by its standard name.
  size_type size() const noexcept { return count(); }
  /// Whether count() is 0. Safe concurrently. Never throws.
  bool is_empty() const noexcept { return count() == 0; }
  /// is_empty(), by its standard name.
  bool empty() const noexcept { return is_empty(); }
  /// The slots of the buffers made so far. Safe concurrently. Logarithmic
  /// in it. Never throws.
  size_type capacity() const noexcept { return storage_.capacity(); }
  /// The largest count: the slots of every buffer that the allocator's
  /// max_size() allows. Safe concurrently. Never throws.
  size_type max_size() const noexcept { return storage_.max_size(); }

  /// Makes the buffers that indices [0, n) need, so that pushes up to a
  /// count of n allocate nothing. Safe concurrently. Logarithmic in n.
  void reserve(size_type n) { storage_.reserve(n); }

  /// Frees the buffers that hold no element. Logarithmic. Never throws.
  /// Not safe concurrently.
  void shrink_to_fit() noexcept { storage_.shrink_to_fit(); }
  ///@}

  /// @name Growth
  /// Each claims its slots at once, consecutive indices of its own, and
  /// returns the first one's index, which the caller may read at once.
  ///@{

  /// Adds a copy of x and returns its index. Safe concurrently. Constant,
  /// plus the buffer when it is the first push to need one.
  size_type push(const T& x) { return emplace(x); }
  /// Adds x, moved, and returns its index, as push(const T&).
  size_type push(T&& x) { return emplace(std::move(x)); }

  /// Constructs an element from args and returns its index, as push.
  template <class... Args>
  size_type emplace(Args&&... args) {
    return storage_.emplace(std::forward<Args>(args)...);
  }

  /// Adds n copies of value at consecutive indices, claimed at once, and
  /// returns the first one's index (the count claimed so far when n is 0).
  /// Safe concurrently. Linear in n.
  size_type grow_by(size_type n, const T& value) {
    storage_.check_room_for(storage_.claimed(), n);
    return storage_.grow_with(detail::claim_exactly(n), value);
  }

  /// Makes the count claimed at least n, adding value-initialised elements
  /// at consecutive indices, claimed at once, and returns the first one's
  /// index, or the count claimed when it already was n or more. Safe
  /// concurrently. Linear in the elements added.
  size_type grow_to_at_least(size_type n) {
    storage_.check_room_for(0, n);
    return storage_.grow_with(detail::claim_up_to(n));
  }
  /// As grow_to_at_least(size_type), adding copies of value.
  size_type grow_to_at_least(size_type n, const T& value) {
    storage_.check_room_for(0, n);
    return storage_.grow_with(detail::claim_up_to(n), value);
  }

  /// Adds the elements of r, oldest first, at consecutive indices claimed
  /// at once, and returns the first one's index. A range whose iterators
  /// cannot throw and whose elements construct without throwing is
  /// constructed in place; any other is gathered first, then moved in.
  /// Safe concurrently. Linear in the length of r.
  template <class Range>
  size_type append_range(Range&& r) {
    using std::begin;
    using std::end;
    return storage_.append_from(begin(r), end(r));
  }
  ///@}

  /// @name Removal
  ///@{

  /// Removes and destroys the newest element; its buffer stays.
  /// Precondition: !is_empty(), checked. Constant. Invalidates the removed
  /// element. Never throws. Not safe concurrently.
  void pop() noexcept {
    ZENT_CHECK_IN("pop", !is_empty(), "!is_empty()");
    storage_.destroy_from(count() - 1);
  }

  /// Destroys every element, newest first, and keeps the buffers. Linear.
  /// Invalidates everything. Never throws. Not safe concurrently.
  void clear() noexcept { storage_.destroy_from(0); }
  ///@}

  /// @name Consistency
  ///@{

  /// Whether every invariant holds: every claimed slot is counted, the
  /// buffers form a prefix and the usable ones exist, and nothing is
  /// announced, as at rest. Linear in the buffers and the announcements.
  /// Never throws. Not safe concurrently.
  bool validate() const noexcept { return storage_.validate(); }
  ///@}

 private:
  Alloc& allocator() noexcept { return storage_.allocator(); }
  const Alloc& allocator() const noexcept { return storage_.allocator(); }
  void swap_state(concurrent_stack& other) noexcept { storage_.swap_state(other.storage_); }

  // A stack of copies of the elements of `source`, or of the elements
  // moved out of it, in memory from `alloc`, for assignment.
  concurrent_stack copy_with(const concurrent_stack& source, const Alloc& alloc) const {
    return concurrent_stack(source, alloc);
  }
  static concurrent_stack moved_with(concurrent_stack& source, const Alloc& alloc) {
    concurrent_stack moved(alloc, source.storage_.paging());
    moved.storage_.append_from(std::make_move_iterator(source.begin()),
                               std::make_move_iterator(source.end()));
    return moved;
  }

  detail::concurrent_storage<T, Alloc> storage_;
};

#if ZENT_HAS_PMR
namespace pmr {
/// A concurrent stack whose buffers come from a std::pmr::memory_resource,
/// which must be safe from every thread that grows the stack.
template <class T>
using concurrent_stack = zent::concurrent_stack<T, std::pmr::polymorphic_allocator<T>>;
}  // namespace pmr
#endif

}  // namespace zent

#endif  // ZENT_ZENT_CONCURRENT_STACK_HPP
