// zent::stack: a stack whose elements never move once stored and stay
// reachable by index.
//
// The elements live in a chain of buffers linked from the newest to the
// oldest. The first buffer has `Initial` slots (or the count the stack was
// constructed with, if larger); every later buffer has `Factor` times the
// slots of the buffer before it. Growth only ever adds a buffer, so pushing
// never copies or moves an element that is already stored, and every
// reference, pointer and iterator to an element stays valid until that
// element is popped.
//
// Invalidation, once for the whole class:
//  - push, push_back, emplace, emplace_back, append_range: invalidate only
//    end().
//  - pop, pop_back: invalidate references and iterators to the removed
//    element, and end(); resize as the pops or pushes it makes;
//    shrink_to_fit invalidates only end().
//  - clear, assignment, assign, destruction: invalidate everything.
//  - segments(): its range and runs describe the stack as it was when made,
//    and any change to the stack invalidates them.
//  - swap and move: iterators, pointers and references follow their
//    elements into the other stack; only end() is invalidated.
//
// Exception guarantees, once for the whole class:
//  - push, push_back, emplace, emplace_back: strong; on a throw the stack
//    holds exactly what it held, capacity included.
//  - construction (with a count, from a range, by copy): nothing leaks;
//    the exception propagates.
//  - copy assignment, assign, resize, append_range: strong.
//  - move assignment: never throws when the allocator propagates on move
//    assignment or all its instances are equal. Between unequal allocators
//    that do not propagate the elements are moved one by one: strong for
//    the target only, as the source may be left with some elements moved
//    from.
//  - pop, clear, shrink_to_fit, destruction, swap, move construction: never
//    throw.
//
// Counts, capacities and indices are signed 32-bit integers; growth that
// they cannot hold throws std::length_error and leaves the stack unchanged
// (see max_count for where growth stops).
//
// Internal consistency checks stay active in every build, NDEBUG included:
// a failed one writes the text of the failed expression and the name of the
// public operation that made it (pop, top, emplace, stack, ~stack) to
// standard error and ends the program with abort().
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_STACK_HPP
#define ZENT_ZENT_STACK_HPP

#include "detail/config.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#if ZENT_HAS_RANGES
#include <ranges>
#endif
#if ZENT_HAS_THREE_WAY_COMPARISON
#include <compare>
#include <concepts>
#endif

#include "zent_huge_pages.hpp"
#include "zent_prefault.hpp"
#include "zent_version.hpp"

namespace zent {
namespace detail {

// 1 / slots, rounded up to the next double above it.
inline double rounded_up_reciprocal(std::int64_t slots) noexcept {
  return std::nextafter(1.0 / static_cast<double>(slots), 2.0);
}

// The number of the buffer that holds index i in a chain whose buffers
// double from a first buffer of `first_slots` slots: buffer k holds the
// indices f(2^k - 1) up to f(2^(k+1) - 1), so i lies in buffer
// floor(log2((i + f) / f)), the exponent of the double (i + f) * (1 / f).
// With 1 / f rounded up (`reciprocal`), the product is never below the true
// quotient, so it reaches every power of two that the quotient reaches; and
// it exceeds the quotient by far less than the quotient's distance, 1 / f or
// more, from the next power of two, so it reaches no other: the exponent is
// exact for every i from 0 to 2^31 - 1 and every f from 1 to 2^31. Reading
// it takes no bit scan, which is a slow microcoded instruction on common
// processors.
inline std::size_t exponent_of(double x) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  constexpr unsigned exponent_bias = 1023;
  return static_cast<std::size_t>(bits >> 52) - exponent_bias;
}
inline std::size_t buffer_number(std::int32_t i, std::int64_t first_slots,
                                 double reciprocal) noexcept {
  return exponent_of(static_cast<double>(i + first_slots) * reciprocal);
}

// As buffer_number, for a first buffer of 2^Shift slots: then the quotient's
// exponent is that of i + f, less Shift, and no multiplication is needed
// (10% of an ordered read of 12.8M ints).
template <unsigned Shift>
std::size_t buffer_number_after_power_of_two(std::int32_t i) noexcept {
  constexpr std::int64_t first_slots = std::int64_t{1} << Shift;
  return exponent_of(static_cast<double>(i + first_slots)) - Shift;
}

// One contiguous run of elements of a stack: the filled slots of one buffer,
// as a pair of pointers. It is a contiguous, sized and borrowed range, so
// that std::span and the range algorithms take it as it is.
template <class Element>
class segment {
 public:
  using element_type = Element;
  using value_type = std::remove_cv_t<Element>;
  using size_type = std::size_t;
  using pointer = Element*;
  using iterator = pointer;

  segment() noexcept = default;
  // The run from `first` up to, not including, `stop`. Never throws.
  segment(pointer first, pointer stop) noexcept : first_(first), stop_(stop) {}

  // The run's first element and one past its last. Constant. Never throw.
  pointer begin() const noexcept { return first_; }
  pointer end() const noexcept { return stop_; }
  // The run's first element, as an array. Constant. Never throws.
  pointer data() const noexcept { return first_; }
  // The run's elements, at least one. Constant. Never throws.
  size_type size() const noexcept { return static_cast<size_type>(stop_ - first_); }

 private:
  pointer first_ = nullptr;
  pointer stop_ = nullptr;
};

// The runs of a stack, oldest first: every buffer from the first up to the
// newest one that holds an element, `Buffer` being the stack's buffer record
// (const for a const stack). A range of no runs for an empty stack. It holds
// only pointers into the stack, so it is a borrowed range: its iterators
// and runs stay good after the range itself is gone.
template <class Buffer, class Element>
class segment_range {
 public:
  // The buffers a range spans and where its newest run stops, as a stack's
  // segments() finds them.
  struct runs {
    Buffer* first = nullptr;
    Buffer* newest = nullptr;        // the newest buffer that holds an element
    Element* newest_stop = nullptr;  // one past the newest element
  };

  // Steps from buffer to buffer. Dereferencing makes a run, so that it is
  // an input iterator by the older rules and a forward iterator by C++20's.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = segment<Element>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    iterator() noexcept = default;

    // The run of the buffer stood at, and the step to the next newer one.
    // Precondition: not the end. Constant. Never throw.
    reference operator*() const noexcept {
      return value_type(holder_->begin, holder_ == runs_.newest ? runs_.newest_stop : holder_->end);
    }
    iterator& operator++() noexcept {
      holder_ = holder_ == runs_.newest ? nullptr : holder_->next;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }

    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.holder_ == b.holder_;
    }
    friend bool operator!=(const iterator& a, const iterator& b) noexcept {
      return a.holder_ != b.holder_;
    }

   private:
    friend class segment_range;

    Buffer* holder_ = nullptr;  // null past the newest run
    runs runs_;

