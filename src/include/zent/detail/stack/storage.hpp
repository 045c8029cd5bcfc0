/// \file
/// zent: indexable_stack_impl, the storage of zent::stack: its state, its
/// accessors and its fast paths; growth.hpp defines its growth and release
/// paths. Each member's contract is given once, where it is declared here;
/// the rules for the whole class, once, at zent::stack (zent_stack.hpp).
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_STACK_STORAGE_HPP
#define ZENT_DETAIL_STACK_STORAGE_HPP

#include "../config.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "../allocation.hpp"
#include "../segments.hpp"
#include "../traits.hpp"
#include "buffer_chain.hpp"
#include "fast_path_bounds.hpp"
#include "iterator.hpp"
#include "paging.hpp"

namespace zent {

/// The storage of zent::stack: the fast-path state over a chain of buffers
/// (detail::buffer_chain), which owns every buffer, its slots from the
/// allocator and the directory that indexing and iterator jumps read.
/// Counts, capacities and indices are `Count`, std::int32_t or
/// std::int64_t. Every operation of zent::stack but its comparisons and the
/// standard names of stack_extension is declared here, with its contract;
/// the rules for the whole class are at zent::stack.
///
/// Every constructor but the copies and moves ends in the paging setting,
/// which callers leave to its default, as zent::stack says.
///
/// The fields are `buff` (the newest buffer) and `cap` (the slots of all
/// buffers), which are the chain's, `last` (the next free slot of `buff`)
/// and `cnt` (the number of elements). Invariants, between any two
/// operations, which validate() checks:
///  1. `prev` links lead from `buff` to the first buffer, whose `index` is
///     0; `next` links lead back.
///  2. Every later buffer starts where its predecessor ends
///     (`index = prev->index + prev->size`) and is `Factor` times its size.
///  3. Every buffer older than `buff` is full;
///     `buff->begin <= last <= buff->end`. `buff` may be empty after a pop
///     took its only element; the next pop then releases it, so pushes and
///     pops that alternate at a buffer boundary neither allocate nor free.
///  4. `cnt = buff->index + (last - buff->begin)` and
///     `cap = buff->index + buff->size`.
///  5. The bounds copied for the fast paths (`current`) start at the first
///     slot of `buff`, and their limit lies, in whole slots, between `last`
///     and the end of `buff`.
///  6. With a growth factor of 2, the directory gives every buffer's origin
///     and record by its number.
///  7. The spares that reserve() made follow `buff` unlinked, each where
///     the one before it ends; `cap` counts none of them. A buffer that a
///     reservation holds is released into the spares rather than freed,
///     and a push that fills `buff` links the first spare in without
///     allocating.
template <class T, int Factor = 2, int Initial = 8, class Alloc = std::allocator<T>,
          class Count = std::int32_t>
class indexable_stack_impl {
  static_assert(Factor >= 2, "buffers must grow");
  static_assert(Initial >= 1, "the first buffer needs a slot");
  static_assert(std::is_same<typename std::allocator_traits<Alloc>::value_type, T>::value,
                "the allocator must allocate the element type");
  static_assert(std::is_same<Count, std::int32_t>::value ||
                    std::is_same<Count, std::int64_t>::value,
                "counts are std::int32_t or std::int64_t");

  using alloc_traits = std::allocator_traits<Alloc>;
  using paging = detail::paging_policy<T, Alloc>;
  using chain_type = detail::buffer_chain<T, Factor, Initial, Alloc, paging, Count>;
  using propagation = detail::allocator_propagation<Alloc>;
  /// \cond ZENT_INTERNAL
  friend propagation;
  /// \endcond

  // The integer types other than Count that sizes and indices may come as,
  // which the overloads taking them check before they narrow them to a
  // Count: a value that a Count cannot hold is never taken for another.
  template <class Integer>
  using other_integer =
      std::enable_if_t<std::is_integral<Integer>::value && !std::is_same<Integer, Count>::value &&
                           !std::is_same<Integer, bool>::value,
                       int>;

