// zent: what a stack does with the pages of its large buffers.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
//
// Populating ahead. A large buffer from the standard allocator usually
// arrives as fresh pages (glibc maps it on its own), and the first write to
// each 4 KiB page costs a page fault. On Linux 5.14 and later,
// MADV_POPULATE_WRITE faults a range in with one system call, which costs
// the kernel less per page than a fault each. A stack filling such a buffer
// asks for that one step ahead of its pushes: after the first step of the
// buffer has been filled, each push that reaches the next step first
// populates it, unless its first page is already resident (memory that the
// allocator reused), in which case the rest of the buffer is left to fault
// as it is written. So at most one step per buffer is resident beyond what
// the elements touch, and a buffer that is only entered and left again, as
// by a stack swinging across a buffer boundary, is never populated. It is on
// where the platform has it, unless ZENT_NO_PREFAULT is defined.
//
// Huge pages. At a new peak of memory each 4 KiB page of a large buffer
// costs a fault; advice that the kernel back the buffer with transparent
// huge pages turns 512 of those into one. The advice covers only the whole
// 2 MiB pages inside the buffer, and the kernel backs a huge page when an
// element is first written into it, so at most one huge page per buffer is
// resident beyond the elements. A buffer made again where a pop released
// the same one keeps its advice only if malloc kept the memory in its heap
// meanwhile; one that malloc unmaps when it is freed is mapped afresh and
// advised again. It is off unless ZENT_HUGE_PAGES is defined, because it
// does not win everywhere: in a virtual machine whose host takes back the
// guest's free memory (free page reporting), huge pages come from exactly
// the blocks the host took back, and after a pause filling them costs more
// than filling 4 KiB pages freed a moment ago.
//
// Both apply to buffers from std::allocator only: another allocator's
// memory is its own business.
#ifndef ZENT_DETAIL_PAGING_HPP
#define ZENT_DETAIL_PAGING_HPP

#include "config.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#if !defined(ZENT_NO_PREFAULT) && defined(MADV_POPULATE_WRITE)
#define ZENT_PREFAULTS 1
#endif
#if defined(ZENT_HUGE_PAGES) && defined(MADV_HUGEPAGE)
#define ZENT_ADVISES_HUGE_PAGES 1
#endif
#endif

