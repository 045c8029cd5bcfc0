// Replacing what a zent::stack holds: clear, assign in each form, resize,
// append_range and shrink_to_fit, against the vector model on every element
// kind and geometry, and in tables of the cases that show what each does to
// the buffers.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <forward_list>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// clear

TYPED_TEST(StackTypedTest, ClearKeepsOnlyTheFirstBuffer) {
  using stack_type = typename TypeParam::counting_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    reset_counters();
    {
      stack_type s = filled<stack_type>(n);
      // The count starts after the filling, so the difference checked below holds only what clear
      // itself gives back.
      const long freed = allocations().deallocations;
      s.clear();
      ASSERT_TRUE(s.validate());
      EXPECT_TRUE(s.empty());
      EXPECT_EQ(s.size(), 0u);
      EXPECT_EQ(s.capacity(), geometry.initial);
      EXPECT_TRUE(s.begin() == s.end());
      // All buffers but the first go back. With a first buffer of 8 and a factor of 2, 25 elements
      // take buffers of 8, 16 and 32, so two are returned and one stays live.
      EXPECT_EQ(allocations().deallocations - freed, geometry.buffer_count_after_pushes(n) - 1);
      EXPECT_EQ(allocations().live_blocks(), 1);
      // One push past the kept buffer adds the second buffer again.
      const int past_first = geometry.initial + 1;
      fill(s, 0, past_first);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), iota_values(past_first));
      EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(past_first));
      s.clear();
      // The second clear meets a stack that is already empty with one buffer, and must not give
      // that last buffer back: the capacity stays at the initial one.
      s.clear();
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(s.capacity(), geometry.initial);
    }
    // The inner scope has ended here, so the destructor has run and must have returned the buffer
    // that clear kept.
    EXPECT_EQ(allocations().live_blocks(), 0);
  }
}

TEST_F(CountersTest, ClearDestroysTheElementsNewestFirst) {
  zent::stack<counted> s;
  for (int i = 0; i < 100; ++i) {
    s.emplace(i);
  }
  // Drops whatever was recorded while the stack was filled, so that the list compared below holds
  // the destructions of this clear alone.
  elements().destroyed_values.clear();
  s.clear();
  std::vector<int> expected = iota_values(100);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
  EXPECT_EQ(elements().live, 0);
  // After a pop left the newest buffer empty, too.
  for (int i = 0; i < 9; ++i) {
    // The ninth element does not fit the kept buffer of 8 and opens a second one. The pop then
    // empties that buffer without returning it, so clear starts with a newest buffer that has
    // nothing to destroy and must go on to the eight elements below it.
    s.emplace(i);
  }
  s.pop();
  // The pop has recorded the destruction of element 8. Without this reset the list would start
  // with it and not match 7, 6, ..., 0.
  elements().destroyed_values.clear();
  s.clear();
  expected = iota_values(8);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
}

TEST_F(CountersTest, ClearReturnsBuffersNewestFirst) {
  counting_stack_of<int> s;
  fill(s, 0, 100);
  s.clear();
  // 100 elements take buffers of 8, 16, 32 and 64 slots. The 8 stays, so the sizes returned are
  // the other three, from the newest back.
  EXPECT_EQ(allocations().deallocation_slots, (std::vector<std::size_t>{64, 32, 16}));
  const std::vector<const void*> returned = allocations().deallocation_order;
  const std::vector<const void*> allocated = allocations().allocation_order;
  // Sizes alone would not prove which blocks came back, so the addresses are compared too. Index 0
  // is the first buffer, which clear keeps and which is therefore missing from the returned ones.
  EXPECT_EQ(returned, (std::vector<const void*>{allocated[3], allocated[2], allocated[1]}));
}

TEST_F(CountersTest, ClearOfACountConstructedStackKeepsItsLargeFirstBuffer) {
  // The count makes a first buffer of exactly 100 slots, already full, so the single push below
  // has to open a second buffer. Clear must then fall back to 100 and not to the default first
  // size of 8.
  counting_stack_of<int> s(100, 3);
  fill(s, 0, 1);
  s.clear();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 100);
}