 public:
  /// The type of counts, capacities and indices: `Count`.
  using count_type = Count;
  /// The element type, `T`.
  using value_type = T;
  /// The allocator type, `Alloc`.
  using allocator_type = Alloc;
  /// The unsigned size type of the standard containers, which size() and
  /// max_size() return; counts and indices are count_type.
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

  /// One buffer of the chain: `size` raw slots from `begin` to `end`, the
  /// first of which has the stack index `index`, linked to the next older
  /// (`prev`) and newer (`next`) buffers.
  using buffer = typename chain_type::buffer;

  /// The random-access iterator over the elements, oldest first.
  using iterator = detail::stack_iterator<T, false, Count>;
  /// The random-access iterator over const elements, oldest first.
  using const_iterator = detail::stack_iterator<T, true, Count>;
  /// The iterator over the elements, newest first.
  using reverse_iterator = std::reverse_iterator<iterator>;
  /// The iterator over const elements, newest first.
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  /// A contiguous run of elements: the filled slots of one buffer.
  using segment = detail::segment<T>;
  /// A contiguous run of const elements.
  using const_segment = detail::segment<const T>;
  /// The runs of a whole stack, oldest first, which segments() returns.
  using segment_range = detail::segment_range<detail::chain_runs<buffer, T>>;
  /// The runs of a whole const stack, oldest first.
  using const_segment_range = detail::segment_range<detail::chain_runs<const buffer, const T>>;

  /// @name Construction and destruction
  /// A stack starts with one buffer, of Initial slots or as many as its
  /// first elements need.
  ///@{

