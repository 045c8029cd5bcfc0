// zent::stack over stateful allocators: the allocator it is given and
// keeps, which makes and takes back every buffer; propagation on copy,
// move and swap for every combination of the traits; and the allocator's
// own construct and destroy, through which every element begins and ends.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <functional>

#include <cstddef>
#include <memory>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Stateful allocators and their propagation

TEST_F(CountersTest, GetAllocatorReturnsTheStackAllocator) {
  counting_stack_of<int> s{counting_allocator<int>(7)};
  EXPECT_EQ(s.get_allocator().id(), 7);
  fill(s, 0, 100);
  // The vector is four sevens: 100 elements need buffers of 8, 16, 32 and 64 slots, 120 in all,
  // and each must be made by the allocator with id 7. Tables of buffer origins are not recorded in
  // allocation_ids, so they do not add to the four.
  EXPECT_EQ(allocations().allocation_ids, std::vector<int>(4, 7));
  s.clear();
  EXPECT_EQ(s.get_allocator().id(), 7);
  EXPECT_EQ(int_stack().get_allocator(), std::allocator<int>());
}

// Two stacks with unequal allocators grow side by side, so a buffer made by or returned to the
// wrong one shows in the registry's counts per id.
TEST_F(CountersTest, AStatefulAllocatorMakesAndReturnsEveryBuffer) {
  {
    counting_stack_of<int> a{counting_allocator<int>(1)};
    counting_stack_of<int> b{counting_allocator<int>(2)};
    fill(a, 0, 30);
    fill(b, 0, 60);
    // 30 elements fill 8 + 16 slots and reach into a third buffer of 32, which gives 56 slots; 60
    // elements need a fourth of 64, which gives 120. The byte counts below are these slot totals,
    // not the element counts.
    EXPECT_EQ(allocations().live_blocks_of(1), 3);
    EXPECT_EQ(allocations().live_blocks_of(2), 4);
    EXPECT_EQ(allocations().live_bytes_of(1), static_cast<long long>(56 * sizeof(int)));
    EXPECT_EQ(allocations().live_bytes_of(2), static_cast<long long>(120 * sizeof(int)));
    for (int i = 0; i < 30; ++i) {
      a.pop();
    }
    // Popping gives the later buffers back as the stack shrinks, but an empty stack still holds
    // one buffer, which goes back only when the stack ends.
    EXPECT_EQ(allocations().live_blocks_of(1), 1);
  }
  // Checked after the scope so that the buffers returned by both destructors are compared with
  // their makers too.
  EXPECT_TRUE(allocations().clean());
}

// Runs each test below once per propagation policy. The ids given to make_stack tell the
// allocators apart, and the allocation ids recorded after a snapshot show which allocator an
// operation used. The two aliases depend on the template parameter, so the tests have to reach
// them through TestFixture.
template <class Propagation>
class StackPropagationTest : public CountersTest {
 protected:
  using counting_alloc = counting_allocator<counted, Propagation>;
  using counting_stack = counting_stack_of<counted, Propagation>;

  // Builds a stack of first to first + n - 1 on an allocator with the given id. Elements are added
  // one at a time, so the buffers are those of ordinary growth: 30 elements end up in three
  // buffers, not one.
  static counting_stack make_stack(int id, int first, int n) {
    // The braces matter: with parentheses this line would declare a function with a parameter
    // named id.
    counting_stack s{counting_alloc(id)};
    for (int i = first; i < first + n; ++i) {
      s.emplace(i);
    }
    // Whether the return is elided or moves, the caller's stack has the given id and these
    // buffers; no policy, not even fresh_on_copy_construction, comes into play.
    return s;
  }
  // Takes the size of allocation_ids noted before an operation and returns the ids appended since,
  // one per buffer allocated. The list only grows between resets, so a reset after the snapshot
  // would make the position invalid.
  static std::vector<int> ids_of_new_allocations(std::size_t from) {
    const auto& ids = allocations().allocation_ids;
    return std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
  }
};

using propagations =
    ::testing::Types<propagate_none, propagate_all, propagate_on_copy_only, propagate_on_move_only,
                     propagate_on_swap_only, fresh_on_copy_construction>;

