// zent::concurrent_stack at its edges: what an element moved into its slot
// is moved with, buffers made once however many threads need them,
// iterators and runs that follow their elements, std::pmr allocators,
// growth that cannot succeed, the allocator's max_size(), and the claims
// that a failed push leaves behind.
#include <zent/zent_concurrent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif

#include "concurrent_stacks.hpp"
#include "test_support.hpp"

namespace zent_tests {
namespace {

// --- what an element is moved into its slot with -----------------------------

// An element whose construction from an int may throw, so that the stack
// builds it first and moves it in; its own move and copy cannot throw.
struct built_first {
  explicit built_first(int v) noexcept(false) : value(v) {}
  built_first(built_first&&) noexcept = default;
  built_first(const built_first&) noexcept = default;
  int value;
};

// An allocator whose construct from an rvalue of the element may throw,
// and does, while its construct from a const lvalue cannot: the stack must
// move an element built first with the one that cannot throw.
template <class T>
struct rvalue_construct_throws : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = rvalue_construct_throws<U>;
  };
  rvalue_construct_throws() noexcept = default;
  template <class U>
  rvalue_construct_throws(const rvalue_construct_throws<U>&) noexcept {}  // NOLINT

  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 1 && std::conjunction_v<std::is_same<Args, U>...>) {
      // U&&: the overload the stack must not call after claiming a slot.
      throw std::runtime_error("construct from an rvalue");
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
  template <class U>
  void construct(U* p, const U& from) noexcept {
    ::new (static_cast<void*>(p)) U(from);
  }
  friend bool operator==(const rvalue_construct_throws&, const rvalue_construct_throws&) noexcept {
    return true;
  }
  friend bool operator!=(const rvalue_construct_throws&, const rvalue_construct_throws&) noexcept {
    return false;
  }
};

static_assert(zent::detail::relocation_of<rvalue_construct_throws<built_first>, built_first>() ==
                  zent::detail::relocation::by_copy,
              "the allocator's construct decides what an element is moved in with");
static_assert(zent::detail::relocation_of<std::allocator<built_first>, built_first>() ==
                  zent::detail::relocation::by_move,
              "");

TEST(ConcurrentRelocationTest, AnElementBuiltFirstMovesInByTheConstructThatCannotThrow) {
  zent::concurrent_stack<built_first, rvalue_construct_throws<built_first>> s;
  EXPECT_EQ(s.emplace(1), 0U);
  EXPECT_EQ(s.grow_by(3, built_first(2)), 1U);
  EXPECT_EQ(s.append_range(std::vector<built_first>{built_first(3), built_first(4)}), 4U);
  EXPECT_EQ(s.grow_to_at_least(8, built_first(5)), 6U);
  ASSERT_TRUE(s.validate());
  std::vector<int> values;
  s.for_each([&values](const built_first& e) { values.push_back(e.value); });
  EXPECT_EQ(values, (std::vector<int>{1, 2, 2, 2, 3, 4, 5, 5}));
}

// --- buffers made once -----------------------------------------------------

// Writers that cross buffer boundaries at once, over an allocator whose
// budget is a quarter more than what the stack keeps: each buffer and
// bitmap is allocated once, so no push fails and the memory never passes
// what the stack keeps.
TEST_F(SharedCountersTest, EveryBufferIsAllocatedOnceAndNoPushFailsWithinTheBudget) {
  using stack = zent::concurrent_stack<record, shared_allocator<record>>;
  constexpr std::uint64_t per_writer = 32767;
  long long kept = 0;
  long blocks_kept = 0;
  {
    stack alone;
    for (std::uint64_t i = 0; i < writer_count * per_writer; ++i) {
      alone.push(record(i));
    }
    kept = shared_counters().live_bytes.load();
    blocks_kept = shared_counters().live_blocks.load();
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    shared_counters().reset();
    shared_counters().byte_budget.store(kept + kept / 4);
    std::atomic<long> failed_pushes{0};
    {
      stack s;
      std::vector<std::thread> writers;
      for (int w = 0; w < writer_count; ++w) {
        writers.emplace_back([&s, &failed_pushes, w] {
          for (std::uint64_t i = 0; i < per_writer; ++i) {
            try {
              s.push(record(static_cast<std::uint64_t>(w) * per_writer + i));
            } catch (const std::bad_alloc&) {
              failed_pushes.fetch_add(1);
            }
          }
        });
      }
      for (std::thread& t : writers) {
        t.join();
      }
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(s.count(), writer_count * per_writer);
    }
    EXPECT_EQ(failed_pushes.load(), 0);
    EXPECT_EQ(shared_counters().refusals.load(), 0);
    EXPECT_EQ(shared_counters().blocks_made.load(), blocks_kept) << "a buffer was allocated twice";
    EXPECT_LE(shared_counters().peak_bytes.load(), kept);
  }
}

