// What a failure leaves of a zent::stack: the operations that never throw,
// the strong guarantee of push, construction, assignment, resize, assign
// and append_range proven by countdown fault injection, the failures that
// the countdown cannot see, and the checks that stop the program.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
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
// The noexcept operator inspects its operand without running it, so std::declval can stand in for
// a stack that is never made. Popping an empty stack does not weaken the promise: its check stops
// the program and throws nothing, as the death tests below show.
static_assert(noexcept(std::declval<int_stack&>().pop_back()), "pop_back never throws");
static_assert(noexcept(std::declval<int_stack&>().clear()), "clear never throws");
static_assert(noexcept(std::declval<int_stack&>().swap(std::declval<int_stack&>())),
              "swap never throws");
// The call is unqualified, so argument-dependent lookup can pick the overload that belongs to the
// stack. The trait below asks the same question the way generic code does, with std::swap also in
// view.
static_assert(noexcept(swap(std::declval<int_stack&>(), std::declval<int_stack&>())),
              "the free swap never throws");
static_assert(std::is_nothrow_swappable<int_stack>::value, "swap never throws");
static_assert(std::is_nothrow_move_constructible<int_stack>::value,
              "move construction never throws");
static_assert(std::is_nothrow_destructible<int_stack>::value, "destruction never throws");
// Any two std::allocator objects compare equal, so the target can take over the source's buffers
// and has nothing to allocate.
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
// Move construction takes the allocator along with the buffers, so the two can never be mismatched
// and nothing has to be allocated.
static_assert(std::is_nothrow_move_constructible<unequal_stack>::value, "");
// When the allocators differ and the target keeps its own, it cannot adopt the source's buffers
// and has to allocate room for the elements. The test of move assignment between unequal
// allocators below makes exactly that allocation fail.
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
  // Without this member, a rebind inherited from std::allocator, where the library still has one,
  // would name std::allocator<U>, and the construct below would be lost on the way to another
  // element type.
  template <class U>
  struct rebind {
    using other = allocator_with_construct<U>;
  };
  // Deliberately not declared noexcept, although making an int here cannot throw. The trait has to
  // believe the declaration, so the assertion on allocator_with_construct<int> below expects
  // false.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
// The arguments are the allocator, the element type and then the types the element is made from,
// here a copy from a const reference.
static_assert(
    zent::detail::constructs_without_throwing<std::allocator<int>, int, const int&>::value, "");
static_assert(
    zent::detail::constructs_without_throwing<counting_allocator<int>, int, const int&>::value, "");
// The allocator is the plain one, so the element decides: copying a throwing_copy may throw, and
// growth must then build the element before it links the new buffer.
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
// A polymorphic allocator does not propagate on move assignment, and two of them are equal only
// when their memory resources are, so the assignment may have to allocate. Move construction
// carries the source's resource over and stays noexcept.
static_assert(!std::is_nothrow_move_assignable<zent::pmr::stack<int>>::value, "");
static_assert(std::is_nothrow_move_constructible<zent::pmr::stack<int>>::value, "");
#endif

static_assert(noexcept(std::declval<int_stack&>().shrink_to_fit()), "shrink_to_fit never throws");
static_assert(noexcept(std::declval<int_stack&>().segments()), "segments never throws");
static_assert(noexcept(std::declval<const int_stack&>().segments()), "segments never throws");

// ---------------------------------------------------------------------------
// Countdown fault injection

using throwing_stack = counting_stack_of<throwing_copy>;
using propagating_throwing_stack = counting_stack_of<throwing_copy, propagate_all>;

// Makes a stack of the n consecutive values from first on: first 1000 and n 3 give 1000, 1001 and
// 1002, and n 0 gives an empty stack. Each element is emplaced from an int, so the elements are
// not made by copying. The id marks the allocator, so that a test can tell later whose allocator a
// stack holds.
template <class Stack>
Stack throwing_stack_of(int first, int n, int id = 0) {
  Stack s{typename Stack::allocator_type(id)};
  for (int i = first; i < first + n; ++i) {
    s.emplace(i);
  }
  return s;
}