// ---------------------------------------------------------------------------
// assign

TYPED_TEST(StackCopyTest, AssignReplacesEveryElementInEachForm) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  const chain_geometry geometry = TypeParam::geometry;
  // The values start at 4, so they differ from the position they land on, and there are nine, one
  // more than a first buffer of 8 holds.
  const std::vector<T> source = {make<T>(4), make<T>(5),  make<T>(6),  make<T>(7), make<T>(8),
                                 make<T>(9), make<T>(10), make<T>(11), make<T>(12)};
  const std::vector<int> source_values = values_of(source);
  const int m = static_cast<int>(source.size());
  // A measured range, a count or a list is copied into one buffer of at
  // least the first buffer's size.
  const auto one_buffer_for = [&](int count) { return std::max(count, geometry.initial); };
  // Each form, with the elements and the capacity it leaves on a stack of
  // the n elements 0, 1, ..., n - 1.
  struct form {
    const char* name;
    std::function<void(stack_type&)> assign;
    // Both functions take the count from before the assignment. Only the forms that read the
    // stack's own elements depend on it.
    std::function<std::vector<int>(int n)> values;
    std::function<int(int n)> capacity;
  };
  // The input range can be read only once and so cannot be measured first: its elements are pushed
  // one by one and the capacity follows the push schedule. With a first buffer of 8 and a factor
  // of 2, the nine elements leave a capacity of 24 that way, but 9 as a forward range.
  const form forms[] = {
      {"n copies", [](stack_type& s) { s.assign(20, make<T>(3)); },
       [](int) { return std::vector<int>(20, 3); }, [&](int) { return one_buffer_for(20); }},
      {"no copies", [](stack_type& s) { s.assign(0, make<T>(3)); },
       [](int) { return std::vector<int>(); }, [&](int) { return geometry.initial; }},
      {"a forward range", [&](stack_type& s) { s.assign(source.begin(), source.end()); },
       [&](int) { return source_values; }, [&](int) { return one_buffer_for(m); }},
      {"an input range",
       [&](stack_type& s) { s.assign(input_only(source.begin()), input_only(source.end())); },
       [&](int) { return source_values; }, [&](int) { return geometry.capacity_after_pushes(m); }},
      {"a list",
       [](stack_type& s) {
         s.assign({make<T>(1), make<T>(2)});
       },
       [](int) {
         return std::vector<int>{1, 2};
       },
       [&](int) { return one_buffer_for(2); }},
      {"copies of its own top", [](stack_type& s) { s.assign(3, s.top()); },
       [](int n) { return std::vector<int>(3, n - 1); }, [&](int) { return one_buffer_for(3); }},
      {"its own elements but the oldest",
       [](stack_type& s) { s.assign(std::next(s.begin()), s.end()); },
       [](int n) {
         // Dropping the oldest of n elements leaves 1, ..., n - 1. For n = 1 the range is empty,
         // so the stack ends empty with a buffer of the initial size.
         std::vector<int> rest = iota_values(n);
         rest.erase(rest.begin());
         return rest;
       },
       [&](int n) { return one_buffer_for(n - 1); }},
  };
  // Every size but 0, whose top cannot be copied, and 30.
  std::vector<int> sizes = geometry.sizes_crossing_boundaries();
  // An empty stack would also break the form that starts at std::next(s.begin()), which would step
  // past the end.
  sizes.erase(std::remove(sizes.begin(), sizes.end(), 0), sizes.end());
  sizes.push_back(30);
  for (int n : sizes) {
    for (const form& f : forms) {
      SCOPED_TRACE(std::to_string(n) + " elements, assigned " + f.name);
      // Each form gets a new stack, so its result depends on n alone and not on the form before
      // it.
      stack_type s = filled<stack_type>(n);
      f.assign(s);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), f.values(n));
      // The old chain must not survive. With a first buffer of 8 and a factor of 2, 30 elements
      // have a capacity of 56, yet assigning no copies leaves 8.
      EXPECT_EQ(s.capacity(), f.capacity(n));
    }
  }
}

