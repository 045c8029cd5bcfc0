// zent: the buffers of a concurrent stack, the table that finds them, and
// the one owner of their memory.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_BUFFERS_HPP
#define ZENT_DETAIL_CONCURRENT_BUFFERS_HPP

#include "buffer_chain.hpp"
#include "config.hpp"
#include "index_math.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace zent::detail {

// The most buffers of a concurrent stack, the first of `first_slots`
// slots, whose indices a std::size_t holds and the index math computes
// exactly: 48 with a 64-bit std::size_t, 29 with a 32-bit one.
constexpr std::size_t concurrent_buffer_count(std::size_t first_slots) noexcept {
  const std::uint64_t exact = static_cast<std::uint64_t>(exact_index_limit) - first_slots;
  const std::uint64_t representable = std::numeric_limits<std::size_t>::max();
  const std::uint64_t limit = exact < representable ? exact : representable;
  std::size_t k = 0;
  while (first_slots * ((std::uint64_t{1} << (k + 1)) - 1) <= limit) {
    ++k;
  }
  return k;
}

// Where an index lives: buffer k holds 8 * 2^k slots, from index
// 8 * (2^k - 1) on, and the table has an entry for every buffer that a
// count of std::size_t can reach while the index math stays exact.
struct concurrent_geometry {
  static constexpr unsigned first_shift = 3;
  static constexpr std::size_t first_slots = std::size_t{1} << first_shift;

  static constexpr std::size_t first_index(std::size_t k) noexcept {
    return first_slots * ((std::size_t{1} << k) - 1);
  }
  static constexpr std::size_t slots(std::size_t k) noexcept { return first_slots << k; }

  // The number of the buffer that holds index i. Exact for i < max_count.
  static std::size_t buffer_of(std::size_t i) noexcept {
    return buffer_number_after_power_of_two<first_shift>(static_cast<std::int64_t>(i));
  }

  static constexpr std::size_t buffers = concurrent_buffer_count(first_slots);
  // The slots of every buffer together, the largest count.
  static constexpr std::size_t max_count = first_slots * ((std::size_t{1} << buffers) - 1);

  // The 64-bit words of a buffer's bitmap: one bit per slot, at least one word.
  static constexpr std::size_t words(std::size_t k) noexcept {
    return slots(k) < 64 ? 1 : slots(k) / 64;
  }
};

// One word of a buffer's bitmap: bit b of word w is set once the element
// of the buffer's slot 64 * w + b is constructed.
using publication_word = std::atomic<std::uint64_t>;

// The index of the lowest set bit of x, which is not zero.
inline unsigned lowest_set_bit(std::uint64_t x) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<unsigned>(__builtin_ctzll(x));
#else
  unsigned n = 0;
  for (; (x & 1U) == 0; x >>= 1) {
    ++n;
  }
  return n;
#endif
}

[[noreturn]] ZENT_COLD inline void throw_concurrent_index_out_of_range(std::size_t index,
                                                                       std::size_t count) {
  char what[160];
  std::snprintf(what, sizeof what,
                "zent::concurrent_stack::at: index %llu is out of range for a stack of %llu "
                "elements",
                static_cast<unsigned long long>(index), static_cast<unsigned long long>(count));
  throw std::out_of_range(what);
}

// The buffers of a concurrent stack and the one owner of every byte of
// them: each buffer's slots (from the allocator) and its bitmap (from the
// allocator rebound to publication_word), found through two fixed tables
// of atomic pointers. Buffers are made on demand, by any number of threads
// at once: for each table entry, the first thread to publish its block by
// compare-and-swap wins, and a loser frees its own. The buffers that exist
// are always a prefix 0, 1, ..., k - 1: a buffer is made only by a thread
// that has seen the one before it. It knows nothing of elements: the
// stack constructs and destroys them, and frees a buffer only once it
// holds none.
template <class T, class Alloc>
class concurrent_buffers : private allocator_holder<Alloc> {
  using geometry = concurrent_geometry;
  using alloc_traits = std::allocator_traits<Alloc>;
  using slot_pointer = typename alloc_traits::pointer;
  using word_allocator = typename alloc_traits::template rebind_alloc<publication_word>;
  using word_traits = std::allocator_traits<word_allocator>;

 public:
  explicit concurrent_buffers(const Alloc& alloc) noexcept : allocator_holder<Alloc>(alloc) {}

  concurrent_buffers(const concurrent_buffers&) = delete;
  concurrent_buffers& operator=(const concurrent_buffers&) = delete;
  concurrent_buffers(concurrent_buffers&&) = delete;
  concurrent_buffers& operator=(concurrent_buffers&&) = delete;

  // Frees every buffer and bitmap. Never throws.
  ~concurrent_buffers() { release_from(0); }

  Alloc& allocator() noexcept { return allocator_holder<Alloc>::held_allocator(); }
  const Alloc& allocator() const noexcept { return allocator_holder<Alloc>::held_allocator(); }

  // The origin of buffer k: the address element 0 would have if the
  // buffer started at index 0, so that element i of the buffer is one
  // scaled add away; 0 while the buffer does not exist. Entry `buffers`
  // is always 0, so that a claim past the largest count finds no buffer.
  std::uintptr_t origin(std::size_t k, std::memory_order order) const noexcept {
    return origins_[k].load(order);
  }

