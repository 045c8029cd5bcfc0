// zent: the buffers of a concurrent stack, the table that finds them, and
// the one owner of their memory.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_BUFFERS_HPP
#define ZENT_DETAIL_CONCURRENT_BUFFERS_HPP

#include "../allocation.hpp"
#include "../config.hpp"
#include "../pages.hpp"
#include "geometry.hpp"
#include "publication.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace zent::detail {

// Something that is made at most once, by one thread at a time, while any
// other that needs it waits: absent, then being made by the thread that
// won the exchange, then made, or absent again if that thread failed.
class made_once {
 public:
  enum state : unsigned char { absent, being_made, made };

  explicit made_once(state initial = absent) noexcept : state_(initial) {}

  // Whether it is made; if so, whatever its maker wrote before publish()
  // is visible to the caller.
  bool is_made() const noexcept { return state_.load(std::memory_order_acquire) == made; }

  // Whether the caller is to make it: true once the caller holds it, to
  // publish() or give_up(); false once it is made, by any thread. Waits
  // while another thread makes it.
  bool begin_making() noexcept {
    unsigned char seen = state_.load(std::memory_order_acquire);
    for (unsigned spins = 0;; ++spins) {
      if (seen == made) {
        return false;
      }
      if (seen == absent) {
        if (state_.compare_exchange_weak(seen, being_made, std::memory_order_acquire,
                                         std::memory_order_acquire)) {
          return true;
        }
        continue;
      }
      // Another thread allocates it: one call of the allocator, for which
      // the caller waits, spinning a little, then yielding its processor.
      if (spins >= 64) {
        std::this_thread::yield();
      }
      seen = state_.load(std::memory_order_acquire);
    }
  }

  // Made: everything the maker wrote before is visible to whoever sees it.
  void publish() noexcept { state_.store(made, std::memory_order_release); }
  // Not made after all: the next thread that needs it tries in turn.
  void give_up() noexcept { state_.store(absent, std::memory_order_release); }

  // Only while no other thread uses it.
  state peek() const noexcept { return static_cast<state>(state_.load(std::memory_order_relaxed)); }
  void set(state s) noexcept { state_.store(s, std::memory_order_relaxed); }

 private:
  std::atomic<unsigned char> state_;
};

// The table of a concurrent stack's buffers, on the heap, so that
// iterators and runs that hold it follow the buffers when stacks swap or
// move; with it, the first block of the stack's announcements. A buffer's
// entries are written by the thread that makes it before its state is
// published, and never again while it exists; every thread that reads
// them has seen the buffer made, or an index in it claimed or counted
// (design.md, "Every atomic"), so they are plain words, which a reader's
// loop keeps in registers.
template <class T>
struct concurrent_table {
  using geometry = concurrent_geometry;

  // The origin of each buffer: the address element 0 would have if the
  // buffer started at index 0, so that element i is one scaled add away.
  std::uintptr_t origins[geometry::buffers] = {};
  // The block each buffer's slots were allocated in, in which they may
  // start late (concurrent_buffers::placement).
  T* blocks[geometry::buffers] = {};
  made_once states[geometry::buffers];
  announcement_block announcements;

  T* slot(std::size_t i) const noexcept { return slot_at<T>(origins[geometry::buffer_of(i)], i); }
};

// The buffers of a concurrent stack and the one owner of every byte of
// them: the table and the announcement blocks (from the allocator rebound
// to bytes) and each buffer's slots (from the allocator). The buffers that
// exist are always a prefix 0, 1, ..., k - 1, and each is made once, by one
// thread, with every other that needs it waiting: all the buffers that one
// growth needs are made at once, or none of them. It knows nothing of elements: the stack
// constructs and destroys them, and frees a buffer only once it holds none.
//
// A stack moved from has no table; its next growth makes one, as a buffer
// is made.
template <class T, class Alloc>
class concurrent_buffers : private allocator_holder<Alloc> {
  using geometry = concurrent_geometry;
  using table_type = concurrent_table<T>;

 public:
  // Buffers with a table of their own, whose pages `setting` handles.
  // Throws what the allocator throws.
  concurrent_buffers(const Alloc& alloc, paging_setting setting)
      : allocator_holder<Alloc>(alloc), setting_(setting) {
    table_ = new_table();
    table_state_.set(made_once::made);
  }

  // Buffers without a table, for a stack that another is moved from.
  concurrent_buffers(Alloc&& alloc, paging_setting setting) noexcept
      : allocator_holder<Alloc>(std::move(alloc)), setting_(setting) {}

