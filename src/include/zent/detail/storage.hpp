// zent: indexable_stack_impl, the storage of zent::stack, with its fast
// paths. The invalidation rules and exception guarantees are given once, in
// zent_stack.hpp.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_STORAGE_HPP
#define ZENT_DETAIL_STORAGE_HPP

#include "config.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "buffer_chain.hpp"
#include "fast_path_bounds.hpp"
#include "iterator.hpp"
#include "paging.hpp"
#include "segments.hpp"
#include "traits.hpp"

namespace zent {
ZENT_BEGIN_CONFIGURATION

// The storage of zent::stack: the fast-path state over a chain of buffers
// (detail::buffer_chain), which owns every buffer, its slots from the
// allocator and the table that indexing reads.
//
// Fields, between any two operations (buff and cap are the chain's):
//  - buff: the newest buffer; never null.
//  - last: the next free slot of buff; buff->begin <= last <= buff->end.
//  - cnt:  the number of elements, buff->index + (last - buff->begin).
//  - cap:  the slots of all buffers, buff->index + buff->size.
// Every buffer older than buff is full. buff may be empty after a pop took
// its only element; the next pop then releases it, so pushes and pops that
// alternate at a buffer boundary neither allocate nor free. A buffer that a
// reservation holds is released into the chain's spares rather than freed,
// and a push that fills buff links the first spare in without allocating.
template <class T, int Factor = 2, int Initial = 8, class Alloc = std::allocator<T>>
class indexable_stack_impl {
  static_assert(Factor >= 2, "buffers must grow");
  static_assert(Initial >= 1, "the first buffer needs a slot");
  static_assert(std::is_same<typename std::allocator_traits<Alloc>::value_type, T>::value,
                "the allocator must allocate the element type");
  static_assert(std::is_nothrow_destructible<T>::value, "elements must not throw when destroyed");

  using alloc_traits = std::allocator_traits<Alloc>;
  using paging = detail::paging_policy<T, Alloc>;
  using chain_type = detail::buffer_chain<T, Factor, Initial, Alloc, paging>;

 public:
  using value_type = T;
  using allocator_type = Alloc;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = typename alloc_traits::pointer;
  using const_pointer = typename alloc_traits::const_pointer;

  // One buffer of the chain: `size` raw slots from `begin` to `end`, the
  // first of which has the stack index `index`, linked to the next older
  // (`prev`) and newer (`next`) buffers.
  using buffer = typename chain_type::buffer;

  using iterator = detail::stack_iterator<T, false>;
  using const_iterator = detail::stack_iterator<T, true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  // A contiguous run of elements, and the runs of a whole stack.
  using segment = detail::segment<T>;
  using const_segment = detail::segment<const T>;
  using segment_range = detail::segment_range<buffer, T>;
  using const_segment_range = detail::segment_range<const buffer, const T>;

  // --- construction and destruction --------------------------------------

  // Makes an empty stack with one buffer of Initial slots: two allocations,
  // the buffer record with new and its slots from the allocator.
  // Complexity: constant. Throws what the allocator throws; nothing leaks.
  indexable_stack_impl() : indexable_stack_impl(Alloc()) {}

  // Makes an empty stack with one buffer of Initial slots from `alloc`, in
  // two allocations as above. Complexity: constant. Throws what the
  // allocator throws; nothing leaks.
  explicit indexable_stack_impl(const Alloc& alloc)
      : indexable_stack_impl(first_buffer_slots{Initial}, alloc) {
    limit_fresh_buffer();
  }

  // Makes a stack of n copies of x in one buffer of max(n, Initial) slots.
  // Precondition: n >= 0; a negative count stops the program at the fill
  // check, as no fill can then reach it. Complexity: linear in n.
  // If a copy throws, the copies made are destroyed and the buffer returned.
  explicit indexable_stack_impl(std::int32_t n, const T& x = T(), const Alloc& alloc = Alloc())
      : indexable_stack_impl(operation_name{"stack"}, n, x, alloc) {}

