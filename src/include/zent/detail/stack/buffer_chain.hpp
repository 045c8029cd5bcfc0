// zent: the chain of buffers under a stack, and the one owner of its memory.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_STACK_BUFFER_CHAIN_HPP
#define ZENT_DETAIL_STACK_BUFFER_CHAIN_HPP

#include "../allocation.hpp"
#include "../config.hpp"
#include "../index_math.hpp"
#include "../segments.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zent::detail {

template <class T, class Count>
struct buffer_directory;

// One buffer of a chain: `size` raw slots from `begin` to `end`, the first
// of which has the stack index `index`, both counted in `Count`. A buffer
// never constructs or destroys elements; the stack does that in its slots.
template <class T, class Count = std::int32_t>
struct buffer_record {
  Count index = 0;
  Count size = 0;
  T* begin = nullptr;
  T* end = nullptr;
  buffer_record* prev = nullptr;  // the next older buffer; null for the first
  buffer_record* next = nullptr;  // the next newer buffer; null for the newest
  // The address that the stack's element 0 would have if this buffer
  // started at index 0, so that element i of the buffer is one scaled add
  // away: indexing touches only `index` per hop and this at the end.
  std::uintptr_t origin = 0;
  // The directory of the chain's buffers, through which an iterator jumps
  // to any index: null while the chain has had one buffer only, and for a
  // growth factor other than 2.
  const buffer_directory<T, Count>* directory = nullptr;
  // The buffer made ahead to follow this one, not linked in: for the newest
  // buffer the first spare, for a spare the next one; null otherwise.
  buffer_record* spare = nullptr;
  // Whether a reservation holds this buffer: a pop that empties it keeps
  // it as a spare instead of freeing it.
  bool reserved = false;

  // The slot of the element with stack index i, which this buffer holds.
  T* slot_of_index(Count i) const noexcept { return slot_at<T>(origin, i); }

  // Calls f with every element from begin up to stop, after every element
  // of the older buffers, oldest first. The walk is a loop rather than a
  // recursion so that f inlines into it.
  template <class F>
  void for_each(F& f, T* stop) const {
    for (const buffer_record* b = first_of(this); b != this; b = b->next) {
      visit_run(f, b->begin, b->end);
    }
    visit_run(f, begin, stop);
  }

  // The first buffer of the chain that `b` belongs to.
  template <class Buffer>
  static Buffer* first_of(Buffer* b) noexcept {
    while (b->prev != nullptr) {
      b = b->prev;
    }
    return b;
  }
};

// Every buffer of a chain whose buffers double, by buffer number: its
// origin, which indexing reads, and its record, on which an iterator lands;
// with the first buffer's slots and their reciprocal, which give an index's
// buffer number (index_math.hpp). The entry after the newest buffer's
// stands for that buffer's end: it repeats the newest buffer's origin and
// record, so that the index one past the newest buffer, which the end of
// a full stack has, lands at its end. One entry per bit of the count is
// more than any chain can use.
template <class T, class Count>
struct buffer_directory {
  using buffer = buffer_record<T, Count>;
  static constexpr std::size_t capacity = sizeof(Count) * CHAR_BIT;

  std::uintptr_t origins[capacity] = {};
  buffer* records[capacity] = {};
  std::int64_t first_slots = 1;
  double reciprocal = 1.0;

  // The entry of index i, 0 <= i <= the count of the stack: one multiply
  // and a shift, no search.
  std::size_t number_of(std::int64_t i) const noexcept {
    return buffer_number(i, first_slots, reciprocal);
  }
};