// The stack of the elements 0 to n - 1 that pushes alone make, or, when
// `after_a_pop`, that one push more and a pop make: at a buffer boundary the
// newest buffer is then empty and kept.
template <class Stack>
Stack grown_stack_of(int n, bool after_a_pop) {
  // With n 8 and a pop, nine pushes open the second buffer and raise the capacity to 24; the pop
  // then leaves 8 elements, with that buffer empty but still owned. Pushes alone would give the
  // same 8 elements with a capacity of 8.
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
    // The default buffers hold 8, 16 and 32 elements and so on, which puts the boundaries at 8, 24
    // and 56. The list takes these counts, several of their neighbours and some counts well inside
    // a buffer.
    for (int n : {0, 1, 5, 7, 8, 9, 23, 24, 25, 56, 100}) {
      SCOPED_TRACE(std::to_string(n) + " elements" + (after_a_pop ? " after a pop" : ""));
      // The pushed value equals the count, so a stack of 0 to n - 1 becomes 0 to n and can be
      // compared with iota_values(n + 1).
      const typename Stack::value_type x(n);
      Stack s;
      // These variables live outside the lambdas because the first lambda refreshes them before
      // every attempt and the last one compares against them. The addresses in particular change
      // each time the stack is rebuilt.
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
            // Equal values alone would not show that the elements stayed put. Comparing addresses
            // also catches a push that moved them elsewhere before it failed.
            addresses = addresses_of(s);
          },
          [&] { s.push(x); },
          [&] {
            ASSERT_TRUE(s.validate());
            EXPECT_EQ(s.count(), n);
            EXPECT_EQ(s.capacity(), capacity);
            EXPECT_EQ(values_of(s), iota_values(n));
            EXPECT_EQ(addresses_of(s), addresses);
            EXPECT_EQ(allocations().live_blocks(), live_blocks);
            EXPECT_EQ(elements().live, live_elements);
            // The stack still grows, reuses a kept buffer and releases it
            // one pop late.
            s.push(x);
            ASSERT_TRUE(s.validate());
            EXPECT_EQ(values_of(s), iota_values(n + 1));
            // From here on the check pushes and pops on the stack that survived the failure. With
            // n 8 and a full first buffer, the push raises the capacity to 24, the first pop keeps
            // the second buffer although it is empty, and the second pop, down to 7, brings the
            // capacity back to 8.
            EXPECT_EQ(s.capacity(), capacity_after_pushes(n + 1));
            s.pop();
            ASSERT_TRUE(s.validate());
            EXPECT_EQ(values_of(s), iota_values(n));
            // An empty stack has no second element to pop, and popping it would stop the program
            // instead of failing the test.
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
      // With n 8 the capacity is 8 after pushes alone, so the push allocates the table and the
      // buffer: two failures. With n 24 the table exists already and only the buffer can fail.
      // After a pop at n 8 the capacity is 24, the kept buffer takes the element and no allocation
      // is made.
      const bool adds_second_buffer = at_boundary && capacity == default_geometry.initial;
      EXPECT_EQ(seen.allocations, adds_second_buffer ? 2 : at_boundary ? 1 : 0);
      EXPECT_EQ(seen.copies, copy_failures);
      EXPECT_EQ(values_of(s), iota_values(n + 1));
      ASSERT_TRUE(s.validate());
    }
  }
}

