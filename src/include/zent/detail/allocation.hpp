// zent: how both containers keep their allocator, take memory from it, and
// pass it on when they are assigned or swapped.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_ALLOCATION_HPP
#define ZENT_DETAIL_ALLOCATION_HPP

#include "config.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zent::detail {

// Keeps an allocator. An empty allocator that may be derived from is a
// base, so that it takes no space; any other allocator, final or with
// state, is a member.
template <class Alloc, bool AsBase = std::is_empty<Alloc>::value && !std::is_final<Alloc>::value>
class allocator_holder : private Alloc {
 protected:
  explicit allocator_holder(const Alloc& alloc) noexcept : Alloc(alloc) {}
  explicit allocator_holder(Alloc&& alloc) noexcept : Alloc(std::move(alloc)) {}
  Alloc& held_allocator() noexcept { return *this; }
  const Alloc& held_allocator() const noexcept { return *this; }
};

template <class Alloc>
class allocator_holder<Alloc, false> {
 protected:
  explicit allocator_holder(const Alloc& alloc) noexcept : alloc_(alloc) {}
  explicit allocator_holder(Alloc&& alloc) noexcept : alloc_(std::move(alloc)) {}
  Alloc& held_allocator() noexcept { return alloc_; }
  const Alloc& held_allocator() const noexcept { return alloc_; }

 private:
  Alloc alloc_;
};

// The address of element i of a container, given the origin of the buffer
// that holds it: the address that element 0 would have if that buffer
// started at index 0.
template <class T, class Index>
T* slot_at(std::uintptr_t origin, Index i) noexcept {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is a slot of a buffer
  return reinterpret_cast<T*>(origin + static_cast<std::uintptr_t>(i) * sizeof(T));
}

// The origin of a buffer whose first slot, at `first`, has the index
// `index`.
template <class T, class Index>
std::uintptr_t origin_of(const T* first, Index index) noexcept {
  return reinterpret_cast<std::uintptr_t>(first) - static_cast<std::uintptr_t>(index) * sizeof(T);
}

// n raw slots from `alloc`, as a plain pointer whatever pointer type the
// allocator hands out. Throws what the allocator throws.
template <class Alloc>
typename std::allocator_traits<Alloc>::value_type* allocate_slots(Alloc& alloc, std::size_t n) {
  return std::addressof(*std::allocator_traits<Alloc>::allocate(alloc, n));
}

// Gives back to `alloc` the n slots from `first`, which allocate_slots made.
template <class Alloc>
void deallocate_slots(Alloc& alloc, typename std::allocator_traits<Alloc>::value_type* first,
                      std::size_t n) noexcept {
  using traits = std::allocator_traits<Alloc>;
  traits::deallocate(alloc, std::pointer_traits<typename traits::pointer>::pointer_to(*first), n);
}

// The allocator of U that `alloc` rebinds to, made from it: the
// conversion that every allocator offers for its rebinds. An allocator
// with no constructor of its own, such as one that only derives from
// std::allocator, offers it as an aggregate, which braces initialise in
// every language level and parentheses only from C++20 on, where the
// compiler has that (clang 14 has not).
template <class U, class Alloc>
typename std::allocator_traits<Alloc>::template rebind_alloc<U> rebound(const Alloc& alloc) {
  using rebound_type = typename std::allocator_traits<Alloc>::template rebind_alloc<U>;
  if constexpr (std::is_constructible<rebound_type, const Alloc&>::value) {
    return rebound_type(alloc);
  } else {
    return rebound_type{alloc};
  }
}

// n raw objects of U from `alloc` rebound to U, and their return.
template <class U, class Alloc>
U* allocate_rebound(const Alloc& alloc, std::size_t n) {
  auto words = rebound<U>(alloc);
  return allocate_slots(words, n);
}

template <class U, class Alloc>
void deallocate_rebound(const Alloc& alloc, U* first, std::size_t n) noexcept {
  auto words = rebound<U>(alloc);
  deallocate_slots(words, first, n);
}

