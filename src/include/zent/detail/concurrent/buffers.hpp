// zent: the buffers of a concurrent stack, the table that finds them, and
// the one owner of their memory.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_BUFFERS_HPP
#define ZENT_DETAIL_CONCURRENT_BUFFERS_HPP

#include "../allocation.hpp"
#include "../config.hpp"
#include "../index_math.hpp"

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

  // A buffer of 4096 slots or more spreads its bits over 8 stripes, each
  // at least a cache line of words: 2^stripe_shift(k) stripes.
  static constexpr unsigned stripe_shift(std::size_t k) noexcept {
    return slots(k) >= 4096 ? 3 : 0;
  }
  // The words allocated for a bitmap: a striped one has room to start on
  // a 64-byte boundary wherever the allocator puts it.
  static constexpr std::size_t allocated_words(std::size_t k) noexcept {
    return words(k) + (stripe_shift(k) != 0 ? 7 : 0);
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

// The bits b, b + 1, ..., e - 1 of a word, for b <= e <= 64.
constexpr std::uint64_t bits_between(std::size_t b, std::size_t e) noexcept {
  return b == e ? 0 : ~std::uint64_t{0} >> (64 - (e - b)) << b;
}

// Where the bit of each slot of one buffer lives. A buffer of fewer than
// 4096 slots keeps its bits in slot order, 64 to a word. A larger one
// keeps them in 8 stripes, the bit of slot s in stripe s % 8, each stripe
// a run of words starting on a 64-byte line of its own: the slots that
// writers fill at once are consecutive, and so their bits lie on
// different lines. Either way the slots come in groups of 64 times the
// stripes, and group g has word g of each stripe.
class publication_map {
 public:
  // The map of buffer k, whose bitmap block starts at `block`.
  publication_map(publication_word* block, std::size_t k) noexcept
      : words_(block + first_word(block, k)),
        slots_(concurrent_geometry::slots(k)),
        stride_(concurrent_geometry::words(k) >> concurrent_geometry::stripe_shift(k)),
        shift_(concurrent_geometry::stripe_shift(k)) {}

  // The word that holds the bit of `offset`, and that bit alone.
  publication_word& word_of(std::size_t offset, std::uint64_t& bit) const noexcept {
    const std::size_t position = offset >> shift_;
    bit = std::uint64_t{1} << (position % 64);
    return words_[(offset & stripe_mask()) * stride_ + position / 64];
  }

  // Whether the bit of `offset` is set.
  bool is_set(std::size_t offset, std::memory_order order) const noexcept {
    std::uint64_t bit = 0;
    return (word_of(offset, bit).load(order) & bit) != 0;
  }

  // Calls f(word, mask) for each word with bits of the offsets [b, e),
  // mask holding just those bits.
  template <class F>
  void for_each_word(std::size_t b, std::size_t e, F f) const noexcept {
    const std::size_t group = std::size_t{64} << shift_;
    for (std::size_t base = b / group * group; base < e; base += group) {
      const std::size_t from = b > base ? b - base : 0;
      const std::size_t to = e - base < group ? e - base : group;
      for (std::size_t j = 0; j <= stripe_mask(); ++j) {
        const std::uint64_t mask = bits_between(position_from(from, j), position_from(to, j));
        if (mask != 0) {
          f(words_[j * stride_ + base / group], mask);
        }
      }
    }
  }

  // The first offset at or after `from` whose bit is clear, or the
  // buffer's slots when there is none.
  std::size_t first_clear(std::size_t from) const noexcept {
    const std::size_t group = std::size_t{64} << shift_;
    for (std::size_t base = from / group * group; base < slots_; base += group) {
      const std::size_t within = from > base ? from - base : 0;
      std::size_t first = group;
      for (std::size_t j = 0; j <= stripe_mask(); ++j) {
        const std::size_t position = position_from(within, j);
        if (position == 64) {
          continue;
        }
        const std::uint64_t clear =
            ~words_[j * stride_ + base / group].load(std::memory_order_acquire) >> position;
        if (clear != 0) {
          const std::size_t slot = ((position + lowest_set_bit(clear)) << shift_) + j;
          first = slot < first ? slot : first;
        }
      }
      if (first != group) {
        return base + first < slots_ ? base + first : slots_;
      }
    }
    return slots_;
  }

  // The first word of buffer k's stripes within its block: the first
  // 64-byte boundary when the buffer is striped.
  static std::size_t first_word(const publication_word* block, std::size_t k) noexcept {
    if (concurrent_geometry::stripe_shift(k) == 0) {
      return 0;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    return (64 - address % 64) % 64 / sizeof(publication_word);
  }

 private:
  std::size_t stripe_mask() const noexcept { return (std::size_t{1} << shift_) - 1; }

  // The first position in stripe j of a slot at or after offset r of a
  // group (64 when there is none).
  std::size_t position_from(std::size_t r, std::size_t j) const noexcept {
    return (r + stripe_mask() - j) >> shift_;
  }

  publication_word* words_;
  std::size_t slots_;
  std::size_t stride_;
  unsigned shift_;
};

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
  // is always 0, so that a walk over the buffers stops there.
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
    const std::size_t n = geometry::allocated_words(k);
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
                            geometry::allocated_words(k));
  }

  // Read by every push and every lookup, written once per buffer: kept
  // apart from the counters that every push writes.
  std::atomic<std::uintptr_t> origins_[geometry::buffers + 1] = {};
  std::atomic<publication_word*> bitmaps_[geometry::buffers + 1] = {};
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_BUFFERS_HPP