TEST_F(CountersTest, FaultInjectionPushIsStrong) {
  // The argument is the number of copies that can be made to fail. A push copies one
  // throwing_copy, while copying an int cannot throw, so in the second run only allocations are
  // injected.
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
          // The failed constructor must have destroyed the elements it had made and released its
          // buffer. The one element left alive is x.
          EXPECT_EQ(allocations().live_blocks(), 0);
          EXPECT_EQ(elements().live, 1);
        });
    // One buffer is allocated whatever the count: n 0 still makes one, and n 100 gets a single
    // buffer large enough instead of a chain of growing ones.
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
    source.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      source.emplace_back(i);
    }
    const auto check = [&] {
      // The source vector does not use the counting allocator, so its memory does not show here,
      // but its n elements do count as live.
      EXPECT_EQ(allocations().live_blocks(), 0);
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
          const throwing_stack s(input_only(source.begin()), input_only(source.end()));
          EXPECT_EQ(values_of(s), iota_values(n));
        },
        check);
    // The first buffer costs one block, the ninth element two more (table and buffer), and each
    // later buffer one. So 8 elements take 1 block, 9 take 3, 25 take 4 and 100 take 5. The copies
    // stay at n, because growing never copies elements already in place.
    EXPECT_EQ(seen.allocations, default_geometry.blocks_after_pushes(n));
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
        // The check runs after the whole expression has unwound, so the elements of the
        // initializer list are gone as well and nothing at all may be alive.
        EXPECT_EQ(elements().live, 0);
      });
  EXPECT_EQ(seen.allocations, 1);
  // The three elements of the list are made from ints; what is counted is their copying into the
  // stack, since an initializer list offers its elements only as const.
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
    // The copy does not repeat the source's chain of buffers: 100 elements, spread over four
    // buffers in the source, are copied into a single one.
    EXPECT_EQ(seen.allocations, 1);
    EXPECT_EQ(seen.copies, n);
  }
}

