/// \file
/// zent::stack: a stack whose elements never move once stored and stay
/// reachable by index; zent::stack64, the same with 64-bit counts; and,
/// where ZENT_HAS_PMR is 1, zent::pmr::stack and zent::pmr::stack64, whose
/// slots come from a std::pmr::memory_resource. The rules for the whole
/// class are at zent::stack.
///
/// The parts: zent/detail/stack/ holds the stack's own (storage.hpp and
/// growth.hpp, the storage; buffer_chain.hpp, the buffers, their directory
/// and the one owner of their memory; paging.hpp, what large buffers do with
/// their pages; iterator.hpp; fast_path_bounds.hpp), and zent/detail/ what
/// it shares with zent::concurrent_stack.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_STACK_HPP
#define ZENT_ZENT_STACK_HPP

#include "detail/config.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif

#include "detail/stack/storage.hpp"
#include "detail/traits.hpp"
#include "zent_version.hpp"

namespace zent {

/// The standard container names of zent::stack's operations, written in
/// terms of the storage's own, so that std::stack, std::back_inserter and
/// generic code accept a zent::stack. Each is the storage operation it
/// names, with that operation's contract. `Base` is the class it derives
/// from, the storage itself for zent::stack, and `Impl` the storage; the
/// page of zent::stack lists these members with the storage's.
template <class Base, class Impl>
class stack_extension : public Base {
 public:
  using Base::Base;
  /// \cond ZENT_INTERNAL
  // The storage's types of sizes and elements, which the stack takes from
  // the storage itself.
  using size_type = typename Impl::size_type;
  using value_type = typename Impl::value_type;
  /// \endcond

  /// @name Standard container names
  /// The names that std::stack, std::back_inserter and generic code call,
  /// each the storage operation that it names, with that one's contract.
  ///@{

  /// The number of elements, count(), as a size_type.
  size_type size() const noexcept { return static_cast<size_type>(this->count()); }
  /// Whether the stack holds no element: is_empty().
  bool empty() const noexcept { return this->is_empty(); }
  /// The newest element: top().
  value_type& back() { return this->top(); }
  /// \copydoc back()
  const value_type& back() const { return this->top(); }
  /// The oldest element, with index 0. Precondition: !empty(), checked.
  /// As operator[] at index 0. Never throws.
  value_type& front() { return const_cast<value_type&>(std::as_const(*this).front()); }
  /// \copydoc front()
  const value_type& front() const {
    ZENT_CHECK_IN("front", !this->is_empty(), "!is_empty()");
    return (*this)[0];
  }
  /// Copies x onto the top: push(x).
  void push_back(const value_type& x) { this->push(x); }
  /// Moves x onto the top: push(std::move(x)).
  void push_back(value_type&& x) { this->push(std::move(x)); }
  /// Constructs an element on the top and returns it: emplace(args...).
  template <class... Args>
  value_type& emplace_back(Args&&... args) {
    return this->emplace(std::forward<Args>(args)...);
  }
  /// Removes the newest element: pop().
  void pop_back() noexcept { this->pop(); }
  /// growth_limit(), as a size_type: the largest count that growth reaches,
  /// within max_count() and the allocator's max_size().
  size_type max_size() const noexcept { return static_cast<size_type>(this->growth_limit()); }
  ///@}
};

/// A stack whose elements never move once stored and stay reachable by
/// index. Its state and its operations are those of the storage Impl
/// (indexable_stack_impl by default, whose `Factor` and `Initial` set the
/// sizes of the buffers), to which Extension (stack_extension by default)
/// adds the standard container names; this page lists them all, grouped by
/// task, each with its contract. zent::stack64 is the same with 64-bit
/// counts; zent::pmr::stack and zent::pmr::stack64 take their slots from a
/// std::pmr::memory_resource.
///
/// The elements live in a chain of buffers linked from the newest to the
/// oldest. The first buffer has `Initial` slots (or the count the stack was
/// constructed with, if larger); every later buffer has `Factor` times the
/// slots of the buffer before it. Each member's contract (precondition,
/// complexity, what it invalidates, what it guarantees on a throw) is given
/// with the member, where it is declared (in detail/stack/storage.hpp for
/// the storage's); these rules hold for the whole class:
///
/// Invalidation:
///  - Growth only ever adds a buffer: no push copies or moves an element
///    already stored, and every reference, pointer and iterator to an
///    element stays valid until that element is popped, or the stack is
///    cleared, assigned to or destroyed.
///  - Every push and pop invalidates end(); nothing else invalidates an
///    iterator to an element that stays.
///  - reserve invalidates nothing; shrink_to_fit only end().
///  - swap and move: iterators, pointers and references follow their
///    elements into the other stack.
///  - The range of segments() and its runs describe the stack as it was
///    when made; any change to the stack invalidates them.
///
/// Exception guarantees:
///  - Whatever adds elements to a stack that exists (push, emplace,
///    append_range, resize, assign, copy assignment, reserve) is strong: on a throw
///    the stack holds exactly what it held, capacity included.
///  - A constructor that throws leaks nothing.
///  - Whatever only removes elements, swap and move construction never
///    throw.
///
/// Counts, capacities and indices are the storage's `Count`: std::int32_t
/// for zent::stack, std::int64_t for zent::stack64; a count or an index of
/// another integer type is checked before it is narrowed. Growth that a
/// count, the capacity limit or the allocator's max_size() cannot hold
/// throws std::length_error and leaves the stack unchanged (max_size()
/// says where growth stops).
///
/// Internal consistency checks stay active in every build, NDEBUG included:
/// a failed one writes the text of the failed expression and the name of
/// the public operation that made it (pop, top, emplace, front, resize,
/// reserve, assign, stack, operator[], ~stack) to standard error, with what was wrong where a
/// caller's argument broke it, and ends the program with abort().
///
/// The last parameter of every constructor but the copies and moves,
/// `detail::paging_setting setting`, is the paging setting: what the stack
/// does with the pages of its large buffers, which ZENT_NO_PREFAULT and
/// ZENT_HUGE_PAGES choose. Callers leave it to its default,
/// ZENT_UNIT_PAGING_SETTING, the setting of the unit that constructs the
/// stack, which the stack keeps: stacks constructed in units of different
/// settings are of one type and pass freely between them. A stack
/// constructed as a copy or a move of another takes the other's setting.
///
/// \extends zent::indexable_stack_impl
/// \extends zent::stack_extension
template <class T, class Impl = indexable_stack_impl<T, 2, 8, std::allocator<T>>,
          class Extension = stack_extension<Impl, Impl>>
class stack : public Extension {
  static_assert(std::is_same<typename Impl::value_type, T>::value,
                "the storage must hold the element type");

