/// \file
/// zent::concurrent_stack, the stack that many threads push onto at once.
///
/// The parts, under zent/detail/: concurrent_buffers.hpp (the table, the
/// buffers and their bitmaps, and the one owner of their memory),
/// concurrent_iterator.hpp, index_math.hpp, segments.hpp and traits.hpp.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_ZENT_CONCURRENT_STACK_HPP
#define ZENT_ZENT_CONCURRENT_STACK_HPP

#include "detail/config.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "detail/concurrent/buffers.hpp"
#include "detail/concurrent/iterator.hpp"
#include "detail/segments.hpp"
#include "detail/traits.hpp"
#include "zent_version.hpp"

namespace zent {

/// A stack that any number of threads push onto at once while others read
/// it; its elements never move once stored and stay reachable by index.
///
/// The elements live in buffers of 8, 16, 32, ... slots, found through a
/// fixed table of atomic pointers, so that indexing is one lookup and
/// growth never moves an element.
///
/// Safe from any number of threads at once, with each other and with the
/// readers: push, emplace, grow_by, append_range, reserve, operator[], at,
/// count, size, capacity, is_empty, empty, begin, end, segments, for_each.
/// Only while no other thread uses the stack: top, pop, clear,
/// shrink_to_fit, swap, assignment, destruction, validate; copy and move
/// construction only while no other thread uses the source.
///
/// count() is the number of elements that are fully constructed: a thread
/// may read every index below the count it got, and no element still under
/// construction is counted, however long its constructor takes. A push
/// returns the index of its element, which the pushing thread may read at
/// once; the count passes it once every element before it is constructed
/// too. Publication costs one bit per slot (docs/design.md, "The
/// concurrent stack", gives every memory order and why).
///
/// Progress: a push whose buffer exists is lock-free and never waits on
/// another thread; the first thread that needs a buffer allocates it, and
/// at most one allocation per buffer is kept. Readers never block.
///
/// Exception guarantees, once for the whole class: push, emplace, grow_by
/// and append_range are strong: an exception (from the allocator, or from
/// building an element) reaches the caller and leaves nothing claimed, and
/// every other thread goes on. An element type whose construction from the
/// arguments may throw is built before its slot is claimed and moved in,
/// which then must not throw (checked at compile time). Invalidation: only
/// pop (of its element), clear, assignment and destruction invalidate a
/// reference to an element; swap and moves carry references along.
///
/// Counts and indices are std::size_t; at most max_size() elements, about
/// 2^51 with a 64-bit std::size_t and 2^32 - 8 with a 32-bit one, beyond
/// which growth throws std::length_error and changes nothing.
template <class T, class Alloc = std::allocator<T>>
class concurrent_stack {
  static_assert(std::is_same<typename std::allocator_traits<Alloc>::value_type, T>::value,
                "the allocator must allocate the element type");
  static_assert(std::is_nothrow_destructible<T>::value, "elements must not throw when destroyed");

  using alloc_traits = std::allocator_traits<Alloc>;
  using geometry = detail::concurrent_geometry;
  using buffers_type = detail::concurrent_buffers<T, Alloc>;

 public:
  ///@{
  /// The standard container types: the element, its allocator, sizes and
  /// distances, references and pointers to an element.
  using value_type = T;
  using allocator_type = Alloc;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = typename alloc_traits::pointer;
  using const_pointer = typename alloc_traits::const_pointer;
  ///@}
  ///@{
  /// Random-access iterators over the elements, oldest first.
  using iterator = detail::concurrent_iterator<concurrent_stack, false>;
  using const_iterator = detail::concurrent_iterator<concurrent_stack, true>;
  ///@}
  ///@{
  /// A contiguous run of elements, and the runs of [0, count()).
  using segment = detail::segment<T>;
  using const_segment = detail::segment<const T>;
  using segment_range = detail::concurrent_segment_range<T, Alloc, T>;
  using const_segment_range = detail::concurrent_segment_range<T, Alloc, const T>;
  ///@}