  concurrent_buffers(const concurrent_buffers&) = delete;
  concurrent_buffers& operator=(const concurrent_buffers&) = delete;
  concurrent_buffers(concurrent_buffers&&) = delete;
  concurrent_buffers& operator=(concurrent_buffers&&) = delete;

  // Frees every buffer, the announcement blocks and the table. Never
  // throws.
  ~concurrent_buffers() {
    release_from(0);
    if (table_ != nullptr) {
      announcement_block* added = table_->announcements.next.load(std::memory_order_relaxed);
      while (added != nullptr) {
        announcement_block* const next = added->next.load(std::memory_order_relaxed);
        destroy_aligned(allocator(), added);
        added = next;
      }
      destroy_aligned(allocator(), table_);
    }
  }

  Alloc& allocator() noexcept { return allocator_holder<Alloc>::held_allocator(); }
  const Alloc& allocator() const noexcept { return allocator_holder<Alloc>::held_allocator(); }
  paging_setting paging() const noexcept { return setting_; }

  // The table, for a caller that has seen an index below the count or
  // claimed one, which the table holds.
  const table_type& table() const noexcept { return *table_; }
  // The table, or null while the stack has none, for a caller that may
  // have seen neither.
  const table_type* table_if_made() const noexcept {
    return table_state_.is_made() ? table_ : nullptr;
  }

  // The slot of index i, for a caller that has seen an index at or above i
  // claimed or counted.
  T* slot(std::size_t i) const noexcept { return table_->slot(i); }

  // The table for a push, made first if the stack has none (it was moved
  // from). Throws what the allocator throws.
  table_type& table_for_growth() {
    if (ZENT_UNLIKELY(!table_state_.is_made())) {
      make_table();
    }
    return *table_;
  }

