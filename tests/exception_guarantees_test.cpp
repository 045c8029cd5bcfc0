// What a failure leaves of a zent::stack, part one: the operations that
// never throw, and the strong guarantee of push, and of construction and
// assignment, which leak nothing, proven by countdown fault injection.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Compile-time promises

static_assert(noexcept(std::declval<int_stack&>().pop()), "pop never throws");
// The noexcept operator does not evaluate its operand, so std::declval can stand in for a stack
// and none is built. It yields true when no part of the expression may throw, so these assertions
// check the declared promises at compile time; the tests below run the code.
static_assert(noexcept(std::declval<int_stack&>().pop_back()), "pop_back never throws");
static_assert(noexcept(std::declval<int_stack&>().clear()), "clear never throws");
static_assert(noexcept(std::declval<int_stack&>().swap(std::declval<int_stack&>())),
              "swap never throws");
// The unqualified name lets argument-dependent lookup find the free swap that belongs to the
// stack, the same way generic code would call it.
static_assert(noexcept(swap(std::declval<int_stack&>(), std::declval<int_stack&>())),
              "the free swap never throws");
static_assert(std::is_nothrow_swappable<int_stack>::value, "swap never throws");
// std::vector relies on this promise: when it reallocates, it moves copyable elements only if
// their move constructor cannot throw, and copies them otherwise. Without noexcept here, a growing
// vector of stacks would copy each stack in full.
static_assert(std::is_nothrow_move_constructible<int_stack>::value,
              "move construction never throws");
static_assert(std::is_nothrow_destructible<int_stack>::value, "destruction never throws");
// Two std::allocator objects compare equal, so the target can take over buffers the source
// allocated and needs no memory of its own.
static_assert(std::is_nothrow_move_assignable<int_stack>::value,
              "move assignment with std::allocator never throws");
static_assert(noexcept(std::declval<const int_stack&>().count()), "count never throws");
static_assert(noexcept(std::declval<const int_stack&>().capacity()), "capacity never throws");
static_assert(noexcept(std::declval<const int_stack&>().is_empty()), "is_empty never throws");
static_assert(noexcept(std::declval<const int_stack&>().size()), "size never throws");
static_assert(noexcept(std::declval<const int_stack&>().empty()), "empty never throws");
static_assert(noexcept(std::declval<const int_stack&>().max_size()), "max_size never throws");
static_assert(noexcept(int_stack::max_count()), "max_count never throws");
static_assert(noexcept(std::declval<const int_stack&>().get_allocator()),
              "get_allocator never throws");
static_assert(noexcept(std::declval<int_stack&>().begin()), "begin never throws");
static_assert(noexcept(std::declval<int_stack&>().end()), "end never throws");
// Const and non-const access are asserted apart, since each overload carries its own noexcept and
// one could lose it while the other keeps it.
static_assert(noexcept(std::declval<const int_stack&>().begin()), "begin never throws");
static_assert(noexcept(std::declval<const int_stack&>().end()), "end never throws");
static_assert(noexcept(std::declval<const int_stack&>().cbegin()), "cbegin never throws");
static_assert(noexcept(std::declval<const int_stack&>().cend()), "cend never throws");
static_assert(noexcept(std::declval<int_stack&>().rbegin()), "rbegin never throws");
static_assert(noexcept(std::declval<int_stack&>().rend()), "rend never throws");
static_assert(noexcept(std::declval<const int_stack&>().validate()), "validate never throws");

// With an allocator that is not always equal, move assignment can only be
// noexcept when the allocator propagates; move construction and swap stay
// noexcept.
using unequal_stack = counting_stack_of<int, propagate_none>;
using propagating_stack = counting_stack_of<int, propagate_all>;
// A stack under construction has no earlier allocator that could disagree with the source's, so
// this holds even for an allocator that does not propagate.
static_assert(std::is_nothrow_move_constructible<unequal_stack>::value, "");
// This asserts the absence of the promise. When the allocators differ and the target keeps its
// own, it cannot adopt the source's buffers and has to allocate; the last test in this file makes
// that allocation fail.
static_assert(!std::is_nothrow_move_assignable<unequal_stack>::value,
              "an unequal allocator may make move assignment allocate");
static_assert(std::is_nothrow_move_assignable<propagating_stack>::value,
              "a propagating allocator makes move assignment constant");
