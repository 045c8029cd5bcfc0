// zent::concurrent_stack's exclusive operations, in one thread: pop, top,
// clear and shrink_to_fit destroy and free what they should, and clear the
// bits of what they remove; every element ends through the allocator's
// destroy; copies are deep, moves take the buffers, and allocators that
// propagate travel with the elements; and pop and top on an empty stack
// stop the program.
#include <zent/zent_concurrent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "concurrent_stacks.hpp"
#include "test_support.hpp"

namespace zent_tests {
namespace {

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
    EXPECT_EQ(allocations().live_blocks(), 1) << "anything but the table of buffers stayed";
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

// Pops and clear after pushes that finished while an older one was held in
// its constructor: each brings the count, and the bound that the next
// pushes announce, down to what it leaves, which validate() checks; a bound
// left above the count would let a later count pass a slot still under
// construction. The second case does it in a buffer of 4096 slots.
TEST_F(ConcurrentStackTest, PopsAndClearBringTheCountAndTheBoundsDown) {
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

}  // namespace
}  // namespace zent_tests