    iterator(Buffer* holder, const runs& spanned) noexcept : holder_(holder), runs_(spanned) {}
  };

  segment_range() noexcept = default;
  // The range of `spanned`. Constant. Never throws.
  explicit segment_range(const runs& spanned) noexcept : runs_(spanned) {}

  // The oldest run, and the end past the newest. Constant. Never throw.
  iterator begin() const noexcept { return iterator(runs_.first, runs_); }
  iterator end() const noexcept { return iterator(nullptr, runs_); }
  // Whether there is no run: the stack was empty. Constant. Never throws.
  bool empty() const noexcept { return runs_.first == nullptr; }

 private:
  runs runs_;
};

// Keeps the allocator of a stack. An empty allocator that may be derived from
// is a base, so that it takes no space; any other allocator, final or with
// state, is a member.
template <class Alloc, bool AsBase = std::is_empty<Alloc>::value && !std::is_final<Alloc>::value>
class allocator_holder : private Alloc {
 protected:
  explicit allocator_holder(const Alloc& alloc) noexcept : Alloc(alloc) {}
  Alloc& held_allocator() noexcept { return *this; }
  const Alloc& held_allocator() const noexcept { return *this; }
};

template <class Alloc>
class allocator_holder<Alloc, false> {
 protected:
  explicit allocator_holder(const Alloc& alloc) noexcept : alloc_(alloc) {}
  Alloc& held_allocator() noexcept { return alloc_; }
  const Alloc& held_allocator() const noexcept { return alloc_; }

 private:
  Alloc alloc_;
};

template <class Iterator>
using iterator_category_t = typename std::iterator_traits<Iterator>::iterator_category;

template <class Iterator, class = void>
struct is_input_iterator : std::false_type {};

template <class Iterator>
struct is_input_iterator<Iterator, std::void_t<iterator_category_t<Iterator>>>
    : std::is_convertible<iterator_category_t<Iterator>, std::input_iterator_tag> {};

template <class Iterator>
using iterator_value_t = typename std::iterator_traits<Iterator>::value_type;

template <class Iterator>
constexpr bool is_forward_iterator_v =
    std::is_convertible<iterator_category_t<Iterator>, std::forward_iterator_tag>::value;

// What a deduction guide takes for an allocator: a type with a value_type
// and an allocate(n).
template <class Alloc, class = void>
struct is_allocator : std::false_type {};

template <class Alloc>
struct is_allocator<Alloc, std::void_t<typename Alloc::value_type,
                                       decltype(std::declval<Alloc&>().allocate(std::size_t{}))>>
    : std::true_type {};

// Whether Alloc constructs elements its own way: a construct member that
// std::allocator's deprecated one does not count as, since it does what
// allocator_traits does without one.
template <class Alloc, class T, class = void, class... Args>
struct has_construct_member : std::false_type {};

template <class Alloc, class T, class... Args>
struct has_construct_member<Alloc, T,
                            std::void_t<decltype(std::declval<Alloc&>().construct(
                                std::declval<T*>(), std::declval<Args>()...))>,
                            Args...> : std::true_type {};

template <class Alloc, class T, class... Args>
struct customises_construct
    : std::bool_constant<!std::is_same<Alloc, std::allocator<T>>::value &&
                         has_construct_member<Alloc, T, void, Args...>::value> {};

// Whether a range has a size() member, which tells its length without a walk.
template <class Range, class = void>
struct has_size_member : std::false_type {};

template <class Range>
struct has_size_member<Range, std::void_t<decltype(std::declval<Range&>().size())>>
    : std::true_type {};

#if ZENT_HAS_THREE_WAY_COMPARISON
// The order of two elements: by <=> where they have one, else by <, which
// then makes a weak order.
template <class U>
concept synth_three_way_comparable = std::three_way_comparable<U> ||
    requires(const U& a, const U& b) {
  { a < b } -> std::convertible_to<bool>;
};

struct synth_three_way {
  template <synth_three_way_comparable U>
  constexpr auto operator()(const U& a, const U& b) const {
    if constexpr (std::three_way_comparable<U>) {
      return a <=> b;
    } else {
      return a < b   ? std::weak_ordering::less
             : b < a ? std::weak_ordering::greater
                     : std::weak_ordering::equivalent;
    }
  }
};

// The lexicographic three-way order of two sequences, written out since
// not every library has std::lexicographical_compare_three_way.
template <class Iterator>
constexpr auto lexicographical_three_way(Iterator first1, Iterator stop1, Iterator first2,
                                         Iterator stop2)
    -> decltype(synth_three_way()(*first1, *first2)) {
  for (; first1 != stop1 && first2 != stop2; ++first1, ++first2) {
    if (const auto order = synth_three_way()(*first1, *first2); order != 0) {
      return order;
    }
  }
  return first1 != stop1   ? std::strong_ordering::greater
         : first2 != stop2 ? std::strong_ordering::less
                           : std::strong_ordering::equal;
}
#endif

}  // namespace detail

// The storage of zent::stack: the buffer chain, its bookkeeping and the
// allocator that supplies the element slots. Buffer records themselves are
// created with new and freed with delete.
//
// Fields, between any two operations:
//  - buff: the newest buffer; never null.
//  - last: the next free slot of buff; buff->begin <= last <= buff->end.
//  - cnt:  the number of elements, buff->index + (last - buff->begin).
//  - cap:  the slots of all buffers, buff->index + buff->size.
// Every buffer older than buff is full. buff may be empty after a pop took
// its only element; the next pop then releases it, so pushes and pops that
// alternate at a buffer boundary neither allocate nor free.
template <class T, int Factor = 2, int Initial = 8, class Alloc = std::allocator<T>>
class indexable_stack_impl : private detail::allocator_holder<Alloc> {
  static_assert(Factor >= 2, "buffers must grow");
  static_assert(Initial >= 1, "the first buffer needs a slot");
  static_assert(std::is_same<typename std::allocator_traits<Alloc>::value_type, T>::value,
                "the allocator must allocate the element type");
  static_assert(std::is_nothrow_destructible<T>::value, "elements must not throw when destroyed");

  using alloc_traits = std::allocator_traits<Alloc>;
  using allocator_base = detail::allocator_holder<Alloc>;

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
  // first of which has the stack index `index`. A buffer never constructs or
  // destroys elements; the stack does that in its slots.
  struct buffer {
    std::int32_t index = 0;
    std::int32_t size = 0;
    T* begin = nullptr;
    T* end = nullptr;
    buffer* prev = nullptr;  // the next older buffer; null for the first
    buffer* next = nullptr;  // the next newer buffer; null for the newest
    // The address that the stack's element 0 would have if this buffer
    // started at index 0, so that element i of the buffer is one scaled
    // add away: indexing touches only `index` per hop and this at the end.
    std::uintptr_t origin = 0;
    // The first slot of the huge-page-advised buffer that last followed
    // this one, once a pop has released it. A successor made again at that
    // address, as a stack swinging across the boundary makes it, finds the
    // advice already there and spares a system call.
    const T* advised_successor = nullptr;

