// zent::concurrent_stack in one thread, as it grows: pushes, emplace and
// batches take consecutive indices across doubling buffers, indexing, at,
// the iterators and the runs cover what count() saw, reserve makes the
// buffers and nothing else; and the failures that a push or a batch
// survives, which leave nothing claimed.
#include <zent/zent_concurrent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "concurrent_stacks.hpp"
#include "test_support.hpp"

namespace zent_tests {
namespace {

// The first checks hold at compile time, so a break there stops the build rather than failing a
// run. The largest count is a sum of doubling buffers: 8 + 16 + ... + 2^50 is 2^51 - 8, and ending
// at 2^28 instead gives 2^29 - 8.
TEST(ConcurrentStackTypesTest, CountsAreSizeTAndIteratorsRandomAccess) {
  using stack = zent::concurrent_stack<int>;
  static_assert(std::is_same<stack::size_type, std::size_t>::value, "size_type");
  static_assert(std::is_same<std::iterator_traits<stack::iterator>::iterator_category,
                             std::random_access_iterator_tag>::value,
                "iterator");
  // Standard containers such as std::vector move their elements when they reallocate only if the
  // move cannot throw, and otherwise copy those that can be copied.
  static_assert(std::is_nothrow_move_constructible<stack>::value, "move");
  // With a 64-bit std::size_t the index math bounds the count; with a
  // 32-bit one, std::allocator<int>'s 2^29 - 1 ints bound its largest
  // buffer.
  EXPECT_EQ(stack().max_size(),
            static_cast<std::size_t>(sizeof(std::size_t) == 8 ? (std::uint64_t{1} << 51) - 8
                                                              : (std::uint64_t{1} << 29) - 8));
}

TEST_F(ConcurrentStackTest, PushesReturnConsecutiveIndicesAndGrowByDoublingBuffers) {
  for (const std::size_t n : counts_across_boundaries) {
    SCOPED_TRACE(n);
    counted_stack s;
    // A new stack has no buffers; the first push makes the one of 8 slots.
    EXPECT_EQ(s.capacity(), 0U);
    for (std::size_t i = 0; i < n; ++i) {
      // Fatal assertions end the test at the first wrong index, before the same fault repeats for
      // each later push.
      ASSERT_EQ(s.push(counted(static_cast<int>(i))), i);
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), i + 1);
      // Capacity steps only when a buffer is full: the 8th push leaves it at 8, the 9th makes it 8
      // + 16 = 24, and the 25th makes it 56.
      ASSERT_EQ(s.capacity(), capacity_for(i + 1));
    }
    EXPECT_EQ(s.size(), n);
    EXPECT_EQ(s.is_empty(), n == 0);
    EXPECT_EQ(s.empty(), n == 0);
    EXPECT_EQ(values_of(s), iota_from(0, static_cast<int>(n)));
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(s[i].value(), static_cast<int>(i));
      // Addresses are compared, not values, so at() must give a reference to the very slot that
      // operator[] gives.
      EXPECT_EQ(&s.at(i), &s[i]);
    }
  }
}