static_assert(noexcept(std::declval<unequal_stack&>().swap(std::declval<unequal_stack&>())), "");
// Growth links a new buffer in before constructing the element there only
// when the construction cannot throw: decided from the element itself when
// the allocator constructs as std::allocator does (whatever noexcept a
// library gives allocator_traits::construct), and from the allocator's own
// construct otherwise.
template <class T>
struct allocator_with_construct : std::allocator<T> {
  // The base class may bring a rebind of its own that names std::allocator<U>. Without this one, a
  // container that rebinds the allocator would then lose the construct below, and the assertion
  // about it would test something else.
  template <class U>
  struct rebind {
    using other = allocator_with_construct<U>;
  };
  // Leaving out noexcept is the point of this function: constructing an int cannot throw, but the
  // declaration does not say so. The cast to void* together with ::new selects the global
  // placement form, even if U declares an operator new.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
// The arguments of the trait are the allocator, the element type and then the constructor's
// argument types; const int& is the case of pushing a copy.
static_assert(
    zent::detail::constructs_without_throwing<std::allocator<int>, int, const int&>::value, "");
// With this answer an int pushed through the counting allocator is made after its buffer is
// linked, so the fault-injected push of counting_stack_of<int> covers that order, and
// throwing_copy covers the other.
static_assert(
    zent::detail::constructs_without_throwing<counting_allocator<int>, int, const int&>::value, "");
// Here std::allocator does not decide: the copy constructor of the element may throw, so the
// answer is no and the element has to be made before the buffer is linked.
static_assert(!zent::detail::constructs_without_throwing<
                  std::allocator<throwing_copy>, throwing_copy, const throwing_copy&>::value,
              "");
static_assert(!zent::detail::constructs_without_throwing<allocator_with_construct<int>, int,
                                                         const int&>::value,
              "an allocator's construct that may throw decides");
static_assert(zent::detail::constructs_without_throwing<lifetime_counting_allocator<int>, int,
                                                        const int&>::value,
              "so does one that cannot, whatever allocator_traits::construct declares");

#if ZENT_HAS_PMR
// A polymorphic_allocator does not propagate on move assignment, and two of them may refer to
// different memory resources, so the assignment may have to allocate.
static_assert(!std::is_nothrow_move_assignable<zent::pmr::stack<int>>::value, "");
static_assert(std::is_nothrow_move_constructible<zent::pmr::stack<int>>::value, "");
#endif

// Because of noexcept, an exception that escaped shrink_to_fit would end in std::terminate, so an
// allocation that fails inside it has to be dealt with there.
static_assert(noexcept(std::declval<int_stack&>().shrink_to_fit()), "shrink_to_fit never throws");
static_assert(noexcept(std::declval<int_stack&>().segments()), "segments never throws");
static_assert(noexcept(std::declval<const int_stack&>().segments()), "segments never throws");

// ---------------------------------------------------------------------------
// Countdown fault injection

using throwing_stack = counting_stack_of<throwing_copy>;
using propagating_throwing_stack = counting_stack_of<throwing_copy, propagate_all>;

// The stack of the elements 0 to n - 1 that pushes alone make, or, when
// `after_a_pop`, that one push more and a pop make: at a buffer boundary the
// newest buffer is then empty and kept.
template <class Stack>
Stack grown_stack_of(int n, bool after_a_pop) {
  // Pushing one element too many and popping it leaves the same values 0 to n - 1 but possibly
  // more capacity. With a first buffer of 8, n = 8 takes nine pushes, so the second buffer exists
  // and stays, empty, after the pop.
  Stack s = throwing_stack_of<Stack>(0, after_a_pop ? n + 1 : n);
  if (after_a_pop) {
    s.pop();
  }
  return s;
}

// Pushes onto stacks grown to counts around the buffer boundaries, with
// each allocation and then each element copy failing in turn. An element
// whose copy may throw is made in a new buffer before the buffer is linked
// in; an int, which copies without throwing, is made after the buffer is
// linked. Either way a failure must leave the stack as it was.
template <class Stack>
void expect_fault_injected_push_strong(int copy_failures) {
  for (const bool after_a_pop : {false, true}) {
    for (int n : {0, 1, 5, 7, 8, 9, 23, 24, 25, 56, 100}) {
      SCOPED_TRACE(std::to_string(n) + " elements" + (after_a_pop ? " after a pop" : ""));
      // The element is made before any failure is armed, so the one copy that can fail is the one
      // push makes. Its value n also continues the sequence, which is why a successful push leaves
      // iota_values(n + 1).
      const typename Stack::value_type x(n);
      Stack s;
      // The setup step fills these and the check reads them, so they live outside both. They are
      // taken again on every attempt because a rebuilt stack has new addresses, and capacity is
      // used once more after the last attempt, still holding its value from before the push.
      int capacity = 0;
      long live_blocks = 0;
      long live_elements = 0;
      std::vector<const void*> addresses;
      const failures_seen seen = inject_failures(
          [&] {
            // Every attempt starts from a freshly grown stack.
            s = grown_stack_of<Stack>(n, after_a_pop);
            capacity = s.capacity();
            live_blocks = allocations().live_blocks();
            live_elements = elements().live;
            addresses = addresses_of(s);
          },
          [&] { s.push(x); },
          [&] {
            ASSERT_TRUE(s.validate());
            EXPECT_EQ(s.count(), n);
            EXPECT_EQ(s.capacity(), capacity);
            EXPECT_EQ(values_of(s), iota_values(n));
            // Equal values would not reveal that elements had been moved to other storage.
            // Comparing addresses shows that pointers into the stack survive a failed push.
            EXPECT_EQ(addresses_of(s), addresses);
            // Counting blocks catches a new buffer, or the table of origins, that was allocated
            // before the failure and not given back.
            EXPECT_EQ(allocations().live_blocks(), live_blocks);
            EXPECT_EQ(elements().live, live_elements);
            // The stack still grows, reuses a kept buffer and releases it
            // one pop late.
            s.push(x);
            ASSERT_TRUE(s.validate());
            EXPECT_EQ(values_of(s), iota_values(n + 1));
            EXPECT_EQ(s.capacity(), capacity_after_pushes(n + 1));
            s.pop();
            ASSERT_TRUE(s.validate());
            EXPECT_EQ(values_of(s), iota_values(n));
            // An empty stack has nothing left for a second pop once the pushed element is gone, so
            // n = 0 stops here.
            if (n > 0) {
              s.pop();
              ASSERT_TRUE(s.validate());
              EXPECT_EQ(values_of(s), iota_values(n - 1));
              EXPECT_EQ(s.capacity(), default_geometry.capacity_after_pop_to(n - 1));
            }
          });
      // The push that adds the second buffer first makes the table of
      // buffer origins, a second allocation that may fail.
      const bool at_boundary = n == capacity;
      const bool adds_second_buffer = at_boundary && capacity == default_geometry.initial;
      // With buffers of 8 and then 16, a stack grown by pushes alone expects 2 at n = 8, 1 at n =
      // 24 and 0 at n = 9. After a pop, n = 8 has capacity 24, is not at a boundary and expects 0,
      // because the kept buffer is reused.
      EXPECT_EQ(seen.allocations, adds_second_buffer ? 2 : at_boundary ? 1 : 0);
      EXPECT_EQ(seen.copies, copy_failures);
      // The last attempt runs without a failure, so s now holds the result of a push that
      // succeeded.
      EXPECT_EQ(values_of(s), iota_values(n + 1));
      ASSERT_TRUE(s.validate());
    }
  }
}

TEST_F(CountersTest, FaultInjectionPushIsStrong) {
  expect_fault_injected_push_strong<throwing_stack>(1);
  expect_fault_injected_push_strong<counting_stack_of<int>>(0);
}

TEST_F(CountersTest, FaultInjectionCountConstructionLeaksNothing) {
  for (int n : {0, 1, 3, 7, 8, 9, 20, 100}) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    const throwing_copy x(3);
    const failures_seen seen = inject_failures(
        [&] {
          const throwing_stack s(n, x);
          EXPECT_EQ(values_of(s), std::vector<int>(static_cast<std::size_t>(n), 3));
        },
        [&] {
          EXPECT_EQ(allocations().live_blocks(), 0);
          // The one live element is x. When the k-th copy fails, the k - 1 elements already made
          // have to be destroyed, or this count would be higher.
          EXPECT_EQ(elements().live, 1);
        });
    // One allocation is expected for 100 elements as for none: the count is known beforehand, so a
    // single buffer is made to hold them, and an empty stack has a buffer too.
    EXPECT_EQ(seen.allocations, 1);
    EXPECT_EQ(seen.copies, n);
    EXPECT_EQ(allocations().live_blocks(), 0);
    EXPECT_EQ(elements().live, 1);
  }
}