    T* slot_of(std::int32_t i) const noexcept { return slot_at(origin, i); }

    // Calls f with every element from begin up to stop, after every element
    // of the older buffers, oldest first. The walk is a loop rather than a
    // recursion so that f inlines into it.
    template <class F>
    void for_each(F& f, T* stop) const {
      for (const buffer* b = first_of(this); b != this; b = b->next) {
        visit(f, b->begin, b->end);
      }
      visit(f, begin, stop);
    }

    // The first buffer of the chain that `b` belongs to.
    template <class Buffer>
    static Buffer* first_of(Buffer* b) noexcept {
      while (b->prev != nullptr) {
        b = b->prev;
      }
      return b;
    }

   private:
    // Four elements a round: when f is a call that cannot be inlined, the loop's
    // own compare and branch would otherwise be a third of the work; when
    // it can, the loop stays simple enough to vectorise.
    template <class F>
    static void visit(F& f, T* first, T* stop) {
#if defined(__clang__)
#pragma clang loop interleave_count(4)
#elif defined(__GNUC__)
#pragma GCC unroll 4
#endif
      for (; first != stop; ++first) {
        f(*first);
      }
    }
  };

 private:
  template <bool IsConst>
  class basic_iterator;

 public:
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;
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
  explicit indexable_stack_impl(const Alloc& alloc) : allocator_base(alloc) {
    adopt_first_buffer(create_buffer(0, Initial, nullptr));
    limit_to_first_prefault_step(*buff);
  }

  // Makes a stack of n copies of x in one buffer of max(n, Initial) slots.
  // Precondition: n >= 0; a negative count stops the program at the fill
  // check, as no fill can then reach it. Complexity: linear in n.
  // If a copy throws, the copies made are destroyed and the buffer returned.
  explicit indexable_stack_impl(std::int32_t n, const T& x = T(), const Alloc& alloc = Alloc())
      : indexable_stack_impl(operation_name{"stack"}, n, x, alloc) {}

  // Makes a stack of the elements of [first, last_element), the first one
  // oldest. Complexity: linear. Nothing leaks if an element throws.
  template <class InputIterator,
            class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value>>
  indexable_stack_impl(InputIterator first, InputIterator last_element,
                       const Alloc& alloc = Alloc())
      : allocator_base(alloc) {
    construct_from_range(first, last_element,
                         typename std::iterator_traits<InputIterator>::iterator_category());
  }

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
      : allocator_base(alloc) {
    construct_from_range(other.begin(), other.end(), std::random_access_iterator_tag());
  }

  // Takes over the chain of `other`, which is left empty without allocating.
  // Complexity: constant. Never throws.
  indexable_stack_impl(indexable_stack_impl&& other) noexcept : allocator_base(other.allocator()) {
    steal_chain(other);
  }

  // Takes over the elements of `other` when `alloc` can free its slots,
  // and moves them element by element otherwise. Complexity: constant, or
  // linear when moving elements. Nothing leaks if a move throws; `other`
  // may then be left with some elements moved from.
  indexable_stack_impl(indexable_stack_impl&& other, const Alloc& alloc) : allocator_base(alloc) {
    if (allocator() == other.allocator()) {
      steal_chain(other);
    } else {
      construct_from_range(std::make_move_iterator(other.begin()),
                           std::make_move_iterator(other.end()), std::random_access_iterator_tag());
    }
  }

  // Destroys every element, newest first, then frees every buffer, newest
  // first. Complexity: linear. Never throws.
  ~indexable_stack_impl() {
    clear();
    ZENT_CHECK_IN("~stack", buff != nullptr, "buff != NULL");
    if (!is_empty_chain(buff)) {
      destroy_buffer(buff);
    }
    delete directory.owned;
  }

  // --- assignment and swap -----------------------------------------------

  // Replaces the elements with copies of those of `other`.
  // Complexity: linear. Invalidates: everything. Strong guarantee.
  indexable_stack_impl& operator=(const indexable_stack_impl& other) {
    if (this != &other) {
      constexpr bool propagate = alloc_traits::propagate_on_container_copy_assignment::value;
      indexable_stack_impl copy(other, propagate ? other.allocator() : allocator());
      swap_chains(copy);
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
      swap_chains(taken);
      swap_allocators_if<propagate>(taken);
    } else {
      indexable_stack_impl moved(std::move(other), allocator());
      swap_chains(moved);
      other.clear();
    }
    return *this;
  }

  // Replaces the elements with the listed ones.
  // Complexity: linear. Invalidates: everything. Strong guarantee.
  indexable_stack_impl& operator=(std::initializer_list<T> elements) {
    indexable_stack_impl copy(elements, allocator());
    swap_chains(copy);
    return *this;
  }

  // Exchanges the contents of two stacks; allocators are exchanged when
  // they propagate on swap. Precondition: otherwise the allocators are
  // equal. Complexity: constant. Invalidates: end(). Never throws.
  void swap(indexable_stack_impl& other) noexcept {
    swap_allocators_if<alloc_traits::propagate_on_container_swap::value>(other);
    swap_chains(other);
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
    T* slot = last;
    if (ZENT_UNLIKELY(!current.has_room_at(slot))) {
      if constexpr (constructs_without_throwing<Args...>::value) {
        slot = add_buffer_for_emplace();
      } else if constexpr (travels_in_registers<Args...>::value) {
        return emplace_slow_by_value(T(std::forward<Args>(args)...));
      } else {
        return emplace_slow(std::forward<Args>(args)...);
      }
    }
    const std::int32_t count_before = cnt;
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
    T* const slot = last;
    const std::int32_t count_before = cnt;
    if (ZENT_UNLIKELY(!current.has_element_below(slot))) {
      pop_slow();
      return;
    }
    alloc_traits::destroy(allocator(), slot - 1);
    last = slot - 1;
    cnt = count_before - 1;
  }

  // Destroys every element, newest first, and keeps only the first buffer.
  // Complexity: linear. Invalidates: everything. Never throws.
  void clear() noexcept {
    while (buff->prev != nullptr) {
      destroy_elements(buff->begin, last);
      buffer* emptied = buff;
      make_current(emptied->prev);
      buff->next = nullptr;
      last = buff->end;
      destroy_buffer(emptied);
    }
    destroy_elements(buff->begin, last);
    last = buff->begin;
    cnt = 0;
    cap = buff->size;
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
  const T& operator[](std::int32_t i) const {
    if constexpr (has_directory) {
      return *slot_at(directory.origins[directory.slot_of(i)], i);
    } else {
      return *holder_of(i)->slot_of(i);
    }
  }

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
  std::int32_t capacity() const noexcept { return cap; }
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
    buff->for_each(f, last);
  }
  template <class F>
  void for_each(F&& f) const {
    auto visit_const = [&f](const T& element) { f(element); };
    buff->for_each(visit_const, last);
  }

