// zent: the type traits and comparison helpers of the stack.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_TRAITS_HPP
#define ZENT_DETAIL_TRAITS_HPP

#include "config.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#if ZENT_HAS_THREE_WAY_COMPARISON
#include <compare>
#include <concepts>
#endif

namespace zent::detail {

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

// The traits from here to destroys_without_throwing ask about an
// allocator's construct and destroy members, which an allocator derived
// from std::allocator inherits, deprecated in C++17: asking is no use of
// them, and allocator_traits calls them from the library's own header.
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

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

// Whether Alloc destroys elements its own way: a destroy member that does
// more than allocator_traits does without one. std::allocator's (removed in
// C++20) and std::pmr::polymorphic_allocator's (deprecated in C++20, and so
// never named here) do no more. Where Alloc does not, destroying a
// trivially destructible element is nothing at all, and the stack skips
// the loop.
template <class Alloc, class T, class = void>
struct has_destroy_member : std::false_type {};

template <class Alloc, class T>
struct has_destroy_member<Alloc, T,
                          std::void_t<decltype(std::declval<Alloc&>().destroy(std::declval<T*>()))>>
    : std::true_type {};

// An allocator derived from std::allocator, as C++03 code wrote them,
// that inherits its destroy: libc++ declares that one without noexcept.
template <class Alloc, class T, class = void>
struct inherits_allocator_destroy : std::false_type {};

template <class Alloc, class T>
struct inherits_allocator_destroy<
    Alloc, T,
    std::enable_if_t<
        std::is_same<decltype(&Alloc::destroy), decltype(&std::allocator<T>::destroy)>::value>>
    : std::true_type {};

template <class Alloc, class T>
struct destroys_as_allocator_traits : std::disjunction<std::is_same<Alloc, std::allocator<T>>,
                                                       inherits_allocator_destroy<Alloc, T>> {};

#if ZENT_HAS_PMR
template <class T>
struct destroys_as_allocator_traits<std::pmr::polymorphic_allocator<T>, T> : std::true_type {};
#endif

template <class Alloc, class T>
struct customises_destroy : std::conjunction<std::negation<destroys_as_allocator_traits<Alloc, T>>,
                                             has_destroy_member<Alloc, T>> {};

// Whether an emplace of Args can hand its one argument to the slow path by
// value, in registers, rather than through memory.
template <class T, class... Args>
struct travels_in_registers : std::false_type {};
template <class T, class Arg>
struct travels_in_registers<T, Arg>
    : std::bool_constant<std::is_same<std::decay_t<Arg>, T>::value &&
                         std::is_trivially_copyable<T>::value && sizeof(T) <= 2 * sizeof(void*)> {};

// Whether Alloc's own construct member, which it has, cannot throw. It is
// asked directly: allocator_traits::construct, which calls it, does not
// pass its noexcept on in every library (libc++ 14's does not).
template <class Alloc, class T, class... Args>
struct allocator_constructs_without_throwing
    : std::bool_constant<noexcept(
          std::declval<Alloc&>().construct(std::declval<T*>(), std::declval<Args>()...))> {};

// Whether Alloc constructs by uses-allocator construction alone, as
// std::pmr::polymorphic_allocator does: its construct is not declared
// noexcept, but what it calls is known.
template <class Alloc>
struct constructs_by_uses_allocator : std::false_type {};

// Whether the uses-allocator construction of a T from Args with an Alloc
// cannot throw: the constructor it picks (T(args...), T(allocator_arg,
// alloc, args...) or T(args..., alloc)). A std::pair, whose members each
// get the allocator, counts only when neither uses it.
template <class Alloc, class T, class... Args>
struct uses_allocator_construction_nothrow
    : std::conditional_t<
          !std::uses_allocator<T, Alloc>::value, std::is_nothrow_constructible<T, Args...>,
          std::conditional_t<
              std::is_constructible<T, std::allocator_arg_t, const Alloc&, Args...>::value,
              std::is_nothrow_constructible<T, std::allocator_arg_t, const Alloc&, Args...>,
              std::is_nothrow_constructible<T, Args..., const Alloc&>>> {};

template <class Alloc, class First, class Second, class... Args>
struct uses_allocator_construction_nothrow<Alloc, std::pair<First, Second>, Args...>
    : std::bool_constant<!std::uses_allocator<First, Alloc>::value &&
                         !std::uses_allocator<Second, Alloc>::value &&
                         std::is_nothrow_constructible<std::pair<First, Second>, Args...>::value> {
};

#if ZENT_HAS_PMR
template <class U>
struct constructs_by_uses_allocator<std::pmr::polymorphic_allocator<U>> : std::true_type {};
#endif

// Whether emplacing a T from Args with Alloc cannot throw, so that emplace
// may link a new buffer in (or claim a slot) before it constructs the
// element there: the element's own nothrow construction when the allocator
// constructs as std::allocator does, which not every library declares
// noexcept; the uses-allocator construction it does, for an allocator that
// does only that; and the allocator's own construct otherwise.
template <class Alloc, class T, class... Args>
struct constructs_without_throwing
    : std::conditional_t<
          constructs_by_uses_allocator<Alloc>::value,
          uses_allocator_construction_nothrow<Alloc, T, Args...>,
          std::conditional_t<customises_construct<Alloc, T, Args...>::value,
                             allocator_constructs_without_throwing<Alloc, T, Args...>,
                             std::is_nothrow_constructible<T, Args...>>> {};

// How an element that was built apart from its slot, with the allocator,
// moves into the slot without throwing, for a container that may not fail
// once it has claimed the slot. The allocator's construct is asked what it
// will be called with: a T&& if that cannot throw, else a const T&. An
// element of an allocator that does uses-allocator construction alone,
// which already holds that allocator, may instead move by its own move
// constructor, which keeps the allocator (std::pmr::string's cannot throw,
// where its allocator-extended one may).
enum class relocation { by_move, by_copy, by_own_move, impossible };

template <class Alloc, class T>
constexpr relocation relocation_of() noexcept {
  if constexpr (constructs_without_throwing<Alloc, T, T&&>::value) {
    return relocation::by_move;
  } else if constexpr (constructs_by_uses_allocator<Alloc>::value &&
                       std::is_nothrow_move_constructible<T>::value) {
    return relocation::by_own_move;
  } else if constexpr (constructs_without_throwing<Alloc, T, const T&>::value) {
    return relocation::by_copy;
  } else {
    return relocation::impossible;
  }
}

// Whether destroying a T through Alloc cannot throw: its destructor, or the
// allocator's own destroy where it has one.
template <class Alloc, class T>
constexpr bool destroys_without_throwing() noexcept {
  if constexpr (customises_destroy<Alloc, T>::value) {
    return noexcept(std::declval<Alloc&>().destroy(std::declval<T*>()));
  } else {
    return std::is_nothrow_destructible<T>::value;
  }
}

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Whether the integer i is a value of the integer type Target, so that
// narrowing it to Target keeps it.
template <class Target, class Integer>
constexpr bool holds_value(Integer i) noexcept {
  using limits = std::numeric_limits<Target>;
  if constexpr (std::is_signed<Integer>::value) {
    return static_cast<std::intmax_t>(i) >= std::intmax_t{limits::min()} &&
           static_cast<std::intmax_t>(i) <= std::intmax_t{limits::max()};
  } else {
    return static_cast<std::uintmax_t>(i) <= static_cast<std::uintmax_t>(limits::max());
  }
}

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

}  // namespace zent::detail

#endif  // ZENT_DETAIL_TRAITS_HPP