TEST_F(ConcurrentStackTest, EmplaceConstructsFromItsArguments) {
  zent::concurrent_stack<std::string, counting_allocator<std::string>> s;
  // The arguments reach std::string's count and character constructor, hence "xxx" below.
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
  // The pairs pick out the boundaries at 8 and 24. An empty batch claims nothing; {3, 5} and {7,
  // 1} end exactly at the first buffer's end; {8, 16} fills the second buffer alone; and {3, 30}
  // takes indices 3 to 32, so it touches three buffers and needs a capacity of 56.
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
    // A batch returns the index of its first element, which is the old count, also when the batch
    // is empty.
    EXPECT_EQ(grown.grow_by(c.batch, counted(42)), c.before);
    ASSERT_TRUE(grown.validate());
    // Values rise from 100 so that a swapped or repeated element shows, and none can be mistaken
    // for the -1 of the elements before.
    const std::vector<int> values = iota_from(100, static_cast<int>(c.batch));
    const std::vector<counted> range(values.begin(), values.end());
    EXPECT_EQ(appended.append_range(range), c.before);
    ASSERT_TRUE(appended.validate());
    // The counts must hold before the loop below indexes up to them.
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
  // A single-pass range cannot be counted without using it up, so its length is not known before
  // its elements are read. The 40 elements must still follow the -1 in order, from index 1 to 40,
  // across the boundaries at 8 and 24.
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
  // Index 5 equals the count and is the first one out of range; index 4, read after the loop
  // through the const overload, is the last one in it.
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
    // The end is taken before one more push and must keep its position. With n = 8 that push goes
    // into a new buffer, yet end - begin() stays 8.
    const auto end = s.end();
    s.push(counted(-1));
    EXPECT_EQ(static_cast<std::size_t>(end - s.begin()), n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = s.begin() + static_cast<std::ptrdiff_t>(i);
      ASSERT_EQ(&*at, &s[i]);
      ASSERT_EQ(&at[0], &s[i]);
    }
    // Removes the extra element, so that the runs and for_each below see n elements again.
    s.pop();
    std::vector<const counted*> walked;
    std::size_t expected_slots = 8;
    std::size_t first = 0;
    for (const auto run : s.segments()) {
      // No run may be empty. With n = 8 the extra push made a second buffer that now holds
      // nothing, and it must not appear as a run.
      ASSERT_GT(run.size(), 0U);
      // Each run is a whole buffer except perhaps the last: n = 25 gives runs of 8, 16 and min(32,
      // 1) = 1.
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
    // Comparing pointers checks the order and the identity of the elements at once, with indexing
    // as the reference.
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
    // Reserving rounds up to whole buffers: 9 gives 24, 100 gives 120 and 5000 gives 8184.
    EXPECT_EQ(s.capacity(), capacity_for(n));
    EXPECT_EQ(s.count(), 0U);
    s.push(counted(1));
    // The push needs a new buffer only after reserve(0); in the other cases it uses what was
    // reserved.
    EXPECT_EQ(s.capacity(), std::max(capacity_for(n), capacity_for(1)));
    ASSERT_TRUE(s.validate());
  }
  counted_stack s;
  EXPECT_THROW(s.reserve(s.max_size() + 1), std::length_error);
  EXPECT_TRUE(s.validate());
}

// ---------------------------------------------------------------------------
// Failures that a push survives.

using throwing_stack = zent::concurrent_stack<throwing_copy, counting_allocator<throwing_copy>>;

// Every push and batch, with each of its allocations and then each of its
// copies failing in turn: the failure reaches the caller and leaves the
// stack as it was.
TEST_F(ConcurrentStackTest, AFailedPushOrBatchLeavesNothingClaimed) {
  struct operation_case {
    const char* name;
    // A std::function rather than a function pointer, because the append_range case captures the
    // range.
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
      // Clearing keeps the buffers, so shrink_to_fit must free them too; otherwise a buffer left
      // from an earlier run would spare the operation the allocation that is meant to fail.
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
      // Guards against passing without a test: at least one allocation or copy must really have
      // failed.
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
  // Nothing here throws in fact; the exception specifications alone tell the stack which way of
  // adding an element it may use.
  explicit copied_in(int value) noexcept(false) : value_(value) {}
  copied_in(const copied_in& other) noexcept : value_(other.value_) { ++copies(); }
  copied_in(copied_in&& other) noexcept(false) : value_(other.value_) { ++moves(); }
  copied_in& operator=(const copied_in&) = default;
  copied_in& operator=(copied_in&&) = default;
  ~copied_in() = default;

  int value() const noexcept { return value_; }
  // The counters are shared by all objects of the class and returned by reference, so that a test
  // can reset them.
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
  // One copy exactly: the element is built from the int outside its slot, where a throw would
  // claim nothing, then copied in.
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
  // A batch of max_size() is too large only because one element is already there, so the check
  // must include the current count. The capacity of 8 below shows that no buffer was added before
  // the throw.
  EXPECT_THROW(s.grow_by(s.max_size(), counted(2)), std::length_error);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 1U);
  EXPECT_EQ(s.capacity(), 8U);
}

}  // namespace
}  // namespace zent_tests