// Copies a source of n elements, with allocator id 1, onto a target of m elements with id 2. The
// target's values start at 1000 and the source's at 0, so a target left half assigned would show
// in its values.
template <class Stack>
void fault_inject_copy_assignment() {
  for (int n : {0, 1, 8, 9, 25, 100}) {
    for (int m : {0, 3, 9, 30}) {
      SCOPED_TRACE(std::to_string(n) + " elements onto " + std::to_string(m));
      // Each pair of counts starts from zeroed counters, and the inner block destroys both stacks
      // before the final checks, so whatever is still live there has leaked.
      reset_counters();
      {
        const Stack source = throwing_stack_of<Stack>(0, n, 1);
        Stack target = throwing_stack_of<Stack>(1000, m, 2);
        const std::vector<int> target_values = values_of(target);
        const int target_capacity = target.capacity();
        std::vector<const void*> target_addresses;
        long live_blocks = 0;
        const failures_seen seen = inject_failures(
            [&] {
              // A successful attempt overwrites the target, so it is rebuilt before every one. The
              // values and the capacity read once above stay valid because every rebuild is the
              // same; addresses and live blocks are read anew.
              target = throwing_stack_of<Stack>(1000, m, 2);
              target_addresses = addresses_of(target);
              live_blocks = allocations().live_blocks();
            },
            [&] { target = source; },
            [&] {
              ASSERT_TRUE(target.validate());
              EXPECT_EQ(values_of(target), target_values);
              EXPECT_EQ(addresses_of(target), target_addresses);
              EXPECT_EQ(target.capacity(), target_capacity);
              EXPECT_EQ(target.get_allocator().id(), 2);
              EXPECT_EQ(values_of(source), iota_values(n));
              EXPECT_EQ(allocations().live_blocks(), live_blocks);
              // Any copies made before the failure must be destroyed again, which leaves the
              // source's n elements and the target's m.
              EXPECT_EQ(elements().live, n + m);
              EXPECT_TRUE(allocations().clean());
            });
        // New storage is made before the old is given up, even where the target has room: copying
        // 0 elements onto 30 still allocates one buffer. This is what lets a failure leave the
        // target alone.
        EXPECT_EQ(seen.allocations, 1);
        EXPECT_EQ(seen.copies, n);
        ASSERT_TRUE(target.validate());
        EXPECT_EQ(values_of(target), iota_values(n));
        // An allocator that propagates on copy assignment replaces the target's, giving id 1;
        // otherwise the target keeps id 2.
        EXPECT_EQ(target.get_allocator().id(),
                  Stack::allocator_type::propagate_on_container_copy_assignment::value ? 1 : 2);
        // The m old elements are gone, and source and target hold n each.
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
        // Only the target's 30 elements may be alive: the list and any copies made from it are
        // gone by the time the check runs.
        EXPECT_EQ(elements().live, 30);
      });
  EXPECT_EQ(seen.allocations, 1);
  EXPECT_EQ(seen.copies, 3);
  EXPECT_EQ(values_of(target), (std::vector<int>{1, 2, 3}));
}

TEST_F(CountersTest, FaultInjectionMoveAssignmentBetweenUnequalAllocatorsIsStrongForTheTarget) {
  // A move that has to allocate can fail; the target must then be intact.
  using stack_type = counting_stack_of<throwing_copy, propagate_none>;
  stack_type source = throwing_stack_of<stack_type>(0, 40, 1);
  stack_type target = throwing_stack_of<stack_type>(1000, 20, 2);
  const auto target_values = values_of(target);
  // A countdown of 1 makes the next allocation fail. It has to be set after both stacks are built,
  // or building them would use it up.
  allocations().fail_countdown = 1;
  EXPECT_THROW(target = std::move(source), std::bad_alloc);
  allocations().fail_countdown = 0;
  ASSERT_TRUE(target.validate());
  EXPECT_EQ(values_of(target), target_values);
  // The allocation fails before any element has been moved, so the source still has its 40 values
  // too, and the assignment can simply be tried again.
  EXPECT_EQ(values_of(source), iota_values(40));  // NOLINT(bugprone-use-after-move)
  target = std::move(source);
  EXPECT_EQ(values_of(target), iota_values(40));
}

// What an operation that failed with the strong guarantee must leave: the
// same elements at the same addresses, the same capacity and no slot or
// element more or less.
template <class Stack>
class untouched_state {
 public:
  // Takes the snapshot. The live counts cover every counted stack and element, not just s, so
  // nothing counted may be made or destroyed between this and expect_in except by the operation
  // under test.
  explicit untouched_state(const Stack& s)
      : values_(values_of(s)),
        addresses_(addresses_of(s)),
        capacity_(s.capacity()),
        live_blocks_(allocations().live_blocks()),
        live_elements_(elements().live) {}

  // ASSERT_TRUE returns from this function only, so the caller carries on after a failed validate;
  // it merely keeps the comparisons below from walking a broken stack.
  void expect_in(const Stack& s) const {
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), values_);
    EXPECT_EQ(addresses_of(s), addresses_);
    EXPECT_EQ(s.capacity(), capacity_);
    EXPECT_EQ(allocations().live_blocks(), live_blocks_);
    EXPECT_EQ(elements().live, live_elements_);
  }

 private:
  std::vector<int> values_;
  std::vector<const void*> addresses_;
  int capacity_;
  long live_blocks_;
  long live_elements_;
};

// Replacing, resizing and appending under countdown fault injection, on
// stacks of throwing_copy over counting allocators in each geometry.
template <class Case>
class StackFaultInjectionTest : public CountersTest {};

using throwing_copy_geometries =
    ::testing::Types<stack_case<throwing_copy, 2, 8>, stack_case<throwing_copy, 3, 4>,
                     stack_case<throwing_copy, 2, 1>>;

TYPED_TEST_SUITE(StackFaultInjectionTest, throwing_copy_geometries, stack_case_names);

