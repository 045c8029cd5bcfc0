// zent: the storage of zent::concurrent_stack: its buffers, the claims of
// its slots and the publication of its elements, and the paths that build
// elements into claimed slots and take them out again.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONCURRENT_STORAGE_HPP
#define ZENT_DETAIL_CONCURRENT_STORAGE_HPP

#include "../config.hpp"
#include "../segments.hpp"
#include "../traits.hpp"
#include "buffers.hpp"
#include "claims.hpp"
#include "geometry.hpp"
#include "iterator.hpp"
#include "publication.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zent::detail {

// The state of a concurrent stack, and every path that changes it; the
// stack's contracts (zent_concurrent_stack.hpp) say which run concurrently.
template <class T, class Alloc>
class concurrent_storage {
  using alloc_traits = std::allocator_traits<Alloc>;
  using geometry = concurrent_geometry;
  using segment_range = detail::segment_range<table_runs<T, T>>;

 public:
  // Storage with a table, or, for a stack that another is moved from,
  // none.
  concurrent_storage(const Alloc& alloc, paging_setting setting) : buffers_(alloc, setting) {}
  concurrent_storage(Alloc&& alloc, paging_setting setting) noexcept
      : buffers_(std::move(alloc), setting) {}

  Alloc& allocator() noexcept { return buffers_.allocator(); }
  const Alloc& allocator() const noexcept { return buffers_.allocator(); }
  paging_setting paging() const noexcept { return buffers_.paging(); }
  const concurrent_table<T>* table_if_made() const noexcept { return buffers_.table_if_made(); }

  T* slot(std::size_t i) const noexcept { return buffers_.slot(i); }
  // The slot of index i, after checking that i is below the count.
  T* checked_slot(std::size_t i) const {
    const std::size_t n = count();
    if (i >= n) {
      throw_index_out_of_range("zent::concurrent_stack", i, n);
    }
    return slot(i);
  }
  std::size_t count() const noexcept { return publication_.count(claims_, announcements()); }
  std::size_t claimed() const noexcept { return claims_.claimed(); }
  std::size_t capacity() const noexcept { return geometry::first_index(buffers_.made_buffers()); }
  std::size_t max_size() const noexcept {
    return geometry::first_index(geometry::buffers_within(alloc_traits::max_size(allocator()), 0));
  }

  // Claims a slot, builds the element there from args and publishes it.
  template <class... Args>
  std::size_t emplace(Args&&... args) {
    if constexpr (constructs_without_throwing<Alloc, T, Args...>::value) {
      announcement& announced = announce();
      const std::size_t i = claim_one(announced);
      construct(slot(i), std::forward<Args>(args)...);
      concurrent_publication::publish(announced, i + 1);
      return i;
    } else {
      held_element built(allocator(), std::forward<Args>(args)...);
      announcement& announced = announce();
      const std::size_t i = claim_one(announced);
      relocate(built.get(), slot(i));
      concurrent_publication::publish(announced, i + 1);
      return i;
    }
  }