// The chain of buffers of a stack, and the one owner of every byte of it:
// the buffer records (made with new), their slots and the table of buffer
// origins, the directory (both from the allocator). It is the only place
// that creates, links and frees buffers, it holds the growth schedule, and
// it tells the paging policy `Paging` of every buffer it makes and frees.
// It knows nothing of elements: the stack constructs and destroys them, and
// frees a buffer only once it holds none. Its fields keep the invariants
// listed at indexable_stack_impl (storage.hpp); a chain without buffers
// (one moved from) is a shared record without slots.
//
// The spares: buffers of the growth schedule made ahead by reserve(), which
// follow buff through `spare` links, each starting where the one before it
// ends, and which are not linked in, so that cap counts none of them and
// the directory holds none of them. The buffers that a reservation holds
// are marked `reserved`: every spare, and the oldest linked buffers up to
// the reservation. A reserved buffer that is unlinked becomes the first
// spare; only shrink_to_fit ends a reservation.
template <class T, int Factor, int Initial, class Alloc, class Paging, class Count = std::int32_t>
class buffer_chain : private allocator_holder<Alloc>, private Paging::state {
  using paging_state = typename Paging::state;

 public:
  using buffer = buffer_record<T, Count>;
  using directory = buffer_directory<T, Count>;

  // The largest capacity: what a Count holds, and for 64-bit counts what
  // both the index arithmetic is exact for (every index plus the first
  // buffer's slots below exact_index_limit) and the address space can
  // hold in bytes. A function, so that a chain of an element type still
  // incomplete (a struct holding a stack of itself) can be declared.
  static constexpr std::int64_t max_capacity() noexcept {
    return sizeof(Count) == sizeof(std::int32_t)
               ? std::int64_t{std::numeric_limits<std::int32_t>::max()}
               : std::min<std::int64_t>(
                     exact_index_limit / 2 - 1,
                     static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() /
                                               sizeof(T)));
  }

  // A chain whose first buffer has `first_slots` slots, whose large
  // buffers' pages are handled by `setting`. Throws what new or the
  // allocator throws; nothing leaks.
  buffer_chain(const Alloc& alloc, paging_setting setting, Count first_slots)
      : allocator_holder<Alloc>(alloc),
        paging_state(setting),
        buff(create(0, first_slots, nullptr)),
        cap(first_slots) {
    index_from(*buff);
  }

  // A chain without buffers. Never throws.
  template <class Allocator>
  buffer_chain(Allocator&& alloc, paging_setting setting) noexcept
      : allocator_holder<Alloc>(std::forward<Allocator>(alloc)),
        paging_state(setting),
        buff(empty_chain()) {
    index_from(*buff);
  }

  // A chain moves only by swap, between chains whose allocators agree.
  buffer_chain(const buffer_chain&) = delete;
  buffer_chain& operator=(const buffer_chain&) = delete;
  buffer_chain(buffer_chain&&) = delete;
  buffer_chain& operator=(buffer_chain&&) = delete;

  // Frees every buffer, the spares first and then newest first, and the
  // table. Never throws.
  ~buffer_chain() {
    // The address test is implied by the size test; it lets g++ see, where
    // it inlines the destructor of a stack just moved from, that the shared
    // record is not deleted.
    if (buff != empty_chain() && !is_empty_chain()) {
      free_spares_after(buff);
      while (buff->prev != nullptr) {
        destroy(unlink_newest());
      }
      destroy(buff);
    }
    if (directory_ != nullptr) {
      free_directory();
    }
  }

  // Exchanges the buffers and the tables of two chains, not the allocators.
  // Never throws.
  void swap(buffer_chain& other) noexcept {
    std::swap(buff, other.buff);
    std::swap(cap, other.cap);
    std::swap(origins_, other.origins_);
    std::swap(directory_, other.directory_);
    std::swap(first_slots_, other.first_slots_);
    std::swap(reciprocal_, other.reciprocal_);
    own_paging().swap(other.own_paging());
  }

  // What the chain does with the pages of its large buffers.
  const paging_state& paging() const noexcept { return *this; }

  Alloc& allocator() noexcept { return allocator_holder<Alloc>::held_allocator(); }
  const Alloc& allocator() const noexcept { return allocator_holder<Alloc>::held_allocator(); }

  buffer* newest() const noexcept { return buff; }
  // The first buffer: the directory's first entry where there is one,
  // which a loop that calls begin() for every search (std::lower_bound)
  // would otherwise pay a walk over every buffer for.
  buffer* first() const noexcept {
    if constexpr (has_table) {
      if (directory_ != nullptr) {
        return directory_->records[0];
      }
    }
    return buffer::first_of(buff);
  }
  Count capacity() const noexcept { return cap; }
  // Whether the chain has no buffer: it was moved from.
  bool is_empty_chain() const noexcept { return is_empty_record(buff); }

  // The slot of the element with index i, 0 <= i < cap. Constant with a
  // growth factor of 2; otherwise a walk from the newest buffer towards the
  // oldest, one hop per buffer passed.
  T* slot_of_index(Count i) const noexcept {
    if constexpr (has_table) {
      return slot_at<T>(origins_[buffer_number(i)], i);
    } else {
      const buffer* holder = buff;
      while (holder->index > i) {
        holder = holder->prev;
      }
      return holder->slot_of_index(i);
    }
  }

  // The slots of the buffer that would follow the newest one in the growth
  // schedule: Initial for a chain without buffers, else Factor times the
  // newest buffer's.
  std::int64_t next_size() const noexcept { return size_after(is_empty_chain() ? 0 : buff->size); }

  // The slots of the linked buffers and of the spares: pushes up to this
  // count neither allocate nor free.
  Count reserved_capacity() const noexcept {
    const buffer* b = last_of_room();
    return b->index + b->size;
  }

  // The buffer that would follow the newest one, without linking it in:
  // the first spare, or else a new buffer. Throws std::length_error,
  // changing nothing, when the capacity would pass max_capacity() or the
  // buffer what the allocator can hand out, and what new or the allocator
  // throws, giving back what it made: the buffer, and the directory if it
  // made that for the buffer.
  buffer* make_next() {
    if (buff->spare != nullptr) {
      return buff->spare;
    }
    const std::int64_t size = next_size();
    check_schedule_step(cap, size);
    if (is_empty_chain()) {
      return create(cap, static_cast<Count>(size), nullptr);
    }
    reserve_directory();
    buffer* fresh = nullptr;
    try {
      fresh = create(cap, static_cast<Count>(size), buff);
    } catch (...) {
      give_back_unused_directory();
      throw;
    }
    fresh->directory = directory_;
    return fresh;
  }

  // Links `fresh`, from make_next(), in as the newest buffer. Never throws.
  void link(buffer* fresh) noexcept {
    if (is_empty_chain()) {
      buff = fresh;
      index_from(*fresh);
    } else {
      buff->next = fresh;
      buff->spare = nullptr;
      buff = fresh;
      enter_in_table(*fresh);
    }
    cap += fresh->size;
  }

  // Gives up `fresh`, from make_next() and not linked in: a spare stays a
  // spare, a new buffer is freed, and with it the directory that
  // make_next() made for it. Never throws.
  void discard(buffer* fresh) noexcept {
    if (fresh != buff->spare) {
      destroy(fresh);
      give_back_unused_directory();
    }
  }

  // Unlinks the newest buffer, which holds no element, and keeps it as the
  // first spare if a reservation holds it, else frees it.
  // Precondition: it is not the first. Never throws.
  void release_newest() noexcept {
    buffer* emptied = unlink_newest();
    if constexpr (has_table) {
      if (directory_ != nullptr) {
        enter_as_end(buffer_number(emptied->index), *buff);
      }
    }
    if (emptied->reserved) {
      buff->spare = emptied;
    } else {
      destroy(emptied);
    }
  }

  // Makes spares ahead until the linked buffers and the spares hold
  // `slots` slots, and has a reservation hold every buffer that starts
  // below `slots`. Precondition: the chain has a buffer. Throws
  // std::length_error when the capacity cannot reach `slots`, and what
  // new or the allocator throws; either way nothing changes.
  void reserve(std::int64_t slots) {
    if (slots > reserved_capacity()) {
      check_room_for(static_cast<std::uint64_t>(slots));
      add_spares_up_to(slots);
    }
    for (buffer* b = last_of_room(); b != nullptr; b = b->prev) {
      b->reserved = b->reserved || b->index < slots;
    }
  }

  // Frees every spare and ends the reservation. Never throws.
  void end_reservation() noexcept {
    if (!is_empty_chain()) {
      free_spares_after(buff);
      for (buffer* b = buff; b != nullptr; b = b->prev) {
        b->reserved = false;
      }
    }
  }

  // Throws std::length_error unless a count of `wanted` elements fits in
  // max_capacity() and in the capacity that the buffers still to be added
  // reach, each within what the allocator can hand out.
  void check_room_for(std::uint64_t wanted) const {
    if (wanted > static_cast<std::uint64_t>(max_capacity())) {
      throw_length_error("zent::stack: too many elements");
    }
    std::int64_t capacity_reached = cap;
    std::int64_t size = is_empty_chain() ? 0 : buff->size;
    while (static_cast<std::uint64_t>(capacity_reached) < wanted) {
      size = size_after(size);
      check_schedule_step(capacity_reached, size);
      capacity_reached += size;
    }
  }

  // The largest count that growth reaches: the capacity after the last
  // buffer of the schedule that keeps the capacity within max_capacity()
  // and the buffer within what the allocator can hand out, never less
  // than the capacity there is. One step per buffer still to be added.
  Count growth_limit() const noexcept {
    const std::int64_t largest = largest_buffer();
    std::int64_t reached = cap;
    std::int64_t size = is_empty_chain() ? 0 : buff->size;
    for (;;) {
      const std::int64_t next = size_after(size);
      if (next > largest || next > max_capacity() - reached) {
        return static_cast<Count>(reached);
      }
      reached += next;
      size = next;
    }
  }

  // Whether every invariant of the chain and its spares holds. Linear in
  // the buffers.
  bool validate() const noexcept {
    if (buff == nullptr || buff->next != nullptr || cap != buff->index + buff->size ||
        !indexes_every_buffer() || !spares_are_well_formed()) {
      return false;
    }
    const buffer* b = buff;
    for (; b->prev != nullptr; b = b->prev) {
      const buffer* older = b->prev;
      if (!is_well_formed(*b) || !follows(*b, *older) || older->next != b ||
          older->spare != nullptr || (b->reserved && !older->reserved)) {
        return false;
      }
    }
    return is_well_formed(*b) && b->index == 0 &&
           (b->size >= Initial || (is_empty_record(b) && b == buff && !b->reserved));
  }

 private:
  static_assert(std::is_same<Count, std::int32_t>::value ||
                    std::is_same<Count, std::int64_t>::value,
                "counts are std::int32_t or std::int64_t");
  static constexpr bool has_table = Factor == 2;
  // The directory, in words of the table's allocator.
  static constexpr std::size_t directory_words =
      (sizeof(directory) + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t);
  static_assert(alignof(directory) <= alignof(std::uintptr_t),
                "the directory fits the alignment of the table's words");
  static constexpr const char* capacity_exceeded =
      sizeof(Count) == sizeof(std::int32_t) ? "zent::stack: capacity exceeds its 32-bit count"
                                            : "zent::stack: capacity exceeds its 64-bit count";

  // The growth schedule, once: the slots of the buffer after one of `size`
  // slots, 0 standing for no buffer; past max_capacity(), only more than it.
  static constexpr std::int64_t size_after(std::int64_t size) noexcept {
    return size == 0                        ? Initial
           : size > max_capacity() / Factor ? max_capacity() + 1
                                            : size * Factor;
  }

  // The most slots that one buffer may have: what the allocator says it
  // can hand out at once, and no more than the capacity limit.
  std::int64_t largest_buffer() const noexcept {
    const auto most = std::allocator_traits<Alloc>::max_size(allocator());
    return static_cast<std::uint64_t>(most) < static_cast<std::uint64_t>(max_capacity())
               ? static_cast<std::int64_t>(most)
               : max_capacity();
  }

  // Throws std::length_error unless a buffer of `size` slots may follow
  // buffers of `capacity` slots in all.
  void check_schedule_step(std::int64_t capacity, std::int64_t size) const {
    if (size > max_capacity() - capacity) {
      throw_length_error(capacity_exceeded);
    }
    if (size > largest_buffer()) {
      throw_length_error("zent::stack: a buffer exceeds the allocator's max_size()");
    }
  }

  // The chain of a moved-from stack: no slots, shared by the chains of this
  // type and never written. A shared library whose inline functions are
  // hidden (and every Windows DLL) has a copy of its own, and a stack moved
  // from in the library may be used in the program: is_empty_record tells
  // any copy by what it holds, never by its address.
  static buffer* empty_chain() noexcept {
    static buffer none;
    return &none;
  }

  // Whether b is a copy of empty_chain(): the only buffer without slots,
  // since every real buffer has Initial slots or more.
  static bool is_empty_record(const buffer* b) noexcept { return b->size == 0; }

  static bool is_well_formed(const buffer& b) noexcept {
    return b.size >= 0 && b.end == b.begin + b.size;
  }

  // Whether b starts where `older` ends and has Factor times its slots.
  static bool follows(const buffer& b, const buffer& older) noexcept {
    return b.prev == &older && b.index == older.index + older.size &&
           static_cast<std::int64_t>(b.size) == std::int64_t{Factor} * older.size;
  }

  // Whether the spares follow the newest buffer, each where the one before
  // it ends, unlinked, held by the reservation as is the newest buffer, and
  // pointing to the chain's directory, which they will be entered in.
  bool spares_are_well_formed() const noexcept {
    for (const buffer* b = buff; b->spare != nullptr; b = b->spare) {
      const buffer& spare = *b->spare;
      if (!b->reserved || !spare.reserved || !is_well_formed(spare) || !follows(spare, *b) ||
          spare.next != nullptr || spare.directory != directory_) {
        return false;
      }
    }
    return true;
  }

  paging_state& own_paging() noexcept { return *this; }

  // The newest spare, or the newest buffer if there is none.
  buffer* last_of_room() const noexcept {
    buffer* b = buff;
    while (b->spare != nullptr) {
      b = b->spare;
    }
    return b;
  }

  // Makes spares after the last one until they reach `slots`, or, if one
  // cannot be had, frees those it made and the directory if nothing reads
  // it yet: the spares of an earlier reservation keep it.
  void add_spares_up_to(std::int64_t slots) {
    buffer* const kept = last_of_room();
    try {
      reserve_directory();
      for (buffer* b = kept; b->index + b->size < slots; b = b->spare) {
        b->spare = create(b->index + b->size, static_cast<Count>(size_after(b->size)), b);
        b->spare->directory = directory_;
      }
    } catch (...) {
      free_spares_after(kept);
      give_back_unused_directory();
      throw;
    }
  }

  // Unlinks the newest buffer and returns it. Precondition: it is not the
  // first.
  buffer* unlink_newest() noexcept {
    buffer* emptied = buff;
    buff = emptied->prev;
    buff->next = nullptr;
    cap -= emptied->size;
    return emptied;
  }

  // Frees the spares that follow `kept`, the newest first.
  void free_spares_after(buffer* kept) noexcept {
    buffer* b = last_of_room();
    while (b != kept) {
      buffer* const older = b->prev;
      destroy(b);
      b = older;
    }
    kept->spare = nullptr;
  }

  // Creates a buffer record with `size` slots from the allocator and tells
  // the paging policy. If the slots cannot be had, the record is freed and
  // the exception propagates.
  buffer* create(Count index, Count size, buffer* prev) {
    auto* created = new buffer;
    try {
      created->begin = allocate_slots(allocator(), static_cast<std::size_t>(size));
    } catch (...) {
      delete created;
      throw;
    }
    created->index = index;
    created->size = size;
    created->end = created->begin + size;
    created->prev = prev;
    created->origin = origin_of(created->begin, index);
    Paging::buffer_made(own_paging(), created->begin, size);
    return created;
  }

  // Tells the paging policy, then frees b's slots and its record.
  void destroy(buffer* b) noexcept {
    Paging::buffer_freed(own_paging(), b->begin, b->size);
    deallocate_slots(allocator(), b->begin, static_cast<std::size_t>(b->size));
    delete b;
  }

  // Makes sure that the directory exists before the chain gains a second
  // buffer, so that linking the buffer can no longer fail for it; the
  // first buffer is entered in it, and every record made later points to
  // it.
  void reserve_directory() {
    if constexpr (has_table) {
      if (directory_ == nullptr) {
        void* words = allocate_rebound<std::uintptr_t>(allocator(), directory_words);
        directory_ = ::new (words) directory();
        directory_->first_slots = first_slots_;
        directory_->reciprocal = reciprocal_;
        enter_in_directory(*buff);
        buff->directory = directory_;
      }
    }
  }

  // Frees the directory while nothing needs it: no second buffer has been
  // linked in since it was made, so indexing does not read it, and no spare
  // waits to be entered in it.
  void give_back_unused_directory() noexcept {
    if (directory_ != nullptr && origins_ != directory_->origins && buff->spare == nullptr) {
      free_directory();
      directory_ = nullptr;
      buff->directory = nullptr;
    }
  }

  void free_directory() noexcept {
    // The directory lives in the words allocated for it.
    deallocate_rebound(allocator(), reinterpret_cast<std::uintptr_t*>(directory_), directory_words);
  }

  // Enters b, the newest buffer, and its end after it.
  void enter_in_directory(buffer& b) noexcept {
    const std::size_t number = buffer_number(b.index);
    directory_->origins[number] = b.origin;
    directory_->records[number] = &b;
    if (number + 1 < directory::capacity) {
      enter_as_end(number + 1, b);
    }
  }

  // Makes the entry `number` stand for the end of b, the newest buffer.
  void enter_as_end(std::size_t number, buffer& b) noexcept {
    directory_->origins[number] = b.origin;
    directory_->records[number] = &b;
  }

  void enter_in_table(buffer& b) noexcept {
    if constexpr (has_table) {
      enter_in_directory(b);
      origins_ = directory_->origins;
    }
  }

  // Whether indexing reaches the first and the last slot of every buffer,
  // and the directory, where there is one, every buffer's record and the
  // newest buffer's end.
  bool indexes_every_buffer() const noexcept {
    if constexpr (has_table) {
      for (const buffer* b = buff; b != nullptr; b = b->prev) {
        const Count ends[] = {b->index, b->index + b->size - 1};
        for (const Count i : ends) {
          if (!is_empty_record(b) && origins_[buffer_number(i)] != b->origin) {
            return false;
          }
        }
        if (b->directory != directory_ ||
            (directory_ != nullptr && directory_->records[buffer_number(b->index)] != b)) {
          return false;
        }
      }
      if (directory_ != nullptr && (directory_->records[buffer_number(cap)] != buff ||
                                    directory_->origins[buffer_number(cap)] != buff->origin)) {
        return false;
      }
    }
    return true;
  }

  // Points indexing at `first`, the first buffer of a new chain, whose size
  // decides which buffer number an index has. A slotless chain holds
  // nothing to index; any size keeps the arithmetic finite.
  void index_from(const buffer& first) noexcept {
    origins_ = &first.origin;
    first_slots_ = first.size < 1 ? 1 : first.size;
    reciprocal_ = rounded_up_reciprocal(first_slots_);
  }

  std::size_t buffer_number(Count i) const noexcept {
    return buffer_number_of<Initial>(i, first_slots_, reciprocal_);
  }

  buffer* buff;
  Count cap = 0;
  // What indexing reads, with a growth factor of 2: the slots of the first
  // buffer and their reciprocal, rounded up, give an index's buffer number
  // (index_math.hpp); `origins_` maps it to the buffer's origin. It is the
  // first buffer's own origin while that is the only buffer, then the
  // directory's, made when the second buffer is added.
  Count first_slots_ = 1;
  const std::uintptr_t* origins_ = nullptr;
  directory* directory_ = nullptr;
  double reciprocal_ = 1.0;
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_STACK_BUFFER_CHAIN_HPP