TEST_F(CountersTest, FaultInjectionRangeConstructionLeaksNothing) {
  for (int n : {0, 1, 7, 8, 9, 24, 25, 100}) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    std::vector<throwing_copy> source;
    // Reserving keeps the vector from reallocating, which would copy elements whose copy may
    // throw.
    source.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      source.emplace_back(i);
    }
    const auto check = [&] {
      EXPECT_EQ(allocations().live_blocks(), 0);
      // The n live elements are those of the source vector. Its memory comes from std::allocator
      // and so does not appear in the block count, which must be zero.
      EXPECT_EQ(elements().live, n);
    };
    // A forward range is measured first and copied into one buffer.
    failures_seen seen = inject_failures(
        [&] {
          const throwing_stack s(source.begin(), source.end());
          EXPECT_EQ(values_of(s), iota_values(n));
        },
        check);
    EXPECT_EQ(seen.allocations, 1);
    EXPECT_EQ(seen.copies, n);
    // An input range grows buffer by buffer.
    seen = inject_failures(
        [&] {
          // Wrapping the iterators as input-only hides the distance between them, so the
          // constructor cannot measure the range first.
          const throwing_stack s(input_only(source.begin()), input_only(source.end()));
          EXPECT_EQ(values_of(s), iota_values(n));
        },
        check);
    EXPECT_EQ(seen.allocations, default_geometry.blocks_after_pushes(n));
    // Still n copies although several buffers were added: growing does not copy the elements that
    // are already in place.
    EXPECT_EQ(seen.copies, n);
    check();
  }
}