TYPED_TEST(StackFaultInjectionTest, ReplacingResizingAndAppendingAreStrong) {
  using stack_type = typename TypeParam::counting_stack;
  const chain_geometry geometry = TypeParam::geometry;
  const std::vector<throwing_copy> source = {throwing_copy(1),  throwing_copy(2), throwing_copy(3),
                                             throwing_copy(4),  throwing_copy(5), throwing_copy(6),
                                             throwing_copy(7),  throwing_copy(8), throwing_copy(9),
                                             throwing_copy(10), throwing_copy(11)};
  const std::vector<int> source_values = values_of(source);
  // Read after the vector is built, when the temporaries of its initializer list are gone, so the
  // check at the end can expect this number plus the stack's own elements.
  const long source_elements = elements().live;
  // 100 elements, or three short of the fourth boundary where that is less:
  // four buffers, the newest partly filled.
  const int four_buffers = std::min(100, geometry.boundaries(4)[3] - 3);
  ASSERT_EQ(geometry.buffer_count_after_pushes(four_buffers), 4);
  const int initial = geometry.initial;
  const struct {
    std::string name;
    std::function<void(stack_type&)> make;
  } states[] = {
      {"empty", [](stack_type& s) { s = stack_type(); }},
      {"a full first buffer",
       [initial](stack_type& s) { s = throwing_stack_of<stack_type>(0, initial); }},
      {"an emptied newest buffer",
       [initial](stack_type& s) {
         s = throwing_stack_of<stack_type>(0, initial + 1);
         s.pop();
       }},
      {"four buffers of " + std::to_string(four_buffers) + " elements",
       [four_buffers](stack_type& s) { s = throwing_stack_of<stack_type>(0, four_buffers); }},
      {"moved from",
       [](stack_type& s) {
         s = throwing_stack_of<stack_type>(0, 3);
         // The local stack takes the buffers and frees them when the lambda returns, so the
         // snapshot taken afterwards does not count them.
         const stack_type taken(std::move(s));
       }},
  };
  // Each operation, with the elements it leaves and the copies and
  // allocations it makes, given the stack it starts from.
  struct operation {
    const char* name;
    std::function<void(stack_type&)> apply;
    std::function<std::vector<int>(const std::vector<int>&)> result;
    std::function<int(int count)> copies;
    std::function<int(int count, int capacity)> allocations;
  };
  // The blocks that pushing `added` elements onto a stack of this count
  // and capacity allocates: the buffers it adds (the emptied newest buffer
  // that a pop left is used again, and a moved-from stack has none), and the
  // table of buffer origins when the second buffer comes with a factor of 2.
  const auto pushes_to = [&geometry](int count, int capacity, int added) {
    // An empty stack appended to itself pushes nothing and allocates nothing, even a moved-from
    // one that has no buffer. The difference below holds only when something is pushed.
    if (added == 0) {
      return 0;
    }
    const int before = geometry.buffer_count_of_capacity(capacity);
    const int after = geometry.buffer_count_after_pushes(count + added);
    const bool makes_table = geometry.factor == 2 && before < 2 && after >= 2;
    // Take buffers of 8, 16 and 32. Adding 30 to a full first buffer goes from 1 buffer to 3 and
    // makes the table: 3 blocks. Adding 11 to a moved-from stack goes from 0 to 2 with the table:
    // also 3. Adding 11 to 8 elements with an emptied second buffer needs none.
    return after - before + (makes_table ? 1 : 0);
  };
  const auto with_source = [&](std::vector<int> v) {
    v.insert(v.end(), source_values.begin(), source_values.end());
    return v;
  };
  const int m = static_cast<int>(source.size());
  // The assign operations replace everything, so their results and costs ignore the starting
  // state. The others keep the old elements, and their allocations depend on the count and
  // capacity they start from.
  const operation operations[] = {
      {"assign(n, x)", [&](stack_type& s) { s.assign(30, source[0]); },
       [](const std::vector<int>&) { return std::vector<int>(30, 1); }, [](int) { return 30; },
       [](int, int) { return 1; }},
      {"assign(first, last)", [&](stack_type& s) { s.assign(source.begin(), source.end()); },
       [&](const std::vector<int>&) { return source_values; }, [&](int) { return m; },
       [](int, int) { return 1; }},
      {"assign of an input range",
       [&](stack_type& s) { s.assign(input_only(source.begin()), input_only(source.end())); },
       [&](const std::vector<int>&) { return source_values; }, [&](int) { return m; },
       [&](int, int) { return geometry.blocks_after_pushes(m); }},
      {"assign({...})",
       [](stack_type& s) {
         s.assign({throwing_copy(5), throwing_copy(6)});
       },
       [](const std::vector<int>&) {
         return std::vector<int>{5, 6};
       },
       [](int) { return 2; }, [](int, int) { return 1; }},
      {"resize(n)", [](stack_type& s) { s.resize(s.count() + 30); },
       [](std::vector<int> v) {
         v.resize(v.size() + 30, 0);
         return v;
       },
       [](int) { return 0; },
       [&](int count, int capacity) { return pushes_to(count, capacity, 30); }},
      {"resize(n, x)", [&](stack_type& s) { s.resize(s.count() + 30, source[1]); },
       [](std::vector<int> v) {
         v.resize(v.size() + 30, 2);
         return v;
       },
       [](int) { return 30; },
       [&](int count, int capacity) { return pushes_to(count, capacity, 30); }},
      {"append_range of a vector", [&](stack_type& s) { s.append_range(source); }, with_source,
       [&](int) { return m; },
       [&](int count, int capacity) { return pushes_to(count, capacity, m); }},
      {"append_range of an input range",
       [&](stack_type& s) { s.append_range(as_input_range(source)); }, with_source,
       [&](int) { return m; },
       [&](int count, int capacity) { return pushes_to(count, capacity, m); }},
      {"append_range of itself", [](stack_type& s) { s.append_range(s); },
       [](std::vector<int> v) {
         const std::vector<int> once = v;
         v.insert(v.end(), once.begin(), once.end());
         return v;
       },
       [](int count) { return count; },
       [&](int count, int capacity) { return pushes_to(count, capacity, count); }},
  };
  for (const auto& state : states) {
    for (const operation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + " on " + state.name);
      stack_type s;
      // A snapshot has no empty state and must be retaken for every attempt, so it is held by
      // pointer and replaced each time the stack is remade.
      std::unique_ptr<untouched_state<stack_type>> before;
      std::vector<int> start_values;
      int start_count = 0;
      int start_capacity = 0;
      const failures_seen seen = inject_failures(
          [&] {
            state.make(s);
            before = std::make_unique<untouched_state<stack_type>>(s);
            start_values = values_of(s);
            start_count = s.count();
            start_capacity = s.capacity();
          },
          [&] { op.apply(s); },
          [&] {
            before->expect_in(s);
            // The stack still works.
            s.emplace(-1);
            s.pop();
            ASSERT_TRUE(s.validate());
          });
      ASSERT_TRUE(s.validate());
      // The starting values are those of the last attempt, but every attempt of a state begins
      // with the same ones.
      EXPECT_EQ(values_of(s), op.result(start_values));
      EXPECT_EQ(seen.copies, op.copies(start_count));
      EXPECT_EQ(seen.allocations, op.allocations(start_count, start_capacity));
      EXPECT_EQ(elements().live, source_elements + s.count());
    }
  }
}