  // Makes a stack of the elements of [first, stop), the first one
  // oldest. Complexity: linear. Nothing leaks if an element throws.
  template <class InputIterator,
            class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value>>
  indexable_stack_impl(InputIterator first, InputIterator stop, const Alloc& alloc = Alloc())
      : indexable_stack_impl(first, stop, alloc,
                             typename std::iterator_traits<InputIterator>::iterator_category()) {}

  // Makes a stack of the listed elements, the first one oldest.
  // Complexity: linear. Nothing leaks if an element throws.
  indexable_stack_impl(std::initializer_list<T> elements, const Alloc& alloc = Alloc())
      : indexable_stack_impl(elements.begin(), elements.end(), alloc) {}

  // Makes a deep copy of `other`, element by element, in one buffer.
  // Complexity: linear. Nothing leaks if an element copy throws.
  indexable_stack_impl(const indexable_stack_impl& other)
      : indexable_stack_impl(
            other, alloc_traits::select_on_container_copy_construction(other.allocator())) {}

  // Makes a deep copy of `other` whose slots come from `alloc`.
  // Complexity: linear. Nothing leaks if an element copy throws.
  indexable_stack_impl(const indexable_stack_impl& other, const Alloc& alloc)
      : indexable_stack_impl(other.begin(), other.cnt, counted(), alloc) {}

  // Takes over the chain of `other`, which is left empty without allocating.
  // Complexity: constant. Never throws.
  indexable_stack_impl(indexable_stack_impl&& other) noexcept : chain(other.allocator()) {
    swap_state(other);
  }

  // Takes over the elements of `other` when `alloc` can free its slots,
  // and moves them element by element otherwise. Complexity: constant, or
  // linear when moving elements. Nothing leaks if a move throws; `other`
  // may then be left with some elements moved from.
  indexable_stack_impl(indexable_stack_impl&& other, const Alloc& alloc) : chain(alloc) {
    if (allocator() == other.allocator()) {
      swap_state(other);
    } else {
      indexable_stack_impl moved(std::make_move_iterator(other.begin()), other.cnt, counted(),
                                 alloc);
      swap_state(moved);
    }
  }

  // Destroys every element, newest first, then frees every buffer, newest
  // first. Complexity: linear. Never throws.
  ~indexable_stack_impl() {
    clear();
    ZENT_CHECK_IN("~stack", buff() != nullptr, "buff != NULL");
  }

  // --- assignment and swap -----------------------------------------------

  // Replaces the elements with copies of those of `other`.
  // Complexity: linear. Invalidates: everything. Strong guarantee.
  indexable_stack_impl& operator=(const indexable_stack_impl& other) {
    if (this != &other) {
      constexpr bool propagate = alloc_traits::propagate_on_container_copy_assignment::value;
      indexable_stack_impl copy(other, propagate ? other.allocator() : allocator());
      swap_state(copy);
      swap_allocators_if<propagate>(copy);
    }
    return *this;
  }

  // Replaces the elements with those of `other`, which is left empty.
  // Complexity: constant and non-throwing when the allocator propagates or
  // all its instances are equal; otherwise, with unequal allocators, the
  // elements are moved one by one, and a throwing move leaves this stack
  // unchanged and `other` with some elements moved from (strong for this
  // stack only). Invalidates: everything of this stack.
  indexable_stack_impl& operator=(indexable_stack_impl&& other) noexcept(
      alloc_traits::propagate_on_container_move_assignment::value ||
      alloc_traits::is_always_equal::value) {
    constexpr bool propagate = alloc_traits::propagate_on_container_move_assignment::value;
    if (this == &other) {
      return *this;
    }
    if (propagate || allocator() == other.allocator()) {
      indexable_stack_impl taken(std::move(other));
      swap_state(taken);
      swap_allocators_if<propagate>(taken);
    } else {
      indexable_stack_impl moved(std::move(other), allocator());
      swap_state(moved);
      other.clear();
    }
    return *this;
  }

  // Replaces the elements with the listed ones.
  // Complexity: linear. Invalidates: everything. Strong guarantee.
  indexable_stack_impl& operator=(std::initializer_list<T> elements) {
    indexable_stack_impl copy(elements, allocator());
    swap_state(copy);
    return *this;
  }