  // --- construction and destruction --------------------------------------

  ///@{
  /// An empty stack without buffers. Complexity: constant. Never throws.
  concurrent_stack() noexcept(noexcept(Alloc())) : concurrent_stack(Alloc()) {}
  explicit concurrent_stack(const Alloc& alloc) noexcept : buffers_(alloc) {}
  ///@}

  ///@{
  /// A deep copy of `other`. Only while no other thread uses `other`.
  /// Complexity: linear. Nothing leaks if an element copy throws.
  concurrent_stack(const concurrent_stack& other)
      : concurrent_stack(other, alloc_traits::select_on_container_copy_construction(
                                    other.buffers_.allocator())) {}
  concurrent_stack(const concurrent_stack& other, const Alloc& alloc) : concurrent_stack(alloc) {
    append_elements_of(other, [](const T& element) -> const T& { return element; });
  }
  ///@}

  /// Takes the buffers of `other`, which is left empty. Only while no
  /// other thread uses `other`. Complexity: constant. Never throws.
  concurrent_stack(concurrent_stack&& other) noexcept
      : concurrent_stack(other.buffers_.allocator()) {
    swap_state(other);
  }

  /// Destroys every element, newest first, and frees every buffer. Only
  /// while no other thread uses the stack. Complexity: linear.
  ~concurrent_stack() { destroy_from(0); }

  // --- assignment and swap (only while no other thread uses either) ------

  /// Replaces the elements with copies of those of `other`.
  /// Complexity: linear. Invalidates: everything. Strong guarantee.
  concurrent_stack& operator=(const concurrent_stack& other) {
    if (this != &other) {
      constexpr bool propagate = alloc_traits::propagate_on_container_copy_assignment::value;
      concurrent_stack copy(other, propagate ? other.buffers_.allocator() : buffers_.allocator());
      swap_state(copy);
      swap_allocators_if<propagate>(copy);
    }
    return *this;
  }

  /// Replaces the elements with those of `other`, which is left empty.
  /// Constant when the allocator propagates or the two are equal;
  /// otherwise the elements are moved one by one, strong for this stack.
  /// Invalidates: everything of this stack.
  concurrent_stack& operator=(concurrent_stack&& other) noexcept(
      alloc_traits::propagate_on_container_move_assignment::value ||
      alloc_traits::is_always_equal::value) {
    constexpr bool propagate = alloc_traits::propagate_on_container_move_assignment::value;
    if (this == &other) {
      return *this;
    }
    if (propagate || buffers_.allocator() == other.buffers_.allocator()) {
      concurrent_stack taken(std::move(other));
      swap_state(taken);
      swap_allocators_if<propagate>(taken);
    } else {
      concurrent_stack moved(buffers_.allocator());
      moved.append_elements_of(other, [](T& element) -> T&& { return std::move(element); });
      swap_state(moved);
      other.clear();
    }
    return *this;
  }

  ///@{
  /// Exchanges the contents; the allocators too when they propagate on
  /// swap. Precondition: otherwise they are equal. Complexity: linear in
  /// the table (one entry per possible buffer). Never throws.
  void swap(concurrent_stack& other) noexcept {
    swap_allocators_if<alloc_traits::propagate_on_container_swap::value>(other);
    swap_state(other);
  }
  friend void swap(concurrent_stack& a, concurrent_stack& b) noexcept { a.swap(b); }
  ///@}

  /// A copy of the allocator. Safe concurrently. Never throws.
  allocator_type get_allocator() const noexcept { return buffers_.allocator(); }

  // --- growth (safe concurrently) ----------------------------------------

  ///@{
  /// Adds a copy of x, or x moved, and returns its index. Complexity:
  /// constant, plus a buffer when it is the first push to need one.
  /// Strong guarantee.
  size_type push(const T& x) { return emplace(x); }
  size_type push(T&& x) { return emplace(std::move(x)); }
  ///@}