// --- iterators and runs follow their elements ------------------------------

TEST_F(ConcurrentStackTest, IteratorsAndRunsFollowTheirElementsThroughSwapAndMove) {
  counted_stack a;
  counted_stack b;
  for (int i = 0; i < 100; ++i) {
    a.push(counted(i));
    b.push(counted(1000 + i));
  }
  const counted_stack::iterator in_a = a.begin() + 57;
  const counted_stack::const_iterator in_b = b.cbegin() + 9;
  const counted_stack::segment_range runs_of_a = a.segments();
  a.swap(b);
  EXPECT_EQ(in_a->value(), 57);
  EXPECT_EQ(in_b->value(), 1009);
  EXPECT_EQ(in_a - b.begin(), 57);
  counted_stack moved(std::move(b));
  EXPECT_EQ(in_a->value(), 57);
  EXPECT_EQ(in_a[-57].value(), 0);
  EXPECT_EQ(moved.end() - in_a, 43);
  int next = 0;
  for (const counted_stack::segment run : runs_of_a) {
    for (const counted& element : run) {
      EXPECT_EQ(element.value(), next++);
    }
  }
  EXPECT_EQ(next, 100);
  ASSERT_TRUE(moved.validate());
  // The stack moved from has no buffers, and grows again.
  EXPECT_TRUE(b.is_empty());
  EXPECT_EQ(b.begin(), b.end());
  EXPECT_EQ(b.push(counted(7)), 0U);
  EXPECT_EQ(b.top().value(), 7);
  ASSERT_TRUE(b.validate());
}

// An element whose operator& is not its address, reached through an
// iterator's operator->.
struct unaddressable {
  int value;
  const unaddressable* operator&() const = delete;
};

TEST(ConcurrentIteratorTest, ArrowReachesAnElementWhoseAddressOperatorIsDeleted) {
  zent::concurrent_stack<unaddressable> s;
  s.push(unaddressable{4});
  s.push(unaddressable{5});
  EXPECT_EQ((s.begin() + 1)->value, 5);
  zent::stack<unaddressable> t;
  t.push(unaddressable{6});
  EXPECT_EQ(t.begin()->value, 6);
}

// --- std::pmr allocators ---------------------------------------------------

#if ZENT_HAS_PMR
TEST(ConcurrentPmrTest, ElementsThatUseTheAllocatorGetTheStacksResource) {
  std::pmr::monotonic_buffer_resource resource;
  zent::pmr::concurrent_stack<std::pmr::string> s(&resource);
  static_assert(std::is_same<decltype(s)::allocator_type,
                             std::pmr::polymorphic_allocator<std::pmr::string>>::value,
                "");
  const std::string long_text(100, 'x');
  s.push(std::pmr::string(long_text));
  s.emplace(long_text.c_str());
  s.grow_by(2, std::pmr::string(long_text));
  s.append_range(std::vector<std::string>{long_text, long_text});
  s.grow_to_at_least(7, std::pmr::string(long_text));
  ASSERT_TRUE(s.validate());
  ASSERT_EQ(s.count(), 7U);
  for (const std::pmr::string& element : s) {
    EXPECT_EQ(std::string_view(element), long_text);
    EXPECT_EQ(element.get_allocator().resource(), &resource);
  }
  zent::concurrent_stack<int, std::pmr::polymorphic_allocator<int>> ints(&resource);
  ints.push(1);
  ints.grow_by(3, 2);
  EXPECT_EQ(ints.count(), 4U);
  EXPECT_TRUE(ints.validate());
}
#endif

// --- growth that cannot succeed ----------------------------------------------

TEST_F(ConcurrentStackTest, GrowthPastTheLargestCountThrowsLengthErrorBeforeAnyElementIsMade) {
  zent::concurrent_stack<throwing_copy, counting_allocator<throwing_copy>> s;
  s.push(throwing_copy(1));
  const long allocations_before = allocations().allocations;
  const throwing_copy value(2);
  EXPECT_THROW(s.grow_by(s.max_size() + 1, value), std::length_error);
  EXPECT_THROW(s.grow_by(s.max_size(), value), std::length_error);
  EXPECT_THROW(s.grow_to_at_least(s.max_size() + 1, value), std::length_error);
  EXPECT_EQ(allocations().allocations, allocations_before);
  EXPECT_EQ(s.count(), 1U);
  ASSERT_TRUE(s.validate());
}