// ---------------------------------------------------------------------------
// Failures that the countdown cannot see: a moved-from argument, an
// element made early, and a moved-from stack, which has no buffer.

TEST_F(CountersTest, AMovingPushWhoseBufferCannotBeAllocatedDoesNotTakeTheArgument) {
  counting_stack_of<move_only> s;
  // Eight elements fill the first buffer, so the next push has to allocate.
  for (int i = 0; i < 8; ++i) {
    s.push(move_only(i));
  }
  move_only x(8);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(std::move(x)), std::bad_alloc);
  // The buffer must be obtained before the element is moved into it. In the other order the value
  // would be lost with the failed push, and the caller could not try again.
  EXPECT_EQ(x.value(), 8) << "the failed push moved from its argument";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.top().value(), 7);
  ASSERT_TRUE(s.validate());
  // The countdown is not reset here: it fired once and is spent, so this push gets its buffer.
  s.push(std::move(x));
  EXPECT_EQ(s.top().value(), 8);
}

TEST_F(CountersTest, AnEmplaceWhoseBufferCannotBeAllocatedLeavesTheStackAsItWas) {
  counting_stack_of<counted> s;
  for (int i = 0; i < 8; ++i) {
    s.emplace(i);
  }
  const long constructed = elements().constructions;
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.emplace(8), std::bad_alloc);
  // The counter is of constructions ever made, not of live elements, so it would also reveal an
  // element that was built and destroyed again.
  EXPECT_EQ(elements().constructions, constructed) << "an element was made without a slot";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 8);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(8));
}

