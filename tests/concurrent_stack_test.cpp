// zent::concurrent_stack: growth, indexing and the exclusive operations in
// one thread, with the leak-checking fixtures; the failures that a push
// survives; and writers and readers at once, where every element a reader
// reaches below count() must be whole and every value pushed must be there
// exactly once at the end.
#include <zent/zent_concurrent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "concurrency.hpp"
#include "test_support.hpp"

namespace zent_tests {
namespace {

using counted_stack = zent::concurrent_stack<counted, counting_allocator<counted>>;
using throwing_stack = zent::concurrent_stack<throwing_copy, counting_allocator<throwing_copy>>;

// The capacity after the buffers that indices [0, n) need: 8, 16, 32, ...
std::size_t capacity_for(std::size_t n) {
  std::size_t capacity = 0;
  for (std::size_t slots = 8; capacity < n; slots *= 2) {
    capacity += slots;
  }
  return capacity;
}

std::vector<int> iota_from(int first, int n) {
  std::vector<int> result(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    result[static_cast<std::size_t>(i)] = first + i;
  }
  return result;
}

// Counts that end just before, on and after the first buffer boundaries.
const std::size_t counts_across_boundaries[] = {0, 1, 7, 8, 9, 23, 24, 25, 56, 57, 120, 1000};

// ---------------------------------------------------------------------------
// One thread.

TEST(ConcurrentStackTypesTest, CountsAreSizeTAndIteratorsRandomAccess) {
  using stack = zent::concurrent_stack<int>;
  static_assert(std::is_same<stack::size_type, std::size_t>::value, "size_type");
  static_assert(std::is_same<std::iterator_traits<stack::iterator>::iterator_category,
                             std::random_access_iterator_tag>::value,
                "iterator");
  static_assert(std::is_nothrow_move_constructible<stack>::value, "move");
  EXPECT_EQ(stack::max_size(),
            sizeof(std::size_t) == 8 ? (std::size_t{1} << 51) - 8 : (std::size_t{1} << 31) * 2 - 8);
}

class ConcurrentStackTest : public CountersTest {};

TEST_F(ConcurrentStackTest, PushesReturnConsecutiveIndicesAndGrowByDoublingBuffers) {
  for (const std::size_t n : counts_across_boundaries) {
    SCOPED_TRACE(n);
    counted_stack s;
    EXPECT_EQ(s.capacity(), 0U);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(s.push(counted(static_cast<int>(i))), i);
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), i + 1);
      ASSERT_EQ(s.capacity(), capacity_for(i + 1));
    }
    EXPECT_EQ(s.size(), n);
    EXPECT_EQ(s.is_empty(), n == 0);
    EXPECT_EQ(s.empty(), n == 0);
    EXPECT_EQ(values_of(s), iota_from(0, static_cast<int>(n)));
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(s[i].value(), static_cast<int>(i));
      EXPECT_EQ(&s.at(i), &s[i]);
    }
  }
}

TEST_F(ConcurrentStackTest, EmplaceConstructsFromItsArguments) {
  zent::concurrent_stack<std::string, counting_allocator<std::string>> s;
  EXPECT_EQ(s.emplace(3U, 'x'), 0U);
  EXPECT_EQ(s.emplace("a long string that owns memory on the heap"), 1U);
  std::string moved = "another long string that owns memory on the heap";
  EXPECT_EQ(s.push(std::move(moved)), 2U);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s[0], "xxx");
  EXPECT_EQ(s[1], "a long string that owns memory on the heap");
  EXPECT_EQ(s[2], "another long string that owns memory on the heap");
}

TEST_F(ConcurrentStackTest, BatchesTakeConsecutiveIndicesAcrossBuffers) {
  struct batch_case {
    std::size_t before;
    std::size_t batch;
  };
  const batch_case cases[] = {{0, 0},  {0, 1}, {0, 8},  {0, 9},   {3, 5},
                              {3, 30}, {7, 1}, {8, 16}, {5, 200}, {0, 1000}};
  for (const batch_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.batch));
    counted_stack grown;
    counted_stack appended;
    for (std::size_t i = 0; i < c.before; ++i) {
      grown.push(counted(-1));
      appended.push(counted(-1));
    }
    EXPECT_EQ(grown.grow_by(c.batch, counted(42)), c.before);
    ASSERT_TRUE(grown.validate());
    const std::vector<int> values = iota_from(100, static_cast<int>(c.batch));
    const std::vector<counted> range(values.begin(), values.end());
    EXPECT_EQ(appended.append_range(range), c.before);
    ASSERT_TRUE(appended.validate());
    ASSERT_EQ(grown.count(), c.before + c.batch);
    ASSERT_EQ(appended.count(), c.before + c.batch);
    EXPECT_EQ(grown.capacity(), capacity_for(c.before + c.batch));
    for (std::size_t i = 0; i < c.batch; ++i) {
      EXPECT_EQ(grown[c.before + i].value(), 42);
      EXPECT_EQ(appended[c.before + i].value(), 100 + static_cast<int>(i));
    }
  }
}