  // Iterators, oldest element first. Complexity: begin(), cbegin(), rend()
  // and crend() walk to the first buffer, one hop per buffer; the others are
  // constant. Never throw.
  iterator begin() noexcept {
    buffer* first = first_buffer();
    return iterator(first->begin, first);
  }
  const_iterator begin() const noexcept {
    const buffer* first = first_buffer();
    return const_iterator(first->begin, first);
  }
  const_iterator cbegin() const noexcept { return begin(); }
  iterator end() noexcept { return iterator(last, buff); }
  const_iterator end() const noexcept { return const_iterator(last, buff); }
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

  // Gives back the newest buffer if a pop left it empty, and nothing else;
  // the elements stay where they are. Complexity: constant.
  // Invalidates: end(). Never throws.
  void shrink_to_fit() noexcept {
    if (last == buff->begin && buff->prev != nullptr) {
      release_current_buffer();
    }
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

  // Whether every invariant of the chain holds. Complexity: linear in the
  // number of buffers.
  bool validate() const noexcept {
    if (buff == nullptr || buff->next != nullptr || last < buff->begin || last > buff->end ||
        cnt != buff->index + (last - buff->begin) || cap != buff->index + buff->size ||
        !current.mirrors(*buff, last) || !indexes_every_element()) {
      return false;
    }
    const buffer* b = buff;
    for (; b->prev != nullptr; b = b->prev) {
      const buffer* older = b->prev;
      if (!is_well_formed(*b) || older->next != b || b->index != older->index + older->size ||
          static_cast<std::int64_t>(b->size) != std::int64_t{Factor} * older->size) {
        return false;
      }
    }
    return is_well_formed(*b) && b->index == 0 &&
           (b->size >= Initial || (is_empty_chain(b) && b == buff));
  }

 private:
  // The current buffer's first slot and its size in bytes, copied beside
  // `last` so that the fast paths of push, pop and top read no buffer
  // record: one unsigned compare of last's distance from `begin` against
  // the size tests both of last's bounds and whether the buffer is full or
  // empty. A stack that is empty or has no slots fails every such test, so
  // the checks "!is_empty()" and "buff != NULL" run on the cold paths only.
  // While a large buffer is populated ahead of the pushes, `bytes` stops at
  // the prefault limit instead, never below `last`, so that the push
  // reaching it takes the slow path.
  struct current_buffer_bounds {
    T* begin = nullptr;
    std::uintptr_t bytes = 0;

    explicit current_buffer_bounds(const buffer& b) noexcept
        : begin(b.begin), bytes(static_cast<std::uintptr_t>(b.size) * sizeof(T)) {}
    current_buffer_bounds() noexcept = default;

    // Whether slot is a free slot of the buffer: begin <= slot < end.
    bool has_room_at(const T* slot) const noexcept { return offset_of(slot) < bytes; }
    // Whether the slot before slot holds an element: begin < slot <= end.
    bool has_element_below(const T* slot) const noexcept { return offset_of(slot) - 1 < bytes; }
    // Whether these are the bounds of b with `last` at slot: the whole
    // buffer, or a limit in whole slots from slot on if b is populated ahead.
    bool mirrors(const buffer& b, const T* slot) const noexcept {
      const auto full = static_cast<std::uintptr_t>(b.size) * sizeof(T);
      return begin == b.begin &&
             (bytes == full || (takes_prefault(b.size) && bytes % sizeof(T) == 0 &&
                                offset_of(slot) <= bytes && bytes < full));
    }

   private:
    static std::uintptr_t address_of(const T* slot) noexcept {
      return reinterpret_cast<std::uintptr_t>(slot);
    }
    std::uintptr_t offset_of(const T* slot) const noexcept {
      return address_of(slot) - address_of(begin);
    }
  };

  // Where indexing finds a buffer, with a growth factor of 2: the number of
  // the buffer holding an index follows from the size of the first buffer
  // (detail::buffer_number), and `origins` maps it to the buffer's origin. A stack of one buffer
  // reads that buffer's own origin; the table of every buffer's origin is made when the second
  // buffer is added.
  struct buffer_directory {
    static constexpr std::size_t capacity = 32;  // enough buffers for 2^31 slots
    struct table {
      std::uintptr_t origins[capacity];
    };

    const std::uintptr_t* origins = nullptr;
    table* owned = nullptr;
    std::int64_t first_slots = 0;
    double reciprocal = 0.0;  // 1 / first_slots, rounded up

    // A chain grown from a first buffer of Initial slots, a power of two,
    // takes the shorter path; one made with a count takes the general one.
    std::size_t slot_of(std::int32_t i) const noexcept {
      if constexpr (initial_is_power_of_two) {
        if (first_slots == Initial) {
          return detail::buffer_number_after_power_of_two<initial_shift>(i);
        }
      }
      return detail::buffer_number(i, first_slots, reciprocal);
    }
  };

  static constexpr bool has_directory = Factor == 2;
  static constexpr bool initial_is_power_of_two = (Initial & (Initial - 1)) == 0;
  static constexpr unsigned initial_shift = [] {
    unsigned shift = 0;
    while ((std::int64_t{1} << shift) < Initial) {
      ++shift;
    }
    return shift;
  }();

  buffer* buff = nullptr;
  // Every push and pop stores `last` and `cnt`, one after the other. Aligned
  // so, they share a 16-byte block whatever the stack's own address, and so
  // the two stores never straddle a 32-byte boundary: some processors (Zen 3
  // among them) retire two stores in one go only within such a block, and a
  // push of ints straddling it took 0.93 ns instead of 0.66.
  alignas(16) T* last = nullptr;
  std::int32_t cnt = 0;
  std::int32_t cap = 0;
  current_buffer_bounds current;
  buffer_directory directory;

  Alloc& allocator() noexcept { return allocator_base::held_allocator(); }
  const Alloc& allocator() const noexcept { return allocator_base::held_allocator(); }

  // The chain of a moved-from stack: no slots, shared by the stacks of this
  // type and never written. Its first push replaces it with a real buffer.
  // A shared library whose inline functions are hidden (and every Windows
  // DLL) has a copy of its own, and a stack moved from in the library may be
  // used in the program: is_empty_chain tells any copy by what it holds,
  // never by its address.
  static buffer* empty_chain() noexcept {
    static buffer none;
    return &none;
  }

  // Whether b is a copy of empty_chain(): the only buffer without slots,
  // since every real buffer has Initial slots or more.
  static bool is_empty_chain(const buffer* b) noexcept { return b->size == 0; }

  template <class... Args>
  static void construct_with(Alloc& alloc, T* slot, Args&&... args) {
    alloc_traits::construct(alloc, slot, std::forward<Args>(args)...);
  }
  template <class... Args>
  void construct(T* slot, Args&&... args) {
    construct_with(allocator(), slot, std::forward<Args>(args)...);
  }

  // The public operation that a failed check reports.
  struct operation_name {
    const char* text;
  };

  // Makes a stack of n copies of x for `operation`, which the fill check
  // names when n is negative.
  indexable_stack_impl(operation_name operation, std::int32_t n, const T& x, const Alloc& alloc)
      : allocator_base(alloc) {
    adopt_first_buffer(create_buffer(0, std::max(n, std::int32_t{Initial}), nullptr));
    fill_first_buffer(n, [this, &x](T* slot) { construct(slot, x); });
    ZENT_CHECK_EXPLAINED(operation.text, n == cnt && last == buff->begin + cnt,
                         "last == buff->begin + cnt", "the count of elements is negative");
  }

  // The checks that open emplace, pop and top, reported as the failure of
  // `operation`.
  void check_last_in_buffer(const char* operation) const noexcept {
    ZENT_CHECK_IN(operation, last >= buff->begin, "last >= buff->begin");
    ZENT_CHECK_IN(operation, last <= buff->end, "last <= buff->end");
  }

  // Whether an emplace of Args can hand its one argument to the slow path
  // by value, in registers, rather than through memory.
  template <class... Args>
  struct travels_in_registers : std::false_type {};
  template <class Arg>
  struct travels_in_registers<Arg>
      : std::integral_constant<bool, std::is_same<std::decay_t<Arg>, T>::value &&
                                         std::is_trivially_copyable<T>::value &&
                                         sizeof(T) <= 2 * sizeof(void*)> {};

  // Whether emplacing from Args cannot throw, so that emplace may link a
  // new buffer in before it constructs the element there: the element's
  // own nothrow construction when the allocator constructs as
  // std::allocator does, which not every library declares noexcept, and
  // the allocator's construct otherwise.
  template <class... Args>
  struct constructs_without_throwing
      : std::conditional_t<
            detail::customises_construct<Alloc, T, Args...>::value,
            std::bool_constant<noexcept(alloc_traits::construct(
                std::declval<Alloc&>(), std::declval<T*>(), std::declval<Args>()...))>,
            std::is_nothrow_constructible<T, Args...>> {};

  // Whether a buffer of `size` slots is advised to take huge pages: a
  // large one from the standard allocator.
  static constexpr bool takes_huge_page_advice(std::int32_t size) noexcept {
    return std::is_same<Alloc, std::allocator<T>>::value &&
           detail::wants_huge_page_advice(static_cast<std::size_t>(size) * sizeof(T));
  }

  // Whether the pages of a buffer of `size` slots are populated ahead of
  // the pushes: a large one from the standard allocator.
  static constexpr bool takes_prefault(std::int32_t size) noexcept {
    return std::is_same<Alloc, std::allocator<T>>::value &&
           detail::wants_prefault(static_cast<std::size_t>(size) * sizeof(T));
  }

  // The bytes of one prefault step, in whole slots, at least one.
  static constexpr std::uintptr_t prefault_step_bytes() noexcept {
    return std::max<std::uintptr_t>(detail::prefault_step_bytes / sizeof(T), 1) * sizeof(T);
  }

  // Stops the fast paths at the end of the first prefault step of `fresh`,
  // the current buffer and still empty, if its pages are populated ahead;
  // the pushes that fill that step fault its pages as they come.
  void limit_to_first_prefault_step(const buffer& fresh) noexcept {
    if (takes_prefault(fresh.size)) {
      current.bytes = std::min(current.bytes, prefault_step_bytes());
    }
  }

  // Creates a buffer record with `size` slots from the allocator. If the
  // slots cannot be had, the record is freed and the exception propagates.
  // Slots from the standard allocator are advised to take huge pages when
  // the buffer is large (zent_huge_pages.hpp); those of any other allocator
  // are left as they come.
  buffer* create_buffer(std::int32_t index, std::int32_t size, buffer* prev) {
    auto* created = new buffer;
    try {
      created->begin =
          std::addressof(*alloc_traits::allocate(allocator(), static_cast<size_type>(size)));
    } catch (...) {
      delete created;
      throw;
    }
    if (takes_huge_page_advice(size) &&
        (prev == nullptr || prev->advised_successor != created->begin)) {
      detail::advise_huge_pages(created->begin, static_cast<std::size_t>(size) * sizeof(T));
    }
    created->index = index;
    created->size = size;
    created->end = created->begin + size;
    created->prev = prev;
    created->origin = reinterpret_cast<std::uintptr_t>(created->begin) -
                      static_cast<std::uintptr_t>(index) * sizeof(T);
    return created;
  }

  void destroy_buffer(buffer* b) noexcept {
    alloc_traits::deallocate(allocator(), std::pointer_traits<pointer>::pointer_to(*b->begin),
                             static_cast<size_type>(b->size));
    delete b;
  }

  void destroy_elements(T* first, T* stop) noexcept {
    if constexpr (!std::is_trivially_destructible<T>::value) {
      while (stop != first) {
        alloc_traits::destroy(allocator(), --stop);
      }
    }
  }

  static T* slot_at(std::uintptr_t origin, std::int32_t i) noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is a slot of a buffer
    return reinterpret_cast<T*>(origin + static_cast<std::uintptr_t>(i) * sizeof(T));
  }