TEST_F(CountersTest, FaultInjectionInitializerListConstructionLeaksNothing) {
  const failures_seen seen = inject_failures(
      [&] {
        const throwing_stack s{throwing_copy(1), throwing_copy(2), throwing_copy(3)};
        EXPECT_EQ(values_of(s), (std::vector<int>{1, 2, 3}));
      },
      [&] {
        EXPECT_EQ(allocations().live_blocks(), 0);
        // The temporaries of the initializer list are destroyed as the exception leaves the
        // operation, before this check runs, so no element at all may remain.
        EXPECT_EQ(elements().live, 0);
      });
  EXPECT_EQ(seen.allocations, 1);
  EXPECT_EQ(seen.copies, 3);
}

TEST_F(CountersTest, FaultInjectionCopyConstructionLeaksNothing) {
  for (int n : {0, 1, 8, 9, 25, 100}) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    const throwing_stack source = throwing_stack_of<throwing_stack>(0, n);
    const long live_blocks = allocations().live_blocks();
    const failures_seen seen = inject_failures(
        [&] {
          const throwing_stack copy(source);
          EXPECT_EQ(values_of(copy), iota_values(n));
        },
        [&] {
          EXPECT_EQ(allocations().live_blocks(), live_blocks);
          EXPECT_EQ(elements().live, n);
          EXPECT_EQ(values_of(source), iota_values(n));
          ASSERT_TRUE(source.validate());
        });
    // The copy gets one buffer sized for all elements, even when the source, grown by pushes, is
    // spread over several.
    EXPECT_EQ(seen.allocations, 1);
    EXPECT_EQ(seen.copies, n);
  }
}