  /// Constructs an element from args and returns its index. When that
  /// construction may throw, the element is built first and moved (or,
  /// when its move may throw, copied) into its slot. Complexity: as push.
  /// Strong guarantee.
  template <class... Args>
  size_type emplace(Args&&... args) {
    if constexpr (detail::constructs_without_throwing<Alloc, T, Args...>::value) {
      return emplace_in_slot(std::forward<Args>(args)...);
    } else {
      static_assert(relocates_without_throwing,
                    "zent::concurrent_stack: an element whose construction may throw is built "
                    "first and then moved into its slot, so its move (or its copy) must not throw");
      T built(std::forward<Args>(args)...);
      return emplace_in_slot(std::move_if_noexcept(built));
    }
  }

  /// Adds n copies of value at consecutive indices, claimed at once, and
  /// returns the first one's index (the count claimed so far when n is 0).
  /// When a copy may throw, the copies are made first, then moved in.
  /// Complexity: linear in n. Strong guarantee.
  size_type grow_by(size_type n, const T& value) {
    if constexpr (detail::constructs_without_throwing<Alloc, T, const T&>::value) {
      return fill_claimed(n, [this, &value](T* slot) noexcept { construct(slot, value); });
    } else {
      // Filled after it is made, so that its destructor undoes a copy
      // that throws: libc++ 14's vector(n, value) leaks in that case.
      std::vector<T, Alloc> built(buffers_.allocator());
      built.reserve(n);
      for (size_type i = 0; i < n; ++i) {
        built.push_back(value);
      }
      return move_in(built);
    }
  }

  /// Adds the elements of r, oldest first, at consecutive indices claimed
  /// at once, and returns the first one's index. A range whose iterators
  /// cannot throw and whose elements construct without throwing is
  /// constructed in place; any other is gathered first, then moved in.
  /// Complexity: linear in the length of r. Strong guarantee.
  template <class Range>
  size_type append_range(Range&& r) {
    using std::begin;
    using std::end;
    return append_from(begin(r), end(r));
  }

  /// Makes the buffers that indices [0, n) need. Complexity: logarithmic
  /// in n. Throws std::length_error past max_size() and what the allocator
  /// throws; the buffers made before stay.
  void reserve(size_type n) {
    if (n > geometry::max_count) {
      throw_too_many();
    }
    if (n != 0) {
      make_buffers_for(0, n);
    }
  }

  // --- element access (safe concurrently) ---------------------------------

  ///@{
  /// The element with index i. Precondition: i < count() as seen by the
  /// caller, or i returned by a push of the caller. Complexity: constant,
  /// one load of the table. Never throws.
  T& operator[](size_type i) noexcept { return *buffers_.slot(i); }
  const T& operator[](size_type i) const noexcept { return *buffers_.slot(i); }
  ///@}

  ///@{
  /// The element with index i. Throws std::out_of_range, naming i and the
  /// count, unless i < count(). Complexity: constant.
  T& at(size_type i) { return const_cast<T&>(std::as_const(*this).at(i)); }
  const T& at(size_type i) const {
    const size_type n = count();
    if (i >= n) {
      detail::throw_index_out_of_range("zent::concurrent_stack", i, n);
    }
    return (*this)[i];
  }
  ///@}

  // --- size and capacity (safe concurrently) ------------------------------

  ///@{
  /// The number of elements fully constructed and visible to the caller;
  /// never one still under construction. Complexity: amortised constant:
  /// pushes leave the count behind, and count() first moves it over the
  /// elements finished since it last moved, one word per 64 slots.
  /// Never throws.
  size_type count() const noexcept {
    return advance_from(published_.load(std::memory_order_acquire));
  }
  size_type size() const noexcept { return count(); }
  ///@}
  ///@{
  /// Whether count() is 0. Complexity: constant. Never throws.
  bool is_empty() const noexcept { return count() == 0; }
  bool empty() const noexcept { return is_empty(); }
  ///@}
  /// The slots of the buffers made so far. Complexity: logarithmic in it.
  /// Never throws.
  size_type capacity() const noexcept { return buffers_.capacity(); }
  /// The largest count. Never throws.
  static constexpr size_type max_size() noexcept { return geometry::max_count; }