// A growth or reservation that the allocator cannot serve leaves the
// memory as it found it, and tries no allocation after the largest one
// fails.
TEST_F(SharedCountersTest, AGrowthThatCannotSucceedKeepsNothingItMade) {
  zent::concurrent_stack<int, shared_allocator<int>> s;
  s.push(1);
  s.grow_by(1000, 2);
  const long long bytes_before = shared_counters().live_bytes.load();
  const long blocks_before = shared_counters().blocks_made.load();
  shared_counters().byte_budget.store(std::int64_t{64} << 20);
  EXPECT_THROW(s.grow_by(std::size_t{1} << 26, 3), std::bad_alloc);
  EXPECT_THROW(s.reserve(std::size_t{1} << 26), std::bad_alloc);
  EXPECT_THROW(s.grow_to_at_least(std::size_t{1} << 26, 3), std::bad_alloc);
  EXPECT_EQ(shared_counters().live_bytes.load(), bytes_before);
  EXPECT_EQ(shared_counters().blocks_made.load(), blocks_before)
      << "memory was allocated after the largest buffer was refused";
  EXPECT_EQ(s.count(), 1001U);
  EXPECT_EQ(s.capacity(), capacity_for(1001));
  ASSERT_TRUE(s.validate());
  // What fits still grows.
  EXPECT_EQ(s.grow_by(5000, 4), 1001U);
  ASSERT_TRUE(s.validate());
}

// An allocator that hands out at most Largest objects at once.
template <class T, std::size_t Largest>
struct bounded_allocator : stateless_allocator<T> {
  template <class U>
  struct rebind {
    using other = bounded_allocator<U, Largest>;
  };
  bounded_allocator() noexcept = default;
  template <class U>
  bounded_allocator(const bounded_allocator<U, Largest>&) noexcept {}  // NOLINT
  static constexpr std::size_t max_size() noexcept { return Largest; }
};

TEST(ConcurrentMaxSizeTest, TheLargestCountIsEveryBufferTheAllocatorCanGive) {
  zent::concurrent_stack<int, bounded_allocator<int, 1000>> s;
  // Buffers of 8 to 512 slots fit; the next, of 1024, does not.
  EXPECT_EQ(s.max_size(), 1016U);
  s.reserve(1016);
  EXPECT_EQ(s.capacity(), 1016U);
  EXPECT_EQ(s.grow_by(1016, 1), 0U);
  EXPECT_THROW(s.push(2), std::length_error);
  EXPECT_THROW(s.grow_by(1, 2), std::length_error);
  EXPECT_THROW(s.reserve(1017), std::length_error);
  EXPECT_EQ(s.count(), 1016U);
  EXPECT_TRUE(s.validate()) << "a failed push left its ticket in the claims";
}

// --- the claims --------------------------------------------------------------

TEST_F(ConcurrentStackTest, AFailedPushDropsItsTicket) {
  counted_stack s;
  for (int i = 0; i < 8; ++i) {
    s.push(counted(i));
  }
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(counted(8)), std::bad_alloc);
  EXPECT_TRUE(s.validate()) << "the failed push left its ticket in the claims";
  EXPECT_EQ(s.count(), 8U);
  EXPECT_EQ(s.push(counted(8)), 8U);
  EXPECT_TRUE(s.validate());
}

TEST(ConcurrentClaimsTest, BuffersMadeUsableAreClaimedWithoutTheExchangePath) {
  zent::detail::concurrent_claims claims;
  int makes = 0;
  // Stands for the buffers that the claims need, made.
  const auto make = [&makes](std::size_t first, std::size_t n) {
    ++makes;
    return zent::detail::concurrent_geometry::buffers_for(first + n);
  };
  EXPECT_EQ(claims.claim(1, make), 0U);
  EXPECT_EQ(makes, 1);
  claims.make_usable(5);
  for (std::size_t i = 1; i < 248; ++i) {
    ASSERT_EQ(claims.claim(1, make), i);
  }
  EXPECT_EQ(makes, 1) << "a claim within usable buffers took the exchange path";
  EXPECT_EQ(claims.claim(1, make), 248U);
  EXPECT_EQ(makes, 2);
  EXPECT_TRUE(claims.validate());
}

}  // namespace
}  // namespace zent_tests