TEST_F(ConcurrentStackTest, AppendRangeTakesRangesThatCannotBeMeasured) {
  counted_stack source;
  for (int i = 0; i < 40; ++i) {
    source.push(counted(i));
  }
  counted_stack s;
  s.push(counted(-1));
  EXPECT_EQ(s.append_range(as_input_range(source)), 1U);
  ASSERT_TRUE(s.validate());
  std::vector<int> expected = iota_from(0, 40);
  expected.insert(expected.begin(), -1);
  EXPECT_EQ(values_of(s), expected);
}

TEST_F(ConcurrentStackTest, AtThrowsNamingTheIndexAndTheCount) {
  counted_stack s;
  for (int i = 0; i < 5; ++i) {
    s.push(counted(i));
  }
  const std::size_t indices[] = {5, 6, 1000};
  for (const std::size_t i : indices) {
    try {
      static_cast<void>(s.at(i));
      ADD_FAILURE() << "at(" << i << ") did not throw";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "zent::concurrent_stack::at: index " + std::to_string(i) +
                                           " is out of range for a stack of 5 elements");
    }
  }
  EXPECT_EQ(std::as_const(s).at(4).value(), 4);
}

TEST_F(ConcurrentStackTest, IteratorsAndRunsCoverTheCountSeenAtEnd) {
  for (const std::size_t n : counts_across_boundaries) {
    SCOPED_TRACE(n);
    counted_stack s;
    for (std::size_t i = 0; i < n; ++i) {
      s.push(counted(static_cast<int>(i)));
    }
    const auto end = s.end();
    s.push(counted(-1));
    EXPECT_EQ(static_cast<std::size_t>(end - s.begin()), n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = s.begin() + static_cast<std::ptrdiff_t>(i);
      ASSERT_EQ(&*at, &s[i]);
      ASSERT_EQ(&at[0], &s[i]);
    }
    s.pop();
    std::vector<const counted*> walked;
    std::size_t expected_slots = 8;
    std::size_t first = 0;
    for (const auto run : s.segments()) {
      ASSERT_GT(run.size(), 0U);
      ASSERT_EQ(run.size(), std::min(expected_slots, n - first));
      for (const counted& element : run) {
        walked.push_back(&element);
      }
      first += run.size();
      expected_slots *= 2;
    }
    EXPECT_EQ(s.segments().empty(), n == 0);
    std::vector<const counted*> indexed;
    for (std::size_t i = 0; i < n; ++i) {
      indexed.push_back(&s[i]);
    }
    EXPECT_EQ(walked, indexed);
    std::vector<const counted*> visited;
    std::as_const(s).for_each([&visited](const counted& element) { visited.push_back(&element); });
    EXPECT_EQ(visited, indexed);
  }
}

TEST_F(ConcurrentStackTest, ReserveMakesTheBuffersAndNothingElse) {
  const std::size_t reserved[] = {0, 1, 8, 9, 100, 5000};
  for (const std::size_t n : reserved) {
    SCOPED_TRACE(n);
    counted_stack s;
    s.reserve(n);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), capacity_for(n));
    EXPECT_EQ(s.count(), 0U);
    s.push(counted(1));
    EXPECT_EQ(s.capacity(), std::max(capacity_for(n), capacity_for(1)));
    ASSERT_TRUE(s.validate());
  }
  counted_stack s;
  EXPECT_THROW(s.reserve(counted_stack::max_size() + 1), std::length_error);
  EXPECT_TRUE(s.validate());
}

