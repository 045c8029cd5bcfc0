// zent: faulting in a large buffer's fresh pages ahead of the pushes.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
//
// A large buffer from the standard allocator usually arrives as fresh pages
// (glibc maps it on its own), and the first write to each 4 KiB page costs
// a page fault. On Linux 5.14 and later, MADV_POPULATE_WRITE faults a range
// in with one system call, which costs the kernel less per page than a
// fault each. A stack filling such a buffer asks for that one step ahead of
// its pushes: after the first step of the buffer has been filled, each push
// that reaches the next step first populates it, unless its first page is
// already resident (memory that the allocator reused), in which case the
// rest of the buffer is left to fault as it is written. So at most one step
// per buffer is resident beyond what the elements touch, and a buffer that
// is only entered and left again, as by a stack swinging across a buffer
// boundary, is never populated.
//
// It is on where the platform has it, unless ZENT_NO_PREFAULT is defined.
#ifndef ZENT_ZENT_PREFAULT_HPP
#define ZENT_ZENT_PREFAULT_HPP

#include <cstddef>
#include <cstdint>

#if !defined(ZENT_NO_PREFAULT) && defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#if defined(MADV_POPULATE_WRITE)
#define ZENT_PREFAULTS 1
#endif
#endif

namespace zent::detail {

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

// Whether a buffer of `bytes` from the standard allocator is populated ahead.
constexpr bool wants_prefault(std::size_t bytes) noexcept {
  return prefaults && bytes >= prefault_threshold;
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

}  // namespace zent::detail

#endif  // ZENT_ZENT_PREFAULT_HPP
