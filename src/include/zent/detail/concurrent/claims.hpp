// zent: how the pushes onto a concurrent stack claim their slots: one word
// that holds the usable buffers and the tickets taken, a fast path of one
// fetch_add and a path of compare-and-swap that makes buffers first.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_CLAIMS_HPP
#define ZENT_DETAIL_CONCURRENT_CLAIMS_HPP

#include "../config.hpp"
#include "geometry.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zent::detail {

// What a claim wants of the claimed count c, as claim_as_wanted takes it:
// n slots whatever c is.
inline auto claim_exactly(std::size_t n) noexcept {
  return [n](std::size_t) { return n; };
}
// Enough slots to bring the claimed count up to n; none once it is there.
inline auto claim_up_to(std::size_t n) noexcept {
  return [n](std::size_t c) { return n > c ? n - c : std::size_t{0}; };
}

// The slots claimed so far. In the word's top bits the usable buffers,
// those that a ticket may take a slot of, 0, 1, ..., u - 1; below them the
// tickets taken, every one below the usable slots a claimed slot. A ticket
// past them claims nothing: its push takes the exchange path, which sets
// the tickets back to the slots claimed, or drops them if it fails.
class concurrent_claims {
  using geometry = concurrent_geometry;

 public:
  // Claims n >= 1 consecutive slots and returns the first one's index:
  // for one slot whose buffer is usable, one fetch_add, and otherwise the
  // exchange path. The claim releases what the caller wrote before it (its
  // announcement), and acquires the buffers that claims before it made
  // usable. `make_buffers(first, n)` makes the buffers that the slots
  // [first, first + n) need before any is claimed, and returns the
  // buffers that exist from 0 on, at least those; if it throws, nothing is
  // claimed and the exception propagates.
  template <class MakeBuffers>
  std::size_t claim(std::size_t n, MakeBuffers make_buffers) {
    if (n == 1) {
      const std::uint64_t word = word_.fetch_add(1, std::memory_order_acq_rel);
      const std::uint64_t ticket = word & ticket_mask;
      if (ZENT_LIKELY(ticket < geometry::first_index(usable_in(word)))) {
        return static_cast<std::size_t>(ticket);
      }
    }
    return claim_by_exchange(claim_exactly(n), make_buffers);
  }

  // Claims wanted(c) consecutive slots from the claimed count c on, as c
  // is when the claim succeeds, and returns c: wanted(c) is 0 for no
  // claim, and never grows with c. `make_buffers` is as for claim().
  template <class Wanted, class MakeBuffers>
  std::size_t claim_as_wanted(Wanted wanted, MakeBuffers make_buffers) {
    return claim_by_exchange(wanted, make_buffers);
  }

  // The slots claimed so far, as seen now.
  std::size_t claimed() const noexcept { return claimed_in(word_.load(std::memory_order_relaxed)); }
  // The same, acquiring what the claims released: their announcements.
  std::size_t claimed_acquire() const noexcept {
    return claimed_in(word_.load(std::memory_order_acquire));
  }

  // Lets the tickets take slots of the first `buffers` buffers, which
  // exist, unless a ticket past the usable ones is out: its push takes the
  // exchange path, which makes them usable.
  void make_usable(std::size_t buffers) noexcept {
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while (usable_in(word) < buffers &&
           (word & ticket_mask) <= geometry::first_index(usable_in(word))) {
      if (word_.compare_exchange_weak(word, word_of(buffers, word & ticket_mask),
                                      std::memory_order_release, std::memory_order_relaxed)) {
        return;
      }
    }
  }

  // Sets the claimed count to n, the usable buffers to `buffers`. Only
  // while no other thread uses the stack.
  void reset(std::size_t buffers, std::size_t n) noexcept {
    word_.store(word_of(buffers, n), std::memory_order_relaxed);
  }
  // The usable buffers. Only while no other thread uses the stack.
  std::size_t usable() const noexcept { return usable_in(word_.load(std::memory_order_relaxed)); }

  // Whether no ticket is out past the claimed slots, as at rest. Only while
  // no other thread uses the stack.
  bool validate() const noexcept {
    const std::uint64_t word = word_.load(std::memory_order_relaxed);
    return (word & ticket_mask) == claimed_in(word);
  }

  // Exchanges the claims of two stacks. Only while no other thread uses
  // either.
  void swap(concurrent_claims& other) noexcept {
    const std::uint64_t mine = word_.load(std::memory_order_relaxed);
    word_.store(other.word_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.word_.store(mine, std::memory_order_relaxed);
  }

 private:
  static constexpr unsigned usable_shift = 58;
  static constexpr std::uint64_t ticket_mask = (std::uint64_t{1} << usable_shift) - 1;

  static std::uint64_t word_of(std::size_t usable, std::uint64_t tickets) noexcept {
    return std::uint64_t{usable} << usable_shift | tickets;
  }
  static std::size_t usable_in(std::uint64_t word) noexcept {
    return static_cast<std::size_t>(word >> usable_shift);
  }
  // The slots claimed: the tickets, but no more than the usable slots.
  static std::size_t claimed_in(std::uint64_t word) noexcept {
    const std::uint64_t usable_slots = geometry::first_index(usable_in(word));
    return static_cast<std::size_t>(std::min(word & ticket_mask, usable_slots));
  }

  // Claims wanted(c) slots from the claimed count c on by compare-and-swap
  // of the word, dropping the tickets past the usable buffers. When the
  // slots need buffers past the usable ones, they are made first, claiming
  // nothing until they exist, and the same exchange makes them usable.
  template <class Wanted, class MakeBuffers>
  ZENT_NOINLINE std::size_t claim_by_exchange(Wanted wanted, MakeBuffers make_buffers) {
    std::uint64_t word = word_.load(std::memory_order_acquire);
    for (;;) {
      const std::size_t c = claimed_in(word);
      const std::size_t n = wanted(c);
      if (n == 0) {
        return c;
      }
      std::size_t usable = usable_in(word);
      if (n > geometry::first_index(usable) - c) {
        try {
          usable = std::max(usable, make_buffers(c, n));
        } catch (...) {
          drop_dead_tickets();
          throw;
        }
      }
      if (word_.compare_exchange_weak(word, word_of(usable, c + n), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        return c;
      }
    }
  }

  // Sets the tickets back to the slots claimed, after a growth failed: a
  // ticket past the usable buffers claims nothing, and left in the word it
  // would stay there until the next exchange, which may never come.
  ZENT_COLD void drop_dead_tickets() noexcept {
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while ((word & ticket_mask) > claimed_in(word) &&
           !word_.compare_exchange_weak(word, word_of(usable_in(word), claimed_in(word)),
                                        std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
  }

  // Every push writes it: on a cache line of its own.
  alignas(64) std::atomic<std::uint64_t> word_{0};
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_CLAIMS_HPP