// A U made in memory from `alloc` rebound to bytes, placed as alignof(U)
// asks whatever alignment the allocator gives: the bytes before it say how
// far it sits from the block's start, for destroy_aligned. Throws what the
// allocator or U's constructor throws; nothing leaks.
template <class U, class Alloc>
U* make_aligned(const Alloc& alloc) {
  static_assert(alignof(U) <= 255, "the offset is kept in a byte");
  constexpr std::size_t bytes = sizeof(U) + alignof(U);
  unsigned char* const block = allocate_rebound<unsigned char>(alloc, bytes);
  const std::size_t offset = alignof(U) - reinterpret_cast<std::uintptr_t>(block) % alignof(U);
  block[offset - 1] = static_cast<unsigned char>(offset);
  try {
    return ::new (static_cast<void*>(block + offset)) U();
  } catch (...) {
    deallocate_rebound(alloc, block, bytes);
    throw;
  }
}

// Destroys and frees a U that make_aligned made with `alloc`.
template <class U, class Alloc>
void destroy_aligned(const Alloc& alloc, U* made) noexcept {
  made->~U();
  auto* const place = reinterpret_cast<unsigned char*>(made);
  deallocate_rebound(alloc, place - place[-1], sizeof(U) + alignof(U));
}

// The assignments and the swap of an allocator-aware container, written
// once for both: whether the allocator travels is the allocator's choice
// (its propagate_on_container_* traits), as for the standard containers.
// A container gives this class access to its private
//  - allocator(), its allocator;
//  - swap_state(other), which exchanges everything but the allocators;
//  - copy_with(source, alloc) and moved_with(source, alloc), a new
//    container holding copies of the elements of `source`, or the elements
//    moved out of it one by one, in memory from `alloc`;
// and its public clear().
template <class Alloc>
class allocator_propagation {
  using traits = std::allocator_traits<Alloc>;
  static constexpr bool on_copy = traits::propagate_on_container_copy_assignment::value;
  static constexpr bool on_move = traits::propagate_on_container_move_assignment::value;
  static constexpr bool on_swap = traits::propagate_on_container_swap::value;

 public:
  // Whether a move assignment takes the source's memory without fail.
  static constexpr bool moves_without_throwing = on_move || traits::is_always_equal::value;

  // target = source: a copy made first, so that a throw changes nothing.
  template <class Container>
  static void copy_assign(Container& target, const Container& source) {
    if (&target != &source) {
      Container copy = target.copy_with(source, on_copy ? source.allocator() : target.allocator());
      take<on_copy>(target, copy);
    }
  }

  // target = std::move(source): the source's memory when the allocator
  // travels or the two allocators are equal; otherwise the elements, moved
  // one by one into memory of the target's allocator, after which the
  // source is cleared.
  template <class Container>
  static void move_assign(Container& target, Container& source) noexcept(moves_without_throwing) {
    if (&target == &source) {
      return;
    }
    if (on_move || target.allocator() == source.allocator()) {
      Container taken(std::move(source));
      take<on_move>(target, taken);
    } else {
      Container moved = target.moved_with(source, target.allocator());
      target.swap_state(moved);
      source.clear();
    }
  }

  // Exchanges the contents, and the allocators when they travel on swap.
  template <class Container>
  static void swap(Container& a, Container& b) noexcept {
    exchange_if<on_swap>(a.allocator(), b.allocator());
    a.swap_state(b);
  }

 private:
  // Takes the state of `replacement`, made for `target`, and its allocator
  // too if Propagates; `replacement` frees the old state as it dies.
  template <bool Propagates, class Container>
  static void take(Container& target, Container& replacement) noexcept {
    target.swap_state(replacement);
    exchange_if<Propagates>(target.allocator(), replacement.allocator());
  }

  // A template, so that an allocator that cannot be swapped, such as
  // std::pmr::polymorphic_allocator, never has a swap compiled.
  template <bool Propagates>
  static void exchange_if(Alloc& a, Alloc& b) noexcept {
    if constexpr (Propagates) {
      using std::swap;
      swap(a, b);
    }
  }
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_ALLOCATION_HPP