TEST_F(ConcurrentStackTest, PopTopClearAndShrinkDestroyAndFreeWhatTheyShould) {
  for (const std::size_t n : counts_across_boundaries) {
    SCOPED_TRACE(n);
    counted_stack s;
    for (std::size_t i = 0; i < n; ++i) {
      s.push(counted(static_cast<int>(i)));
    }
    const std::size_t capacity = s.capacity();
    for (std::size_t i = n; i-- > n / 2;) {
      ASSERT_EQ(s.top().value(), static_cast<int>(i));
      s.pop();
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), i);
      ASSERT_EQ(elements().live, static_cast<long>(i));
      ASSERT_EQ(elements().destroyed_values.back(), static_cast<int>(i));
    }
    EXPECT_EQ(s.capacity(), capacity);
    s.shrink_to_fit();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), capacity_for(n / 2));
    EXPECT_EQ(values_of(s), iota_from(0, static_cast<int>(n / 2)));
    // The slots that pops freed take the next pushes, counted at once.
    for (std::size_t i = n / 2; i < n; ++i) {
      ASSERT_EQ(s.push(counted(static_cast<int>(i))), i);
      ASSERT_EQ(s.count(), i + 1);
      ASSERT_TRUE(s.validate());
    }
    s.clear();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.count(), 0U);
    EXPECT_EQ(elements().live, 0);
    EXPECT_EQ(s.capacity(), capacity_for(n));
    s.shrink_to_fit();
    EXPECT_EQ(s.capacity(), 0U);
    EXPECT_EQ(allocations().live_blocks(), 0);
    ASSERT_TRUE(s.validate());
  }
}

// An allocator with a destroy of its own ends every element through it,
// of a trivially destructible type too, whichever operation ends it.
template <class T>
void expect_every_element_ended_through_the_allocator() {
  using stack = zent::concurrent_stack<T, lifetime_counting_allocator<T>>;
  const struct {
    const char* name;
    void (*operation)(stack&);
    long destroys;  // by the operation itself, before the stack's end
  } cases[] = {
      {"the stack's end alone", [](stack&) {}, 0},
      {"clear", [](stack& s) { s.clear(); }, 100},
      {"pop to 37",
       [](stack& s) {
         while (s.count() > 37) s.pop();
       },
       63},
      {"move assignment", [](stack& s) { s = stack(); }, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    {
      stack s;
      for (int i = 0; i < 100; ++i) {
        s.push(make<T>(i));
      }
      c.operation(s);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(allocations().destroys, c.destroys);
    }
    EXPECT_EQ(allocations().constructs, 100);
    EXPECT_EQ(allocations().destroys, 100) << "an element ended without destroy";
  }
}

TEST_F(ConcurrentStackTest, EveryElementEndsThroughTheAllocatorsDestroy) {
  {
    SCOPED_TRACE("int");
    expect_every_element_ended_through_the_allocator<int>();
  }
  {
    SCOPED_TRACE("counted");
    expect_every_element_ended_through_the_allocator<counted>();
  }
}

// Pops and clear after pushes whose bits were set: a push held in its
// constructor makes every later push set its bit rather than move the
// count, and a bit left set above the count would let a later count pass
// a slot still under construction, which validate() reports.
// The second case does it in the first striped buffer (from index 4088).
TEST_F(ConcurrentStackTest, PopsAndClearClearTheBitsOfWhatTheyRemove) {
  for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{4500}}) {
    SCOPED_TRACE("from " + std::to_string(start));
    zent::concurrent_stack<gated_record, counting_allocator<gated_record>> s;
    for (std::uint64_t i = 0; i < start; ++i) {
      s.emplace(i);
    }
    gate held;
    std::thread writer([&] { s.emplace(held, start); });
    held.await_arrivals(1);
    for (std::uint64_t i = start + 1; i < start + 100; ++i) {
      s.emplace(i);
    }
    EXPECT_EQ(s.count(), start);
    held.open();
    writer.join();
    ASSERT_EQ(s.count(), start + 100);
    ASSERT_TRUE(s.validate());
    for (std::uint64_t i = start + 100; i-- > start + 60;) {
      s.pop();
      ASSERT_TRUE(s.validate());
    }
    for (std::uint64_t i = start + 60; i < start + 70; ++i) {
      ASSERT_EQ(s.emplace(i), i);
      ASSERT_TRUE(s.validate());
    }
    for (std::size_t i = 0; i < s.count(); ++i) {
      ASSERT_EQ(s[i].value(), i);
    }
    s.clear();
    ASSERT_TRUE(s.validate());
  }
  zent::concurrent_stack<gated_record, counting_allocator<gated_record>> s;
  s.emplace(1);
  s.clear();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.emplace(7), 0U);
  EXPECT_EQ(s.count(), 1U);
  EXPECT_TRUE(s.validate());
}