  // Appends an announcement block after `last` unless another thread did,
  // and returns the block that follows `last`. Throws what the allocator
  // throws.
  announcement_block* add_announcements(announcement_block& last) {
    announcement_block* added = make_aligned<announcement_block>(allocator());
    announcement_block* expected = nullptr;
    if (!last.next.compare_exchange_strong(expected, added, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
      destroy_aligned(allocator(), added);
      return expected;
    }
    return added;
  }

  // Whether buffer k exists; if so, its entries are visible to the caller.
  bool is_made(std::size_t k) const noexcept {
    const table_type* table = table_if_made();
    return table != nullptr && table->states[k].is_made();
  }

  // The buffers that exist. Linear in them.
  std::size_t made_buffers() const noexcept {
    std::size_t k = 0;
    while (k < geometry::buffers && is_made(k)) {
      ++k;
    }
    return k;
  }

  // Makes every buffer that the indices [first, first + n) need and that
  // does not exist, all at once or none: waits for another thread that
  // makes one of them, and otherwise allocates them itself, the largest
  // first, so that a growth that cannot succeed fails before it allocates
  // anything else. Precondition: n >= 1, the
  // buffers below the one of `first` exist, and first + n is within the
  // stack's largest count. Throws what the allocator throws, leaving the
  // memory as it found it.
  ZENT_NOINLINE void make_buffers_for(std::size_t first, std::size_t n) {
    make_table();
    const std::size_t from = geometry::buffer_of(first);
    const std::size_t to = geometry::buffer_of(first + n - 1);
    std::uint64_t held = 0;
    for (std::size_t k = from; k <= to; ++k) {
      if (table_->states[k].begin_making()) {
        held |= std::uint64_t{1} << k;
      }
    }
    if (held == 0) {
      return;
    }
    try {
      for (std::size_t k = to + 1; k-- > from;) {
        if ((held >> k & 1U) != 0) {
          allocate_slots_of(k);
        }
      }

    } catch (...) {
      for (std::size_t k = from; k <= to; ++k) {
        if ((held >> k & 1U) != 0) {
          free_buffer(k);
          table_->states[k].give_up();
        }
      }
      throw;
    }
    for (std::size_t k = from; k <= to; ++k) {
      if ((held >> k & 1U) != 0) {
        table_->states[k].publish();
      }
    }
  }

  // Frees buffers k, k + 1, ..., which hold no element.
  // Only while no other thread uses the stack. Never throws.
  void release_from(std::size_t k) noexcept {
    if (table_ == nullptr) {
      return;
    }
    for (std::size_t j = geometry::buffers; j-- > k;) {
      if (table_->states[j].peek() == made_once::made) {
        free_buffer(j);
        table_->states[j].set(made_once::absent);
      }
    }
  }

  // Exchanges the buffers of two stacks, their tables and their paging
  // settings, not the allocators. Only while no other thread uses either.
  // Never throws.
  void swap(concurrent_buffers& other) noexcept {
    std::swap(table_, other.table_);
    std::swap(setting_, other.setting_);
    const made_once::state mine = table_state_.peek();
    table_state_.set(other.table_state_.peek());
    other.table_state_.set(mine);
  }

  // Whether the buffers that exist are a prefix, each with its slots, and
  // no other buffer has any. Only while no other thread uses
  // the stack. Linear in the buffers.
  bool validate() const noexcept {
    if ((table_ != nullptr) != (table_state_.peek() == made_once::made)) {
      return false;
    }
    const std::size_t made = made_buffers();
    for (std::size_t k = 0; table_ != nullptr && k < geometry::buffers; ++k) {
      const bool exists = k < made;
      const bool has_memory = table_->origins[k] != 0 && table_->blocks[k] != nullptr;
      const bool has_none = table_->origins[k] == 0 && table_->blocks[k] == nullptr;
      if (exists ? !has_memory : !has_none || table_->states[k].peek() != made_once::absent) {
        return false;
      }
    }
    return true;
  }

 private:
  // Where the slots of buffer k sit in the block allocated for them, which
  // has room to shift them that far. With std::allocator, a large buffer
  // is placed so that its slot of index i lies at an address congruent to
  // i * sizeof(T) modulo a page: batches of a page's worth of elements,
  // which threads fill at once, then start on pages of their own, and no
  // two threads fault one page. When the setting asks for huge pages, a
  // buffer of a huge page or more starts on a huge page instead, so that
  // it takes whole ones, and is advised to.
  struct placement {
    std::uintptr_t alignment;
    bool of_first_slot;  // the first slot aligned, else the origin
    std::size_t extra_slots;
  };
  static constexpr std::size_t page_bytes = 4096;
  static constexpr std::size_t aligned_buffer_bytes = 16 * page_bytes;

  placement placement_of(std::size_t k) const noexcept {
    constexpr bool applies = std::is_same<Alloc, std::allocator<T>>::value &&
                             (sizeof(T) & (sizeof(T) - 1)) == 0 && sizeof(T) < page_bytes;
    const std::size_t bytes = geometry::slots(k) * sizeof(T);
    if (!applies || bytes < aligned_buffer_bytes) {
      return {1, false, 0};
    }
    if (can_advise_huge_pages && setting_.advises_huge_pages() && bytes >= huge_page_bytes) {
      return {huge_page_bytes, true, huge_page_bytes / sizeof(T) - 1};
    }
    return {page_bytes, false, page_bytes / sizeof(T) - 1};
  }

  // Allocates the slots of buffer k and enters them in the table, placed
  // as placement_of(k) says where the block allows.
  void allocate_slots_of(std::size_t k) {
    const placement place = placement_of(k);
    T* const block = allocate_slots(allocator(), geometry::slots(k) + place.extra_slots);
    const std::size_t first = geometry::first_index(k);
    const std::uintptr_t wanted = place.of_first_slot ? 0 : first * sizeof(T) % place.alignment;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block) % place.alignment;
    const std::uintptr_t shift = (wanted + place.alignment - at) % place.alignment;
    T* const begin = block + (shift % sizeof(T) == 0 ? shift / sizeof(T) : 0);
    table_->blocks[k] = block;
    table_->origins[k] = origin_of(begin, first);
    if (place.of_first_slot) {
      advise_huge_pages(begin, geometry::slots(k) * sizeof(T));
    }
    // An origin of 0 would read as "no buffer" in validate(): it needs the
    // slots at exactly first * sizeof(T), which no allocator hands out.
  }

  // Frees buffer k's slots, if it has any, and clears its entries.
  void free_buffer(std::size_t k) noexcept {
    if (table_->blocks[k] != nullptr) {
      deallocate_slots(allocator(), table_->blocks[k],
                       geometry::slots(k) + placement_of(k).extra_slots);
    }

    table_->blocks[k] = nullptr;

    table_->origins[k] = 0;
  }

  table_type* new_table() { return make_aligned<table_type>(allocator()); }

  // Makes the table of a stack moved from, once, as a buffer is made.
  ZENT_NOINLINE void make_table() {
    if (table_state_.begin_making()) {
      try {
        table_ = new_table();
      } catch (...) {
        table_state_.give_up();
        throw;
      }
      table_state_.publish();
    }
  }

  table_type* table_ = nullptr;
  made_once table_state_;
  paging_setting setting_;
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_BUFFERS_HPP