// Gives each typed suite a readable suffix in place of an index. A policy added to propagations
// needs a line of its own here, since whatever is not matched is named fresh_on_copy.
class propagation_names {
 public:
  template <class P>
  static std::string GetName(int) {
    if (std::is_same<P, propagate_none>::value) return "none";
    if (std::is_same<P, propagate_all>::value) return "all";
    if (std::is_same<P, propagate_on_copy_only>::value) return "copy_only";
    if (std::is_same<P, propagate_on_move_only>::value) return "move_only";
    if (std::is_same<P, propagate_on_swap_only>::value) return "swap_only";
    return "fresh_on_copy";
  }
};

// Must precede the TYPED_TESTs, which are instantiated for the types registered here.
TYPED_TEST_SUITE(StackPropagationTest, propagations, propagation_names);

TYPED_TEST(StackPropagationTest, CopyConstructionSelectsTheAllocator) {
  using stack_type = typename TestFixture::counting_stack;
  const stack_type s = TestFixture::make_stack(1, 0, 30);
  const std::size_t before = allocations().allocation_ids.size();
  const stack_type t(s);
  // A negative copy_construction_id means the source's own allocator, so 1 is expected;
  // fresh_on_copy_construction gives 99 instead.
  const int expected = TypeParam::copy_construction_id < 0 ? 1 : TypeParam::copy_construction_id;
  EXPECT_EQ(t.get_allocator().id(), expected);
  // One id means one allocation: the copy puts its 30 elements in a single buffer, although the
  // source spreads them over three.
  EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{expected});
  EXPECT_EQ(values_of(t), iota_values(30));
  // The allocator-extended copy uses the allocator given.
  const stack_type u(s, typename TestFixture::counting_alloc(5));
  // An allocator passed explicitly wins over select_on_container_copy_construction, so the id is 5
  // under fresh_on_copy_construction as well.
  EXPECT_EQ(u.get_allocator().id(), 5);
  EXPECT_EQ(TestFixture::ids_of_new_allocations(before), (std::vector<int>{expected, 5}));
  EXPECT_EQ(values_of(u), iota_values(30));
}

// The target starts with 50 elements in three buffers of allocator 2. When the allocator
// propagates, those buffers must go back to allocator 2 before allocator 1 replaces it; otherwise
// deallocate() would see the wrong id.
TYPED_TEST(StackPropagationTest, CopyAssignmentFollowsPocca) {
  using stack_type = typename TestFixture::counting_stack;
  constexpr bool propagates = TypeParam::pocca::value;
  {
    const stack_type source = TestFixture::make_stack(1, 0, 30);
    stack_type target = TestFixture::make_stack(2, 100, 50);
    const std::size_t before = allocations().allocation_ids.size();
    target = source;
    ASSERT_TRUE(target.validate());
    EXPECT_EQ(values_of(target), iota_values(30));
    EXPECT_EQ(values_of(source), iota_values(30));
    const int expected = propagates ? 1 : 2;
    EXPECT_EQ(target.get_allocator().id(), expected);
    EXPECT_EQ(source.get_allocator().id(), 1);
    EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{expected});
    // With propagation allocator 2 has nothing left; without it, its one live block is the new
    // buffer that holds the copy.
    EXPECT_EQ(allocations().live_blocks_of(2), propagates ? 0 : 1)
        << "the target's old buffers were not all returned";
    EXPECT_TRUE(allocations().clean()) << "a buffer was returned to the wrong allocator";
    // The target grows with its allocator.
    target.emplace(30);
    target.emplace(31);
    ASSERT_TRUE(target.validate());
    EXPECT_EQ(allocations().allocation_ids.back(), expected);
  }
  EXPECT_TRUE(allocations().clean());
}