TEST_F(ConcurrentStackTest, CopiesAreDeepAndMovesTakeTheBuffers) {
  for (const std::size_t n : counts_across_boundaries) {
    SCOPED_TRACE(n);
    counted_stack s{counting_allocator<counted>(7)};
    for (std::size_t i = 0; i < n; ++i) {
      s.push(counted(static_cast<int>(i)));
    }
    const std::vector<int> expected = iota_from(0, static_cast<int>(n));
    counted_stack copy(s);
    ASSERT_TRUE(copy.validate());
    EXPECT_EQ(values_of(copy), expected);
    EXPECT_EQ(copy.get_allocator().id(), 7);
    if (n != 0) {
      EXPECT_NE(&copy[0], &s[0]);
    }
    counted_stack assigned;
    assigned.push(counted(-5));
    assigned = copy;
    ASSERT_TRUE(assigned.validate());
    EXPECT_EQ(values_of(assigned), expected);

    const long blocks = allocations().live_blocks();
    const counted* first = n == 0 ? nullptr : &s[0];
    counted_stack moved(std::move(s));
    ASSERT_TRUE(moved.validate());
    ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move): left empty
    EXPECT_EQ(s.count(), 0U);   // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(s.capacity(), 0U);
    EXPECT_EQ(allocations().live_blocks(), blocks);
    EXPECT_EQ(values_of(moved), expected);
    if (n != 0) {
      EXPECT_EQ(&moved[0], first);
    }
    // Equal allocators: the buffers change hands.
    copy = std::move(moved);
    ASSERT_TRUE(copy.validate());
    EXPECT_EQ(values_of(copy), expected);
    if (n != 0) {
      EXPECT_EQ(&copy[0], first);
    }
    // Unequal allocators that do not propagate: the elements move.
    counted_stack other{counting_allocator<counted>(8)};
    other = std::move(copy);
    ASSERT_TRUE(other.validate());
    ASSERT_TRUE(copy.validate());
    EXPECT_EQ(copy.count(), 0U);
    EXPECT_EQ(other.get_allocator().id(), 8);
    EXPECT_EQ(values_of(other), expected);
    counted_stack swapped{counting_allocator<counted>(8)};
    swapped.push(counted(-7));
    swap(other, swapped);
    EXPECT_EQ(values_of(swapped), expected);
    EXPECT_EQ(values_of(other), std::vector<int>{-7});
    ASSERT_TRUE(other.validate());
    ASSERT_TRUE(swapped.validate());
  }
}

TEST_F(ConcurrentStackTest, PropagatingAllocatorsTravelWithTheElements) {
  using stack = zent::concurrent_stack<counted, counting_allocator<counted, propagate_all>>;
  stack a{counting_allocator<counted, propagate_all>(1)};
  stack b{counting_allocator<counted, propagate_all>(2)};
  a.push(counted(1));
  b.push(counted(2));
  b.push(counted(3));
  a.swap(b);
  EXPECT_EQ(a.get_allocator().id(), 2);
  EXPECT_EQ(values_of(a), (std::vector<int>{2, 3}));
  b = a;
  EXPECT_EQ(b.get_allocator().id(), 2);
  EXPECT_EQ(values_of(b), (std::vector<int>{2, 3}));
  stack c{counting_allocator<counted, propagate_all>(3)};
  c = std::move(a);
  EXPECT_EQ(c.get_allocator().id(), 2);
  EXPECT_TRUE(c.validate());
  EXPECT_EQ(allocations().wrong_allocator_deallocations, 0);
}