TEST_F(CountersTest, AFailedFirstPushOnAMovedFromStackLeavesItEmpty) {
  counting_stack_of<throwing_copy> s;
  s.emplace(1);
  counting_stack_of<throwing_copy> t(std::move(s));
  const throwing_copy x(5);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(x), std::bad_alloc);  // NOLINT(bugprone-use-after-move)
  allocations().fail_countdown = 0;
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  // This time the allocation succeeds and the copy fails, so the stack holds a new buffer with
  // nothing in it. It must give that buffer back and return to a capacity of 0.
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(x), copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_EQ(allocations().live_blocks(), 1) << "only t's buffer is outstanding";
  s.push(x);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.top().value(), 5);
}

// ---------------------------------------------------------------------------
// Checks that stop the program. They are active in every build, NDEBUG
// included: the test preset builds this binary as Release.

using StackDeathTest = DeathTestInBuildStyle;

TEST_F(StackDeathTest, PopOnAnEmptyStackDies) {
  zent::stack<int> s;
  // The statement runs in a child process and the pattern is matched against what the child prints
  // to stderr. The stack in this process is unchanged, which is why later tests use one stack for
  // several deaths.
  EXPECT_DEATH(s.pop(), "buff != NULL");
}

TEST_F(StackDeathTest, PopPastTheLastElementDies) {
  zent::stack<int> s;
  // With 25 elements the chain reaches a third buffer (8 + 16 + 1), so the pops come back across
  // two boundaries before the stack runs empty.
  for (int i = 0; i < 25; ++i) {
    s.push(i);
  }
  for (int i = 0; i < 25; ++i) {
    s.pop();
  }
  ASSERT_TRUE(s.validate());
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.pop_back(), "buff != NULL");
}

TEST_F(StackDeathTest, TopOnAnEmptyStackDies) {
  zent::stack<int> s;
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  EXPECT_DEATH(std::as_const(s).top(), "!is_empty\\(\\)");
  EXPECT_DEATH(s.back(), "!is_empty\\(\\)");
  // After a push and a pop the stack has been used and is empty again, and the check must hold
  // there as well as on a new stack.
  s.push(1);
  s.pop();
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, ConstructionWithANegativeCountDies) {
  // The pattern is a regular expression, so the plus sign needs escaping, and the braces let the
  // statement declare a stack.
  EXPECT_DEATH({ zent::stack<int> s(-1); }, "last == buff->begin \\+ cnt");
  EXPECT_DEATH({ zent::stack<int> s(-100, 5); }, "last == buff->begin \\+ cnt");
  EXPECT_DEATH({ zent::stack<int> s(INT_MIN, 5); }, "last == buff->begin \\+ cnt");
}

