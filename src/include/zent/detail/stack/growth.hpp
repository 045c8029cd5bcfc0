/// \file
/// zent: the growth and release paths of indexable_stack_impl, the storage
/// of zent::stack, declared with their contracts in storage.hpp: the slow
/// paths of push, pop and top, and the members that add or remove many
/// elements at once.
///
/// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_STACK_GROWTH_HPP
#define ZENT_DETAIL_STACK_GROWTH_HPP

#include "storage.hpp"

#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

namespace zent {

// --- the members that add or remove many elements -------------------------

template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::clear() noexcept {
  T* stop = last;
  while (buff()->prev != nullptr) {
    destroy_elements(buff()->begin, stop);
    chain.release_newest();
    stop = buff()->end;
  }
  destroy_elements(buff()->begin, stop);
  cnt = 0;
  enter_buffer(*buff(), buff()->begin);
}

template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::assign(Count n, const T& x) {
  indexable_stack_impl replacement(first_buffer_slots{n}, allocator(), chain.paging().setting());
  replacement.fill_with_copies("assign", n, x);
  replace_with(std::move(replacement));
}

template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::resize(Count n) {
  resize_by(n, [this] { emplace(); });
}

template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::resize(Count n, const T& x) {
  resize_by(n, [this, &x] { emplace(x); });
}

template <class T, int Factor, int Initial, class Alloc, class Count>
template <class Range>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::append_range(Range&& r) {
  using std::begin;
  using std::end;
  auto first = begin(r);
  auto stop = end(r);
  using range_iterator = decltype(first);
  if constexpr (detail::has_size_member<Range>::value) {
    append_counted(first, r.size());
  } else if constexpr (std::is_same<range_iterator, decltype(stop)>::value &&
                       detail::is_forward_iterator_v<range_iterator>) {
    append_counted(first, std::distance(first, stop));
  } else {
    grow_or_restore([&] {
      for (; first != stop; ++first) {
        emplace(*first);
      }
    });
  }
}

template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::reserve(Count n) {
  check_count_not_negative("reserve", n);
  if (!chain.is_empty_chain()) {
    chain.reserve(n);
  } else if (n > 0) {
    chain.check_room_for(static_cast<std::uint64_t>(n));
    indexable_stack_impl reserved(allocator(), chain.paging().setting());
    reserved.reserve(n);
    replace_with(std::move(reserved));
  }
}

template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::shrink_to_fit() noexcept {
  chain.end_reservation();
  release_emptied_buffer();
}

// --- filling a new stack ----------------------------------------------------

// Fills the first buffer, made for n elements, with n copies of x, for
// `operation`, which the fill check names when n is negative.
template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::fill_with_copies(const char* operation,
                                                                              Count n, const T& x) {
  fill_by(operation, n, [this, &x] { construct_on_top(x); });
}

// Fills the first buffer, made for n elements, with n value-initialised
// elements: copies of one T() where T can be copied and destroyed, as the
// count constructor has always made them, else each value-initialised in
// its slot, so that an element that cannot be copied (or that only the
// allocator destroys) can be made n times too.
template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::fill_value_initialised(
    const char* operation, Count n) {
  if constexpr (std::is_copy_constructible<T>::value && std::is_destructible<T>::value) {
    fill_with_copies(operation, n, T());
  } else {
    fill_by(operation, n, [this] { construct_on_top(); });
  }
}

// Fills the first buffer with n elements, each made by make_one, then
// checks that n was no negative count.
template <class T, int Factor, int Initial, class Alloc, class Count>
template <class MakeOne>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::fill_by(const char* operation, Count n,
                                                                     MakeOne make_one) {
  while (cnt < n) {
    make_one();
  }
  ZENT_CHECK_EXPLAINED(operation, n == cnt && last == buff()->begin + cnt,
                       "last == buff->begin + cnt", "the count of elements is negative");
  enter_buffer(*buff(), last);
}

// Fills a new stack with the elements of [first, stop): constructed in its
// one buffer, made for all of them, from forward iterators; pushed from
// input iterators.
template <class T, int Factor, int Initial, class Alloc, class Count>
template <class InputIterator>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::fill_from(InputIterator first,
                                                                       InputIterator stop) {
  if constexpr (detail::is_forward_iterator_v<InputIterator>) {
    for (; first != stop; ++first) {
      construct_on_top(*first);
    }
    enter_buffer(*buff(), last);
  } else {
    for (; first != stop; ++first) {
      emplace(*first);
    }
  }
}

// --- the slow paths of push, pop and top -------------------------------------

// The slow path of an emplace whose construction cannot throw: runs the
// checks, then moves the paging limit on, or else adds a buffer and makes
// it current, and returns the free slot, where emplace then constructs the
// element. The element's arguments stay with the caller, in registers.
// Nothing changes if the buffer cannot be had.
template <class T, int Factor, int Initial, class Alloc, class Count>
T* indexable_stack_impl<T, Factor, Initial, Alloc, Count>::make_room_for_emplace() {
  check_last_in_buffer("emplace");
  if (last != buff()->end) {
    pass_paging_limit();
  } else {
    link_as_current(chain.make_next());
  }
  return last;
}

// The slow path of an emplace whose construction may throw: past the
// paging limit, makes the element in the current buffer; otherwise makes it
// in a new buffer before linking the buffer in, so that nothing changes if
// either throws. A small, trivially copyable element comes by value, in
// registers, so that the caller need not keep it in memory.
template <class T, int Factor, int Initial, class Alloc, class Count>
T& indexable_stack_impl<T, Factor, Initial, Alloc, Count>::emplace_slow_by_value(T value) {
  return emplace_slow(value);
}

template <class T, int Factor, int Initial, class Alloc, class Count>
template <class... Args>
T& indexable_stack_impl<T, Factor, Initial, Alloc, Count>::emplace_slow(Args&&... args) {
  check_last_in_buffer("emplace");
  if (last != buff()->end) {
    pass_paging_limit();
    construct(last, std::forward<Args>(args)...);
  } else {
    buffer* fresh = chain.make_next();
    try {
      construct(fresh->begin, std::forward<Args>(args)...);
    } catch (...) {
      chain.discard(fresh);
      throw;
    }
    link_as_current(fresh);
  }
  ++cnt;
  return *last++;
}

// The pushes reached the paging limit inside the current buffer.
template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::pass_paging_limit() noexcept {
  current.bytes = paging::limit_reached(last, current.bytes,
                                        detail::current_buffer_bounds<T>::bytes_of(*buff()));
}

// Links `fresh`, from chain.make_next(), in as the current buffer.
template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::link_as_current(
    buffer* fresh) noexcept {
  chain.link(fresh);
  enter_buffer(*fresh, fresh->begin);
  ZENT_CHECK_IN("emplace", count() < chain.capacity(), "count() < capacity()");
}

// The slow path of pop, taken when `last` is at the start of the current
// buffer or outside it: runs the checks and releases the empty current
// buffer, so that pop then takes the newest element of the full buffer
// before it, and returns the bounds it leaves.
template <class T, int Factor, int Initial, class Alloc, class Count>
detail::current_buffer_bounds<T>
indexable_stack_impl<T, Factor, Initial, Alloc, Count>::pop_slow() noexcept {
  check_last_in_buffer("pop");
  if (last == buff()->begin) {
    release_current_buffer();
  } else {
    ZENT_CHECK_IN("pop", buff() != nullptr, "buff != NULL");
  }
  return current;
}

// The slow path of top, taken when the current buffer is empty.
template <class T, int Factor, int Initial, class Alloc, class Count>
const T& indexable_stack_impl<T, Factor, Initial, Alloc, Count>::top_slow() const noexcept {
  ZENT_CHECK_IN("top", !is_empty(), "!is_empty()");
  check_last_in_buffer("top");
  return last == buff()->begin ? buff()->prev->end[-1] : last[-1];
}

// Gives back the newest buffer if a pop left it empty.
template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::release_emptied_buffer() noexcept {
  if (last == buff()->begin && buff()->prev != nullptr) {
    release_current_buffer();
  }
}

// Unlinks the empty current buffer, whose predecessor is full, keeping it
// as a spare if reserved. Stops the program if there is no predecessor: the
// stack was empty.
template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::release_current_buffer() noexcept {
  ZENT_CHECK_IN("pop", buff()->prev != nullptr, "buff != NULL");
  chain.release_newest();
  enter_buffer(*buff(), buff()->end);
}

// --- growth that is undone when it throws ------------------------------------

// Throws std::length_error unless `added` more elements fit in the count
// and in the capacity that the buffers still to be added reach.
template <class T, int Factor, int Initial, class Alloc, class Count>
template <class Length>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::check_room_for(Length added) const {
  chain.check_room_for(static_cast<std::uint64_t>(added) + static_cast<std::uint64_t>(cnt));
}

// Pushes the n elements from `first` on, after checking that they fit. The
// walk is counted, not bounded by an end, so that the range may be this
// stack's own elements: they never move while it grows.
template <class T, int Factor, int Initial, class Alloc, class Count>
template <class Iterator, class Length>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::append_counted(Iterator first,
                                                                            Length n) {
  check_room_for(n);
  grow_or_restore([&] {
    for (Length k = 0; k < n; ++k, ++first) {
      emplace(*first);
    }
  });
}

template <class T, int Factor, int Initial, class Alloc, class Count>
template <class PushOne>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::resize_by(Count n, PushOne push_one) {
  check_count_not_negative("resize", n);
  while (cnt > n) {
    pop();
  }
  if (cnt < n) {
    check_room_for(n - cnt);
    grow_or_restore([&] {
      while (cnt < n) {
        push_one();
      }
    });
  }
}

// Runs `grow`, which only pushes; if it throws, the elements it pushed are
// popped and the buffers it added given back, so that the stack is as it
// was, capacity included, and the exception propagates.
template <class T, int Factor, int Initial, class Alloc, class Count>
template <class Grow>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::grow_or_restore(Grow grow) {
  const Count count_before = cnt;
  const Count capacity_before = chain.capacity();
  try {
    grow();
  } catch (...) {
    restore(count_before, capacity_before);
    throw;
  }
}

// Pops are exact inverses of pushes but for one lag: the last pop may leave
// an emptied buffer behind, which is then given back, to the spares if a
// reservation holds it. A stack that had no buffer at all (a moved-from
// one) gives back the first buffer its pushes made, by handing it to a
// stack that dies at once.
template <class T, int Factor, int Initial, class Alloc, class Count>
void indexable_stack_impl<T, Factor, Initial, Alloc, Count>::restore(
    Count count_before, Count capacity_before) noexcept {
  while (cnt > count_before) {
    pop();
  }
  if (capacity_before == 0) {
    const indexable_stack_impl released(std::move(*this));
  } else if (chain.capacity() > capacity_before) {
    release_emptied_buffer();
  }
}

}  // namespace zent

#endif  // ZENT_DETAIL_STACK_GROWTH_HPP