template <class Stack>
void fault_inject_copy_assignment() {
  for (int n : {0, 1, 8, 9, 25, 100}) {
    for (int m : {0, 3, 9, 30}) {
      SCOPED_TRACE(std::to_string(n) + " elements onto " + std::to_string(m));
      // Each pair of sizes starts from zeroed counters, and the inner block destroys source and
      // target before the final checks, so those can demand exactly zero blocks and elements.
      reset_counters();
      {
        // The last argument is the allocator's id. Giving source 1 and target 2 makes it visible
        // which allocator the target ends up with, and values from 1000 up cannot be mistaken for
        // the source's.
        const Stack source = throwing_stack_of<Stack>(0, n, 1);
        Stack target = throwing_stack_of<Stack>(1000, m, 2);
        const std::vector<int> target_values = values_of(target);
        const int target_capacity = target.capacity();
        std::vector<const void*> target_addresses;
        long live_blocks = 0;
        const failures_seen seen = inject_failures(
            [&] {
              target = throwing_stack_of<Stack>(1000, m, 2);
              target_addresses = addresses_of(target);
              live_blocks = allocations().live_blocks();
            },
            [&] { target = source; },
            [&] {
              ASSERT_TRUE(target.validate());
              EXPECT_EQ(values_of(target), target_values);
              // The same addresses after a failure mean the old elements were not touched: the
              // copy has to be complete before the target gives up its own buffers.
              EXPECT_EQ(addresses_of(target), target_addresses);
              EXPECT_EQ(target.capacity(), target_capacity);
              EXPECT_EQ(target.get_allocator().id(), 2);
              EXPECT_EQ(values_of(source), iota_values(n));
              EXPECT_EQ(allocations().live_blocks(), live_blocks);
              EXPECT_EQ(elements().live, n + m);
              EXPECT_TRUE(allocations().clean());
            });
        EXPECT_EQ(seen.allocations, 1);
        EXPECT_EQ(seen.copies, n);
        ASSERT_TRUE(target.validate());
        EXPECT_EQ(values_of(target), iota_values(n));
        EXPECT_EQ(target.get_allocator().id(),
                  Stack::allocator_type::propagate_on_container_copy_assignment::value ? 1 : 2);
        // The m old elements are gone by now, leaving n in the source and n in the target; with n
        // = 9 and m = 30, the count falls from 39 before the assignment to 18 after it.
        EXPECT_EQ(elements().live, 2 * n);
      }
      EXPECT_EQ(allocations().live_blocks(), 0);
      EXPECT_TRUE(allocations().clean());
      EXPECT_EQ(elements().live, 0);
    }
  }
}

TEST_F(CountersTest, FaultInjectionCopyAssignmentIsStrong) {
  fault_inject_copy_assignment<throwing_stack>();
}

TEST_F(CountersTest, FaultInjectionCopyAssignmentIsStrongWhenTheAllocatorPropagates) {
  fault_inject_copy_assignment<propagating_throwing_stack>();
}

TEST_F(CountersTest, FaultInjectionInitializerListAssignmentIsStrong) {
  throwing_stack target;
  std::vector<int> target_values;
  int capacity = 0;
  long live_blocks = 0;
  const failures_seen seen = inject_failures(
      [&] {
        target = throwing_stack_of<throwing_stack>(1000, 30);
        target_values = values_of(target);
        capacity = target.capacity();
        live_blocks = allocations().live_blocks();
      },
      [&] {
        target = {throwing_copy(1), throwing_copy(2), throwing_copy(3)};
      },
      [&] {
        ASSERT_TRUE(target.validate());
        EXPECT_EQ(values_of(target), target_values);
        EXPECT_EQ(target.capacity(), capacity);
        EXPECT_EQ(allocations().live_blocks(), live_blocks);
        // These are the target's own 30 elements; the list and any partial copy of it have been
        // destroyed by the time the check runs.
        EXPECT_EQ(elements().live, 30);
      });
  EXPECT_EQ(seen.allocations, 1);
  EXPECT_EQ(seen.copies, 3);
  EXPECT_EQ(values_of(target), (std::vector<int>{1, 2, 3}));
}

TEST_F(CountersTest, FaultInjectionMoveAssignmentBetweenUnequalAllocatorsIsStrongForTheTarget) {
  // A move that has to allocate can fail; the target must then be intact.
  using stack_type = counting_stack_of<throwing_copy, propagate_none>;
  // Allocator ids 1 and 2 with propagate_none force the target to allocate for the 40 elements
  // instead of taking over the source's buffers.
  stack_type source = throwing_stack_of<stack_type>(0, 40, 1);
  stack_type target = throwing_stack_of<stack_type>(1000, 20, 2);
  const auto target_values = values_of(target);
  // A countdown of 1 makes the next allocation fail. It is armed after both stacks are built, so
  // it strikes inside the move assignment, and it is set back to 0 so that the retry below can
  // allocate.
  allocations().fail_countdown = 1;
  EXPECT_THROW(target = std::move(source), std::bad_alloc);
  allocations().fail_countdown = 0;
  ASSERT_TRUE(target.validate());
  EXPECT_EQ(values_of(target), target_values);
  // The allocation fails before any element is moved out, so the source still holds all its values
  // and the same move can be tried again.
  EXPECT_EQ(values_of(source), iota_values(40));  // NOLINT(bugprone-use-after-move)
  target = std::move(source);
  EXPECT_EQ(values_of(target), iota_values(40));
}

}  // namespace
}  // namespace zent_tests