  void make_current(buffer* b) noexcept {
    buff = b;
    current = current_buffer_bounds(*b);
  }

  // The buffer holding index i, found by walking from the newest buffer.
  const buffer* holder_of(std::int32_t i) const noexcept {
    const buffer* holder = buff;
    while (holder->index > i) {
      holder = holder->prev;
    }
    return holder;
  }

  // Points the directory at the first buffer of a new chain, whose size
  // decides the reciprocal.
  void index_first_buffer(const buffer& first) noexcept {
    if constexpr (has_directory) {
      directory.origins = directory.owned != nullptr ? directory.owned->origins : &first.origin;
      if (directory.owned != nullptr) {
        directory.owned->origins[0] = first.origin;
      }
      // A slotless chain holds nothing to index; any f keeps the arithmetic
      // finite.
      directory.first_slots = std::max(first.size, std::int32_t{1});
      directory.reciprocal = detail::rounded_up_reciprocal(directory.first_slots);
    }
  }

  // Makes sure that the table exists before the chain gains a second
  // buffer, so that adding the buffer can no longer fail for it.
  void reserve_directory_table() {
    if constexpr (has_directory) {
      if (directory.owned == nullptr && buff->size != 0) {
        directory.owned = new typename buffer_directory::table;
        directory.owned->origins[0] = buff->origin;
      }
    }
  }

  void enter_in_directory(const buffer& b) noexcept {
    if constexpr (has_directory) {
      directory.owned->origins[directory.slot_of(b.index)] = b.origin;
      directory.origins = directory.owned->origins;
    }
  }