namespace zent::detail {
ZENT_BEGIN_CONFIGURATION

// How far ahead of the pushes a buffer is populated.
inline constexpr std::size_t prefault_step_bytes = std::size_t{256} << 10;

// Buffers of this many bytes or more are populated ahead: four steps.
inline constexpr std::size_t prefault_threshold = 4 * prefault_step_bytes;

// Whether this build populates large buffers at all.
inline constexpr bool prefaults =
#if defined(ZENT_PREFAULTS)
    true;
#else
    false;
#endif

// The size of a transparent huge page on the platforms that have them.
inline constexpr std::size_t huge_page_bytes = std::size_t{1} << 21;

// Buffers of this many bytes or more are advised: two huge pages, so that
// at least one whole huge page lies inside the buffer wherever it starts.
inline constexpr std::size_t huge_page_advice_threshold = 2 * huge_page_bytes;

// Whether this build advises large buffers at all.
inline constexpr bool advises_huge_pages =
#if defined(ZENT_ADVISES_HUGE_PAGES)
    true;
#else
    false;
#endif

// Buffers of this many bytes or more are unmapped by free and mapped
// afresh by the next malloc, which loses the advice given to their pages.
// glibc serves a request from its heap only below its mmap threshold,
// which it raises as mapped buffers are freed, up to 32 MiB on 64-bit
// platforms and 512 KiB on 32-bit ones (DEFAULT_MMAP_THRESHOLD_MAX); the
// bound is that less the 32 bytes that a chunk's header and alignment may
// add to a request. Any other C library is taken to unmap every advised
// buffer.
inline constexpr std::size_t unmapped_when_freed_bytes =
#if defined(__GLIBC__)
    (sizeof(void*) == 8 ? std::size_t{32} << 20 : std::size_t{512} << 10) - 32;
#else
    0;
#endif

// Whether a buffer of `bytes` from the standard allocator is populated ahead.
constexpr bool wants_prefault(std::size_t bytes) noexcept {
  return prefaults && bytes >= prefault_threshold;
}

// Whether a buffer of `bytes` from the standard allocator is to be advised.
constexpr bool wants_huge_page_advice(std::size_t bytes) noexcept {
  return advises_huge_pages && bytes >= huge_page_advice_threshold;
}

// Populates the whole pages inside [first, first + bytes) unless the first
// of them is resident already, and returns whether it did. Advice only: a
// refusal, or a kernel without MADV_POPULATE_WRITE, changes nothing.
inline bool prefault_if_absent(void* first, std::size_t bytes) noexcept {
#if defined(ZENT_PREFAULTS)
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(first);
  const std::uintptr_t low = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t high = (begin + bytes) & ~(page - 1);
  if (high <= low) {
    return false;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is inside the buffer
  void* const pages = reinterpret_cast<void*>(low);
  unsigned char resident = 0;
  if (::mincore(pages, page, &resident) != 0 || (resident & 1U) != 0) {
    return false;
  }
  return ::madvise(pages, high - low, MADV_POPULATE_WRITE) == 0;
#else
  static_cast<void>(first);
  static_cast<void>(bytes);
  return false;
#endif
}

// Advises the kernel to back the whole huge pages inside
// [first, first + bytes) with huge pages. Advice only: a refusal changes
// nothing.
inline void advise_huge_pages(void* first, std::size_t bytes) noexcept {
#if defined(ZENT_ADVISES_HUGE_PAGES)
  constexpr std::uintptr_t mask = huge_page_bytes - 1;
  const auto begin = reinterpret_cast<std::uintptr_t>(first);
  const std::uintptr_t low = (begin + mask) & ~mask;
  const std::uintptr_t high = (begin + bytes) & ~mask;
  if (high > low) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is inside the buffer
    static_cast<void>(::madvise(reinterpret_cast<void*>(low), high - low, MADV_HUGEPAGE));
  }
#else
  static_cast<void>(first);
  static_cast<void>(bytes);
#endif
}

// The first slot of the advised buffer that last followed the current one,
// freed while malloc keeps it in its heap; nothing for an allocator whose
// buffers are never advised. It is there under every paging setting,
// unused where no buffer is advised, so that a stack has one layout
// whatever the setting.
template <class T, bool FromStandardAllocator>
class released_successor {
 public:
  bool is(const T* first) const noexcept { return first == first_; }
  void remember(const T* first) noexcept { first_ = first; }
  void swap(released_successor& other) noexcept { std::swap(first_, other.first_); }

 private:
  const T* first_ = nullptr;
};

template <class T>
class released_successor<T, false> {
 public:
  static bool is(const T*) noexcept { return false; }
  static void remember(const T*) noexcept {}
  static void swap(released_successor&) noexcept {}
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
  // The state of the huge-page advice, kept by the stack as a base so that
  // it takes no space where there is none. It depends on the allocator
  // only, never on the paging setting.
  using advice_state = released_successor<T, applies>;

  // Whether a buffer of `slots` slots is populated ahead.
  static constexpr bool populates(std::int64_t slots) noexcept {
    return applies && wants_prefault(static_cast<std::size_t>(slots) * sizeof(T));
  }

  // Whether a buffer of `slots` slots is advised to take huge pages.
  static constexpr bool advises(std::int64_t slots) noexcept {
    return applies && wants_huge_page_advice(static_cast<std::size_t>(slots) * sizeof(T));
  }

  // A buffer of `slots` slots from `first` on was made to follow the
  // current one (or to be the first): advises it, unless it is the very
  // buffer that last followed the current one, kept in malloc's heap, whose
  // advice still holds.
  static void buffer_made(advice_state& state, T* first, std::int64_t slots) noexcept {
    if (advises(slots) && !state.is(first)) {
      advise_huge_pages(first, static_cast<std::size_t>(slots) * sizeof(T));
    }
    state.remember(nullptr);
  }

  // The limit for a buffer of `slots` slots that has just become current,
  // empty: the end of its first step if it is populated ahead, whose pushes
  // then fault its pages as they come, else `full`, its size in bytes.
  static std::uintptr_t first_limit(std::int64_t slots, std::uintptr_t full) noexcept {
    return populates(slots) ? std::min(full, step_bytes()) : full;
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
  static void buffer_freed(advice_state& state, const T* first, std::int64_t slots) noexcept {
    state.remember(advises(slots) && kept_when_freed(slots) ? first : nullptr);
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

ZENT_END_CONFIGURATION
}  // namespace zent::detail

#endif  // ZENT_DETAIL_PAGING_HPP
