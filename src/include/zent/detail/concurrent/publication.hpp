// zent: how a concurrent stack publishes its elements: a bit per slot,
// set once the element is constructed, and the published count, which
// count() moves over the run of set bits, so that it never counts an
// element under construction.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_PUBLICATION_HPP
#define ZENT_DETAIL_CONCURRENT_PUBLICATION_HPP

#include "../config.hpp"
#include "buffers.hpp"
#include "geometry.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zent::detail {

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

// The publication of a concurrent stack's elements. A writer at the front,
// which finds the count at its first index, stores the count past its
// elements (no other thread passes a slot whose bit is clear, so it is the
// only one that can move the count); any other sets its elements' bits and
// leaves the count, which count() moves over the run of set bits, from any
// thread. So the count covers exactly a prefix of constructed elements,
// and at rest every element that a returned push made.
class concurrent_publication {
  using geometry = concurrent_geometry;

 public:
  // The published count of the stack whose table is `table` (null while
  // it has none), moved first over the elements finished since it last
  // moved, as one scan finds them. Never throws.
  template <class Table>
  std::size_t count(const Table* table) const noexcept {
    std::size_t p = published_.load(std::memory_order_acquire);
    if (table == nullptr) {
      return p;
    }
    // A failed move means that another thread moved the count; the run is
    // then looked for from where that one left it. The scan does not start
    // again for bits set meanwhile: a reader that chased the writers would
    // pay for every line they write.
    for (;;) {
      const std::size_t q = end_of_run(*table, p);
      if (q == p) {
        return p;
      }
      if (published_.compare_exchange_weak(p, q, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        return q;
      }
    }
  }

  // Publishes the constructed elements [first, first + n) of a stack
  // whose table is `table`, which holds their buffers. Never throws.
  template <class Table>
  void publish(const Table& table, std::size_t first, std::size_t n) noexcept {
    if (published_.load(std::memory_order_acquire) == first) {
      published_.store(first + n, std::memory_order_release);
      return;
    }
    if (n == 1) {
      const std::size_t k = geometry::buffer_of(first);
      std::uint64_t bit = 0;
      map_of(table, k)
          .word_of(first - geometry::first_index(k), bit)
          .fetch_or(bit, std::memory_order_release);
      return;
    }
    for_each_word_of(table, first, first + n, [](publication_word& word, std::uint64_t mask) {
      if (mask == ~std::uint64_t{0}) {
        word.store(mask, std::memory_order_release);
      } else {
        word.fetch_or(mask, std::memory_order_release);
      }
    });
  }

  // Withdraws the elements [from, n), n being the count, clearing their
  // bits, and brings the count down to `from`. Only while no other thread
  // uses the stack, so plain loads and stores of the bits do.
  template <class Table>
  void withdraw(const Table* table, std::size_t from, std::size_t n) noexcept {
    if (table != nullptr) {
      for_each_word_of(*table, from, n, [](publication_word& word, std::uint64_t mask) {
        word.store(word.load(std::memory_order_relaxed) & ~mask, std::memory_order_relaxed);
      });
    }
    published_.store(from, std::memory_order_relaxed);
  }

  // Whether exactly the bits of the slots at or above the count n are
  // clear in every bitmap. Only while no other thread uses the stack.
  template <class Table>
  bool validate(const Table* table, std::size_t n) const noexcept {
    for (std::size_t k = 0; table != nullptr && k < geometry::buffers; ++k) {
      if (table->states[k].peek() != made_once::made) {
        break;
      }
      const publication_map map = map_of(*table, k);
      const std::size_t first = geometry::first_index(k);
      for (std::size_t slot = n > first ? n - first : 0; slot < geometry::slots(k); ++slot) {
        if (map.is_set(slot, std::memory_order_relaxed)) {
          return false;
        }
      }
    }
    return true;
  }

  // Exchanges the published counts of two stacks. Only while no other
  // thread uses either. Never throws.
  void swap(concurrent_publication& other) noexcept {
    const std::size_t mine = published_.load(std::memory_order_relaxed);
    published_.store(other.published_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.published_.store(mine, std::memory_order_relaxed);
  }

 private:
  template <class Table>
  static publication_map map_of(const Table& table, std::size_t k) noexcept {
    return publication_map(table.bitmaps[k], k);
  }

  // Calls f(word, mask) for each bitmap word with bits of [first, stop),
  // mask holding just those bits.
  template <class Table, class F>
  static void for_each_word_of(const Table& table, std::size_t first, std::size_t stop,
                               F f) noexcept {
    while (first != stop) {
      const std::size_t k = geometry::buffer_of(first);
      const std::size_t begin = geometry::first_index(k);
      const std::size_t end = std::min(stop, begin + geometry::slots(k));
      map_of(table, k).for_each_word(first - begin, end - begin, f);
      first = end;
    }
  }

  // The first index at or after p whose bit is clear or whose buffer does
  // not exist yet.
  template <class Table>
  static std::size_t end_of_run(const Table& table, std::size_t p) noexcept {
    while (p < geometry::max_count) {
      const std::size_t k = geometry::buffer_of(p);
      if (!table.states[k].is_made()) {
        return p;
      }
      const std::size_t first = geometry::first_index(k);
      const std::size_t stop = map_of(table, k).first_clear(p - first);
      if (stop < geometry::slots(k)) {
        return first + stop;
      }
      p = first + geometry::slots(k);
    }
    return p;
  }

  // The published count: every slot below it holds a constructed element.
  // On a cache line of its own: count() and the writer at the front write
  // it.
  alignas(64) mutable std::atomic<std::size_t> published_{0};
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_PUBLICATION_HPP
