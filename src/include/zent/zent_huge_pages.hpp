// zent: huge-page advice for large buffers, when asked for.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
//
// A stack's large buffers are filled front to back, and at a new peak of
// memory each of their 4 KiB pages costs a page fault. On Linux, advice
// that the kernel back such a buffer with transparent huge pages turns 512
// of those faults into one. The advice covers only the whole 2 MiB pages
// inside the buffer, and the kernel backs a huge page when an element is
// first written into it, so at most one huge page per buffer is resident
// beyond the elements.
//
// It is off unless ZENT_HUGE_PAGES is defined, because it does not win
// everywhere: in a virtual machine whose host takes back the guest's free
// memory (free page reporting), huge pages come from exactly the blocks the
// host took back, and after a pause filling them costs more than filling
// 4 KiB pages that were freed a moment ago.
#ifndef ZENT_ZENT_HUGE_PAGES_HPP
#define ZENT_ZENT_HUGE_PAGES_HPP

#include <cstddef>
#include <cstdint>

#if defined(ZENT_HUGE_PAGES) && defined(__linux__)
#include <sys/mman.h>
#if defined(MADV_HUGEPAGE)
#define ZENT_ADVISES_HUGE_PAGES 1
#endif
#endif

namespace zent::detail {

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

// Whether a buffer of `bytes` from the standard allocator is to be advised.
constexpr bool wants_huge_page_advice(std::size_t bytes) noexcept {
  return advises_huge_pages && bytes >= huge_page_advice_threshold;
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

}  // namespace zent::detail

#endif  // ZENT_ZENT_HUGE_PAGES_HPP