// Every push and batch, with each of its allocations and then each of its
// copies failing in turn: the failure reaches the caller and leaves the
// stack as it was.
TEST_F(ConcurrentStackTest, AFailedPushOrBatchLeavesNothingClaimed) {
  struct operation_case {
    const char* name;
    std::function<void(throwing_stack&)> run;
  };
  const std::vector<throwing_copy> range(30, throwing_copy(5));
  const operation_case cases[] = {
      {"push a copy", [](throwing_stack& s) { s.push(s[3]); }},
      {"push a new element", [](throwing_stack& s) { s.push(throwing_copy(77)); }},
      {"grow_by", [](throwing_stack& s) { s.grow_by(40, s[2]); }},
      {"append_range", [&range](throwing_stack& s) { s.append_range(range); }},
      {"copy", [](throwing_stack& s) { throwing_stack copy(s); }},
  };
  for (const operation_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each count fills its buffers, so that every operation needs a new one.
    for (const std::size_t before : {std::size_t{8}, std::size_t{24}, std::size_t{56}}) {
      SCOPED_TRACE(before);
      throwing_stack s;
      const auto prepare = [&] {
        s.clear();
        s.shrink_to_fit();
        for (std::size_t i = 0; i < before; ++i) {
          s.push(throwing_copy(static_cast<int>(i)));
        }
      };
      const failures_seen seen = inject_failures(
          prepare, [&] { c.run(s); },
          [&] {
            ASSERT_TRUE(s.validate());
            ASSERT_EQ(s.count(), before);
            for (std::size_t i = 0; i < before; ++i) {
              ASSERT_EQ(s[i].value(), static_cast<int>(i));
            }
          });
      EXPECT_GT(seen.allocations + seen.copies, 0);
    }
  }
}

// An element whose construction from an int may throw and whose move may
// throw too, but whose copy cannot: the stack builds it first and copies
// it in, never moving it, since a move that threw after the claim would
// leave a claimed slot empty.
class copied_in {
 public:
  explicit copied_in(int value) noexcept(false) : value_(value) {}
  copied_in(const copied_in& other) noexcept : value_(other.value_) { ++copies(); }
  copied_in(copied_in&& other) noexcept(false) : value_(other.value_) { ++moves(); }
  copied_in& operator=(const copied_in&) = default;
  copied_in& operator=(copied_in&&) = default;
  ~copied_in() = default;

  int value() const noexcept { return value_; }
  static int& copies() {
    static int n = 0;
    return n;
  }
  static int& moves() {
    static int n = 0;
    return n;
  }

 private:
  int value_;
};

TEST_F(ConcurrentStackTest, AnElementWhoseMoveMayThrowIsCopiedIn) {
  zent::concurrent_stack<copied_in, counting_allocator<copied_in>> s;
  copied_in::copies() = 0;
  copied_in::moves() = 0;
  const copied_in two(2);
  const copied_in three(3);
  const std::vector<int> values = {4, 5};
  EXPECT_EQ(s.emplace(1), 0U);
  ASSERT_EQ(copied_in::copies(), 1);
  EXPECT_EQ(s.push(two), 1U);
  EXPECT_EQ(s.grow_by(3, three), 2U);
  EXPECT_EQ(s.append_range(values), 5U);
  ASSERT_TRUE(s.validate());
  std::vector<int> stored;
  for (const copied_in& element : s) {
    stored.push_back(element.value());
  }
  EXPECT_EQ(stored, (std::vector<int>{1, 2, 3, 3, 3, 4, 5}));
  EXPECT_EQ(copied_in::moves(), 0);
}

TEST_F(ConcurrentStackTest, GrowthPastTheLargestCountThrowsLengthError) {
  counted_stack s;
  s.push(counted(1));
  EXPECT_THROW(s.grow_by(counted_stack::max_size(), counted(2)), std::length_error);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 1U);
  EXPECT_EQ(s.capacity(), 8U);
}

