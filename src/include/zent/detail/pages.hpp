// zent: what the containers can do with the pages of their large buffers:
// populate fresh pages ahead of the writes, and advise huge pages.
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
// where the platform has it, unless the unit that constructs the stack
// defines ZENT_NO_PREFAULT.
//
// Huge pages. At a new peak of memory each 4 KiB page of a large buffer
// costs a fault; advice that the kernel back the buffer with transparent
// huge pages turns 512 of those into one. The advice covers only the whole
// 2 MiB pages inside the buffer, and the kernel backs a huge page when an
// element is first written into it, so at most one huge page per buffer is
// resident beyond the elements. A buffer made again where a pop released
// the same one keeps its advice only if malloc kept the memory in its heap
// meanwhile; one that malloc unmaps when it is freed is mapped afresh and
// advised again. It is off unless the unit that constructs the container
// defines ZENT_HUGE_PAGES, because it does not win everywhere: in a virtual machine whose host
// takes back the guest's free memory (free page reporting), huge pages come from exactly the blocks
// the host took back, and after a pause filling them costs more than filling 4 KiB pages freed a
// moment ago.
//
// Both apply to buffers from std::allocator only: another allocator's
// memory is its own business.
#ifndef ZENT_DETAIL_PAGES_HPP
#define ZENT_DETAIL_PAGES_HPP

#include "config.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#if defined(MADV_POPULATE_WRITE)
#define ZENT_DETAIL_CAN_PREFAULT 1
#endif
#if defined(MADV_HUGEPAGE)
#define ZENT_DETAIL_CAN_ADVISE_HUGE_PAGES 1
#endif
#endif

namespace zent::detail {

// How far ahead of the pushes a buffer is populated.
inline constexpr std::size_t prefault_step_bytes = std::size_t{256} << 10;

// Buffers of this many bytes or more are populated ahead: four steps.
inline constexpr std::size_t prefault_threshold = 4 * prefault_step_bytes;

// Whether the platform can populate fresh pages ahead at all.
inline constexpr bool can_prefault =
#if defined(ZENT_DETAIL_CAN_PREFAULT)
    true;
#else
    false;
#endif

// The size of a transparent huge page on the platforms that have them.
inline constexpr std::size_t huge_page_bytes = std::size_t{1} << 21;

// Buffers of this many bytes or more are advised: two huge pages, so that
// at least one whole huge page lies inside the buffer wherever it starts.
inline constexpr std::size_t huge_page_advice_threshold = 2 * huge_page_bytes;

// Whether the platform can advise huge pages at all.
inline constexpr bool can_advise_huge_pages =
#if defined(ZENT_DETAIL_CAN_ADVISE_HUGE_PAGES)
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

// Whether a buffer of `bytes` from the standard allocator, of a container
// whose paging setting is `setting`, is populated ahead.
constexpr bool wants_prefault(paging_setting setting, std::size_t bytes) noexcept {
  return can_prefault && setting.prefaults() && bytes >= prefault_threshold;
}

// Whether such a buffer is to be advised to take huge pages.
constexpr bool wants_huge_page_advice(paging_setting setting, std::size_t bytes) noexcept {
  return can_advise_huge_pages && setting.advises_huge_pages() &&
         bytes >= huge_page_advice_threshold;
}

// Populates the whole pages inside [first, first + bytes) unless the first
// of them is resident already, and returns whether it did. Advice only: a
// refusal, or a kernel without MADV_POPULATE_WRITE, changes nothing.
inline bool prefault_if_absent(void* first, std::size_t bytes) noexcept {
#if defined(ZENT_DETAIL_CAN_PREFAULT)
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
#if defined(ZENT_DETAIL_CAN_ADVISE_HUGE_PAGES)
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

}  // namespace zent::detail

#endif  // ZENT_DETAIL_PAGES_HPP