  // Claims wanted(c) slots from the claimed count c on, as c is when the
  // claim succeeds, and fills them with elements made from args, nothing
  // or a const T&: in place where that cannot throw, else gathered first,
  // as many as the count seen now wants, and moved in. Returns c.
  template <class Wanted, class... Args>
  std::size_t grow_with(Wanted wanted, const Args&... args) {
    if constexpr (constructs_without_throwing<Alloc, T, const Args&...>::value) {
      return fill_claimed(wanted, [&](T* slot) noexcept { construct(slot, args...); });
    } else {
      std::vector<T, Alloc> built(allocator());
      const std::size_t n = wanted(claimed());
      built.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        built.emplace_back(args...);
      }
      return move_in(built, wanted);
    }
  }

  // Claims slots for the elements of [first, stop) at once and fills them,
  // oldest first: in place for forward iterators that cannot throw and
  // elements that construct without throwing; else gathered first, then
  // moved in. Returns the first index.
  template <class Iterator>
  std::size_t append_from(Iterator first, Iterator stop) {
    using reference_type = decltype(*first);
    constexpr bool in_place =
        is_forward_iterator_v<Iterator>&& noexcept(*first)&& noexcept(++first) &&
        constructs_without_throwing<Alloc, T, reference_type>::value;
    if constexpr (in_place) {
      const auto n = static_cast<std::size_t>(std::distance(first, stop));
      check_room_for(claimed(), n);
      return fill_claimed(claim_exactly(n), [this, &first](T* slot) noexcept {
        construct(slot, *first);
        ++first;
      });
    } else {
      std::vector<T, Alloc> built(allocator());
      if constexpr (is_forward_iterator_v<Iterator>) {
        const auto n = static_cast<std::size_t>(std::distance(first, stop));
        check_room_for(claimed(), n);
        built.reserve(n);
      }
      for (; first != stop; ++first) {
        built.emplace_back(*first);
      }
      check_room_for(claimed(), built.size());
      return move_in(built, claim_exactly(built.size()));
    }
  }

  // Makes the buffers that indices [0, n) need and lets pushes use them.
  void reserve(std::size_t n) {
    if (n != 0) {
      make_buffers(0, n);
      claims_.make_usable(buffers_.made_buffers());
    }
  }

  // Throws std::length_error unless n more elements fit after the first c.
  void check_room_for(std::size_t c, std::size_t n) const {
    if (n > max_size() || c > max_size() - n) {
      throw_length_error("zent::concurrent_stack: too many elements");
    }
  }

  // Destroys the elements from index `from` up, newest first, withdraws
  // them and brings the claimed count down to `from`. Exclusive.
  void destroy_from(std::size_t from) noexcept {
    static_assert(destroys_without_throwing<Alloc, T>(),
                  "zent::concurrent_stack: elements must not throw when destroyed");
    const std::size_t n = count();
    if constexpr (!std::is_trivially_destructible<T>::value ||
                  customises_destroy<Alloc, T>::value) {
      for (std::size_t i = n; i-- > from;) {
        alloc_traits::destroy(allocator(), slot(i));
      }
    }
    publication_.withdraw(mutable_announcements(), from);
    claims_.reset(claims_.usable(), from);
  }

  // Frees the buffers that hold no element. Exclusive.
  void shrink_to_fit() noexcept {
    const std::size_t n = count();
    buffers_.release_from(geometry::buffers_for(n));
    claims_.reset(geometry::buffers_for(n), n);
  }

  // The runs of [0, count()), as Range.
  template <class Range>
  Range runs() const noexcept {
    const concurrent_table<T>* table = table_if_made();
    return Range({table, table == nullptr ? 0 : count(), 0});
  }

  // Exchanges every field but the allocators; the one place that lists them.
  void swap_state(concurrent_storage& other) noexcept {
    buffers_.swap(other.buffers_);
    claims_.swap(other.claims_);
    publication_.swap(other.publication_);
  }

  // Whether every claimed slot is counted and no ticket is out, the
  // buffers form a prefix and the usable ones exist, and nothing is
  // announced. Exclusive.
  bool validate() const noexcept {
    const std::size_t n = count();
    return claims_.claimed() == n && claims_.validate() && buffers_.validate() &&
           claims_.usable() <= buffers_.made_buffers() &&
           concurrent_publication::validate(announcements(), n);
  }

 private:
  static constexpr relocation relocation_kind = relocation_of<Alloc, T>();

  // An element built apart from the stack with its allocator, destroyed
  // through it, whatever became of it meanwhile.
  class held_element {
   public:
    template <class... Args>
    explicit held_element(Alloc& alloc, Args&&... args) : alloc_(alloc) {
      alloc_traits::construct(alloc_, get(), std::forward<Args>(args)...);
    }
    held_element(const held_element&) = delete;
    held_element& operator=(const held_element&) = delete;
    held_element(held_element&&) = delete;
    held_element& operator=(held_element&&) = delete;
    ~held_element() { alloc_traits::destroy(alloc_, get()); }
    T* get() noexcept { return reinterpret_cast<T*>(&storage_); }

   private:
    Alloc& alloc_;
    std::aligned_storage_t<sizeof(T), alignof(T)> storage_;
  };

  template <class... Args>
  void construct(T* slot, Args&&... args) noexcept {
    alloc_traits::construct(allocator(), slot, std::forward<Args>(args)...);
  }

  // Moves the element at `from`, built with the allocator, into `slot`, as
  // relocation_of says, which cannot throw.
  void relocate(T* from, T* slot) noexcept {
    static_assert(relocation_kind != relocation::impossible,
                  "zent::concurrent_stack: an element whose construction may throw is built "
                  "first and then moved into its slot, so its move (or its copy) must not throw");
    if constexpr (relocation_kind == relocation::by_own_move) {
      ::new (static_cast<void*>(slot)) T(std::move(*from));
    } else if constexpr (relocation_kind == relocation::by_move) {
      construct(slot, std::move(*from));
    } else {
      construct(slot, static_cast<const T&>(*from));
    }
  }

  // Makes the buffers of [first, first + n), after checking that they fit.
  void make_buffers(std::size_t first, std::size_t n) {
    check_room_for(first, n);
    buffers_.make_buffers_for(first, n);
  }

  // What claims call to make the buffers of [first, first + n): it makes
  // them, after checking that they fit, and gives the buffers that exist.
  auto buffer_maker() {
    return [this](std::size_t first, std::size_t n) {
      make_buffers(first, n);
      return buffers_.made_buffers();
    };
  }

  // Claims wanted(c) consecutive slots from the claimed count c on,
  // constructs each, oldest first, with construct_next(slot), which cannot
  // throw, and publishes them; returns c.
  template <class Wanted, class ConstructNext>
  std::size_t fill_claimed(Wanted wanted, ConstructNext construct_next) {
    announcement& announced = announce();
    std::size_t first = 0;
    try {
      first = claims_.claim_as_wanted(wanted, buffer_maker());
    } catch (...) {
      concurrent_publication::abandon(announced);
      throw;
    }
    concurrent_publication::claimed(announced, first);
    const std::size_t n = wanted(first);
    for (const segment<T> run : segment_range({&buffers_.table(), first + n, first})) {
      for (T* slot = run.begin(); slot != run.end(); ++slot) {
        construct_next(slot);
      }
    }
    concurrent_publication::publish(announced, first + n);
    return first;
  }

  // An announcement for a push about to claim, in the table, which a
  // stack moved from makes first.
  announcement& announce() {
    return concurrent_publication::announce(
        buffers_.table_for_growth().announcements,
        [this](announcement_block& last) { return buffers_.add_announcements(last); });
  }

  // Claims one slot for the push that holds `announced`, and says so in
  // it; if the claim throws, withdraws it.
  std::size_t claim_one(announcement& announced) {
    std::size_t i = 0;
    try {
      i = claims_.claim(1, buffer_maker());
    } catch (...) {
      concurrent_publication::abandon(announced);
      throw;
    }
    concurrent_publication::claimed(announced, i);
    return i;
  }

  // The first announcement block, or null while the stack has no table.
  const announcement_block* announcements() const noexcept {
    const concurrent_table<T>* table = table_if_made();
    return table == nullptr ? nullptr : &table->announcements;
  }
  announcement_block* mutable_announcements() noexcept {
    return const_cast<announcement_block*>(announcements());
  }

  // Claims slots for up to all the elements of `built`, as wanted(c) asks
  // of the claimed count c, and moves them in, oldest first.
  template <class Wanted>
  std::size_t move_in(std::vector<T, Alloc>& built, Wanted wanted) {
    T* next = built.data();
    return fill_claimed(
        [&built, &wanted](std::size_t c) { return std::min(built.size(), wanted(c)); },
        [this, &next](T* slot) noexcept { relocate(next++, slot); });
  }

  // The buffers, read by every push and lookup; then, each on a cache line
  // of its own, the claims, which every push writes, and the published
  // count, which count() and the writer at the front write.
  concurrent_buffers<T, Alloc> buffers_;
  concurrent_claims claims_;
  concurrent_publication publication_;
};

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONCURRENT_STORAGE_HPP