 public:
  using Extension::Extension;

  /// @name Construction and assignment
  /// The stack has every constructor of its storage, each with the contract
  /// given there: from an allocator, a count, a count and a value, a range
  /// or a list, and the copies and moves, with or without an allocator; and
  /// the storage's copy and move assignment. Declared here as well:
  ///@{

  /// An empty stack, as the storage's default constructor.
  // NOLINTNEXTLINE(google-explicit-constructor): a default constructor is implicit
  stack(detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING) : Extension(setting) {}

  /// The listed elements, the first one oldest, as the storage's
  /// constructor; declared here rather than only inherited so that
  /// `zent::stack s{1, 2, 3}` deduces its element type.
  stack(std::initializer_list<T> elements,
        const typename Impl::allocator_type& alloc = typename Impl::allocator_type(),
        detail::paging_setting setting = ZENT_UNIT_PAGING_SETTING)
      : Extension(elements, alloc, setting) {}

  /// The storage's assignment from a list, returning the stack.
  stack& operator=(std::initializer_list<T> elements) {
    Impl::operator=(elements);
    return *this;
  }
  ///@}

  /// @name Non-member functions
  /// The swap that std::swap and generic code find, and the lexicographic
  /// comparisons, oldest element first, which are linear and throw what
  /// comparing the elements throws.
  ///@{

  /// Exchanges the contents of two stacks: a.swap(b).
  friend void swap(stack& a, stack& b) noexcept { a.swap(b); }

