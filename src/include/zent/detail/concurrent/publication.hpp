// zent: how a concurrent stack learns which of its elements are
// constructed. Every push announces, before it claims its slots, a lower
// bound of the first index it will claim, on a cache line that it holds
// alone, and withdraws the announcement once its elements are constructed;
// count() is the least of the claimed count and every announced bound. No
// slot carries a mark, so a push writes no line that another push writes
// but the claims word and its elements'.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_PUBLICATION_HPP
#define ZENT_DETAIL_CONCURRENT_PUBLICATION_HPP

#include "../config.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zent::detail {

// One push's announcement. Before the push claims, `bound` holds an index
// at or below every index it will claim, and once it has claimed, the
// first index it claimed; once its elements are constructed it holds
// `idle` again. Only the thread that holds it writes it, so a
// thread that pushes again finds it in its own cache; it takes a cache
// line of its own, so that no other push writes that line.
struct alignas(64) announcement {
  static constexpr std::size_t idle = std::numeric_limits<std::size_t>::max();

  std::atomic<std::size_t> bound{idle};
  // One past the last index that a push holding it claimed: a bound of
  // every index claimed later, which the next holder announces. Only the
  // holder writes it; a thread that reads it before holding it may read an
  // older one, which is lower, and as good a bound.
  std::atomic<std::size_t> floor{0};
};

// Announcements, 64 at a time, the first block in the stack's table and
// more when every announcement is held at once, so that no push waits for
// another's.
struct alignas(64) announcement_block {
  static constexpr std::size_t slots = 64;

  // The next block, and one past the highest announcement ever held here.
  std::atomic<announcement_block*> next{nullptr};
  std::atomic<std::size_t> used{0};
  announcement announcements[slots];
};

// The announcement where a thread starts to look for a free one: from the
// address of its stack, which lies apart from every other thread's, so
// that threads mostly start at announcements of their own, and a thread
// finds again the one it held last, in its cache.
inline std::size_t home_announcement() noexcept {
  unsigned char here = 0;
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&here));
  return static_cast<std::size_t>((address >> 16) * 0x9e3779b97f4a7c15U >> 58);
}

// The publication of a concurrent stack's elements: the announcements of
// the pushes under way, and the published count, which count() moves up to
// the least of the claimed count and every announced bound. Every slot
// below that is constructed (design.md, "What count() promises"), and at
// rest, with nothing announced, it is the claimed count: every push that
// returned.
class concurrent_publication {
 public:
  // The push that holds `a` claimed its slots from `first` on: a count may
  // pass every index below it.
  static void claimed(announcement& a, std::size_t first) noexcept {
    a.bound.store(first, std::memory_order_relaxed);
  }

  // The elements that the push holding `a` claimed, up to `stop`, are
  // constructed: withdraws its announcement, which the next push to hold
  // it starts from.
  static void publish(announcement& a, std::size_t stop) noexcept {
    a.floor.store(stop, std::memory_order_relaxed);
    a.bound.store(announcement::idle, std::memory_order_release);
  }

  // Withdraws the announcement of a push whose claim failed.
  static void abandon(announcement& a) noexcept {
    a.bound.store(announcement::idle, std::memory_order_release);
  }

  // Holds an announcement of `first`, a block of the stack's table, or of
  // a block after it, for a push about to claim, until publish() or
  // abandon(): the first one found idle from the thread's home on; when
  // every one is held, add_block(last) appends a block and returns it (the
  // allocator may throw, claiming nothing). The claim that follows
  // releases the bound: a reader that sees the claim sees the bound too.
  template <class AddBlock>
  static announcement& announce(announcement_block& first, AddBlock add_block) {
    const std::size_t home = home_announcement();
    announcement& a = first.announcements[home];
    std::size_t expected = announcement::idle;
    if (ZENT_LIKELY(a.bound.compare_exchange_strong(
            expected, a.floor.load(std::memory_order_relaxed), std::memory_order_relaxed,
            std::memory_order_relaxed))) {
      if (ZENT_UNLIKELY(first.used.load(std::memory_order_relaxed) <= home)) {
        raise_used(first, home + 1);
      }
      return a;
    }
    return announce_elsewhere(first, home, add_block);
  }