// The bitmap of one buffer, in order below 4096 slots and in 8 stripes
// from there on: every run of set bits, across stripes, groups of 512
// slots and the buffer's end, reads back exactly, is found by the scan,
// and clears again. The block starts one word past a 64-byte boundary, so
// that a striped map must align its stripes itself.
TEST(ConcurrentStackBitmapTest, RunsAcrossStripesReadBackAndEndWhereTheyShould) {
  using zent::detail::concurrent_geometry;
  using zent::detail::publication_map;
  using zent::detail::publication_word;
  struct run_case {
    std::size_t buffer;
    std::size_t first;
    std::size_t stop;
  };
  const run_case cases[] = {{0, 0, 1},       {0, 3, 8},       {3, 10, 60},     {4, 60, 70},
                            {8, 500, 1100},  {8, 2040, 2048}, {9, 0, 1},       {9, 7, 9},
                            {9, 0, 512},     {9, 500, 530},   {9, 511, 513},   {9, 1, 4095},
                            {9, 4093, 4096}, {10, 8, 7000},   {10, 4096, 4097}};
  for (const run_case& c : cases) {
    SCOPED_TRACE("buffer " + std::to_string(c.buffer) + ", [" + std::to_string(c.first) + ", " +
                 std::to_string(c.stop) + ")");
    const std::size_t slots = concurrent_geometry::slots(c.buffer);
    std::vector<publication_word> block(concurrent_geometry::allocated_words(c.buffer) + 8);
    publication_word* start = block.data();
    while (reinterpret_cast<std::uintptr_t>(start) % 64 != sizeof(publication_word)) {
      ++start;
    }
    const publication_map map(start, c.buffer);
    map.for_each_word(c.first, c.stop, [](publication_word& word, std::uint64_t mask) {
      EXPECT_EQ(word.fetch_or(mask) & mask, 0U) << "a bit was set twice";
    });
    for (std::size_t offset = 0; offset < slots; ++offset) {
      ASSERT_EQ(map.is_set(offset, std::memory_order_relaxed), offset >= c.first && offset < c.stop)
          << "offset " << offset;
    }
    EXPECT_EQ(map.first_clear(c.first), c.stop);
    EXPECT_EQ(map.first_clear(0), c.first == 0 ? c.stop : 0);
    if (c.first > 0) {
      EXPECT_EQ(map.first_clear(c.first - 1), c.first - 1);
    }
    if (concurrent_geometry::stripe_shift(c.buffer) != 0) {
      std::vector<std::uintptr_t> lines;
      for (std::size_t slot = 0; slot < 8; ++slot) {
        std::uint64_t bit = 0;
        lines.push_back(reinterpret_cast<std::uintptr_t>(&map.word_of(slot, bit)) / 64);
      }
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end())
          << "consecutive slots share a line of the bitmap";
    }
    map.for_each_word(c.first, c.stop,
                      [](publication_word& word, std::uint64_t mask) { word.fetch_and(~mask); });
    EXPECT_EQ(map.first_clear(0), 0U);
    for (const publication_word& word : block) {
      ASSERT_EQ(word.load(), 0U) << "a bit outside the map was touched";
    }
  }
}

using ConcurrentStackDeathTest = DeathTestInBuildStyle;

TEST_F(ConcurrentStackDeathTest, PopAndTopOnAnEmptyStackDie) {
  zent::concurrent_stack<int> s;
  EXPECT_DEATH(s.pop(), "!is_empty\\(\\)");
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  s.push(1);
  s.pop();
  EXPECT_DEATH(s.pop(), "!is_empty\\(\\)");
  EXPECT_DEATH(std::as_const(s).top(), "!is_empty\\(\\)");
}

// ---------------------------------------------------------------------------
// Many threads.

// A small, fast generator of indices for the readers.
class xorshift {
 public:
  explicit xorshift(std::uint64_t seed) noexcept : state_(seed | 1U) {}
  std::uint64_t next() noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

constexpr int writer_count = 8;
constexpr int reader_count = 4;

// Readers that, until stopped, read random indices below count() and
// check that each element is whole, and that count() never falls. What
// they saw wrong is counted, for the test to report after the join.
template <class Stack>
class readers {
 public:
  explicit readers(const Stack& s) : stack_(s) {
    for (int r = 0; r < reader_count; ++r) {
      threads_.emplace_back([this, r] { read(static_cast<std::uint64_t>(r) + 1); });
    }
  }
  readers(const readers&) = delete;
  readers& operator=(const readers&) = delete;
  readers(readers&&) = delete;
  readers& operator=(readers&&) = delete;
  ~readers() { stop(); }