TYPED_TEST(StackPropagationTest, MoveAssignmentFollowsPocma) {
  using stack_type = typename TestFixture::counting_stack;
  constexpr bool propagates = TypeParam::pocma::value;
  for (int n : default_geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    // The counts below are absolute, such as no copies at all, so each size starts from zero. The
    // reset stands outside the inner scope, where the stacks of the previous size have already
    // returned their buffers.
    reset_counters();
    {
      stack_type source = TestFixture::make_stack(1, 0, n);
      stack_type target = TestFixture::make_stack(2, 5000, 40);
      const std::size_t before = allocations().allocation_ids.size();
      // Moves and addresses are noted before the assignment, as the source can no longer supply
      // them afterwards.
      const long moves = elements().moves;
      const auto addresses = addresses_of(source);
      target = std::move(source);
      ASSERT_TRUE(target.validate());
      ASSERT_TRUE(source.validate());  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(values_of(target), iota_values(n));
      EXPECT_TRUE(source.empty());
      EXPECT_EQ(elements().copies, 0);
      if (propagates) {
        // The buffers change hands with the allocator: nothing is allocated
        // and no element moves.
        EXPECT_EQ(target.get_allocator().id(), 1);
        EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>());
        EXPECT_EQ(elements().moves, moves);
        EXPECT_EQ(addresses_of(target), addresses);
      } else {
        // Unequal allocators that stay: the elements are moved one by one
        // into buffers of the target's own allocator.
        EXPECT_EQ(target.get_allocator().id(), 2);
        // Exactly n moves: each element goes straight to its final slot and is not moved a second
        // time by growth. The single new allocation checked next fits this, as one buffer takes
        // them all.
        EXPECT_EQ(elements().moves - moves, n);
        EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{2});
        EXPECT_EQ(allocations().live_blocks_of(1), 1) << "the source keeps only its first buffer";
        EXPECT_EQ(source.get_allocator().id(), 1);
      }
      // The target's three old buffers are gone in both cases; the one block left without
      // propagation is the buffer the elements were moved into.
      EXPECT_EQ(allocations().live_blocks_of(2), propagates ? 0 : 1);
      EXPECT_TRUE(allocations().clean());
      // Both stay usable with their allocators.
      source.emplace(7);
      for (int i = 0; i < 20; ++i) {
        target.emplace(i);
      }
      ASSERT_TRUE(source.validate());
      ASSERT_TRUE(target.validate());
      EXPECT_EQ(source.top().value(), 7);
    }
    EXPECT_TRUE(allocations().clean());
  }
}

// is_always_equal is false for this allocator, so the stack has to compare ids at run time. Both
// are 3, so even a policy that does not propagate can hand the buffers over without touching an
// element.
TYPED_TEST(StackPropagationTest, MoveAssignmentBetweenEqualAllocatorsTakesTheBuffers) {
  using stack_type = typename TestFixture::counting_stack;
  stack_type source = TestFixture::make_stack(3, 0, 100);
  stack_type target = TestFixture::make_stack(3, 500, 10);
  const long allocated = allocations().allocations;
  const long moves = elements().moves;
  const auto addresses = addresses_of(source);
  target = std::move(source);
  EXPECT_EQ(allocations().allocations, allocated);
  EXPECT_EQ(elements().moves, moves);
  EXPECT_EQ(addresses_of(target), addresses);
  EXPECT_EQ(values_of(target), iota_values(100));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
}

// Move construction ignores the propagation traits, so the result is the same for every policy.
// Moving this allocator copies its id, which leaves the source with id 4 for its next buffer.
TYPED_TEST(StackPropagationTest, MoveConstructionTakesTheAllocatorAndTheBuffers) {
  using stack_type = typename TestFixture::counting_stack;
  stack_type source = TestFixture::make_stack(4, 0, 100);
  const long allocated = allocations().allocations;
  const long moves = elements().moves;
  stack_type target(std::move(source));
  EXPECT_EQ(target.get_allocator().id(), 4);
  EXPECT_EQ(allocations().allocations, allocated);
  EXPECT_EQ(elements().moves, moves);
  EXPECT_EQ(values_of(target), iota_values(100));
  source.emplace(1);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(allocations().allocation_ids.back(), 4);
}