  // Exchanges the contents of two stacks; allocators are exchanged when
  // they propagate on swap. Precondition: otherwise the allocators are
  // equal. Complexity: constant. Invalidates: end(). Never throws.
  void swap(indexable_stack_impl& other) noexcept {
    swap_allocators_if<alloc_traits::propagate_on_container_swap::value>(other);
    swap_state(other);
  }

  // Returns a copy of the allocator. Never throws.
  allocator_type get_allocator() const noexcept { return allocator(); }

  // --- growth and shrinking ----------------------------------------------

  // Copies x onto the top, adding a buffer when the current one is full.
  // Complexity: amortised constant. Invalidates: end(). Strong guarantee.
  void push(const T& x) { emplace(x); }

  // Moves x onto the top.
  // Complexity: amortised constant. Invalidates: end(). Strong guarantee.
  void push(T&& x) { emplace(std::move(x)); }

  // Constructs an element from args on the top and returns it.
  // Complexity: amortised constant. Invalidates: end(). Strong guarantee.
  template <class... Args>
  T& emplace(Args&&... args) {
    // The count is read before the slow path, which never changes it, so
    // that the compiler need not read it again after that call and may keep
    // it in a register from one push to the next.
    T* slot = last;
    const std::int32_t count_before = cnt;
    if (ZENT_UNLIKELY(!current.has_room_at(slot))) {
      if constexpr (detail::constructs_without_throwing<Alloc, T, Args...>::value) {
        slot = make_room_for_emplace();
      } else if constexpr (detail::travels_in_registers<T, Args...>::value) {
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

  // Removes and destroys the newest element, first releasing the current
  // buffer if a previous pop emptied it. Precondition: !is_empty(), checked.
  // Complexity: constant. Invalidates: the removed element and end().
  // Never throws.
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

  // Destroys every element, newest first, and keeps only the first buffer
  // and those a reservation holds. Complexity: linear. Invalidates:
  // everything. Never throws.
  void clear() noexcept {
    while (buff()->prev != nullptr) {
      destroy_elements(buff()->begin, last);
      chain.release_newest();
      last = buff()->end;
    }
    destroy_elements(buff()->begin, last);
    last = buff()->begin;
    cnt = 0;
    current = detail::current_buffer_bounds<T>(*buff());
  }

  // --- element access ----------------------------------------------------

  // The newest element. Precondition: !is_empty(), checked.
  // Complexity: constant. Never throws.
  T& top() { return const_cast<T&>(std::as_const(*this).top()); }
  const T& top() const {
    if (ZENT_UNLIKELY(!current.has_element_below(last))) {
      return top_slow();
    }
    return last[-1];
  }

  // The element with index i, 0 being the oldest.
  // Precondition: 0 <= i < count(), unchecked. Complexity: constant (one
  // lookup of the buffer) with a growth factor of 2; otherwise a walk from
  // the newest buffer towards the oldest, one hop per buffer passed.
  // Never throws.
  T& operator[](std::int32_t i) { return const_cast<T&>(std::as_const(*this)[i]); }
  const T& operator[](std::int32_t i) const { return *chain.slot_of_index(i); }

  // The element with index i. Complexity: as operator[].
  // Throws std::out_of_range unless 0 <= i < count().
  T& at(std::int32_t i) { return const_cast<T&>(std::as_const(*this).at(i)); }
  const T& at(std::int32_t i) const {
    if (i < 0 || i >= cnt) {
      detail::throw_index_out_of_range(i, cnt);
    }
    return (*this)[i];
  }

  // --- size and capacity -------------------------------------------------

  // The number of elements. Complexity: constant. Never throws.
  std::int32_t count() const noexcept { return cnt; }
  // The total slots of all buffers. Complexity: constant. Never throws.
  std::int32_t capacity() const noexcept { return chain.capacity(); }
  /// capacity() plus the spares' slots, which pushes fill without allocating. O(spares), nothrow.
  std::int32_t reserved_capacity() const noexcept { return chain.reserved_capacity(); }
  // Whether the stack holds no element. Complexity: constant. Never throws.
  bool is_empty() const noexcept { return cnt == 0; }
  // The largest count that the 32-bit counts can express, 2^31 - 1. Growth
  // stops short of it: a push that needs a buffer which would take the
  // capacity past it throws std::length_error. With the default parameters
  // a stack holds at most 8 * (2^28 - 1) = 2147483640 elements, and one
  // constructed with a count above 715827882 cannot grow at all, as its
  // second buffer would bring the capacity to three times that count.
  static constexpr std::int32_t max_count() noexcept {
    return std::numeric_limits<std::int32_t>::max();
  }

  // --- traversal ---------------------------------------------------------

  // Calls f with every element, oldest first; f is the caller's own object
  // when given an lvalue, so its state is visible afterwards.
  // Complexity: linear; walks the slots of each buffer directly. Throws what
  // f throws, leaving the elements as f left them.
  template <class F>
  void for_each(F&& f) {
    buff()->for_each(f, last);
  }
  template <class F>
  void for_each(F&& f) const {
    auto visit_const = [&f](const T& element) { f(element); };
    buff()->for_each(visit_const, last);
  }

  // Iterators, oldest element first. Complexity: begin(), cbegin(), rend()
  // and crend() walk to the first buffer, one hop per buffer; the others are
  // constant. Never throw.
  iterator begin() noexcept {
    buffer* first = chain.first();
    return iterator(first->begin, first);
  }
  const_iterator begin() const noexcept {
    const buffer* first = chain.first();
    return const_iterator(first->begin, first);
  }
  const_iterator cbegin() const noexcept { return begin(); }
  iterator end() noexcept { return iterator(last, buff()); }
  const_iterator end() const noexcept { return const_iterator(last, buff()); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator crbegin() const noexcept { return rbegin(); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  const_reverse_iterator crend() const noexcept { return rend(); }

  // --- replacing, resizing and appending ----------------------------------

  // Replaces the elements with n copies of x, in one buffer of
  // max(n, Initial) slots. Precondition: n >= 0, checked as by construction
  // with a count. Complexity: linear in n and in the elements replaced.
  // Invalidates: everything. Strong guarantee; x may be one of the elements.
  void assign(std::int32_t n, const T& x) {
    replace_with(indexable_stack_impl(operation_name{"assign"}, n, x, allocator()));
  }

  // Replaces the elements with those of [first, stop), the first one oldest.
  // Complexity: linear. Invalidates: everything. Strong guarantee; the range
  // may be this stack's own elements.
  template <class InputIterator,
            class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value>>
  void assign(InputIterator first, InputIterator stop) {
    replace_with(indexable_stack_impl(first, stop, allocator()));
  }

  // Replaces the elements with the listed ones, the first one oldest.
  // Complexity: linear. Invalidates: everything. Strong guarantee.
  void assign(std::initializer_list<T> elements) {
    replace_with(indexable_stack_impl(elements, allocator()));
  }

  // Pops down to n elements, or pushes value-initialised ones up to n.
  // Precondition: n >= 0, checked. Complexity: linear in the difference.
  // Invalidates: as the pops or pushes made. Strong guarantee; growth that a
  // 32-bit count cannot hold throws std::length_error before any push.
  void resize(std::int32_t n) {
    resize_by(n, [this] { emplace(); });
  }

  // Pops down to n elements, or pushes copies of x up to n.
  // Precondition: n >= 0, checked. Complexity: linear in the difference.
  // Invalidates: as the pops or pushes made. Strong guarantee; x may be one
  // of the elements. Growth beyond a 32-bit count throws std::length_error
  // before any push.
  void resize(std::int32_t n, const T& x) {
    resize_by(n, [this, &x] { emplace(x); });
  }

  // Pushes every element of r, oldest first. A range with a size() or of
  // forward iterators is measured first, so that std::length_error is
  // thrown before any push if the count or the capacity could not hold it
  // all; such a range may be this stack itself. Complexity: linear in the
  // length of r. Invalidates: end(). Strong guarantee.
  template <class Range>
  void append_range(Range&& r) {
    using std::begin;
    using std::end;
    auto first = begin(r);
    auto stop = end(r);
    using range_iterator = decltype(first);
    if constexpr (detail::has_size_member<Range>::value) {
      append_counted(first, r.size());
    } else if constexpr (std::is_same<range_iterator, decltype(stop)>::value &&
                         detail::is_forward_iterator_v<range_iterator>) {
      append_counted(first, std::distance(first, stop));
    } else {
      grow_or_restore([&] {
        for (; first != stop; ++first) {
          emplace(*first);
        }
      });
    }
  }

  /// Pushes up to n then allocate nothing until shrink_to_fit(). O(buffers), strong, length_error.
  void reserve(std::int32_t n) {
    if (!chain.is_empty_chain()) {
      chain.reserve(n);
    } else if (n > 0) {
      chain.check_room_for(static_cast<std::uint64_t>(n));
      indexable_stack_impl reserved(allocator());
      reserved.reserve(n);
      replace_with(std::move(reserved));
    }
  }

  // Ends a reservation, giving back its spares, and gives back the newest
  // buffer if a pop left it empty; the elements stay where they are.
  // Complexity: linear in the spares. Invalidates: end(). Never throws.
  void shrink_to_fit() noexcept {
    chain.end_reservation();
    release_emptied_buffer();
  }

  // --- contiguous runs -----------------------------------------------------

  // The elements as contiguous runs, one per buffer that holds any, oldest
  // first; no run is empty. A loop over each run's pointers vectorises as a
  // loop over an array does. Complexity: one hop per buffer to the oldest.
  // The range and its runs describe the stack as it is when made: any push,
  // pop or other change invalidates them. Never throws.
  segment_range segments() noexcept { return runs_of<segment_range>(*this); }
  const_segment_range segments() const noexcept { return runs_of<const_segment_range>(*this); }

  // --- consistency -------------------------------------------------------

  // Whether every invariant of the stack and its chain holds. Complexity:
  // linear in the number of buffers.
  bool validate() const noexcept {
    if (!chain.validate()) {
      return false;
    }
    const buffer& b = *buff();
    return last >= b.begin && last <= b.end && cnt == b.index + (last - b.begin) &&
           current.mirrors(b, last);
  }

 private:
  // The public operation that a failed check reports.
  struct operation_name {
    const char* text;
  };
  // The slots of a new stack's first buffer.
  struct first_buffer_slots {
    std::int32_t slots;
  };
  // Tells the constructor that fills from an iterator and a count.
  struct counted {};

  // The chain comes first and the fields of the fast paths after it, where
  // pushes measured fastest (docs/design.md). Every push and pop stores
  // `last` and `cnt`, one after the other. Aligned so, they share a 16-byte
  // block whatever the stack's own address, and so the two stores never
  // straddle a 32-byte boundary, which some processors need to retire both
  // in one go.
  chain_type chain;
  alignas(16) T* last = nullptr;
  std::int32_t cnt = 0;
  detail::current_buffer_bounds<T> current;

  // An empty stack with one buffer of `first.slots` slots, which every
  // constructor that makes a chain starts from. Being delegated to, it
  // makes the stack whole before the delegating constructor fills it, so a
  // fill that throws is undone by the destructor. Throws what new or the
  // allocator throws; nothing leaks.
  indexable_stack_impl(first_buffer_slots first, const Alloc& alloc)
      : chain(alloc, std::max(first.slots, std::int32_t{Initial})) {
    last = buff()->begin;
    current = detail::current_buffer_bounds<T>(*buff());
  }

  // Makes a stack of n copies of x for `operation`, which the fill check
  // names when n is negative.
  indexable_stack_impl(operation_name operation, std::int32_t n, const T& x, const Alloc& alloc)
      : indexable_stack_impl(first_buffer_slots{n}, alloc) {
    while (cnt < n) {
      construct_on_top(x);
    }
    ZENT_CHECK_EXPLAINED(operation.text, n == cnt && last == buff()->begin + cnt,
                         "last == buff->begin + cnt", "the count of elements is negative");
  }

  // Makes a stack of the n elements from `first` on, in one buffer.
  template <class Iterator>
  indexable_stack_impl(Iterator first, std::int32_t n, counted, const Alloc& alloc)
      : indexable_stack_impl(first_buffer_slots{n}, alloc) {
    for (; cnt < n; ++first) {
      construct_on_top(*first);
    }
  }

  template <class ForwardIterator>
  indexable_stack_impl(ForwardIterator first, ForwardIterator stop, const Alloc& alloc,
                       std::forward_iterator_tag)
      : indexable_stack_impl(first, checked_count(std::distance(first, stop)), counted(), alloc) {}

  template <class InputIterator>
  indexable_stack_impl(InputIterator first, InputIterator stop, const Alloc& alloc,
                       std::input_iterator_tag)
      : indexable_stack_impl(first_buffer_slots{Initial}, alloc) {
    limit_fresh_buffer();
    for (; first != stop; ++first) {
      emplace(*first);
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
  template <class Arg>
  void construct_on_top(Arg&& arg) {
    construct(last, std::forward<Arg>(arg));
    ++last;
    ++cnt;
  }

  template <class Length>
  static std::int32_t checked_count(Length n) {
    if (n > max_count()) {
      detail::throw_length_error("zent::stack: too many elements");
    }
    return static_cast<std::int32_t>(n);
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

  // Lets the paging policy stop the fast paths inside the current buffer,
  // fresh and empty.
  void limit_fresh_buffer() noexcept {
    current.bytes = paging::first_limit(buff()->size, current.bytes);
  }

  // The slow path of an emplace whose construction cannot throw: runs the
  // checks, then moves the paging limit on, or else adds a buffer and makes
  // it current, and returns the free slot, where emplace then constructs
  // the element. The element's arguments stay with the caller, in
  // registers. Nothing changes if the buffer cannot be had.
  ZENT_NOINLINE T* make_room_for_emplace() {
    check_last_in_buffer("emplace");
    if (last != buff()->end) {
      pass_paging_limit();
    } else {
      link_as_current(chain.make_next());
    }
    return last;
  }

  // The slow path of an emplace whose construction may throw: past the
  // paging limit, makes the element in the current buffer; otherwise
  // makes it in a new buffer before linking the buffer in, so that nothing
  // changes if either throws. A small, trivially copyable element comes by
  // value, in registers, so that the caller need not keep it in memory.
  ZENT_NOINLINE T& emplace_slow_by_value(T value) { return emplace_slow(value); }
  template <class... Args>
  ZENT_NOINLINE T& emplace_slow(Args&&... args) {
    check_last_in_buffer("emplace");
    if (last != buff()->end) {
      pass_paging_limit();
      construct(last, std::forward<Args>(args)...);
    } else {
      buffer* fresh = chain.make_next();
      try {
        construct(fresh->begin, std::forward<Args>(args)...);
      } catch (...) {
        chain.discard(fresh);
        throw;
      }
      link_as_current(fresh);
    }
    ++cnt;
    return *last++;
  }

  // The pushes reached the paging limit inside the current buffer.
  void pass_paging_limit() noexcept {
    current.bytes = paging::limit_reached(last, current.bytes,
                                          detail::current_buffer_bounds<T>::bytes_of(*buff()));
  }

  // Links `fresh`, from chain.make_next(), in as the current buffer.
  void link_as_current(buffer* fresh) noexcept {
    chain.link(fresh);
    current = detail::current_buffer_bounds<T>(*fresh);
    limit_fresh_buffer();
    last = fresh->begin;
    ZENT_CHECK_IN("emplace", count() < capacity(), "count() < capacity()");
  }

  // The slow path of pop, taken when `last` is at the start of the current
  // buffer or outside it: runs the checks and releases the empty current
  // buffer, so that pop then takes the newest element of the full buffer
  // before it, and returns the bounds it leaves.
  ZENT_NOINLINE detail::current_buffer_bounds<T> pop_slow() noexcept {
    check_last_in_buffer("pop");
    if (last == buff()->begin) {
      release_current_buffer();
    } else {
      ZENT_CHECK_IN("pop", buff() != nullptr, "buff != NULL");
    }
    return current;
  }

  // The slow path of top, taken when the current buffer is empty.
  ZENT_NOINLINE const T& top_slow() const noexcept {
    ZENT_CHECK_IN("top", !is_empty(), "!is_empty()");
    check_last_in_buffer("top");
    return last == buff()->begin ? buff()->prev->end[-1] : last[-1];
  }

  // Gives back the newest buffer if a pop left it empty.
  void release_emptied_buffer() noexcept {
    if (last == buff()->begin && buff()->prev != nullptr) {
      release_current_buffer();
    }
  }

  // Unlinks the empty current buffer, whose predecessor is full, keeping it
  // as a spare if reserved. Stops the program if there is no predecessor:
  // the stack was empty.
  ZENT_NOINLINE void release_current_buffer() noexcept {
    ZENT_CHECK_IN("pop", buff()->prev != nullptr, "buff != NULL");
    chain.release_newest();
    current = detail::current_buffer_bounds<T>(*buff());
    last = buff()->end;
  }

  // Exchanges every field of two stacks but the allocators; the one place
  // that lists them.
  void swap_state(indexable_stack_impl& other) noexcept {
    chain.swap(other.chain);
    std::swap(last, other.last);
    std::swap(cnt, other.cnt);
    std::swap(current, other.current);
  }

  // Exchanges the allocators if they propagate. A template, so that an
  // explicit instantiation over an allocator that cannot be swapped, such as
  // std::pmr::polymorphic_allocator, compiles no swap of it.
  template <bool Propagates>
  void swap_allocators_if(indexable_stack_impl& other) noexcept {
    if constexpr (Propagates) {
      using std::swap;
      swap(allocator(), other.allocator());
    }
  }

  // Takes the chain of `replacement`, which frees the old one as it dies.
  void replace_with(indexable_stack_impl&& replacement) noexcept { swap_state(replacement); }

  // Throws std::length_error unless `added` more elements fit in a 32-bit
  // count and in the capacity that the buffers still to be added reach.
  template <class Length>
  void check_room_for(Length added) const {
    chain.check_room_for(static_cast<std::uint64_t>(added) + static_cast<std::uint64_t>(cnt));
  }

  // Pushes the n elements from `first` on, after checking that they fit.
  // The walk is counted, not bounded by an end, so that the range may be
  // this stack's own elements: they never move while it grows.
  template <class Iterator, class Length>
  void append_counted(Iterator first, Length n) {
    check_room_for(n);
    grow_or_restore([&] {
      for (Length k = 0; k < n; ++k, ++first) {
        emplace(*first);
      }
    });
  }

  template <class PushOne>
  void resize_by(std::int32_t n, PushOne push_one) {
    ZENT_CHECK_EXPLAINED("resize", n >= 0, "n >= 0", "the new count is negative");
    while (cnt > n) {
      pop();
    }
    if (cnt < n) {
      check_room_for(n - cnt);
      grow_or_restore([&] {
        while (cnt < n) {
          push_one();
        }
      });
    }
  }

  // Runs `grow`, which only pushes; if it throws, the elements it pushed
  // are popped and the buffers it added given back, so that the stack is as
  // it was, capacity included, and the exception propagates.
  template <class Grow>
  void grow_or_restore(Grow grow) {
    const std::int32_t count_before = cnt;
    const std::int32_t capacity_before = capacity();
    try {
      grow();
    } catch (...) {
      restore(count_before, capacity_before);
      throw;
    }
  }

  // Pops are exact inverses of pushes but for one lag: the last pop may
  // leave an emptied buffer behind, which is then given back, to the spares
  // if it was one. A
  // stack that had no buffer at all (a moved-from one) gives back the first
  // buffer its pushes made, by handing it to a stack that dies at once.
  ZENT_COLD void restore(std::int32_t count_before, std::int32_t capacity_before) noexcept {
    while (cnt > count_before) {
      pop();
    }
    if (capacity_before == 0) {
      const indexable_stack_impl released(std::move(*this));
    } else if (capacity() > capacity_before) {
      release_emptied_buffer();
    }
  }

  template <class Range, class Stack>
  static Range runs_of(Stack& stack) noexcept {
    if (stack.cnt == 0) {
      return Range();
    }
    auto* newest = stack.buff();
    auto* stop = stack.last;
    if (stop == newest->begin) {
      newest = newest->prev;
      stop = newest->end;
    }
    return Range(typename Range::runs{stack.chain.first(), newest, stop});
  }
};

ZENT_END_CONFIGURATION
}  // namespace zent

#endif  // ZENT_DETAIL_STORAGE_HPP