// ---------------------------------------------------------------------------
// resize

// resize(n) is the pops or the pushes of value-initialised elements that
// bring the count to n: a twin stack driven by pop and emplace() must end
// with the same elements and the same capacity.
TYPED_TEST(StackTypedTest, ResizeIsThePopsOrThePushesItTakes) {
  using T = typename TypeParam::element;
  // Both resize(n) and emplace() need a default constructor, so for other element types the body
  // is discarded at compile time and the test checks nothing.
  if constexpr (std::is_default_constructible<T>::value) {
    using stack_type = typename TypeParam::plain_stack;
    // Onto, past and back to each of the first two boundaries.
    const int first = TypeParam::geometry.boundaries(2)[0];
    const int second = TypeParam::geometry.boundaries(2)[1];
    stack_type s = filled<stack_type>(10);
    stack_type twin = filled<stack_type>(10);
    std::vector<int> model = iota_values(10);  // -1 marks a value-initialised element
    // With boundaries 8 and 24, the steps 8, 9, 8 open a second buffer and then only empty it,
    // while the following 3 goes further down. The capacity thus depends on the path taken and not
    // just on n, which is why a twin is needed rather than a formula. The first step, to 10,
    // changes nothing.
    for (int n : {10, 0, 5, first, first + 1, first, 3, second, second + 1, second, 100, second - 1,
                  0, 1}) {
      SCOPED_TRACE("resize to " + std::to_string(n));
      const std::vector<const void*> before = addresses_of(s);
      s.resize(n);
      // At most one of the two loops runs in a step, since the first ends at n when it has
      // anything to pop.
      while (twin.count() > n) {
        twin.pop();
      }
      while (twin.count() < n) {
        twin.emplace();
      }
      // Cutting the model forgets the old numbers, so elements that come back later are marked -1.
      // After the resize to 0 and then 5, for example, all five must be value-initialised, even
      // though their slots once held 0 to 4.
      model.resize(static_cast<std::size_t>(n), -1);
      ASSERT_TRUE(s.validate());
      // This has to be fatal, because the loop below indexes s up to n - 1.
      ASSERT_EQ(s.count(), n);
      EXPECT_EQ(s.capacity(), twin.capacity());
      const std::vector<const void*> after = addresses_of(s);
      // Only the elements present both before and after can be compared: the smaller count, taken
      // from the oldest end.
      const std::size_t kept = std::min(before.size(), after.size());
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(kept),
                             before.begin()))
          << "an element that stays moved";
      for (int i = 0; i < n; ++i) {
        const int expected = model[static_cast<std::size_t>(i)];
        if (expected < 0) {
          EXPECT_TRUE(s[i] == T()) << "element " << i << " is not value-initialised";
        } else {
          EXPECT_EQ(value_of(s[i]), expected) << "element " << i;
        }
      }
    }
  }
}

TYPED_TEST(StackCopyTest, ResizeWithAValueCopiesItEvenFromItsOwnElements) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  struct step {
    int n;
    int copied_index;  // the element whose value is copied; -1 for a fresh value
  };
  // Starting from five elements, {7, -1} adds two copies of 7007 and {30, 6} then copies the
  // second of these 23 times. {5, 0} and {30, -1} keep the count, and {12, 3} shrinks while its
  // argument is an element that stays. Every index must be below the count at the start of its
  // step.
  std::vector<step> steps = {{5, 0},  {7, -1}, {30, 6}, {30, -1},
                             {12, 3}, {8, -1}, {9, 7},  {100, 0}};
  // Up to each of the first three boundaries from one short of it, and one
  // past it, which adds a buffer, copying the element just before.
  for (int boundary : TypeParam::geometry.boundaries(3)) {
    steps.insert(steps.end(),
                 {{boundary - 1, -1}, {boundary, boundary - 2}, {boundary + 1, boundary - 1}});
  }
  steps.push_back({0, -1});
  stack_type s = filled<stack_type>(5);
  std::vector<int> model = iota_values(5);
  for (const step& next : steps) {
    SCOPED_TRACE("resize to " + std::to_string(next.n));
    // Fresh values are 7000 plus the target, so they cannot be confused with the initial 0 to 4
    // and they tell which step wrote them. A copied value is read from the model before the model
    // is resized.
    const int value =
        next.copied_index < 0 ? 7000 + next.n : model[static_cast<std::size_t>(next.copied_index)];
    if (next.copied_index < 0) {
      s.resize(next.n, make<T>(value));
    } else {
      // The argument is an element of the stack being resized, so its value must remain readable
      // while buffers are added for the copies.
      s.resize(next.n, s[next.copied_index]);
    }
    // As in the stack, the value is used only when growing. A shrinking step just cuts the tail.
    model.resize(static_cast<std::size_t>(next.n), value);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), model);
  }
}

