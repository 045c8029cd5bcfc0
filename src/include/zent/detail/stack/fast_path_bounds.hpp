// zent: the copy of the current buffer's bounds that the fast paths read.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_STACK_FAST_PATH_BOUNDS_HPP
#define ZENT_DETAIL_STACK_FAST_PATH_BOUNDS_HPP

#include "../config.hpp"
#include "buffer_chain.hpp"

#include <cstdint>

namespace zent::detail {

// The current buffer's first slot and its size in bytes, copied beside
// `last` so that the fast paths of push, pop and top read no buffer
// record: one unsigned compare of last's distance from `begin` against
// the size tests both of last's bounds and whether the buffer is full or
// empty. A stack that is empty or has no slots fails every such test, so
// the checks "!is_empty()" and "buff != NULL" run on the cold paths only.
// The paging policy may stop `bytes` short of the buffer's end, never
// below `last`, so that the push reaching it takes the slow path.
template <class T>
struct current_buffer_bounds {
  T* begin = nullptr;
  std::uintptr_t bytes = 0;

  template <class Count>
  explicit current_buffer_bounds(const buffer_record<T, Count>& b) noexcept
      : begin(b.begin), bytes(bytes_of(b)) {}
  current_buffer_bounds() noexcept = default;

  template <class Count>
  static std::uintptr_t bytes_of(const buffer_record<T, Count>& b) noexcept {
    return static_cast<std::uintptr_t>(b.size) * sizeof(T);
  }

  // Whether slot is a free slot of the buffer: begin <= slot < end.
  bool has_room_at(const T* slot) const noexcept { return offset_of(slot) < bytes; }
  // Whether the slot before slot holds an element: begin < slot <= end.
  bool has_element_below(const T* slot) const noexcept { return offset_of(slot) - 1 < bytes; }
  // Whether these are the bounds of b with `last` at slot: its first
  // slot, and a limit in whole slots from slot up to its end.
  template <class Count>
  bool mirrors(const buffer_record<T, Count>& b, const T* slot) const noexcept {
    return begin == b.begin && bytes % sizeof(T) == 0 && offset_of(slot) <= bytes &&
           bytes <= bytes_of(b);
  }

 private:
  static std::uintptr_t address_of(const T* slot) noexcept {
    return reinterpret_cast<std::uintptr_t>(slot);
  }
  std::uintptr_t offset_of(const T* slot) const noexcept {
    return address_of(slot) - address_of(begin);
  }
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_STACK_FAST_PATH_BOUNDS_HPP