  // Whether indexing reaches every element in its own slot.
  bool indexes_every_element() const noexcept {
    if constexpr (has_directory) {
      for (const buffer* b = buff; b != nullptr; b = b->prev) {
        const std::int32_t ends[] = {b->index, b->index + b->size - 1};
        for (const std::int32_t i : ends) {
          if (b->size != 0 && directory.origins[directory.slot_of(i)] != b->origin) {
            return false;
          }
        }
      }
    }
    return true;
  }

  static bool is_well_formed(const buffer& b) noexcept {
    return b.size >= 0 && b.end == b.begin + b.size;
  }

  void adopt_first_buffer(buffer* first) noexcept {
    make_current(first);
    index_first_buffer(*first);
    last = first->begin;
    cnt = 0;
    cap = first->size;
  }

  buffer* first_buffer() const noexcept { return buffer::first_of(buff); }

  // Fills n slots of the only buffer with `make_element`, newest last. On a
  // throw the elements made are destroyed, the buffer is freed and the
  // exception propagates.
  template <class MakeElement>
  void fill_first_buffer(std::int32_t n, MakeElement make_element) {
    try {
      for (; cnt < n; ++cnt, ++last) {
        make_element(last);
      }
    } catch (...) {
      destroy_elements(buff->begin, last);
      destroy_buffer(buff);
      throw;
    }
  }

  template <class ForwardIterator>
  void construct_from_range(ForwardIterator first, ForwardIterator stop,
                            std::forward_iterator_tag) {
    const auto n = std::distance(first, stop);
    if (n > max_count()) {
      detail::throw_length_error("zent::stack: too many elements");
    }
    const auto count = static_cast<std::int32_t>(n);
    adopt_first_buffer(create_buffer(0, std::max(count, std::int32_t{Initial}), nullptr));
    fill_first_buffer(count, [this, &first](T* slot) {
      construct(slot, *first);
      ++first;
    });
  }

  template <class InputIterator>
  void construct_from_range(InputIterator first, InputIterator stop, std::input_iterator_tag) {
    adopt_first_buffer(create_buffer(0, Initial, nullptr));
    limit_to_first_prefault_step(*buff);
    try {
      for (; first != stop; ++first) {
        emplace(*first);
      }
    } catch (...) {
      clear();
      destroy_buffer(buff);
      delete directory.owned;
      throw;
    }
  }

  // The slots of the buffer that follows the current one, or a length_error
  // when the count or the capacity could no longer be held.
  std::int32_t next_buffer_size() const {
    if (is_empty_chain(buff)) {
      return Initial;
    }
    const std::int64_t size = std::int64_t{Factor} * buff->size;
    if (size + cap > max_count()) {
      detail::throw_length_error("zent::stack: capacity exceeds its 32-bit count");
    }
    return static_cast<std::int32_t>(size);
  }

  // The slow path of an emplace whose construction cannot throw: runs the
  // checks, moves the prefault limit or else adds a buffer and makes it
  // current, and returns the free slot, where emplace then constructs the
  // element. The element's arguments stay with the caller, in registers.
  // Nothing changes if the buffer cannot be had.
  ZENT_NOINLINE T* add_buffer_for_emplace() {
    if (advance_prefault_limit()) {
      return last;
    }
    link_as_current(next_buffer());
    return last;
  }

  // Runs the checks of an emplace that found no room, then moves the fast
  // paths' limit one prefault step further into the current buffer if the
  // emplace reached it short of the buffer's end, populating that step's
  // fresh pages; returns false, changing nothing, when the buffer is full.
  // Once a step's pages are found resident (or cannot be populated), the
  // limit moves to the end of the buffer.
  bool advance_prefault_limit() noexcept {
    check_last_in_buffer("emplace");
    if (last == buff->end) {
      return false;
    }
    const std::uintptr_t full = static_cast<std::uintptr_t>(buff->size) * sizeof(T);
    const std::uintptr_t limit = std::min(full, current.bytes + prefault_step_bytes());
    current.bytes = detail::prefault_if_absent(last, limit - current.bytes) ? limit : full;
    return true;
  }

  // The slow path of an emplace whose construction may throw: past the
  // prefault limit, makes the element in the current buffer; otherwise
  // makes it in a new buffer before linking the buffer in, so that nothing
  // changes if either throws. A small, trivially copyable element comes by
  // value, in registers, so that the caller need not keep it in memory.
  ZENT_NOINLINE T& emplace_slow_by_value(T value) { return emplace_slow(value); }
  template <class... Args>
  ZENT_NOINLINE T& emplace_slow(Args&&... args) {
    if (advance_prefault_limit()) {
      construct(last, std::forward<Args>(args)...);
      ++cnt;
      return *last++;
    }
    buffer* fresh = next_buffer();
    try {
      construct(fresh->begin, std::forward<Args>(args)...);
    } catch (...) {
      destroy_buffer(fresh);
      throw;
    }
    link_as_current(fresh);
    ++cnt;
    return *last++;
  }

  // Creates the buffer that will follow the current one, without linking
  // it in, once advance_prefault_limit() has run the checks and found the
  // current buffer full.
  buffer* next_buffer() {
    const bool replaces_empty_chain = is_empty_chain(buff);
    if (!replaces_empty_chain) {
      reserve_directory_table();
    }
    return create_buffer(cap, next_buffer_size(), replaces_empty_chain ? nullptr : buff);
  }

  // Links `fresh`, made by next_buffer(), in as the current buffer, empty.
  void link_as_current(buffer* fresh) noexcept {
    if (is_empty_chain(buff)) {
      index_first_buffer(*fresh);
    } else {
      buff->next = fresh;
      enter_in_directory(*fresh);
    }
    make_current(fresh);
    limit_to_first_prefault_step(*fresh);
    cap += fresh->size;
    last = fresh->begin;
    ZENT_CHECK_IN("emplace", count() < capacity(), "count() < capacity()");
  }

  // The slow path of pop, taken when `last` is at the start of the current
  // buffer or outside it: runs the checks, releases the empty current
  // buffer, then pops from the full buffer before it.
  ZENT_NOINLINE void pop_slow() noexcept {
    check_last_in_buffer("pop");
    if (last == buff->begin) {
      release_current_buffer();
    } else {
      ZENT_CHECK_IN("pop", buff != nullptr, "buff != NULL");
    }
    --last;
    alloc_traits::destroy(allocator(), last);
    --cnt;
  }

  // The slow path of top, taken when the current buffer is empty.
  ZENT_NOINLINE const T& top_slow() const noexcept {
    ZENT_CHECK_IN("top", !is_empty(), "!is_empty()");
    check_last_in_buffer("top");
    return last == buff->begin ? buff->prev->end[-1] : last[-1];
  }