  // --- traversal (safe concurrently) --------------------------------------

  ///@{
  /// Iterators over [0, count()), the count as seen when end() is called.
  /// Complexity: constant. Never throw.
  iterator begin() noexcept { return iterator(this, 0); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator cbegin() const noexcept { return begin(); }
  iterator end() noexcept { return iterator(this, count()); }
  const_iterator end() const noexcept { return const_iterator(this, count()); }
  const_iterator cend() const noexcept { return end(); }
  ///@}

  ///@{
  /// The elements [0, count()) as contiguous runs, one per buffer that
  /// holds any, oldest first. Complexity: constant. Never throws.
  segment_range segments() noexcept { return segment_range(buffers_, count()); }
  const_segment_range segments() const noexcept { return const_segment_range(buffers_, count()); }
  ///@}

  ///@{
  /// Calls f with every element of [0, count()), oldest first, buffer by
  /// buffer. Complexity: linear. Throws what f throws.
  template <class F>
  void for_each(F&& f) {
    for (const segment run : segments()) {
      for (T& element : run) {
        f(element);
      }
    }
  }
  template <class F>
  void for_each(F&& f) const {
    for (const const_segment run : segments()) {
      for (const T& element : run) {
        f(element);
      }
    }
  }
  ///@}

  // --- exclusive operations (only while no other thread uses the stack) ---

  ///@{
  /// The newest element. Precondition: !is_empty(), checked.
  /// Complexity: constant. Never throws.
  T& top() noexcept { return const_cast<T&>(std::as_const(*this).top()); }
  const T& top() const noexcept {
    ZENT_CHECK_IN("top", !is_empty(), "!is_empty()");
    return (*this)[count() - 1];
  }
  ///@}

  /// Removes and destroys the newest element; its buffer stays.
  /// Precondition: !is_empty(), checked. Complexity: constant.
  /// Invalidates: the removed element. Never throws.
  void pop() noexcept {
    ZENT_CHECK_IN("pop", !is_empty(), "!is_empty()");
    destroy_from(count() - 1);
  }

  /// Destroys every element, newest first, and keeps the buffers.
  /// Complexity: linear. Invalidates: everything. Never throws.
  void clear() noexcept { destroy_from(0); }

  /// Frees the buffers that hold no element. Complexity: logarithmic.
  /// Never throws.
  void shrink_to_fit() noexcept {
    const size_type n = count();
    const std::size_t kept = n == 0 ? 0 : geometry::buffer_of(n - 1) + 1;
    buffers_.release_from(kept);
    claims_.store(claims_word(kept, n), std::memory_order_relaxed);
  }

  /// Whether every invariant holds: every claimed slot is counted, the
  /// buffers form a prefix, and exactly the bits of the slots at or above
  /// the count are clear. Only while no other thread uses the stack.
  /// Complexity: linear in the capacity. Never throws.
  bool validate() const noexcept {
    const size_type n = count();
    const std::uint64_t word = claims_.load(std::memory_order_relaxed);
    if (claimed_in(word) != n || !buffers_.validate() ||
        geometry::first_index(usable_buffers(word)) > capacity()) {
      return false;
    }
    for (std::size_t k = 0; k < geometry::buffers; ++k) {
      detail::publication_word* bits = buffers_.bitmap(k, std::memory_order_relaxed);
      if (bits == nullptr) {
        break;
      }
      const detail::publication_map map(bits, k);
      const size_type first = geometry::first_index(k);
      for (size_type slot = n > first ? n - first : 0; slot < geometry::slots(k); ++slot) {
        if (map.is_set(slot, std::memory_order_relaxed)) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  // Slots claimed: the first index, and the origin of its buffer.
  struct claim {
    size_type first;
    std::uintptr_t origin;
  };

  static constexpr bool relocates_without_throwing =
      detail::constructs_without_throwing<Alloc, T, T&&>::value ||
      detail::constructs_without_throwing<Alloc, T, const T&>::value;

  template <class... Args>
  void construct(T* slot, Args&&... args) noexcept {
    alloc_traits::construct(buffers_.allocator(), slot, std::forward<Args>(args)...);
  }

  // Claims a slot, constructs the element there (which cannot throw) and
  // publishes it.
  template <class... Args>
  size_type emplace_in_slot(Args&&... args) {
    const claim slot = claim_slots(1);
    construct(buffers_type::slot_at(slot.origin, slot.first), std::forward<Args>(args)...);
    publish(slot.first, 1);
    return slot.first;
  }

  template <class Iterator>
  size_type append_from(Iterator first, Iterator stop) {
    using reference_type = decltype(*first);
    constexpr bool in_place =
        detail::is_forward_iterator_v<Iterator>&& noexcept(*first)&& noexcept(++first) &&
        detail::constructs_without_throwing<Alloc, T, reference_type>::value;
    if constexpr (in_place) {
      const auto n = static_cast<size_type>(std::distance(first, stop));
      return fill_claimed(n, [this, &first](T* slot) noexcept {
        construct(slot, *first);
        ++first;
      });
    } else {
      static_assert(relocates_without_throwing,
                    "zent::concurrent_stack: a range whose elements may throw is gathered first "
                    "and then moved in, so the element's move (or its copy) must not throw");
      std::vector<T, Alloc> built(buffers_.allocator());
      for (; first != stop; ++first) {
        built.emplace_back(*first);
      }
      return move_in(built);
    }
  }

  // Claims slots for the elements of `built` at once and moves them in.
  size_type move_in(std::vector<T, Alloc>& built) {
    auto next = built.begin();
    return fill_claimed(built.size(), [this, &next](T* slot) noexcept {
      construct(slot, std::move_if_noexcept(*next));
      ++next;
    });
  }

  // Claims n consecutive slots at once, constructs each, oldest first, with
  // construct_next(slot), which cannot throw, buffer by buffer, and
  // publishes them; returns the first index (the count claimed so far
  // when n is 0).
  template <class ConstructNext>
  size_type fill_claimed(size_type n, ConstructNext construct_next) {
    if (n == 0) {
      return claimed_in(claims_.load(std::memory_order_relaxed));
    }
    const claim batch = claim_slots(n);
    const size_type stop = batch.first + n;
    for (size_type i = batch.first; i != stop;) {
      const std::size_t k = geometry::buffer_of(i);
      const size_type run_stop = std::min(stop, geometry::first_index(k) + geometry::slots(k));
      T* slot = buffers_type::slot_at(buffers_.origin(k, std::memory_order_relaxed), i);
      for (; i != run_stop; ++i, ++slot) {
        construct_next(slot);
      }
    }
    publish(batch.first, n);
    return batch.first;
  }

  // Claims n >= 1 consecutive slots whose buffers exist. One slot is
  // claimed by a fetch_add of the claims word; a ticket past the usable
  // buffers claims nothing, and takes the slow path.
  claim claim_slots(size_type n) {
    if (n == 1) {
      const std::uint64_t word = claims_.fetch_add(1, std::memory_order_acquire);
      const std::uint64_t ticket = word & ticket_mask;
      if (ZENT_LIKELY(ticket < geometry::first_index(usable_buffers(word)))) {
        const auto first = static_cast<size_type>(ticket);
        return claim{first, buffers_.origin(geometry::buffer_of(first), std::memory_order_relaxed)};
      }
    }
    return claim_by_exchange(n);
  }

  // Claims n consecutive slots by compare-and-swap of the claims word,
  // from the claimed count c on: the tickets past the usable buffers, which
  // claimed nothing, are dropped. When the slots need buffers past the
  // usable ones, the thread makes them first, claiming nothing until they
  // exist, so that an allocation failure leaves nothing claimed, and the
  // same exchange makes them usable.
  ZENT_NOINLINE claim claim_by_exchange(size_type n) {
    std::uint64_t word = claims_.load(std::memory_order_acquire);
    for (;;) {
      const size_type c = claimed_in(word);
      std::size_t usable = usable_buffers(word);
      if (n > geometry::first_index(usable) - c) {
        make_buffers_for(c, n);
        usable = geometry::buffer_of(c + n - 1) + 1;
      }
      if (claims_.compare_exchange_weak(word, claims_word(usable, c + n), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        return claim{c, buffers_.origin(geometry::buffer_of(c), std::memory_order_relaxed)};
      }
    }
  }

  // The claims word: in its top bits the usable buffers, those that a
  // ticket may take a slot of, 0, 1, ..., u - 1; below them the tickets
  // taken, every one below the usable slots a claimed slot.
  static constexpr unsigned usable_shift = 58;
  static constexpr std::uint64_t ticket_mask = (std::uint64_t{1} << usable_shift) - 1;

  static std::uint64_t claims_word(std::size_t usable, size_type tickets) noexcept {
    return std::uint64_t{usable} << usable_shift | tickets;
  }
  static std::size_t usable_buffers(std::uint64_t word) noexcept {
    return static_cast<std::size_t>(word >> usable_shift);
  }
  // The slots claimed: the tickets, but no more than the usable slots.
  static size_type claimed_in(std::uint64_t word) noexcept {
    const size_type usable = geometry::first_index(usable_buffers(word));
    return (word & ticket_mask) < usable ? static_cast<size_type>(word & ticket_mask) : usable;
  }

  // Makes every missing buffer of [c, c + n), in order. Throws
  // std::length_error past max_size(), and what the allocator throws.
  ZENT_NOINLINE void make_buffers_for(size_type c, size_type n) {
    if (n > geometry::max_count - c) {
      throw_too_many();
    }
    const std::size_t stop = geometry::buffer_of(c + n - 1);
    for (std::size_t k = geometry::buffer_of(c); k <= stop; ++k) {
      if (buffers_.origin(k, std::memory_order_acquire) == 0) {
        buffers_.make(k);
      }
    }
  }

  [[noreturn]] ZENT_COLD static void throw_too_many() {
    detail::throw_length_error("zent::concurrent_stack: too many elements");
  }

  // Publishes the constructed elements [first, first + n). A writer that
  // finds the count at `first` is the only one that can move it (no other
  // thread passes a slot whose bit is clear), so it stores the count past
  // its elements without setting their bits. Any other sets its bits and
  // leaves the count: count() moves it over them.
  void publish(size_type first, size_type n) noexcept {
    if (published_.load(std::memory_order_acquire) == first) {
      published_.store(first + n, std::memory_order_release);
    } else {
      mark_constructed(first, n);
    }
  }

  // Sets the bits of [first, first + n).
  void mark_constructed(size_type first, size_type n) noexcept {
    if (n == 1) {
      const std::size_t k = geometry::buffer_of(first);
      std::uint64_t bit = 0;
      map_of(k)
          .word_of(first - geometry::first_index(k), bit)
          .fetch_or(bit, std::memory_order_release);
      return;
    }
    for_each_word_of(first, first + n, [](detail::publication_word& word, std::uint64_t mask) {
      if (mask == ~std::uint64_t{0}) {
        word.store(mask, std::memory_order_release);
      } else {
        word.fetch_or(mask, std::memory_order_release);
      }
    });
  }

  // Calls f(word, mask) for each bitmap word with bits of [first, stop),
  // mask holding just those bits.
  template <class F>
  void for_each_word_of(size_type first, size_type stop, F f) const noexcept {
    while (first != stop) {
      const std::size_t k = geometry::buffer_of(first);
      const size_type begin = geometry::first_index(k);
      const size_type end = std::min(stop, begin + geometry::slots(k));
      map_of(k).for_each_word(first - begin, end - begin, f);
      first = end;
    }
  }

  // The map of buffer k's bits, whose bitmap exists.
  detail::publication_map map_of(std::size_t k) const noexcept {
    return detail::publication_map(buffers_.bitmap(k, std::memory_order_relaxed), k);
  }

  // Moves the count from p, a count seen, to the end of the run of set
  // bits that starts there, as one scan finds it, and returns that. It
  // does not scan again for bits set meanwhile: a reader that chased the
  // writers would pay for every line they write. A failed move means that
  // another thread moved the count; the run is then looked for from where
  // that one left it. count() calls it, from any thread.
  size_type advance_from(size_type p) const noexcept {
    for (;;) {
      const size_type q = end_of_run(p);
      if (q == p) {
        return p;
      }
      if (published_.compare_exchange_weak(p, q, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        return q;
      }
    }
  }

  // The first index at or after p whose bit is clear or whose buffer has
  // no bitmap yet.
  size_type end_of_run(size_type p) const noexcept {
    while (p < geometry::max_count) {
      const std::size_t k = geometry::buffer_of(p);
      detail::publication_word* bits = buffers_.bitmap(k, std::memory_order_acquire);
      if (bits == nullptr) {
        return p;
      }
      const size_type first = geometry::first_index(k);
      const size_type stop = detail::publication_map(bits, k).first_clear(p - first);
      if (stop < geometry::slots(k)) {
        return first + stop;
      }
      p = first + geometry::slots(k);
    }
    return p;
  }

  // Destroys the elements from index `from` up, newest first, clears their
  // bits and brings both counts down to `from`.
  // Only one thread is here, so plain loads and stores of the bits do.
  void destroy_from(size_type from) noexcept {
    const size_type n = count();
    if constexpr (!std::is_trivially_destructible<T>::value ||
                  detail::customises_destroy<Alloc, T>::value) {
      for (size_type i = n; i-- > from;) {
        alloc_traits::destroy(buffers_.allocator(), buffers_.slot(i));
      }
    }
    for_each_word_of(from, n, [](detail::publication_word& word, std::uint64_t mask) {
      word.store(word.load(std::memory_order_relaxed) & ~mask, std::memory_order_relaxed);
    });
    const std::uint64_t word = claims_.load(std::memory_order_relaxed);
    claims_.store(claims_word(usable_buffers(word), from), std::memory_order_relaxed);
    published_.store(from, std::memory_order_relaxed);
  }

  // Pushes what `take` makes of each element of `other`, oldest first.
  template <class Source, class Take>
  void append_elements_of(Source& other, Take take) {
    const size_type n = other.count();
    reserve(n);
    for (size_type i = 0; i < n; ++i) {
      emplace(take(other[i]));
    }
  }

  // Exchanges every field but the allocators; the one place that lists them.
  void swap_state(concurrent_stack& other) noexcept {
    buffers_.swap(other.buffers_);
    exchange_counts(claims_, other.claims_);
    exchange_counts(published_, other.published_);
  }

  template <class Count>
  static void exchange_counts(std::atomic<Count>& a, std::atomic<Count>& b) noexcept {
    b.store(a.exchange(b.load(std::memory_order_relaxed), std::memory_order_relaxed),
            std::memory_order_relaxed);
  }

  template <bool Propagates>
  void swap_allocators_if(concurrent_stack& other) noexcept {
    if constexpr (Propagates) {
      using std::swap;
      swap(buffers_.allocator(), other.buffers_.allocator());
    }
  }

  // The buffers, read by every push and lookup; then, each on a cache
  // line of its own, the claimed count, which every push writes, and the
  // published count, which count() and the writer at the front write.
  buffers_type buffers_;
  // The slots claimed by pushes so far, and the buffers they may use.
  alignas(64) std::atomic<std::uint64_t> claims_{0};
  // The published count: every slot below it holds a constructed element.
  alignas(64) mutable std::atomic<size_type> published_{0};
};

}  // namespace zent

#endif  // ZENT_ZENT_CONCURRENT_STACK_HPP