TEST_F(StackDeathTest, PopAndTopOnAMovedFromStackDie) {
  zent::stack<int> s;
  for (int i = 0; i < 10; ++i) {
    s.push(i);
  }
  zent::stack<int> t(std::move(s));
  ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  zent::stack<int> u;
  u.push(1);
  // Here t loses its elements by move assignment, whereas s lost them by move construction. Both
  // must end up empty and stop on pop and top.
  u = std::move(t);
  EXPECT_DEATH(t.pop(), "buff != NULL");  // NOLINT(bugprone-use-after-move)
  EXPECT_DEATH(t.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, TheReportReadsLikeAFailedAssertion) {
  zent::stack<int> s;
  // The wording, with its opening backquote and closing apostrophe, is that of the assert macro in
  // glibc.
  EXPECT_DEATH(s.pop(), "Assertion `buff != NULL' failed");
}

TEST_F(StackDeathTest, TheReportNamesThePublicOperationAndItsCheck) {
  zent::stack<int> fresh;
  zent::stack<int> emptied;
  for (int i = 0; i < 25; ++i) {
    emptied.push(i);
  }
  for (int i = 0; i < 25; ++i) {
    emptied.pop();
  }
  zent::stack<int> moved_from;
  const zent::stack<int> taken(std::move(moved_from));
  zent::stack<int> cleared;
  for (int i = 0; i < 100; ++i) {
    cleared.push(i);
  }
  cleared.clear();
  zent::stack<int> filled_then_emptied(20, 7);
  for (int i = 0; i < 20; ++i) {
    filled_then_emptied.pop();
  }
  // Five ways to be empty: never filled, popped empty across three buffers, moved from, cleared,
  // and popped empty after construction with a count. Each has to give the same report, whatever
  // buffers it still has.
  for (zent::stack<int>* s : {&fresh, &emptied, &moved_from, &cleared, &filled_then_emptied}) {
    ASSERT_TRUE(s->validate());
    EXPECT_DEATH(s->pop(), ": pop: Assertion `buff != NULL' failed");
    // The report says pop for pop_back, and below it says top for back, so the name in the message
    // is not always the one the caller wrote.
    EXPECT_DEATH(s->pop_back(), ": pop: Assertion `buff != NULL' failed");
    EXPECT_DEATH(s->top(), ": top: Assertion `!is_empty\\(\\)' failed");
    EXPECT_DEATH(s->back(), ": top: Assertion `!is_empty\\(\\)' failed");
  }
  EXPECT_DEATH({ zent::stack<int> n(-1); },
               ": stack: Assertion `last == buff->begin \\+ cnt' failed");
}

TEST_F(StackDeathTest, ChecksStayActiveWhateverNDEBUGSays) {
#ifdef NDEBUG
  // Records in the test report which way this binary was built, as the expectations below are the
  // same in both builds.
  RecordProperty("NDEBUG", "defined");
  const bool ndebug = true;
#else
  RecordProperty("NDEBUG", "undefined");
  const bool ndebug = false;
#endif
  SCOPED_TRACE(ndebug ? "built with NDEBUG" : "built without NDEBUG");
  zent::stack<std::string> s;
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  EXPECT_DEATH({ zent::stack<std::string> n(-1); }, "last == buff->begin \\+ cnt");
}

TEST_F(StackDeathTest, FrontOnAnEmptyStackDies) {
  zent::stack<int> s;
  EXPECT_DEATH(s.front(), "!is_empty\\(\\)");
  EXPECT_DEATH(std::as_const(s).front(), "!is_empty\\(\\)");
  s.push(1);
  s.pop();
  EXPECT_DEATH(s.front(), "!is_empty\\(\\)");
  s.push(2);
  const zent::stack<int> taken(std::move(s));
  // A moved-from stack has no buffer at all, so front has to check for emptiness before it looks
  // for a first element.
  EXPECT_DEATH(s.front(), "!is_empty\\(\\)");  // NOLINT(bugprone-use-after-move)
}

// Each names the operation called and what was wrong with its count.
TEST_F(StackDeathTest, ANegativeCountDies) {
  zent::stack<int> s{1, 2};
  EXPECT_DEATH(s.resize(-1), ": resize: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.resize(INT_MIN, 3), "resize: the new count is negative");
  EXPECT_DEATH(s.assign(-2, 7), ": assign: Assertion `last == buff->begin \\+ cnt' failed");
  // The same call as above, run again to match the other part of the report: first the failed
  // condition, then the explanation in words.
  EXPECT_DEATH(s.assign(-2, 7), "assign: the count of elements is negative");
  EXPECT_DEATH({ const zent::stack<int> t(-5, 0); }, ": stack: Assertion `last == buff->begin");
  EXPECT_DEATH({ const zent::stack<int> t(-5, 0); }, "stack: the count of elements is negative");
  EXPECT_EQ(values_of(s), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace zent_tests