  // The slow path of pop: unlinks and frees the empty current buffer, whose
  // predecessor is full. Stops the program if the stack was empty.
  ZENT_NOINLINE void release_current_buffer() noexcept {
    buffer* emptied = buff;
    buff = emptied->prev;
    cap -= emptied->size;
    ZENT_CHECK_IN("pop", buff != nullptr, "buff != NULL");
    make_current(buff);
    buff->next = nullptr;
    buff->advised_successor = takes_huge_page_advice(emptied->size) ? emptied->begin : nullptr;
    last = buff->end;
    destroy_buffer(emptied);
  }

  void steal_chain(indexable_stack_impl& other) noexcept {
    buff = std::exchange(other.buff, empty_chain());
    last = std::exchange(other.last, nullptr);
    cnt = std::exchange(other.cnt, 0);
    cap = std::exchange(other.cap, 0);
    current = std::exchange(other.current, current_buffer_bounds(*other.buff));
    directory = std::exchange(other.directory, buffer_directory());
    other.index_first_buffer(*other.buff);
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

  void swap_chains(indexable_stack_impl& other) noexcept {
    std::swap(buff, other.buff);
    std::swap(last, other.last);
    std::swap(cnt, other.cnt);
    std::swap(cap, other.cap);
    std::swap(current, other.current);
    std::swap(directory, other.directory);
  }

  // Takes the chain of `replacement`, which frees the old one as it dies.
  void replace_with(indexable_stack_impl&& replacement) noexcept { swap_chains(replacement); }

  // Throws std::length_error unless `added` more elements fit in a 32-bit
  // count and in the capacity that the buffers still to be added reach.
  template <class Length>
  void check_room_for(Length added) const {
    const auto wanted = static_cast<std::uint64_t>(added) + static_cast<std::uint64_t>(cnt);
    if (wanted > static_cast<std::uint64_t>(max_count())) {
      detail::throw_length_error("zent::stack: too many elements");
    }
    std::int64_t capacity = cap;
    std::int64_t size = is_empty_chain(buff) ? 0 : buff->size;
    while (static_cast<std::uint64_t>(capacity) < wanted) {
      size = size == 0 ? Initial : size * Factor;
      capacity += size;
      if (capacity > max_count()) {
        detail::throw_length_error("zent::stack: capacity exceeds its 32-bit count");
      }
    }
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
    const std::int32_t capacity_before = cap;
    try {
      grow();
    } catch (...) {
      restore(count_before, capacity_before);
      throw;
    }
  }

  // Pops are exact inverses of pushes but for one lag: the last pop may
  // leave an emptied buffer behind, which shrink_to_fit then gives back. A
  // stack that had no buffer at all (a moved-from one) gives back the first
  // buffer its pushes made, by handing it to a stack that dies at once.
  ZENT_COLD void restore(std::int32_t count_before, std::int32_t capacity_before) noexcept {
    while (cnt > count_before) {
      pop();
    }
    if (capacity_before == 0) {
      const indexable_stack_impl released(std::move(*this));
    } else if (cap > capacity_before) {
      shrink_to_fit();
    }
  }

  template <class Range, class Stack>
  static Range runs_of(Stack& stack) noexcept {
    if (stack.cnt == 0) {
      return Range();
    }
    auto* newest = stack.buff;
    auto* stop = stack.last;
    if (stop == newest->begin) {
      newest = newest->prev;
      stop = newest->end;
    }
    return Range(typename Range::runs{stack.first_buffer(), newest, stop});
  }
};

// A random-access iterator over the elements, oldest first. It holds the
// element's slot and its buffer; stepping inside a buffer is a pointer
// increment, and crossing to a neighbour buffer follows one link.
template <class T, int Factor, int Initial, class Alloc>
template <bool IsConst>
class indexable_stack_impl<T, Factor, Initial, Alloc>::basic_iterator {
  using buffer_type = std::conditional_t<IsConst, const buffer, buffer>;

 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = std::conditional_t<IsConst, const T*, T*>;
  using reference = std::conditional_t<IsConst, const T&, T&>;

  basic_iterator() noexcept = default;

  // An iterator is convertible to a const_iterator.
  template <bool WasConst, class = std::enable_if_t<IsConst && !WasConst>>
  // NOLINTNEXTLINE(google-explicit-constructor): the conversion is meant to be implicit
  basic_iterator(const basic_iterator<WasConst>& other) noexcept
      : slot_(other.slot_), holder_end_(other.holder_end_), holder_(other.holder_) {}

  reference operator*() const noexcept { return *slot_; }
  pointer operator->() const noexcept { return slot_; }
  reference operator[](difference_type n) const noexcept { return *(*this + n); }

  basic_iterator& operator++() noexcept {
    if (++slot_ == holder_end_ && holder_->next != nullptr) {
      enter(holder_->next, holder_->next->begin);
    }
    return *this;
  }
  basic_iterator operator++(int) noexcept {
    basic_iterator before = *this;
    ++*this;
    return before;
  }
  basic_iterator& operator--() noexcept {
    if (slot_ == holder_->begin && holder_->prev != nullptr) {
      enter(holder_->prev, holder_->prev->end);
    }
    --slot_;
    return *this;
  }
  basic_iterator operator--(int) noexcept {
    basic_iterator before = *this;
    --*this;
    return before;
  }

  basic_iterator& operator+=(difference_type n) noexcept {
    seek(position() + n);
    return *this;
  }
  basic_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
  friend basic_iterator operator+(basic_iterator it, difference_type n) noexcept { return it += n; }
  friend basic_iterator operator+(difference_type n, basic_iterator it) noexcept { return it += n; }
  friend basic_iterator operator-(basic_iterator it, difference_type n) noexcept { return it -= n; }
  friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) noexcept {
    return a.position() - b.position();
  }

  friend bool operator==(const basic_iterator& a, const basic_iterator& b) noexcept {
    return a.slot_ == b.slot_;
  }
  friend bool operator!=(const basic_iterator& a, const basic_iterator& b) noexcept {
    return a.slot_ != b.slot_;
  }
  friend bool operator<(const basic_iterator& a, const basic_iterator& b) noexcept {
    return a.position() < b.position();
  }
  friend bool operator>(const basic_iterator& a, const basic_iterator& b) noexcept { return b < a; }
  friend bool operator<=(const basic_iterator& a, const basic_iterator& b) noexcept {
    return !(b < a);
  }
  friend bool operator>=(const basic_iterator& a, const basic_iterator& b) noexcept {
    return !(a < b);
  }

 private:
  friend class indexable_stack_impl;
  template <bool>
  friend class basic_iterator;

  pointer slot_ = nullptr;
  pointer holder_end_ = nullptr;  // holder_->end, kept at hand for operator++
  buffer_type* holder_ = nullptr;

  basic_iterator(pointer slot, buffer_type* holder) noexcept
      : slot_(slot), holder_end_(holder->end), holder_(holder) {}

  void enter(buffer_type* holder, pointer slot) noexcept {
    holder_ = holder;
    holder_end_ = holder->end;
    slot_ = slot;
  }