  // The slot of index i, given the origin of the buffer that holds it.
  static T* slot_at(std::uintptr_t origin, std::size_t i) noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is a slot of a buffer
    return reinterpret_cast<T*>(origin + i * sizeof(T));
  }

  // The slot of index i, whose buffer exists and was seen to exist by the
  // caller (through the count, or its own claim).
  T* slot(std::size_t i) const noexcept {
    return slot_at(origin(geometry::buffer_of(i), std::memory_order_relaxed), i);
  }

  // The bitmap of buffer k, or null while it has none.
  publication_word* bitmap(std::size_t k, std::memory_order order) const noexcept {
    return bitmaps_[k].load(order);
  }

  // The slots of the buffers that exist. Linear in the buffers.
  std::size_t capacity() const noexcept {
    std::size_t k = 0;
    while (origin(k, std::memory_order_acquire) != 0) {
      ++k;
    }
    return geometry::first_index(k);
  }

  // Makes buffer k, bitmap first, unless another thread did. Precondition:
  // buffer k - 1 exists. Throws what the allocator throws; a bitmap made
  // stays, and is used by the next attempt. Nothing else is kept.
  ZENT_NOINLINE void make(std::size_t k) {
    if (bitmap(k, std::memory_order_acquire) == nullptr) {
      publish_bitmap(k);
    }
    if (origin(k, std::memory_order_acquire) == 0) {
      publish_slots(k);
    }
  }

  // Frees buffers k, k + 1, ... and their bitmaps, which hold no element.
  // Only while no other thread uses the stack. Never throws.
  void release_from(std::size_t k) noexcept {
    for (std::size_t j = geometry::buffers; j-- > k;) {
      if (const std::uintptr_t o = origin(j, std::memory_order_relaxed); o != 0) {
        free_slots(slot_at(o, geometry::first_index(j)), j);
        origins_[j].store(0, std::memory_order_relaxed);
      }
      if (publication_word* bits = bitmap(j, std::memory_order_relaxed); bits != nullptr) {
        free_bitmap(bits, j);
        bitmaps_[j].store(nullptr, std::memory_order_relaxed);
      }
    }
  }

  // Exchanges the buffers of two stacks, not the allocators. Only while no
  // other thread uses either. Never throws.
  void swap(concurrent_buffers& other) noexcept {
    for (std::size_t k = 0; k < geometry::buffers; ++k) {
      exchange(origins_[k], other.origins_[k]);
      exchange(bitmaps_[k], other.bitmaps_[k]);
    }
  }

  // Whether the tables hold a prefix of buffers, each with its bitmap, and
  // at most one bitmap beyond them (made before its buffer's slots could
  // be had). Linear in the buffers.
  bool validate() const noexcept {
    std::size_t k = 0;
    while (origin(k, std::memory_order_relaxed) != 0) {
      if (bitmap(k, std::memory_order_relaxed) == nullptr) {
        return false;
      }
      ++k;
    }
    if (k < geometry::buffers && bitmap(k, std::memory_order_relaxed) != nullptr) {
      ++k;
    }
    for (std::size_t j = k; j <= geometry::buffers; ++j) {
      if (origin(j, std::memory_order_relaxed) != 0 ||
          (j < geometry::buffers && bitmap(j, std::memory_order_relaxed) != nullptr)) {
        return false;
      }
    }
    return true;
  }

 private:
  template <class Atomic>
  static void exchange(Atomic& a, Atomic& b) noexcept {
    b.store(a.exchange(b.load(std::memory_order_relaxed), std::memory_order_relaxed),
            std::memory_order_relaxed);
  }

  void publish_bitmap(std::size_t k) {
    word_allocator words(allocator());
    const std::size_t n = geometry::words(k);
    publication_word* fresh = std::addressof(*word_traits::allocate(words, n));
    for (std::size_t w = 0; w < n; ++w) {
      ::new (static_cast<void*>(fresh + w)) publication_word(0);
    }
    publication_word* expected = nullptr;
    if (!bitmaps_[k].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      free_bitmap(fresh, k);
    }
  }

  void publish_slots(std::size_t k) {
    const std::size_t first = geometry::first_index(k);
    T* begin = allocate_slots(k);
    // The origin of a buffer is 0 only if its first slot sits at exactly
    // first * sizeof(T); 0 means "no buffer", so such a block is traded
    // for another, held until then so that the allocator cannot return it
    // again.
    if (reinterpret_cast<std::uintptr_t>(begin) == first * sizeof(T)) {
      T* traded = begin;
      try {
        begin = allocate_slots(k);
      } catch (...) {
        free_slots(traded, k);
        throw;
      }
      free_slots(traded, k);
    }
    const std::uintptr_t fresh = reinterpret_cast<std::uintptr_t>(begin) - first * sizeof(T);
    std::uintptr_t expected = 0;
    if (!origins_[k].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      free_slots(begin, k);
    }
  }

  T* allocate_slots(std::size_t k) {
    return std::addressof(*alloc_traits::allocate(allocator(), geometry::slots(k)));
  }

  void free_slots(T* begin, std::size_t k) noexcept {
    alloc_traits::deallocate(allocator(), std::pointer_traits<slot_pointer>::pointer_to(*begin),
                             geometry::slots(k));
  }

  void free_bitmap(publication_word* bits, std::size_t k) noexcept {
    word_allocator words(allocator());
    word_traits::deallocate(words,
                            std::pointer_traits<typename word_traits::pointer>::pointer_to(*bits),
                            geometry::words(k));
  }

  // Read by every push and every lookup, written once per buffer: kept
  // apart from the counters that every push writes.
  std::atomic<std::uintptr_t> origins_[geometry::buffers + 1] = {};
  std::atomic<publication_word*> bitmaps_[geometry::buffers + 1] = {};
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_BUFFERS_HPP