// ---------------------------------------------------------------------------
// append_range

TYPED_TEST(StackCopyTest, AppendRangePushesEveryElementOldestFirst) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    for (bool popped : {false, true}) {
      for (int m : {0, 1, 8, 17, 40}) {
        std::vector<T> vector_source;
        for (int i = 0; i < m; ++i) {
          // The source goes on where the stack's n elements end, so a correct append always yields
          // the plain run 0, ..., n + m - 1.
          vector_source.push_back(make<T>(n + i));
        }
        std::list<T> list_source(vector_source.begin(), vector_source.end());
        std::forward_list<T> forward_source(vector_source.begin(), vector_source.end());
        const stack_type stack_source(vector_source.begin(), vector_source.end());
        // The sources differ in what they offer: a forward_list has no size(), the input range
        // allows a single pass, the list is reached through a const reference, and the last vector
        // is a temporary.
        const std::function<void(stack_type&)> appends[] = {
            [&](stack_type& s) { s.append_range(vector_source); },
            [&](stack_type& s) { s.append_range(std::as_const(list_source)); },
            [&](stack_type& s) { s.append_range(forward_source); },
            [&](stack_type& s) { s.append_range(as_input_range(vector_source)); },
            [&](stack_type& s) { s.append_range(stack_source); },
            [&](stack_type& s) { s.append_range(std::vector<T>(vector_source)); },
        };
        const char* const names[] = {"vector",      "list",        "forward_list",
                                     "input range", "zent::stack", "vector rvalue"};
        for (std::size_t k = 0; k < std::size(appends); ++k) {
          SCOPED_TRACE(std::to_string(n) + (popped ? " after a pop" : "") + ", " +
                       std::to_string(m) + " from a " + names[k]);
          // One element too many is pushed and then popped, so both variants start with n
          // elements, but at a boundary the popped one still has an emptied buffer, which the
          // append must use before it allocates.
          stack_type s = filled<stack_type>(popped ? n + 1 : n);
          if (popped) {
            s.pop();
          }
          const std::vector<const void*> addresses = addresses_of(s);
          appends[k](s);
          ASSERT_TRUE(s.validate());
          EXPECT_EQ(values_of(s), iota_values(n + m));
          // The schedule is that of the highest count reached. With a first buffer of 8 and a
          // factor of 2, n = 8 after a pop has seen 9 pushes: appending nothing leaves 24, not 8,
          // and appending 17 reaches 25 elements and a capacity of 56.
          EXPECT_EQ(s.capacity(),
                    geometry.capacity_after_pushes(std::max(n + m, popped ? n + 1 : n)))
              << "appending is pushing";
          const std::vector<const void*> after = addresses_of(s);
          // The stack only grows here, so the new list is at least as long as the old one, as this
          // form of std::equal requires.
          EXPECT_TRUE(std::equal(addresses.begin(), addresses.end(), after.begin()));
        }
      }
    }
  }
}

TYPED_TEST(StackCopyTest, AppendRangeOfItselfDoublesTheElements) {
  using stack_type = typename TypeParam::plain_stack;
  for (auto& named : stacks_of_every_size<stack_type>(TypeParam::geometry)) {
    SCOPED_TRACE(named.first);
    stack_type& s = named.second;
    const int n = value_of(s.count());
    // The range grows while it is read, so the append must stop at the elements that were there at
    // the start: 0, 1, 2 becomes 0, 1, 2, 0, 1, 2.
    s.append_range(s);
    ASSERT_TRUE(s.validate());
    const std::vector<int> once = iota_values(n);
    std::vector<int> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(values_of(s), expected);
  }
}