  /// Whether a and b hold as many elements, equal one by one.
  friend bool operator==(const stack& a, const stack& b) {
    return a.count() == b.count() && std::equal(a.begin(), a.end(), b.begin());
  }
  /// Whether a and b differ: !(a == b).
  friend bool operator!=(const stack& a, const stack& b) { return !(a == b); }
  /// Whether a comes before b: its element is the lesser at the first
  /// index where they differ, or it is a prefix of b.
  friend bool operator<(const stack& a, const stack& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
  /// Whether a comes after b: b < a.
  friend bool operator>(const stack& a, const stack& b) { return b < a; }
  /// Whether a does not come after b: !(b < a).
  friend bool operator<=(const stack& a, const stack& b) { return !(b < a); }
  /// Whether a does not come before b: !(a < b).
  friend bool operator>=(const stack& a, const stack& b) { return !(a < b); }

#if ZENT_HAS_THREE_WAY_COMPARISON
  /// Three-way lexicographic comparison, oldest element first: by the
  /// elements' <=> where they have one, else by their <. Linear. Throws
  /// what comparing the elements throws.
  friend auto operator<=>(const stack& a,
                          const stack& b) requires detail::synth_three_way_comparable<T> {
    return detail::lexicographical_three_way(a.begin(), a.end(), b.begin(), b.end());
  }
#endif
  ///@}
};

/// A stack with 64-bit counts, capacities and indices, for more elements
/// than 2^31 - 1 (max_count() says how many): the default geometry over
/// `Alloc`.
template <class T, class Alloc = std::allocator<T>>
using stack64 = stack<T, indexable_stack_impl<T, 2, 8, Alloc, std::int64_t>>;

/// @name Deduction guides
/// `zent::stack s{1, 2, 3}` (from the list constructor),
/// `zent::stack s(first, last)` and `zent::stack s(n, x)` make a stack of
/// the default geometry with 32-bit counts, and an allocator argument picks
/// the allocator; `zent::stack s(other, alloc)` and
/// `zent::stack s(std::move(other), alloc)` make a stack of the type of
/// `other`.
///@{

/// From a range: a stack of its elements' type.
/// \relates stack
template <class InputIterator,
          class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value>>
stack(InputIterator, InputIterator) -> stack<detail::iterator_value_t<InputIterator>>;

/// From a range and an allocator: a stack of the range's elements' type
/// whose slots come from that allocator.
/// \relates stack
template <class InputIterator, class Alloc,
          class = std::enable_if_t<detail::is_input_iterator<InputIterator>::value &&
                                   detail::is_allocator<Alloc>::value>>
stack(InputIterator, InputIterator, Alloc)
    -> stack<detail::iterator_value_t<InputIterator>,
             indexable_stack_impl<detail::iterator_value_t<InputIterator>, 2, 8, Alloc>>;

/// From a list and an allocator: a stack of the list's type over that
/// allocator.
/// \relates stack
template <class T, class Alloc, class = std::enable_if_t<detail::is_allocator<Alloc>::value>>
stack(std::initializer_list<T>, Alloc) -> stack<T, indexable_stack_impl<T, 2, 8, Alloc>>;

/// From a count and a value: a stack of the value's type.
/// \relates stack
template <class T>
stack(std::int32_t, T) -> stack<T>;

/// From a count, a value and an allocator: a stack of the value's type
/// over that allocator.
/// \relates stack
template <class T, class Alloc, class = std::enable_if_t<detail::is_allocator<Alloc>::value>>
stack(std::int32_t, T, Alloc) -> stack<T, indexable_stack_impl<T, 2, 8, Alloc>>;

/// From a stack and an allocator, as a copy: a stack of the same type.
/// \relates stack
template <class T, class Impl, class Extension, class Alloc,
          class = std::enable_if_t<detail::is_allocator<Alloc>::value>>
stack(const stack<T, Impl, Extension>&, Alloc) -> stack<T, Impl, Extension>;

/// From a stack and an allocator, as a move: a stack of the same type.
/// \relates stack
template <class T, class Impl, class Extension, class Alloc,
          class = std::enable_if_t<detail::is_allocator<Alloc>::value>>
stack(stack<T, Impl, Extension>&&, Alloc) -> stack<T, Impl, Extension>;

#if defined(__cpp_deduction_guides) && __cpp_deduction_guides >= 201907L
// The elements of a list, one by one, as the list constructor takes them:
// what deduction through an alias (`zent::stack64 s{1, 2, 3}`) falls back
// on where the compiler does not see that the alias's type has a list
// constructor (g++ 12, for an alias that is more than a renaming). The
// storage is left to a default, so that the alias can set it; for
// zent::stack itself the list constructor decides first, and this guide
// makes the same stack.
template <class T, class... More, class Impl = indexable_stack_impl<T, 2, 8, std::allocator<T>>,
          class = std::enable_if_t<(sizeof...(More) >= 1) &&
                                   std::conjunction<std::is_same<T, More>...>::value &&
                                   !detail::is_input_iterator<T>::value>>
stack(T, More...) -> stack<T, Impl>;
#endif
///@}

#if ZENT_HAS_PMR
namespace pmr {
/// A stack whose slots come from a std::pmr::memory_resource.
template <class T>
using stack = zent::stack<T, indexable_stack_impl<T, 2, 8, std::pmr::polymorphic_allocator<T>>>;
/// The same with 64-bit counts.
template <class T>
using stack64 = zent::stack64<T, std::pmr::polymorphic_allocator<T>>;
}  // namespace pmr
#endif

}  // namespace zent

#endif  // ZENT_ZENT_STACK_HPP