  difference_type position() const noexcept { return holder_->index + (slot_ - holder_->begin); }

  // Moves to the element with index `target`, one link per buffer passed.
  // An index at a buffer's end lands on the start of the next buffer.
  void seek(difference_type target) noexcept {
    buffer_type* holder = holder_;
    while (target < holder->index && holder->prev != nullptr) {
      holder = holder->prev;
    }
    while (target >= holder->index + holder->size && holder->next != nullptr) {
      holder = holder->next;
    }
    enter(holder, holder->begin + (target - holder->index));
  }
};

// The operations of zent::stack that are written in terms of the storage's
// own: the standard container names, so that std::stack, std::back_inserter
// and generic code accept a zent::stack.
template <class Base, class Impl>
class stack_extension : public Base {
 public:
  using Base::Base;
  using size_type = typename Impl::size_type;
  using value_type = typename Impl::value_type;

  // The number of elements. Complexity: constant. Never throws.
  size_type size() const noexcept { return static_cast<size_type>(this->count()); }
  // Whether the stack holds no element. Complexity: constant. Never throws.
  bool empty() const noexcept { return this->is_empty(); }
  // The newest element, as top(). Precondition: !empty(), checked.
  // Complexity: constant. Never throws.
  value_type& back() { return this->top(); }
  const value_type& back() const { return this->top(); }
  // The oldest element, with index 0. Precondition: !empty(), checked.
  // Complexity: as operator[] at index 0. Never throws.
  value_type& front() { return const_cast<value_type&>(std::as_const(*this).front()); }
  const value_type& front() const {
    ZENT_CHECK_IN("front", !this->is_empty(), "!is_empty()");
    return (*this)[0];
  }
  // Adds x on the top, as push.
  // Complexity: amortised constant. Invalidates: end(). Strong guarantee.
  void push_back(const value_type& x) { this->push(x); }
  void push_back(value_type&& x) { this->push(std::move(x)); }
  // Constructs an element on the top and returns it, as emplace.
  // Complexity: amortised constant. Invalidates: end(). Strong guarantee.
  template <class... Args>
  value_type& emplace_back(Args&&... args) {
    return this->emplace(std::forward<Args>(args)...);
  }
  // Removes the newest element, as pop. Precondition: !empty(), checked.
  // Complexity: constant. Invalidates: the removed element and end().
  // Never throws.
  void pop_back() noexcept { this->pop(); }
  // max_count(): 2^31 - 1, the bound of the 32-bit counts. Growth stops
  // with std::length_error when the next buffer would take the capacity
  // past it, so a default stack holds at most 2147483640 elements and one
  // constructed with a count above 715827882 cannot grow at all.
  // Never throws.
  size_type max_size() const noexcept { return static_cast<size_type>(Impl::max_count()); }
};

// The stack: its state is the storage Impl; Extension adds the standard
// names. See the top of this header for invalidation and guarantees.
template <class T, class Impl = indexable_stack_impl<T, 2, 8, std::allocator<T>>,
          class Extension = stack_extension<Impl, Impl>>
class stack : public Extension {
  static_assert(std::is_same<typename Impl::value_type, T>::value,
                "the storage must hold the element type");

 public:
  using Extension::Extension;

  stack() = default;

  // Makes a stack of the listed elements, the first one oldest. Declared
  // here rather than only inherited so that `zent::stack s{1, 2, 3}`
  // deduces its element type. Complexity: linear. Nothing leaks if an
  // element throws.
  stack(std::initializer_list<T> elements,
        const typename Impl::allocator_type& alloc = typename Impl::allocator_type())
      : Extension(elements, alloc) {}

  // Replaces the elements with the listed ones.
  // Complexity: linear. Invalidates: everything. Strong guarantee.
  stack& operator=(std::initializer_list<T> elements) {
    Impl::operator=(elements);
    return *this;
  }

  // Exchanges the contents of a and b, as a.swap(b).
  // Complexity: constant. Invalidates: end(). Never throws.
  friend void swap(stack& a, stack& b) noexcept { a.swap(b); }

  // Lexicographic comparisons, oldest element first.
  // Complexity: linear. Throws what comparing the elements throws.
  friend bool operator==(const stack& a, const stack& b) {
    return a.count() == b.count() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const stack& a, const stack& b) { return !(a == b); }
  friend bool operator<(const stack& a, const stack& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator>(const stack& a, const stack& b) { return b < a; }
  friend bool operator<=(const stack& a, const stack& b) { return !(b < a); }
  friend bool operator>=(const stack& a, const stack& b) { return !(a < b); }

#if ZENT_HAS_THREE_WAY_COMPARISON
  // Three-way lexicographic comparison, oldest element first: by the
  // elements' <=> where they have one, else by their <.
  // Complexity: linear. Throws what comparing the elements throws.
  friend auto operator<=>(const stack& a,
                          const stack& b) requires detail::synth_three_way_comparable<T> {
    return detail::lexicographical_three_way(a.begin(), a.end(), b.begin(), b.end());
  }
#endif
};

// Deduction: `zent::stack s{1, 2, 3}` (from the constructor above),
// `zent::stack s(first, last)` and `zent::stack s(n, x)` make a stack of
// the default geometry; an allocator argument picks the allocator.
template <class InputIterator,
          class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value>>
stack(InputIterator, InputIterator) -> stack<detail::iterator_value_t<InputIterator>>;

template <class InputIterator, class Alloc,
          class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value &&
                                   detail::is_allocator<Alloc>::value>>
stack(InputIterator, InputIterator, Alloc)
    -> stack<detail::iterator_value_t<InputIterator>,
             indexable_stack_impl<detail::iterator_value_t<InputIterator>, 2, 8, Alloc>>;

template <class T, class Alloc, class = std::enable_if_t<detail::is_allocator<Alloc>::value>>
stack(std::initializer_list<T>, Alloc) -> stack<T, indexable_stack_impl<T, 2, 8, Alloc>>;

template <class T>
stack(std::int32_t, T) -> stack<T>;

#if ZENT_HAS_PMR
namespace pmr {
// A stack whose slots come from a std::pmr::memory_resource.
template <class T>
using stack = zent::stack<T, indexable_stack_impl<T, 2, 8, std::pmr::polymorphic_allocator<T>>>;
}  // namespace pmr
#endif

}  // namespace zent

#if ZENT_HAS_RANGES
// A run and a range of runs only point into the stack, so one that a
// function returns is as good as one held in a variable.
// NOLINTNEXTLINE(cert-dcl58-cpp): the standard invites this specialisation for user types
namespace std::ranges {
template <class Element>
inline constexpr bool enable_borrowed_range<zent::detail::segment<Element>> = true;
template <class Buffer, class Element>
inline constexpr bool enable_borrowed_range<zent::detail::segment_range<Buffer, Element>> = true;
}  // namespace std::ranges
#endif

#endif  // ZENT_ZENT_STACK_HPP
