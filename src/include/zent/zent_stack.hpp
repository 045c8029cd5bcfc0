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
//    shrink_to_fit invalidates only end(); reserve invalidates nothing.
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
//  - copy assignment, assign, resize, append_range, reserve: strong.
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
// public operation that made it (pop, top, emplace, front, resize, assign,
// stack, ~stack) to standard error, with what was wrong where a caller's
// argument broke it, and ends the program with abort().
//
// The parts, under zent/detail/: config.hpp (language level, library
// features, checks), index_math.hpp (which buffer holds an index),
// buffer_chain.hpp (the buffers and the one owner of their memory),
// paging.hpp (what large buffers do with their pages), iterator.hpp,
// segments.hpp and traits.hpp.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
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

#include "detail/storage.hpp"
#include "detail/traits.hpp"
#include "zent_version.hpp"

namespace zent {
ZENT_BEGIN_CONFIGURATION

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

ZENT_END_CONFIGURATION
}  // namespace zent

#endif  // ZENT_ZENT_STACK_HPP