  /// An empty stack with one buffer of Initial slots: a record (new) and its
  /// slots (the allocator). Constant. Throws what either throws; nothing
  /// leaks.
  // NOLINTNEXTLINE(google-explicit-constructor): a default constructor is implicit
  indexable_stack_impl(detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(Alloc(), setting) {}
  /// As the default constructor, the slots from `alloc`.
  explicit indexable_stack_impl(const Alloc& alloc,
                                detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(first_buffer_slots{Initial}, alloc, setting) {}

  /// n value-initialised elements in one buffer of max(n, Initial) slots:
  /// n copies of one T() where T can be copied, and else each element
  /// value-initialised in its slot. Precondition: n >= 0, checked
  /// ("last == buff->begin + cnt"). Linear in n. Nothing leaks if an
  /// element throws.
  explicit indexable_stack_impl(Count n, const Alloc& alloc = Alloc(),
                                detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(first_buffer_slots{n}, alloc, setting) {
    fill_value_initialised("stack", n);
  }

  /// n copies of x in one buffer of max(n, Initial) slots. Precondition:
  /// n >= 0, checked ("last == buff->begin + cnt"). Linear in n. Nothing
  /// leaks if a copy throws.
  explicit indexable_stack_impl(Count n, const T& x, const Alloc& alloc = Alloc(),
                                detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(first_buffer_slots{n}, alloc, setting) {
    fill_with_copies("stack", n, x);
  }

  /// As the constructor from a Count n, for a count of another integer
  /// type. Throws std::length_error, before any allocation, if n is more
  /// than max_count(); a negative n breaks the precondition as there.
  template <class Integer, other_integer<Integer> = 0>
  explicit indexable_stack_impl(Integer n, const Alloc& alloc = Alloc(),
                                detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(size_as_count(n), alloc, setting) {}
  /// As the constructor from a Count n and x, for a count of another
  /// integer type, checked as the one above.
  template <class Integer, other_integer<Integer> = 0>
  explicit indexable_stack_impl(Integer n, const T& x, const Alloc& alloc = Alloc(),
                                detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(size_as_count(n), x, alloc, setting) {}

  /// The elements of [first, stop), the first one oldest: in one buffer
  /// for forward iterators, grown by pushes for input iterators. Linear.
  /// Throws std::length_error if the range is longer than max_count();
  /// nothing leaks if an element throws.
  template <class InputIterator,
            class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value>>
  indexable_stack_impl(InputIterator first, InputIterator stop, const Alloc& alloc = Alloc(),
                       detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(first_buffer_slots{slots_for(first, stop)}, alloc, setting) {
    fill_from(first, stop);
  }

  /// The listed elements, the first one oldest, as from a range.
  indexable_stack_impl(std::initializer_list<T> elements, const Alloc& alloc = Alloc(),
                       detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : indexable_stack_impl(elements.begin(), elements.end(), alloc, setting) {}

  /// A deep copy of `other` in one buffer, with the allocator that
  /// select_on_container_copy_construction gives and the paging setting of
  /// `other`, as from a range.
  indexable_stack_impl(const indexable_stack_impl& other)
      : indexable_stack_impl(
            other, alloc_traits::select_on_container_copy_construction(other.allocator())) {}
  /// A deep copy of `other` whose slots come from `alloc`, as from a range.
  indexable_stack_impl(const indexable_stack_impl& other, const Alloc& alloc)
      : indexable_stack_impl(other.begin(), other.end(), alloc, other.chain.paging().setting()) {}

  /// Takes over the chain of `other`, which is left empty without a
  /// buffer. Constant. Never throws.
  indexable_stack_impl(indexable_stack_impl&& other) noexcept
      : chain(std::move(other.allocator()), other.chain.paging().setting()) {
    swap_state(other);
  }

  /// Takes over the chain of `other` when `alloc` equals its allocator, and
  /// else moves the elements one by one into one buffer. Constant, or
  /// linear when moving. Nothing leaks if a move throws; `other` may then
  /// keep some elements moved from.
  indexable_stack_impl(indexable_stack_impl&& other, const Alloc& alloc)
      : chain(alloc, other.chain.paging().setting()) {
    if (allocator() == other.allocator()) {
      swap_state(other);
    } else {
      indexable_stack_impl moved = moved_with(other, alloc);
      swap_state(moved);
    }
  }

  /// Destroys every element, newest first, then frees every buffer.
  /// Linear. Never throws.
  ~indexable_stack_impl() {
    // Asked here rather than of the class, so that a type may hold a stack
    // of itself: T is complete wherever a stack of it is destroyed. The
    // allocator's destroy may be all that can destroy an element.
    static_assert(
        std::is_nothrow_destructible<T>::value || detail::destroys_without_throwing<Alloc, T>(),
        "elements must not throw when destroyed");
    clear();
    ZENT_CHECK_IN("~stack", buff() != nullptr, "buff != NULL");
  }
  ///@}

  /// @name Replacing the elements
  /// Assignment: each replaces every element, and so invalidates every
  /// iterator, pointer and reference to the elements it replaced.
  ///@{

  /// Replaces the elements with copies of those of `other`; the stack
  /// keeps its paging setting. Linear. Invalidates everything. Strong
  /// guarantee.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): copy_assign checks
  indexable_stack_impl& operator=(const indexable_stack_impl& other) {
    propagation::copy_assign(*this, other);
    return *this;
  }

  /// Takes the elements of `other`, which is left empty. Constant and
  /// never throws when the allocator propagates or its instances are all
  /// equal; between unequal allocators that do not propagate, moves the
  /// elements one by one: linear, strong for this stack only, as `other`
  /// may keep some elements moved from. Invalidates everything of this
  /// stack.
  indexable_stack_impl& operator=(indexable_stack_impl&& other) noexcept(
      propagation::moves_without_throwing) {
    propagation::move_assign(*this, other);
    return *this;
  }

  /// Replaces the elements with the listed ones. Linear. Invalidates
  /// everything. Strong guarantee.
  indexable_stack_impl& operator=(std::initializer_list<T> elements) {
    assign(elements);
    return *this;
  }

  /// Replaces the elements with n copies of x in one buffer of
  /// max(n, Initial) slots. Precondition: n >= 0, checked as by the
  /// constructor. Linear in n and in the elements replaced. Invalidates
  /// everything. Strong guarantee; x may be one of the elements.
  void assign(Count n, const T& x);
  /// As assign(Count, x), for a count of another integer type: one past
  /// max_count() throws std::length_error and changes nothing.
  template <class Integer, other_integer<Integer> = 0>
  void assign(Integer n, const T& x) {
    assign(size_as_count(n), x);
  }

  /// Replaces the elements with those of [first, stop), the first one
  /// oldest. Linear. Invalidates everything. Strong guarantee; the range
  /// may be this stack's own elements.
  template <class InputIterator,
            class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value>>
  void assign(InputIterator first, InputIterator stop) {
    replace_with(indexable_stack_impl(first, stop, allocator(), chain.paging().setting()));
  }

  /// Replaces the elements with the listed ones, as assign(first, stop).
  void assign(std::initializer_list<T> elements) { assign(elements.begin(), elements.end()); }
  ///@}

  /// @name Allocator
  ///@{

  /// A copy of the allocator. Never throws.
  allocator_type get_allocator() const noexcept { return allocator(); }
  ///@}

  /// @name Element access
  /// By index, 0 being the oldest element, or at the top, the newest.
  ///@{

  /// The newest element. Precondition: !is_empty(), checked. Constant.
  /// Never throws.
  T& top() { return const_cast<T&>(std::as_const(*this).top()); }
  /// \copydoc top()
  const T& top() const {
    if (ZENT_UNLIKELY(!current.has_element_below(last))) {
      return top_slow();
    }
    return last[-1];
  }

  /// The element with index i, 0 being the oldest. Precondition:
  /// 0 <= i < count(), unchecked. Constant: one lookup with a growth
  /// factor of 2, else a walk from the newest buffer, one step per buffer
  /// passed. Never throws.
  T& operator[](Count i) { return const_cast<T&>(std::as_const(*this)[i]); }
  /// \copydoc operator[](Count)
  const T& operator[](Count i) const { return *chain.slot_of_index(i); }

  /// As operator[](Count), for an index of another integer type. An index
  /// that a Count cannot hold breaks the precondition, checked
  /// ("i == count_type(i)"); the check costs nothing where every value of
  /// the type is a Count.
  template <class Integer, other_integer<Integer> = 0>
  T& operator[](Integer i) {
    return const_cast<T&>(std::as_const(*this)[i]);
  }
  /// \copydoc operator[](Integer)
  template <class Integer, other_integer<Integer> = 0>
  const T& operator[](Integer i) const {
    ZENT_CHECK_EXPLAINED("operator[]", detail::holds_value<Count>(i), "i == count_type(i)",
                         "the index does not fit in the stack's count");
    return (*this)[static_cast<Count>(i)];
  }

  /// The element with index i, as operator[]. Throws std::out_of_range
  /// unless 0 <= i < count().
  T& at(Count i) { return const_cast<T&>(std::as_const(*this).at(i)); }
  /// \copydoc at(Count)
  const T& at(Count i) const {
    if (i < 0 || i >= cnt) {
      detail::throw_index_out_of_range("zent::stack", i, cnt);
    }
    return (*this)[i];
  }
  /// As at(Count), for an index of another integer type, checked before it
  /// is narrowed: one that a Count cannot hold is out of range.
  template <class Integer, other_integer<Integer> = 0>
  T& at(Integer i) {
    return const_cast<T&>(std::as_const(*this).at(i));
  }
  /// \copydoc at(Integer)
  template <class Integer, other_integer<Integer> = 0>
  const T& at(Integer i) const {
    if (!detail::holds_value<Count>(i) || static_cast<Count>(i) < 0 ||
        static_cast<Count>(i) >= cnt) {
      detail::throw_index_out_of_range("zent::stack", i, cnt);
    }
    return (*this)[static_cast<Count>(i)];
  }
  ///@}

  /// @name Iterators
  /// Random access, oldest element first, or newest first for the reverse
  /// ones; none throws. Constant with a growth factor of 2; otherwise the
  /// ones at the oldest element, begin(), cbegin(), rend() and crend(),
  /// walk to the first buffer, one step per buffer.
  ///@{

  /// The iterator at the oldest element, end() if there is none.
  iterator begin() noexcept { return first_position<iterator>(*this); }
  /// \copydoc begin()
  const_iterator begin() const noexcept { return first_position<const_iterator>(*this); }
  /// begin() of the stack as const.
  const_iterator cbegin() const noexcept { return begin(); }
  /// The iterator past the newest element.
  iterator end() noexcept { return detail::iterator_access::at<iterator>(last, buff()); }
  /// \copydoc end()
  const_iterator end() const noexcept {
    return detail::iterator_access::at<const_iterator>(last, buff());
  }
  /// end() of the stack as const.
  const_iterator cend() const noexcept { return end(); }
  /// The reverse iterator at the newest element, reverse_iterator(end()).
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  /// \copydoc rbegin()
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  /// rbegin() of the stack as const.
  const_reverse_iterator crbegin() const noexcept { return rbegin(); }
  /// The reverse iterator past the oldest element, reverse_iterator(begin()).
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  /// \copydoc rend()
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  /// rend() of the stack as const.
  const_reverse_iterator crend() const noexcept { return rend(); }
  ///@}

  /// @name Contiguous runs
  /// The elements buffer by buffer, oldest first: as runs of contiguous
  /// slots, or visited in place.
  ///@{

  /// The elements as contiguous runs, one per buffer that holds any,
  /// oldest first; no run is empty, and a loop over a run's pointers
  /// vectorises as one over an array. One step per buffer to the oldest.
  /// Any change to the stack invalidates the range and its runs. Never
  /// throws.
  segment_range segments() noexcept { return runs_of<segment_range>(*this); }
  /// \copydoc segments()
  const_segment_range segments() const noexcept { return runs_of<const_segment_range>(*this); }

  /// Calls f with every element, oldest first, walking the slots of each
  /// buffer; f is the caller's own object when given an lvalue. Linear.
  /// Throws what f throws, leaving the elements as f left them.
  template <class F>
  void for_each(F&& f) {
    buff()->for_each(f, last);
  }
  /// As for_each(F&&), f seeing each element as const.
  template <class F>
  void for_each(F&& f) const {
    auto visit_const = [&f](const T& element) { f(element); };
    buff()->for_each(visit_const, last);
  }
  ///@}

  /// @name Size and capacity
  ///@{

  /// The number of elements. Constant. Never throws.
  Count count() const noexcept { return cnt; }
  /// Whether the stack holds no element. Constant. Never throws.
  bool is_empty() const noexcept { return cnt == 0; }
  /// The slots that pushes fill without allocating: those of all buffers,
  /// the current one included even when a pop left it empty, and those of
  /// the spares that a reservation made ahead, so that after reserve(n) it
  /// is at least n. Without spares, as for a stack that never reserved, it
  /// is the buffers' slots alone. Constant without spares, else linear in
  /// them. Never throws.
  Count capacity() const noexcept { return chain.reserved_capacity(); }
  /// capacity(), by the name it had when capacity() left the spares out.
  Count reserved_capacity() const noexcept { return chain.reserved_capacity(); }
  /// The largest capacity, which growth stops short of: a push that needs
  /// a buffer which would take the capacity past it throws
  /// std::length_error. With 32-bit counts it is 2^31 - 1, so a default
  /// stack holds at most 8 * (2^28 - 1) = 2147483640 elements, and one
  /// constructed with a count above 715827882 cannot grow at all, as its
  /// second buffer would bring the capacity to three times that count.
  /// With 64-bit counts it is 2^50 - 1, below which the index arithmetic
  /// is exact, or the bytes the address space can hold, PTRDIFF_MAX /
  /// sizeof(T), if fewer: on a 32-bit platform that is the 32-bit bound or
  /// less. Never throws.
  static constexpr Count max_count() noexcept {
    return static_cast<Count>(chain_type::max_capacity());
  }
  /// The largest count that this stack can reach, which max_size() reads:
  /// the capacity of the buffers of the growth schedule, from this stack's
  /// first buffer on, that stay within max_count() and that the allocator
  /// can hand out, each at most its max_size() slots; never less than the
  /// capacity there is. A default stack with 32-bit counts reaches
  /// 8 * (2^28 - 1) = 2147483640. Growth past it throws std::length_error.
  /// One step per buffer still to be added. Never throws.
  Count growth_limit() const noexcept { return chain.growth_limit(); }

  /// Makes sure that pushes until the count reaches n neither allocate nor
  /// free, until shrink_to_fit(): makes the buffers that are missing as
  /// spares, after which capacity() >= n. Precondition: n >= 0, checked
  /// ("n >= 0", as by resize). Linear in the buffers. Invalidates nothing.
  /// Throws std::length_error when the capacity cannot reach n; strong.
  void reserve(Count n);
  /// As reserve(Count), for a count of another integer type: one past
  /// max_count() throws std::length_error and changes nothing.
  template <class Integer, other_integer<Integer> = 0>
  void reserve(Integer n) {
    reserve(size_as_count(n));
  }

  /// Ends a reservation, giving back its spares, and gives back the
  /// newest buffer if a pop left it empty; the elements stay where they
  /// are. Linear in the spares. Invalidates end(). Never throws.
  void shrink_to_fit() noexcept;
  ///@}

  /// @name Modifiers
  /// Pushes and pops at the top, and what adds or removes many elements at
  /// once.
  ///@{

  /// Copies x onto the top, adding a buffer when the current one is full.
  /// Amortised constant. Invalidates end(). Strong guarantee; throws
  /// std::length_error when a buffer would take the capacity past
  /// max_count().
  void push(const T& x) { emplace(x); }
  /// Moves x onto the top, as push(const T&).
  void push(T&& x) { emplace(std::move(x)); }

  /// Constructs an element from args on the top and returns it, as push.
  template <class... Args>
  T& emplace(Args&&... args) {
    // The count is read before the slow path, which never changes it, so
    // that the compiler need not read it again after that call and may keep
    // it in a register from one push to the next.
    T* slot = last;
    const Count count_before = cnt;
    if (ZENT_UNLIKELY(!current.has_room_at(slot))) {
      if constexpr (detail::constructs_without_throwing<Alloc, T, Args...>::value) {
        slot = make_room_for_emplace();
      } else if constexpr (detail::travels_in_registers<T, Args...>::value &&
                           std::is_destructible<T>::value) {
        return emplace_slow_by_value(T(std::forward<Args>(args)...));
      } else {
        return emplace_slow(std::forward<Args>(args)...);
      }
    }
    construct(slot, std::forward<Args>(args)...);
    last = slot + 1;
    cnt = count_before + 1;
    return *slot;
  }

  /// Removes and destroys the newest element, first releasing the current
  /// buffer if a previous pop emptied it. Precondition: !is_empty(),
  /// checked ("buff != NULL"). Constant. Invalidates the removed element
  /// and end(). Never throws.
  void pop() noexcept {
    // The slow path hands back the bounds it leaves, which are stored again
    // here, so that after the join the compiler knows them and `last` on
    // either path and need not read them again for the next top or pop.
    if (ZENT_UNLIKELY(!current.has_element_below(last))) {
      current = pop_slow();
    }
    T* const slot = last;
    alloc_traits::destroy(allocator(), slot - 1);
    last = slot - 1;
    --cnt;
  }

  /// Destroys every element, newest first, and keeps only the first
  /// buffer and those a reservation holds. Linear. Invalidates everything.
  /// Never throws.
  void clear() noexcept;

  /// Pops down to n elements, or pushes value-initialised ones up to n.
  /// Precondition: n >= 0, checked. Linear in the difference. Invalidates
  /// as the pops or pushes made. Strong guarantee; growth past max_count()
  /// throws std::length_error before any push.
  void resize(Count n);
  /// As resize(n), pushing copies of x, which may be one of the elements.
  void resize(Count n, const T& x);
  /// As resize(Count), for a count of another integer type: one past
  /// max_count() throws std::length_error and changes nothing.
  template <class Integer, other_integer<Integer> = 0>
  void resize(Integer n) {
    resize(size_as_count(n));
  }
  /// As resize(Count, x), for a count of another integer type, checked as
  /// resize(Integer).
  template <class Integer, other_integer<Integer> = 0>
  void resize(Integer n, const T& x) {
    resize(size_as_count(n), x);
  }

  /// Pushes every element of r, oldest first. A range with a size() or of
  /// forward iterators is measured first, so that std::length_error is
  /// thrown before any push if the count or the capacity could not hold it
  /// all; such a range may be this stack itself. Linear in the length of
  /// r. Invalidates end(). Strong guarantee.
  template <class Range>
  void append_range(Range&& r);

  /// Exchanges the contents of two stacks, and the allocators when they
  /// propagate on swap. Precondition: else the allocators are equal.
  /// Constant. Invalidates end(). Never throws.
  void swap(indexable_stack_impl& other) noexcept { propagation::swap(*this, other); }
  ///@}

  /// @name Consistency
  ///@{

  /// Whether every invariant of the storage holds, the chain's first.
  /// Linear in the number of buffers. Never throws.
  bool validate() const noexcept {
    if (!chain.validate()) {
      return false;
    }
    const buffer& b = *buff();
    return last >= b.begin && last <= b.end && cnt == b.index + (last - b.begin) &&
           current.mirrors(b, last);
  }
  ///@}

 private:
  // The slots of a new stack's first buffer, at least Initial.
  struct first_buffer_slots {
    Count slots;
  };

  // The chain comes first and the fields of the fast paths after it, where
  // pushes measured fastest (docs/design.md). Every push and pop stores
  // `last` and `cnt`, one after the other. Aligned so, they share a 16-byte
  // block whatever the stack's own address, and so the two stores never
  // straddle a 32-byte boundary, which some processors need to retire both
  // in one go.
  chain_type chain;
  alignas(16) T* last = nullptr;
  Count cnt = 0;
  detail::current_buffer_bounds<T> current;

  // The one path by which a stack with buffers starts: an empty stack with
  // one buffer of `first.slots` slots, made current. Being delegated to,
  // it makes the stack whole before the delegating constructor fills it,
  // so a fill that throws is undone by the destructor. Throws what new or
  // the allocator throws; nothing leaks.
  indexable_stack_impl(first_buffer_slots first, const Alloc& alloc, detail::paging_setting setting)
      : chain(alloc, setting, std::max(first.slots, Count{Initial})) {
    enter_buffer(*buff(), buff()->begin);
  }

  // Makes `b` the current buffer with `last` at `at`: copies its bounds for
  // the fast paths, and lets the paging policy stop the pushes inside a
  // buffer entered empty.
  void enter_buffer(const buffer& b, T* at) noexcept {
    last = at;
    current = detail::current_buffer_bounds<T>(b);
    if (at == b.begin) {
      current.bytes = paging::first_limit(chain.paging(), b.size, current.bytes);
    }
  }

  buffer* buff() const noexcept { return chain.newest(); }
  Alloc& allocator() noexcept { return chain.allocator(); }
  const Alloc& allocator() const noexcept { return chain.allocator(); }

  template <class... Args>
  void construct(T* slot, Args&&... args) {
    alloc_traits::construct(allocator(), slot, std::forward<Args>(args)...);
  }

  // Constructs an element in the next slot of the only buffer while a
  // constructor fills it, keeping the fields consistent for the destructor.
  template <class... Args>
  void construct_on_top(Args&&... args) {
    construct(last, std::forward<Args>(args)...);
    ++last;
    ++cnt;
  }

  // The size n as a Count, checked before it is narrowed: one past
  // max_count() throws std::length_error, and a negative one stays
  // negative, for the precondition check of the member it is passed to.
  template <class Integer>
  static Count size_as_count(Integer n) {
    if constexpr (std::is_signed<Integer>::value) {
      if (n < 0) {
        return Count{-1};
      }
    }
    if (static_cast<std::uintmax_t>(n) > static_cast<std::uintmax_t>(max_count())) {
      detail::throw_length_error("zent::stack: too many elements");
    }
    return static_cast<Count>(n);
  }

  // The precondition of a count given to `operation`: n >= 0.
  static void check_count_not_negative(const char* operation, Count n) noexcept {
    ZENT_CHECK_EXPLAINED(operation, n >= 0, "n >= 0", "the new count is negative");
  }

  // The slots that a range's elements need in the first buffer: all of
  // them for forward iterators, which fill_from then constructs there, and
  // Initial for input iterators, whose elements are pushed.
  template <class InputIterator>
  static Count slots_for(InputIterator first, InputIterator stop) {
    if constexpr (detail::is_forward_iterator_v<InputIterator>) {
      return size_as_count(std::distance(first, stop));
    } else {
      return Initial;
    }
  }

  // The checks that open emplace, pop and top, reported as the failure of
  // `operation`.
  void check_last_in_buffer(const char* operation) const noexcept {
    ZENT_CHECK_IN(operation, last >= buff()->begin, "last >= buff->begin");
    ZENT_CHECK_IN(operation, last <= buff()->end, "last <= buff->end");
  }

  void destroy_elements(T* first, T* stop) noexcept {
    if constexpr (!std::is_trivially_destructible<T>::value ||
                  detail::customises_destroy<Alloc, T>::value) {
      while (stop != first) {
        alloc_traits::destroy(allocator(), --stop);
      }
    }
  }

  // Exchanges every field of two stacks but the allocators; the one place
  // that lists them.
  void swap_state(indexable_stack_impl& other) noexcept {
    chain.swap(other.chain);
    std::swap(last, other.last);
    std::swap(cnt, other.cnt);
    std::swap(current, other.current);
  }

  // A stack of copies of the elements of `source`, or of the elements
  // moved out of it one by one, in memory from `alloc`, for assignment.
  // The copy keeps this stack's paging setting; the moved ones take the
  // source's, as the buffers would.
  indexable_stack_impl copy_with(const indexable_stack_impl& source, const Alloc& alloc) const {
    return indexable_stack_impl(source.begin(), source.end(), alloc, chain.paging().setting());
  }
  static indexable_stack_impl moved_with(indexable_stack_impl& source, const Alloc& alloc) {
    return indexable_stack_impl(std::make_move_iterator(source.begin()),
                                std::make_move_iterator(source.end()), alloc,
                                source.chain.paging().setting());
  }

  // Takes the chain of `replacement`, which frees the old one as it dies.
  void replace_with(indexable_stack_impl&& replacement) noexcept { swap_state(replacement); }

  template <class Iterator, class Stack>
  static Iterator first_position(Stack& stack) noexcept {
    auto* first = stack.chain.first();
    return detail::iterator_access::at<Iterator>(first->begin, first);
  }

  template <class Range, class Stack>
  static Range runs_of(Stack& stack) noexcept {
    if (stack.cnt == 0) {
      return Range();
    }
    auto* oldest = stack.buff();
    auto* stop = stack.last;
    if (stop == oldest->begin) {
      oldest = oldest->prev;
      stop = oldest->end;
    }
    std::size_t runs = 1;
    for (; oldest->prev != nullptr; oldest = oldest->prev) {
      ++runs;
    }
    return Range({oldest, runs, stop});
  }

  // The growth and release paths, defined in growth.hpp.
  void fill_with_copies(const char* operation, Count n, const T& x);
  void fill_value_initialised(const char* operation, Count n);
  template <class MakeOne>
  void fill_by(const char* operation, Count n, MakeOne make_one);
  template <class InputIterator>
  void fill_from(InputIterator first, InputIterator stop);
  ZENT_NOINLINE T* make_room_for_emplace();
  ZENT_NOINLINE T& emplace_slow_by_value(T value);
  template <class... Args>
  ZENT_NOINLINE T& emplace_slow(Args&&... args);
  void pass_paging_limit() noexcept;
  void link_as_current(buffer* fresh) noexcept;
  ZENT_NOINLINE detail::current_buffer_bounds<T> pop_slow() noexcept;
  ZENT_NOINLINE const T& top_slow() const noexcept;
  void release_emptied_buffer() noexcept;
  ZENT_NOINLINE void release_current_buffer() noexcept;
  template <class Length>
  void check_room_for(Length added) const;
  template <class Iterator, class Length>
  void append_counted(Iterator first, Length n);
  template <class PushOne>
  void resize_by(Count n, PushOne push_one);
  template <class Grow>
  void grow_or_restore(Grow grow);
  ZENT_COLD void restore(Count count_before, Count capacity_before) noexcept;
};

}  // namespace zent

#include "growth.hpp"

#endif  // ZENT_DETAIL_STACK_STORAGE_HPP