// ---------------------------------------------------------------------------
// shrink_to_fit. On every element kind and geometry it is checked with
// the runs of segments(), in traversal_test.cpp.

TEST_F(CountersTest, ShrinkToFitGivesBackOnlyTheBufferAPopEmptied) {
  // Take 9 pushes and a pop: buffers of 8 and 16 give 24, the pop empties the 16, shrinking leaves
  // 8, and the next push brings 24 back. With 100 pushes popped to 24, the pops themselves have
  // released the 64, and the emptied 32 is what remains to give back, from 56 to 24.
  const struct {
    const char* name;
    int constructed_count;  // elements of the first buffer made by construction
    int pushes;
    int pops;
    int capacity_before;
    int capacity_after;
    int capacity_after_a_push;  // the schedule goes on from the kept chain
  } cases[] = {
      {"9 pushes and a pop", 0, 9, 1, 24, 8, 24},
      {"9 pushes", 0, 9, 0, 24, 24, 24},
      {"nothing pushed", 0, 0, 0, 8, 8, 8},
      {"1 push and a pop", 0, 1, 1, 8, 8, 8},
      {"25 pushes and a pop", 0, 25, 1, 56, 24, 56},
      {"25 pushes and two pops, the second of which released", 0, 25, 2, 24, 24, 24},
      {"100 pushes popped to 24", 0, 100, 76, 56, 24, 56},
      {"100 pushes popped to 8", 0, 100, 92, 24, 8, 24},
      {"a count of 100, a push and a pop", 100, 1, 1, 300, 100, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    counting_stack s(c.constructed_count, 5);
    fill(s, 0, c.pushes);
    for (int i = 0; i < c.pops; ++i) {
      s.pop();
    }
    // Checks that the pushes and pops produced the state the row describes. Otherwise the results
    // after shrinking would say nothing.
    ASSERT_EQ(s.capacity(), c.capacity_before);
    const std::vector<int> values = values_of(s);
    const std::vector<const void*> addresses = addresses_of(s);
    const long freed = allocations().deallocations;
    const long live_blocks = allocations().live_blocks();

    s.shrink_to_fit();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), c.capacity_after);
    EXPECT_EQ(values_of(s), values);
    EXPECT_EQ(addresses_of(s), addresses) << "an element moved";
    // At most one buffer can go, since a pop that goes below an emptied buffer has already
    // released it. An unchanged capacity therefore means no deallocation at all.
    const int released = c.capacity_after != c.capacity_before ? 1 : 0;
    EXPECT_EQ(allocations().deallocations - freed, released);
    EXPECT_EQ(allocations().live_blocks(), live_blocks - released);
    if (released == 1) {
      // Ties the last recorded size to this very call before back() is read, which would be
      // undefined on an empty list.
      ASSERT_EQ(allocations().deallocation_slots.size(), static_cast<std::size_t>(freed) + 1);
      // The size of the returned buffer is the drop in capacity, such as 24 - 8 = 16.
      EXPECT_EQ(allocations().deallocation_slots.back(),
                static_cast<std::size_t>(c.capacity_before - c.capacity_after));
    }
    s.push(-1);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), c.capacity_after_a_push);
  }
}

TEST(StackShrinkToFit, LeavesAMovedFromStackWithoutABuffer) {
  zent::stack<int> s{1, 2, 3};
  // The new stack takes over the only buffer, so s is left with a capacity of 0.
  const zent::stack<int> taken(std::move(s));
  s.shrink_to_fit();  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(s.validate());
  // Shrinking must neither fail without a buffer nor allocate one. The first buffer comes only
  // with the push that follows.
  EXPECT_EQ(s.capacity(), 0);
  s.push(4);
  EXPECT_EQ(values_of(s), (std::vector<int>{4}));
}

}  // namespace
}  // namespace zent_tests
