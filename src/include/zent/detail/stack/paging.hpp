// zent: what a stack does with the pages of its large buffers, by its
// paging setting (detail/pages.hpp says what each part of it does).
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_STACK_PAGING_HPP
#define ZENT_DETAIL_STACK_PAGING_HPP

#include "../config.hpp"
#include "../pages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace zent::detail {

// The paging state of a stack whose buffers come from std::allocator: its
// setting, and the first slot of the advised buffer that last followed the
// current one, freed while malloc keeps it in its heap. Both share one
// word, the setting in its two lowest bits: the buffers remembered are
// advised ones, megabytes from operator new, whose addresses are aligned
// for any fundamental type, so that the stack is no larger than a word
// here.
template <class T, bool FromStandardAllocator>
class paging_state {
 public:
  explicit paging_state(paging_setting setting) noexcept : word_(setting.bits()) {}

  paging_setting setting() const noexcept {
    return paging_setting::from_bits(static_cast<unsigned>(word_ & paging_setting::bit_mask));
  }
  bool is_released_successor(const T* first) const noexcept {
    return address_of(first) == (word_ & ~std::uintptr_t{paging_setting::bit_mask});
  }
  void remember_released(const T* first) noexcept {
    word_ = address_of(first) | (word_ & paging_setting::bit_mask);
  }
  void swap(paging_state& other) noexcept { std::swap(word_, other.word_); }

 private:
  static std::uintptr_t address_of(const T* first) noexcept {
    return reinterpret_cast<std::uintptr_t>(first);
  }

  std::uintptr_t word_;
};

// Another allocator's memory is its own business: nothing to keep, so the
// stack keeps it as an empty base.
template <class T>
class paging_state<T, false> {
 public:
  explicit paging_state(paging_setting) noexcept {}

  static paging_setting setting() noexcept { return {false, false}; }
  static bool is_released_successor(const T*) noexcept { return false; }
  static void remember_released(const T*) noexcept {}
  static void swap(paging_state&) noexcept {}
};

// What a stack does with the pages of the buffers it makes and frees, told
// through three events: a buffer was made, the pushes reached the limit
// that this policy set in the current buffer, and a buffer is about to be
// freed. A limit is a byte offset into the current buffer, in whole slots,
// at which the fast paths of push stop; the policy never sets one below the
// next free slot, so any limit is as correct as the buffer's end, and the
// stack's invariants do not depend on it.
template <class T, class Alloc>
class paging_policy {
  static constexpr bool applies = std::is_same<Alloc, std::allocator<T>>::value;

 public:
  // The state that the stack keeps, as a base so that it takes no space
  // where there is none.
  using state = paging_state<T, applies>;

  // Whether a buffer of `slots` slots is populated ahead.
  static bool populates(const state& s, std::int64_t slots) noexcept {
    return applies && wants_prefault(s.setting(), static_cast<std::size_t>(slots) * sizeof(T));
  }

  // Whether a buffer of `slots` slots is advised to take huge pages.
  static bool advises(const state& s, std::int64_t slots) noexcept {
    return applies &&
           wants_huge_page_advice(s.setting(), static_cast<std::size_t>(slots) * sizeof(T));
  }

  // A buffer of `slots` slots from `first` on was made to follow the
  // current one (or to be the first): advises it, unless it is the very
  // buffer that last followed the current one, kept in malloc's heap, whose
  // advice still holds.
  static void buffer_made(state& s, T* first, std::int64_t slots) noexcept {
    if (advises(s, slots) && !s.is_released_successor(first)) {
      advise_huge_pages(first, static_cast<std::size_t>(slots) * sizeof(T));
    }
    s.remember_released(nullptr);
  }

  // The limit for a buffer of `slots` slots that has just become current,
  // empty: the end of its first step if it is populated ahead, whose pushes
  // then fault its pages as they come, else `full`, its size in bytes.
  static std::uintptr_t first_limit(const state& s, std::int64_t slots,
                                    std::uintptr_t full) noexcept {
    return populates(s, slots) ? std::min(full, step_bytes()) : full;
  }

  // The pushes reached `limit`, short of `full`, with the next free slot
  // at `next`: populates the next step's fresh pages and returns the limit
  // past them, or, once a step's pages are found resident (or cannot be
  // populated), returns `full`.
  static std::uintptr_t limit_reached(T* next, std::uintptr_t limit, std::uintptr_t full) noexcept {
    const std::uintptr_t further = std::min(full, limit + step_bytes());
    return prefault_if_absent(next, further - limit) ? further : full;
  }

  // The current buffer, from `first` on with `slots` slots, is about to be
  // freed: remembers it if advised and small enough for malloc to keep in
  // its heap, since the stack may make its successor again at the same
  // address, as one swinging across a boundary does.
  static void buffer_freed(state& s, const T* first, std::int64_t slots) noexcept {
    s.remember_released(advises(s, slots) && kept_when_freed(slots) ? first : nullptr);
  }

 private:
  // Whether malloc may keep a freed buffer of `slots` slots in its heap,
  // mapped with its advice, for the next malloc.
  static constexpr bool kept_when_freed(std::int64_t slots) noexcept {
    return static_cast<std::size_t>(slots) * sizeof(T) < unmapped_when_freed_bytes;
  }

  // The bytes of one prefault step, in whole slots, at least one.
  static constexpr std::uintptr_t step_bytes() noexcept {
    return std::max<std::uintptr_t>(prefault_step_bytes / sizeof(T), 1) * sizeof(T);
  }
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_STACK_PAGING_HPP