  // The published count of a stack whose claims are `claims` and whose
  // first announcement block is `first` (null while it has none), moved
  // first up to the least of the claimed count and every bound announced.
  // Never throws.
  template <class Claims>
  std::size_t count(const Claims& claims, const announcement_block* first) const noexcept {
    std::size_t p = published_.load(std::memory_order_acquire);
    if (first == nullptr) {
      return p;
    }
    // The claimed count first, then every announcement: a push whose claim
    // the count includes announced before it claimed, and its claim
    // released the announcement, the block's `used` and the link to the
    // block.
    std::size_t least = claims.claimed_acquire();
    for (const announcement_block* block = first; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
      const std::size_t used = block->used.load(std::memory_order_relaxed);
      for (std::size_t j = 0; j != used; ++j) {
        least = std::min(least, block->announcements[j].bound.load(std::memory_order_acquire));
      }
    }
    while (p < least) {
      if (published_.compare_exchange_weak(p, least, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        return least;
      }
    }
    return p;
  }

  // Brings the count down to `from`, and every floor with it, after the
  // elements from there on were destroyed. Only while no other thread uses
  // the stack.
  void withdraw(announcement_block* first, std::size_t from) noexcept {
    for (announcement_block* block = first; block != nullptr;
         block = block->next.load(std::memory_order_relaxed)) {
      for (std::size_t j = 0; j != block->used.load(std::memory_order_relaxed); ++j) {
        std::atomic<std::size_t>& floor = block->announcements[j].floor;
        floor.store(std::min(floor.load(std::memory_order_relaxed), from),
                    std::memory_order_relaxed);
      }
    }
    published_.store(from, std::memory_order_relaxed);
  }

  // Whether nothing is announced and no floor is past the count n, as at
  // rest. Only while no other thread uses the stack.
  static bool validate(const announcement_block* first, std::size_t n) noexcept {
    for (const announcement_block* block = first; block != nullptr;
         block = block->next.load(std::memory_order_relaxed)) {
      for (const announcement& a : block->announcements) {
        if (a.bound.load(std::memory_order_relaxed) != announcement::idle ||
            a.floor.load(std::memory_order_relaxed) > n) {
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
  // The slow path of announce(), when the thread's home is held: the first
  // announcement found idle after it, through the blocks after `first`.
  template <class AddBlock>
  ZENT_NOINLINE static announcement& announce_elsewhere(announcement_block& first, std::size_t home,
                                                        AddBlock add_block) {
    for (announcement_block* block = &first;;) {
      for (std::size_t step = 0; step != announcement_block::slots; ++step) {
        const std::size_t j = (home + step) % announcement_block::slots;
        announcement& a = block->announcements[j];
        std::size_t expected = announcement::idle;
        if (a.bound.load(std::memory_order_relaxed) == announcement::idle &&
            a.bound.compare_exchange_strong(expected, a.floor.load(std::memory_order_relaxed),
                                            std::memory_order_relaxed, std::memory_order_relaxed)) {
          raise_used(*block, j + 1);
          return a;
        }
      }
      announcement_block* next = block->next.load(std::memory_order_acquire);
      block = next != nullptr ? next : add_block(*block);
    }
  }

  // Makes `used` of the block at least n, so that count() reads the
  // announcement below n; the claim that follows releases it.
  static void raise_used(announcement_block& block, std::size_t n) noexcept {
    std::size_t used = block.used.load(std::memory_order_relaxed);
    while (used < n && !block.used.compare_exchange_weak(used, n, std::memory_order_relaxed,
                                                         std::memory_order_relaxed)) {
    }
  }

  // The published count: every slot below it holds a constructed element.
  // On a cache line of its own: only count() writes it.
  alignas(64) mutable std::atomic<std::size_t> published_{0};
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_PUBLICATION_HPP