  void stop() {
    done_.store(true);
    for (std::thread& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
  long broken() const { return broken_.load(); }
  long reads() const { return reads_.load(); }

 private:
  void read(std::uint64_t seed) {
    xorshift random(seed);
    std::size_t seen = 0;
    long broken = 0;
    long reads = 0;
    // A last round after the stop, so that every reader reads the stack
    // as the writers left it.
    for (bool last = false; !last;) {
      last = done_.load();
      const std::size_t n = stack_.count();
      broken += n < seen ? 1 : 0;
      seen = n;
      if (n == 0) {
        continue;
      }
      for (int k = 0; k < 16; ++k) {
        const auto i = static_cast<std::size_t>(random.next() % n);
        broken += stack_[i].whole() ? 0 : 1;
        ++reads;
      }
      broken += stack_[n - 1].whole() && stack_.at(n - 1).whole() ? 0 : 1;
      std::size_t runs = 0;
      for (const auto run : stack_.segments()) {
        runs += run.size();
      }
      broken += runs >= n ? 0 : 1;
    }
    broken_.fetch_add(broken);
    reads_.fetch_add(reads);
  }

  const Stack& stack_;
  std::atomic<bool> done_{false};
  std::atomic<long> broken_{0};
  std::atomic<long> reads_{0};
  std::vector<std::thread> threads_;
};

// How the writers of a stress case add their values.
enum class writes { one_by_one, grow_by, append_range };

struct stress_case {
  const char* name;
  writes how;
  std::size_t batch;            // elements per call
  std::size_t calls;            // calls per writer
  long allocation_fault_every;  // 0: none
  long construction_fault_every;
};

// Names a case in the test's listing.
void PrintTo(const stress_case& c, std::ostream* out) { *out << c.name; }

class ConcurrentStackStressTest : public SharedCountersTest,
                                  public ::testing::WithParamInterface<stress_case> {};

// The value of element j of call c of writer w: distinct for every
// element, but the same for a whole batch of grow_by, which copies one.
std::size_t value_at(std::size_t w, std::size_t c, std::size_t j, const stress_case& sc) {
  return (w * sc.calls + c) * sc.batch + (sc.how == writes::grow_by ? 0 : j);
}

TEST_P(ConcurrentStackStressTest, EveryValueIsThereOnceAndReadersSeeOnlyWholeElements) {
  const stress_case& sc = GetParam();
  using stack = zent::concurrent_stack<throwing_record, shared_allocator<throwing_record>>;
  // Where each call's first element went, or no index when it failed.
  constexpr std::size_t failed = ~std::size_t{0};
  std::vector<std::vector<std::size_t>> firsts(writer_count,
                                               std::vector<std::size_t>(sc.calls, failed));
  {
    stack s;
    shared_counters().allocation_faults.arm(sc.allocation_fault_every);
    shared_counters().construction_faults.arm(sc.construction_fault_every);
    readers<stack> watching(s);
    std::vector<std::thread> writers;
    for (std::size_t w = 0; w < writer_count; ++w) {
      writers.emplace_back([&s, &sc, &firsts, w] {
        for (std::size_t c = 0; c < sc.calls; ++c) {
          try {
            if (sc.how == writes::one_by_one) {
              firsts[w][c] = s.emplace(value_at(w, c, 0, sc));
            } else if (sc.how == writes::grow_by) {
              firsts[w][c] = s.grow_by(sc.batch, throwing_record(value_at(w, c, 0, sc)));
            } else {
              std::vector<std::uint64_t> values(sc.batch);
              for (std::size_t j = 0; j < sc.batch; ++j) {
                values[j] = value_at(w, c, j, sc);
              }
              firsts[w][c] = s.append_range(values);
            }
          } catch (const std::bad_alloc&) {
          } catch (const construction_failure&) {
          }
        }
      });
    }
    for (std::thread& t : writers) {
      t.join();
    }
    watching.stop();
    shared_counters().allocation_faults.disarm();
    shared_counters().construction_faults.disarm();
    EXPECT_EQ(watching.broken(), 0) << "a reader saw a torn element or a falling count";
    EXPECT_EQ(watching.reads() > 0, s.count() > 0);

    ASSERT_TRUE(s.validate());
    // How often each value must be there, from the calls that returned,
    // which must each have put their elements at the index returned.
    std::vector<std::size_t> expected(writer_count * sc.calls * sc.batch, 0);
    std::size_t succeeded = 0;
    for (std::size_t w = 0; w < writer_count; ++w) {
      for (std::size_t c = 0; c < sc.calls; ++c) {
        if (firsts[w][c] == failed) {
          continue;
        }
        ++succeeded;
        for (std::size_t j = 0; j < sc.batch; ++j) {
          ++expected[value_at(w, c, j, sc)];
          const throwing_record& element = s[firsts[w][c] + j];
          ASSERT_TRUE(element.whole());
          ASSERT_EQ(element.value(), value_at(w, c, j, sc));
        }
      }
    }
    ASSERT_EQ(s.count(), succeeded * sc.batch);
    std::vector<std::size_t> seen(expected.size(), 0);
    for (const throwing_record& element : s) {
      const auto value = static_cast<std::size_t>(element.value());
      ASSERT_LT(value, seen.size());
      ++seen[value];
    }
    EXPECT_EQ(seen, expected) << "a value is missing or there too often";
    EXPECT_EQ(shared_counters().live_records.load(), static_cast<long>(s.count()));
    if (sc.allocation_fault_every + sc.construction_fault_every > 0) {
      EXPECT_GT(shared_counters().allocation_faults.fired() +
                    shared_counters().construction_faults.fired(),
                0);
      EXPECT_LT(succeeded, writer_count * sc.calls);
    } else {
      EXPECT_EQ(succeeded, writer_count * sc.calls);
    }
  }
}

// Sized to finish in seconds under ThreadSanitizer.
const stress_case stress_cases[] = {
    {"pushes", writes::one_by_one, 1, 20000, 0, 0},
    {"grow_by", writes::grow_by, 37, 600, 0, 0},
    {"append_range", writes::append_range, 64, 300, 0, 0},
    {"pushes_with_failures", writes::one_by_one, 1, 20000, 3, 97},
    {"grow_by_with_failures", writes::grow_by, 37, 600, 2, 13},
    {"append_range_with_failures", writes::append_range, 64, 300, 2, 211},
};

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentStackStressTest, ::testing::ValuesIn(stress_cases),
                         [](const ::testing::TestParamInfo<stress_case>& param) {
                           return std::string(param.param.name);
                         });

// One writer's constructor waits at a gate while other pushes finish: the
// count stays below its slot, every index below the count is whole, and
// once the gate opens the count covers every push.
TEST_F(SharedCountersTest, TheCountNeverCoversASlotUnderConstruction) {
  using stack = zent::concurrent_stack<gated_record, shared_allocator<gated_record>>;
  struct latch_case {
    std::size_t before;  // pushes finished before the held one
    std::size_t after;   // pushes by other writers while it is held
  };
  // The last three hold a slot of the first striped buffer (from index
  // 4088 on) and set bits across its stripes, its groups of 512 slots
  // and into the next buffer.
  const latch_case cases[] = {{0, 50},    {7, 1},      {8, 100},  {30, 2000},
                              {4090, 40}, {4600, 600}, {8170, 60}};
  for (const latch_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " before, " + std::to_string(c.after) + " after");
    stack s;
    for (std::size_t i = 0; i < c.before; ++i) {
      s.emplace(i);
    }
    gate held;
    std::size_t held_index = 0;
    std::thread held_writer([&] { held_index = s.emplace(held, 1000000); });
    held.await_arrivals(1);
    {
      readers<stack> watching(s);
      std::vector<std::thread> writers;
      std::atomic<std::size_t> next{0};
      for (int w = 0; w < writer_count; ++w) {
        writers.emplace_back([&] {
          for (std::size_t i = next.fetch_add(1); i < c.after; i = next.fetch_add(1)) {
            s.emplace(2000000 + i);
          }
        });
      }
      for (std::thread& t : writers) {
        t.join();
      }
      EXPECT_EQ(s.count(), c.before) << "the count passed the slot under construction";
      watching.stop();
      EXPECT_EQ(watching.broken(), 0);
    }
    held.open();
    held_writer.join();
    EXPECT_EQ(held_index, c.before);
    ASSERT_EQ(s.count(), c.before + 1 + c.after);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s[held_index].value(), 1000000U);
    std::vector<char> seen(c.after, 0);
    for (std::size_t i = c.before + 1; i < s.count(); ++i) {
      ASSERT_TRUE(s[i].whole());
      ++seen[static_cast<std::size_t>(s[i].value() - 2000000)];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(c.after));
  }
}

// Writers that each make the buffers they need race to publish them:
// exactly one block per buffer (and one bitmap) is kept.
TEST_F(SharedCountersTest, ConcurrentGrowthKeepsOneAllocationPerBuffer) {
  using stack = zent::concurrent_stack<record, shared_allocator<record>>;
  stack s;
  std::vector<std::thread> writers;
  for (int w = 0; w < writer_count; ++w) {
    writers.emplace_back([&s, w] {
      for (std::uint64_t i = 0; i < 3000; ++i) {
        s.grow_by(3, record(static_cast<std::uint64_t>(w) * 3000 + i));
        s.reserve(static_cast<std::size_t>(i) * 40);
      }
    });
  }
  for (std::thread& t : writers) {
    t.join();
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), std::size_t{writer_count} * 3000 * 3);
  std::size_t buffers = 0;
  for (std::size_t capacity = 0; capacity < s.capacity(); ++buffers) {
    capacity += std::size_t{8} << buffers;
  }
  EXPECT_EQ(shared_counters().live_blocks.load(), static_cast<long>(2 * buffers))
      << "a buffer or bitmap was kept twice or lost";
}

}  // namespace
}  // namespace zent_tests