TYPED_TEST(StackPropagationTest, AllocatorExtendedMoveConstruction) {
  using stack_type = typename TestFixture::counting_stack;
  using allocator = typename TestFixture::counting_alloc;
  {
    // Equal allocators: the buffers change hands.
    stack_type source = TestFixture::make_stack(6, 0, 100);
    const long allocated = allocations().allocations;
    const auto addresses = addresses_of(source);
    // Here the comparison of the given allocator with the source's decides, not a trait: 6 equals
    // 6, so the addresses stay the same.
    stack_type target(std::move(source), allocator(6));
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(addresses_of(target), addresses);
    EXPECT_EQ(values_of(target), iota_values(100));
    ASSERT_TRUE(source.validate());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.empty());
  }
  {
    // Unequal allocators: the elements move one by one into new buffers.
    stack_type source = TestFixture::make_stack(6, 0, 100);
    const long moves = elements().moves;
    const std::size_t before = allocations().allocation_ids.size();
    stack_type target(std::move(source), allocator(9));
    EXPECT_EQ(target.get_allocator().id(), 9);
    EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{9});
    // Memory of allocator 6 cannot be returned through allocator 9, so all 100 elements move, once
    // each, into one new buffer.
    EXPECT_EQ(elements().moves - moves, 100);
    EXPECT_EQ(values_of(target), iota_values(100));
    ASSERT_TRUE(source.validate());  // NOLINT(bugprone-use-after-move)
  }
  EXPECT_TRUE(allocations().clean());
}

TYPED_TEST(StackPropagationTest, SwapFollowsPocs) {
  using stack_type = typename TestFixture::counting_stack;
  constexpr bool propagates = TypeParam::pocs::value;
  {
    // Unequal allocators may only be swapped when they propagate.
    stack_type a = TestFixture::make_stack(1, 0, 30);
    // Swapping containers whose allocators are unequal and do not propagate is undefined
    // behaviour, so without propagation both stacks get id 1.
    stack_type b = TestFixture::make_stack(propagates ? 2 : 1, 100, 60);
    const long allocated = allocations().allocations;
    const auto a_addresses = addresses_of(a);
    a.swap(b);
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(addresses_of(b), a_addresses);
    EXPECT_EQ(values_of(b), iota_values(30));
    EXPECT_EQ(b.get_allocator().id(), 1);
    EXPECT_EQ(a.get_allocator().id(), propagates ? 2 : 1);
    // The free swap undoes the member swap; the one after the checks exchanges them again, so the
    // growth below starts from swapped stacks.
    swap(a, b);
    EXPECT_EQ(a.get_allocator().id(), 1);
    EXPECT_EQ(values_of(a), iota_values(30));
    swap(a, b);
    // Each grows with the allocator it now has, and returns every buffer to
    // the allocator that made it.
    for (int i = 0; i < 100; ++i) {
      // a now holds 60 elements and b 30, so they reach 160 and 130. Both pass the 120 slots of
      // four buffers and must allocate with the allocator they were swapped to.
      a.emplace(i);
      b.emplace(i);
    }
  }
  EXPECT_TRUE(allocations().clean()) << "a buffer was returned to the wrong allocator";
}

// ---------------------------------------------------------------------------
// The allocator's own construct and destroy

template <class T>
using lifetime_counting_stack =
    zent::stack<T, zent::indexable_stack_impl<T, 2, 8, lifetime_counting_allocator<T>>>;

// int needs no destructor call, so a stack could skip ending its elements; this trait tells it
// that the allocator has a destroy that must still be called.
static_assert(zent::detail::customises_destroy<lifetime_counting_allocator<int>, int>::value, "");
static_assert(!zent::detail::customises_destroy<std::allocator<int>, int>::value,
              "std::allocator's destroy is what allocator_traits does without one");
static_assert(!zent::detail::customises_destroy<counting_allocator<int>, int>::value, "");
#if ZENT_HAS_PMR
static_assert(!zent::detail::customises_destroy<std::pmr::polymorphic_allocator<int>, int>::value,
              "its destroy is what allocator_traits does without one");
#endif

// Every element the stack makes, of a trivially destructible type or not,
// is made by the allocator's construct and ended by its destroy, whichever
// operation ends it: 100 pushes, an operation, and the stack's end.
template <class T>
void expect_every_element_ended_through_the_allocator() {
  using stack = lifetime_counting_stack<T>;
  // The lambdas capture nothing, so they convert to plain function pointers. Values from make<T>
  // are made outside the allocator and do not count. Move assignment constructs only the
  // temporary's 3 elements: the allocators are equal, so the buffers are taken over and those 3
  // end with s, leaving 100 destroys for the old elements.
  const struct {
    const char* name;
    void (*operation)(stack&);
    long constructs;  // by the operation, beyond the 100 pushes
    long destroys;    // by the operation itself, before the stack's end
  } cases[] = {
      {"the stack's end alone", [](stack&) {}, 0, 0},
      {"clear", [](stack& s) { s.clear(); }, 0, 100},
      {"assign", [](stack& s) { s.assign(5, make<T>(7)); }, 5, 100},
      {"pop",
       [](stack& s) {
         while (!s.empty()) s.pop();
       },
       0, 100},
      {"pop to 37",
       [](stack& s) {
         while (s.count() > 37) s.pop();
       },
       0, 63},
      {"resize down", [](stack& s) { s.resize(10); }, 0, 90},
      {"resize up", [](stack& s) { s.resize(150); }, 50, 0},
      {"copy assignment",
       [](stack& s) {
         // The source's 3 elements and their 3 copies make 6 constructs. The source ends with the
         // lambda, so its 3 destroys add to the 100 of the replaced elements.
         const stack source(3, make<T>(1));
         s = source;
       },
       3 + 3, 100 + 3},
      {"move assignment", [](stack& s) { s = stack(3, make<T>(1)); }, 3, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    {
      stack s;
      fill(s, 0, 100);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(allocations().constructs, 100);
      // 100 pushes cross several buffers, yet there are exactly 100 constructs and no destroys:
      // growth leaves elements where they are.
      EXPECT_EQ(allocations().destroys, 0);
      c.operation(s);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(allocations().constructs, 100 + c.constructs);
      EXPECT_EQ(allocations().destroys, c.destroys);
    }
    EXPECT_EQ(allocations().constructs, 100 + c.constructs);
    // Once the stack has ended, destroys must equal constructs. For copy assignment that is 106 of
    // each: 103 during the operation and 3 at the end.
    EXPECT_EQ(allocations().destroys, 100 + c.constructs) << "an element ended without destroy";
  }
}

// The move constructor and a move assignment whose allocator propagates
// move the allocator, never copy it; a non-propagating one keeps the
// target's.
TEST_F(CountersTest, MovesMoveTheAllocator) {
  const struct {
    const char* name;
    std::function<void()> move;
  } cases[] = {
      {"move construction",
       [] {
         using stack = zent::stack<
             int, zent::indexable_stack_impl<int, 2, 8, allocator_copy_counting_allocator<int>>>;
         stack source(allocator_copy_counting_allocator<int>(3));
         fill(source, 0, 30);
         // Building and filling the source may copy the allocator, so the count restarts here and
         // covers only the move and the get_allocator() call after it.
         allocations().allocator_copies = 0;
         const stack target(std::move(source));
         EXPECT_EQ(target.get_allocator().id(), 3);
         EXPECT_EQ(values_of(target), iota_values(30));
       }},
      {"propagating move assignment",
       [] {
         using stack = zent::stack<
             int, zent::indexable_stack_impl<
                      int, 2, 8, allocator_copy_counting_allocator<int, propagate_on_move_only>>>;
         using alloc = allocator_copy_counting_allocator<int, propagate_on_move_only>;
         stack source{alloc(4)};
         stack target{alloc(5)};
         fill(source, 0, 30);
         fill(target, 0, 3);
         allocations().allocator_copies = 0;
         // Allocator 4 replaces 5 by move, and the target's old buffer still has to go back to
         // allocator 5.
         target = std::move(source);
         ASSERT_TRUE(target.validate());
         EXPECT_EQ(target.get_allocator().id(), 4);
         EXPECT_EQ(values_of(target), iota_values(30));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counters();
    c.move();
    // get_allocator() returns a copy: one for each call above.
    EXPECT_EQ(allocations().allocator_copies, 1) << "the allocator was copied";
    EXPECT_GT(allocations().allocator_moves, 0);
  }
}

// int is trivially destructible, while counted and std::string are class types, so both ways a
// stack may treat the end of an element are covered. Each block limits its trace to one type.
TEST_F(CountersTest, EveryElementEndsThroughTheAllocatorsDestroy) {
  {
    SCOPED_TRACE("int");
    expect_every_element_ended_through_the_allocator<int>();
  }
  {
    SCOPED_TRACE("counted");
    expect_every_element_ended_through_the_allocator<counted>();
  }
  {
    SCOPED_TRACE("std::string");
    expect_every_element_ended_through_the_allocator<std::string>();
  }
}

}  // namespace
}  // namespace zent_tests
