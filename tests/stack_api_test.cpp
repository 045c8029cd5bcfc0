// zent::stack as a standard container: the container API agreeing with a
// std::vector model, copies, comparisons, construction from ranges, the
// standard adaptors and algorithms, element stability, allocators and their
// propagation, the exception guarantees proven by countdown fault injection,
// and the promises made at compile time.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <new>
#include <numeric>
#include <random>
#include <sstream>
#include <stack>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using zent_tests::addresses_of;
using zent_tests::allocations;
using zent_tests::capacity_after_pushes;
using zent_tests::chain_geometry;
using zent_tests::counted;
using zent_tests::counting_allocator;
using zent_tests::counting_stack_of;
using zent_tests::default_geometry;
using zent_tests::elements;
using zent_tests::failures_seen;
using zent_tests::fill;
using zent_tests::filled;
using zent_tests::inject_failures;
using zent_tests::input_only;
using zent_tests::iota_values;
using zent_tests::make;
using zent_tests::move_only;
using zent_tests::stacks_of_every_size;
using zent_tests::throwing_copy;
using zent_tests::value_of;
using zent_tests::values_of;

using int_stack = zent::stack<int>;

using zent_tests::CountersTest;

// ===========================================================================
// Compile-time promises

static_assert(noexcept(std::declval<int_stack&>().pop()), "pop never throws");
// The noexcept operator does not evaluate its operand, so these checks build no stack;
// std::declval only supplies an expression of the right type and value category. Each check reads
// the declared exception specification of one overload.
static_assert(noexcept(std::declval<int_stack&>().pop_back()), "pop_back never throws");
static_assert(noexcept(std::declval<int_stack&>().clear()), "clear never throws");
static_assert(noexcept(std::declval<int_stack&>().swap(std::declval<int_stack&>())),
              "swap never throws");
// The unqualified call is found through the namespace of its argument, as a standard algorithm
// would find it, so this checks the free function apart from the member above.
static_assert(noexcept(swap(std::declval<int_stack&>(), std::declval<int_stack&>())),
              "the free swap never throws");
static_assert(std::is_nothrow_swappable<int_stack>::value, "swap never throws");
static_assert(std::is_nothrow_move_constructible<int_stack>::value,
              "move construction never throws");
static_assert(std::is_nothrow_destructible<int_stack>::value, "destruction never throws");
// std::allocator instances compare equal always, so this assignment can take the buffers and has
// no case in which it must allocate. The checks further down show how that changes with other
// allocators.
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
// The const and non-const iterator functions are separate overloads, each with its own exception
// specification, so both are checked.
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
using unequal_stack = counting_stack_of<int, zent_tests::propagate_none>;
using propagating_stack = counting_stack_of<int, zent_tests::propagate_all>;
static_assert(std::is_nothrow_move_constructible<unequal_stack>::value, "");
// When the two allocators differ and the target keeps its own, the elements have to be moved into
// newly allocated buffers, and that allocation may throw. MoveAssignmentFollowsPocma exercises
// this path at run time.
static_assert(!std::is_nothrow_move_assignable<unequal_stack>::value,
              "an unequal allocator may make move assignment allocate");
static_assert(std::is_nothrow_move_assignable<propagating_stack>::value,
              "a propagating allocator makes move assignment constant");
// Swap can keep its promise because it does not fall back on moving elements: for allocators that
// do not propagate, the caller must pass stacks whose allocators are equal. SwapFollowsPocs keeps
// to that precondition.
static_assert(noexcept(std::declval<unequal_stack&>().swap(std::declval<unequal_stack&>())), "");
// Growth links a new buffer in before constructing the element there only
// when the construction cannot throw: decided from the element itself when
// the allocator constructs as std::allocator does (whatever noexcept a
// library gives allocator_traits::construct), and from the allocator's own
// construct otherwise.
template <class T>
struct allocator_with_construct : std::allocator<T> {
  // In C++17 the base std::allocator has a rebind member of its own that yields std::allocator<U>.
  // Without this one a container that rebinds the allocator would end up with the base and lose
  // the construct below.
  template <class U>
  struct rebind {
    using other = allocator_with_construct<U>;
  };
  // The function carries no noexcept, so a call to it counts as one that may throw even when U is
  // int. That is the property the last of the four checks below relies on. The cast to void
  // pointer with the global new selects plain placement new whatever operators U declares.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
static_assert(
    zent::detail::constructs_without_throwing<std::allocator<int>, int, const int&>::value, "");
// This answer and the next decide which path the push fault injection reaches: a stack of int over
// the counting allocator links the new buffer first, while one of throwing_copy constructs first
// and links afterwards. Were the two answers the same, FaultInjectionPushIsStrong would cover a
// single path.
static_assert(zent::detail::constructs_without_throwing<zent_tests::counting_allocator<int>, int,
                                                        const int&>::value,
              "");
static_assert(!zent::detail::constructs_without_throwing<
                  std::allocator<throwing_copy>, throwing_copy, const throwing_copy&>::value,
              "");
// The element and argument types are those of the first check, which is true; only the allocator
// differs, so it alone turns the answer to false.
static_assert(!zent::detail::constructs_without_throwing<allocator_with_construct<int>, int,
                                                         const int&>::value,
              "an allocator's construct that may throw decides");

#if ZENT_HAS_PMR
// A polymorphic allocator stays with its container on assignment, and two of them are equal only
// when their resources are, so moving between resources may allocate. Move construction takes the
// source's resource along and needs no memory.
static_assert(!std::is_nothrow_move_assignable<zent::pmr::stack<int>>::value, "");
static_assert(std::is_nothrow_move_constructible<zent::pmr::stack<int>>::value, "");
#endif

// The empty allocator costs no space: the stack is its fields alone (the
// chain's newest buffer, capacity, first-buffer size, origins, table and
// reciprocal, then the newest slot and the count in one 16-byte block, and
// the current buffer's first slot and extent kept beside them).
struct chain_fields {
  // The inner struct keeps its own size and padding. With 8-byte pointers it takes 8 + 4 + 4 + 8 +
  // 8 + 8 = 40 bytes, and what follows cannot be packed into it.
  struct {
    void* buff;
    std::int32_t cap;
    std::int32_t first_slots;
    const void* origins;
    void* table;
    double reciprocal;
  } chain;
  // The alignment moves this member from offset 40 to 48 and raises the alignment of the whole
  // struct to 16. With 8-byte pointers the count follows at 56 and the last pair at 64, which
  // gives 80 bytes in total. Removing the alignas would change both the size and the alignment
  // compared below.
  alignas(16) void* last;
  std::int32_t cnt;
  struct {
    void* begin;
    std::uintptr_t bytes;
  } current;
};
// Only the totals are compared, not the offsets: a field added to the stack shows here if it
// enlarges the object, but one that fits into existing padding does not. A change of the real
// fields has to be mirrored in chain_fields.
static_assert(sizeof(int_stack) == sizeof(chain_fields),
              "zent::stack<int> holds nothing beside its chain's fields");
// The stack holds pointers to its slots and no element inside itself, so its size does not depend
// on the element type.
static_assert(sizeof(zent::stack<std::string>) == sizeof(int_stack), "");
static_assert(alignof(int_stack) == alignof(chain_fields), "");

static_assert(std::is_same<int_stack::allocator_type, std::allocator<int>>::value, "");
#if ZENT_HAS_PMR
static_assert(std::is_same<zent::pmr::stack<int>::allocator_type,
                           std::pmr::polymorphic_allocator<int>>::value,
              "");
#endif

// ===========================================================================
// The typed suite: every element kind, every size, against a vector model

using zent_tests::stack_case;
using zent_tests::StackTypedTest;

// The suite is registered once for its whole type list, so the resize test near the end of the
// code, written for the same fixture, runs over these cases as well.
TYPED_TEST_SUITE(StackTypedTest, zent_tests::every_element_and_geometry,
                 zent_tests::stack_case_names);

// Clear has to destroy every element, return each buffer but the first and leave a stack that can
// grow again. The counters are reset for each size, so the block counts belong to one stack alone.
TYPED_TEST(StackTypedTest, ClearKeepsOnlyTheFirstBuffer) {
  using stack_type = typename TypeParam::counting_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    zent_tests::reset_counters();
    {
      stack_type s = filled<stack_type>(n);
      // The counter accumulates, so the value before clear is kept and the difference is compared.
      // With a first buffer of 8 and doubling, 25 elements lie in buffers of 8, 16 and 32, and
      // clear must return two of them.
      const long freed = allocations().deallocations;
      s.clear();
      ASSERT_TRUE(s.validate());
      EXPECT_TRUE(s.empty());
      EXPECT_EQ(s.size(), 0u);
      EXPECT_EQ(s.capacity(), geometry.initial);
      EXPECT_TRUE(s.begin() == s.end());
      EXPECT_EQ(allocations().deallocations - freed, geometry.buffer_count_after_pushes(n) - 1);
      EXPECT_EQ(allocations().live_blocks(), 1);
      // One push past the kept buffer adds the second buffer again.
      const int past_first = geometry.initial + 1;
      // The kept buffer takes the first pushes and the last one needs a new buffer. This fails if
      // clear left the fields that describe the current buffer or the next buffer's size pointing
      // at what was returned.
      fill(s, 0, past_first);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), iota_values(past_first));
      EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(past_first));
      // The second clear starts from an empty stack with one buffer, and it must not return that
      // buffer or change the capacity.
      s.clear();
      s.clear();
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(s.capacity(), geometry.initial);
    }
    // The inner scope has ended here, so the destructor must have returned the buffer that clear
    // kept.
    EXPECT_EQ(allocations().live_blocks(), 0);
  }
}

TEST_F(CountersTest, ClearDestroysTheElementsNewestFirst) {
  zent::stack<counted> s;
  for (int i = 0; i < 100; ++i) {
    s.emplace(i);
  }
  // The log of destroyed values is emptied after the pushes so that it holds only what the
  // following clear destroys, in the order in which it does so.
  elements().destroyed_values.clear();
  s.clear();
  std::vector<int> expected = iota_values(100);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
  EXPECT_EQ(elements().live, 0);
  // After a pop left the newest buffer empty, too.
  for (int i = 0; i < 9; ++i) {
    // Eight elements fill the first buffer and the ninth opens the second. The pop then removes
    // that one element but leaves its buffer in place, so clear starts on a newest buffer with
    // nothing to destroy and must go on with element 7 in the buffer before it.
    s.emplace(i);
  }
  s.pop();
  elements().destroyed_values.clear();
  s.clear();
  // The popped value 8 is missing from the expectation: the pop already destroyed it, and clear
  // must not do so a second time.
  expected = iota_values(8);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
}

TEST_F(CountersTest, ClearReturnsBuffersNewestFirst) {
  counting_stack_of<int> s;
  fill(s, 0, 100);
  s.clear();
  // The 100 elements need buffers of 8, 16, 32 and 64 slots. Clear returns the last three, the
  // largest first, and keeps the one of 8.
  EXPECT_EQ(allocations().deallocation_slots, (std::vector<std::size_t>{64, 32, 16}));
  const std::vector<const void*> returned = allocations().deallocation_order;
  const std::vector<const void*> allocated = allocations().allocation_order;
  // Sizes alone would not prove which blocks were returned, so the addresses are matched too.
  // Entry 0 is absent because it is the first buffer, which the stack still holds.
  EXPECT_EQ(returned, (std::vector<const void*>{allocated[3], allocated[2], allocated[1]}));
}

TEST_F(CountersTest, ClearOfACountConstructedStackKeepsItsLargeFirstBuffer) {
  counting_stack_of<int> s(100, 3);
  // The count constructor made one buffer of exactly 100 slots, which is full, so this push adds a
  // second one. Clear must go back to the stack's own first buffer of 100 slots, not to the
  // default size of 8.
  fill(s, 0, 1);
  s.clear();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 100);
}

// ===========================================================================
// Copies: deep, by construction and by assignment

using zent_tests::StackCopyTest;

// Elements that can only be moved are left out of this type list, because appending from an lvalue
// range, resizing with a value and assigning copies all need a copy constructor.
TYPED_TEST_SUITE(StackCopyTest, zent_tests::copyable_elements_and_geometries,
                 zent_tests::stack_case_names);

// ===========================================================================
// Comparisons

struct comparison_case {
  std::vector<int> a;
  std::vector<int> b;
  // Negative, zero or positive, as a three-way comparison would give it. The expected result of
  // each of the six operators is derived from this one number.
  int order;  // the sign of a compared with b
};

// Builds 0 to n - 1 with only the last value shifted by delta, so a comparison with the unshifted
// sequence must walk through all the earlier elements before it is decided. It needs n of at least
// 1, since back() of an empty vector is undefined.
std::vector<int> with_last_changed(int n, int delta) {
  std::vector<int> v = iota_values(n);
  v.back() += delta;
  return v;
}

TEST(StackComparison, IsLexicographic) {
  // The first difference decides before the length does: {2} is greater than {1, 2, 3}, and {0, 9,
  // 9} is less than {1}. Where one sequence is a prefix of the other, the shorter is less. The
  // longer cases end around buffer boundaries: 24 is 8 + 16, so in the pair 24 and 25 one grown
  // stack ends exactly at a full buffer.
  const comparison_case cases[] = {
      {{}, {}, 0},
      {{}, {1}, -1},
      {{1}, {}, 1},
      {{1}, {1}, 0},
      {{1}, {2}, -1},
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 3}, {1, 2, 4}, -1},
      {{1, 2, 4}, {1, 2, 3}, 1},
      {{1, 2}, {1, 2, 3}, -1},
      {{1, 2, 3}, {1, 2}, 1},
      {{2}, {1, 2, 3}, 1},
      {{0, 9, 9}, {1}, -1},
      {iota_values(100), iota_values(100), 0},
      {iota_values(100), with_last_changed(100, 1), -1},
      {with_last_changed(9, -1), iota_values(9), -1},
      {with_last_changed(25, 1), iota_values(25), 1},
      {iota_values(24), iota_values(25), -1},
      {iota_values(1000), iota_values(999), 1},
  };
  for (const comparison_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
    // These iterators allow the range to be measured, so each of the two stacks holds its elements
    // in a single buffer. The stack grown by pushes below spreads the same values over several,
    // and the result must not depend on that.
    const int_stack a(c.a.begin(), c.a.end());
    const int_stack b(c.b.begin(), c.b.end());
    EXPECT_EQ(a == b, c.order == 0);
    EXPECT_EQ(a != b, c.order != 0);
    EXPECT_EQ(a < b, c.order < 0);
    EXPECT_EQ(a <= b, c.order <= 0);
    EXPECT_EQ(a > b, c.order > 0);
    EXPECT_EQ(a >= b, c.order >= 0);
    // The same with stacks of another buffer layout: grown by pushes.
    int_stack pushed;
    for (int x : c.a) {
      pushed.push(x);
    }
    EXPECT_EQ(pushed == b, c.order == 0);
    EXPECT_EQ(pushed < b, c.order < 0);
    // Here the grown stack is the right operand, so both positions are tried with a layout that
    // differs from the other side's.
    EXPECT_EQ(b > pushed, c.order < 0);
    // And the model agrees.
    EXPECT_EQ(c.a < c.b, c.order < 0);
    EXPECT_EQ(c.a == c.b, c.order == 0);
  }
}

TEST(StackComparison, StringsCompareLexicographically) {
  const zent::stack<std::string> a{"apple", "banana"};
  const zent::stack<std::string> b{"apple", "cherry"};
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a != b);
  // The extra parentheses keep the comma inside the braces from being read as a separator of macro
  // arguments.
  EXPECT_TRUE(a == (zent::stack<std::string>{"apple", "banana"}));
}

// ===========================================================================
// Allocators

TEST_F(CountersTest, GetAllocatorReturnsTheStackAllocator) {
  counting_stack_of<int> s{counting_allocator<int>(7)};
  EXPECT_EQ(s.get_allocator().id(), 7);
  fill(s, 0, 100);
  // There are four entries, one for each of the buffers of 8, 16, 32 and 64 slots that 100
  // elements need, and each was made by the allocator with id 7. A growth step that used a
  // default-constructed allocator would show a different id here.
  EXPECT_EQ(allocations().allocation_ids, std::vector<int>(4, 7));
  s.clear();
  EXPECT_EQ(s.get_allocator().id(), 7);
  EXPECT_EQ(int_stack().get_allocator(), std::allocator<int>());
}

TEST_F(CountersTest, AStatefulAllocatorMakesAndReturnsEveryBuffer) {
  {
    counting_stack_of<int> a{counting_allocator<int>(1)};
    counting_stack_of<int> b{counting_allocator<int>(2)};
    fill(a, 0, 30);
    fill(b, 0, 60);
    // Stack a needs 8 + 16 + 32 = 56 slots for its 30 elements, which is three buffers; stack b
    // needs 8 + 16 + 32 + 64 = 120 slots for 60, which is four. The byte counts below follow from
    // these sums and show that no block is larger than its slots.
    EXPECT_EQ(allocations().live_blocks_of(1), 3);
    EXPECT_EQ(allocations().live_blocks_of(2), 4);
    EXPECT_EQ(allocations().live_bytes_of(1), static_cast<long long>(56 * sizeof(int)));
    EXPECT_EQ(allocations().live_bytes_of(2), static_cast<long long>(120 * sizeof(int)));
    for (int i = 0; i < 30; ++i) {
      a.pop();
    }
    // An emptied buffer is kept until the next pop, so buffers go back one pop late, but by the
    // time the count reaches 0 only the first one is left.
    EXPECT_EQ(allocations().live_blocks_of(1), 1);
  }
  EXPECT_TRUE(allocations().clean());
}

using zent_tests::fresh_on_copy_construction;
using zent_tests::propagate_all;
using zent_tests::propagate_none;
using zent_tests::propagate_on_copy_only;
using zent_tests::propagate_on_move_only;
using zent_tests::propagate_on_swap_only;

// Each instance of this fixture uses one propagation policy. The tests give the stacks numbered
// allocators and then ask which id made the new buffers and which id the stack ends up with, so
// one test body covers policies that propagate and policies that do not.
template <class Propagation>
class StackPropagationTest : public CountersTest {
 protected:
  using counting_alloc = counting_allocator<counted, Propagation>;
  using counting_stack = counting_stack_of<counted, Propagation>;

  // Elements are constructed in place from their numbers, so filling a stack adds nothing to the
  // copy counter. The move test relies on that when it expects zero copies. Returning the stack
  // keeps its id and its buffers.
  static counting_stack make_stack(int id, int first, int n) {
    counting_stack s{counting_alloc(id)};
    for (int i = first; i < first + n; ++i) {
      s.emplace(i);
    }
    return s;
  }
  // The log of ids only grows, so a test notes its length first and passes it here to see the
  // later entries alone. The argument must not exceed the present length.
  static std::vector<int> ids_of_new_allocations(std::size_t from) {
    const auto& ids = allocations().allocation_ids;
    return std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
  }
};

using propagations =
    ::testing::Types<propagate_none, propagate_all, propagate_on_copy_only, propagate_on_move_only,
                     propagate_on_swap_only, fresh_on_copy_construction>;

class propagation_names {
 public:
  template <class P>
  static std::string GetName(int) {
    if (std::is_same<P, propagate_none>::value) return "none";
    if (std::is_same<P, propagate_all>::value) return "all";
    if (std::is_same<P, propagate_on_copy_only>::value) return "copy_only";
    if (std::is_same<P, propagate_on_move_only>::value) return "move_only";
    if (std::is_same<P, propagate_on_swap_only>::value) return "swap_only";
    // The last policy has no test of its own: a type added to the list without a line above would
    // be given this name too.
    return "fresh_on_copy";
  }
};

TYPED_TEST_SUITE(StackPropagationTest, propagations, propagation_names);

TYPED_TEST(StackPropagationTest, CopyConstructionSelectsTheAllocator) {
  using stack_type = typename TestFixture::counting_stack;
  const stack_type s = TestFixture::make_stack(1, 0, 30);
  const std::size_t before = allocations().allocation_ids.size();
  const stack_type t(s);
  // A negative number in the policy stands for passing the source's allocator on to the copy,
  // which gives id 1 here; any other number is the id that the copy must have instead.
  const int expected = TypeParam::copy_construction_id < 0 ? 1 : TypeParam::copy_construction_id;
  EXPECT_EQ(t.get_allocator().id(), expected);
  // One entry means one allocation: the copy knows the count of 30 beforehand and makes a single
  // buffer, although the source grew through three.
  EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{expected});
  EXPECT_EQ(values_of(t), iota_values(30));
  // The allocator-extended copy uses the allocator given.
  const stack_type u(s, typename TestFixture::counting_alloc(5));
  EXPECT_EQ(u.get_allocator().id(), 5);
  // The starting index is still the one noted before the first copy, so the list holds the
  // allocations of both copies in order, one each.
  EXPECT_EQ(TestFixture::ids_of_new_allocations(before), (std::vector<int>{expected, 5}));
  EXPECT_EQ(values_of(u), iota_values(30));
}

// Copy assignment either takes over the source's allocator or keeps the target's, as the policy
// says. Both must end with the source's elements in a new single buffer, with each old buffer
// returned to the allocator that made it.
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
    // The target started with three buffers from allocator 2 for its 50 elements. When the
    // allocator propagates, all of them go and the new one comes from allocator 1, leaving none;
    // otherwise the new buffer is the only block that allocator 2 still has out.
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
    zent_tests::reset_counters();
    {
      stack_type source = TestFixture::make_stack(1, 0, n);
      stack_type target = TestFixture::make_stack(2, 5000, 40);
      // The counts are noted after both stacks are filled, so the later differences contain only
      // what the assignment did.
      const std::size_t before = allocations().allocation_ids.size();
      const long moves = elements().moves;
      const auto addresses = addresses_of(source);
      target = std::move(source);
      ASSERT_TRUE(target.validate());
      ASSERT_TRUE(source.validate());  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(values_of(target), iota_values(n));
      EXPECT_TRUE(source.empty());
      // This holds for both policies: moving one by one must use the element's move constructor
      // and not fall back on copies.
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
        EXPECT_EQ(elements().moves - moves, n);
        // A single allocation is expected for every n, including 0: an empty source still leads to
        // one new buffer for the target, and a large one is moved into one buffer rather than a
        // chain.
        EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{2});
        EXPECT_EQ(allocations().live_blocks_of(1), 1) << "the source keeps only its first buffer";
        EXPECT_EQ(source.get_allocator().id(), 1);
      }
      // With propagation the target's old buffers went back to allocator 2 and the ones it took
      // belong to allocator 1. Without it, the old ones are replaced by one new buffer from
      // allocator 2.
      EXPECT_EQ(allocations().live_blocks_of(2), propagates ? 0 : 1);
      EXPECT_TRUE(allocations().clean());
      // Both stay usable with their allocators.
      source.emplace(7);
      for (int i = 0; i < 20; ++i) {
        target.emplace(i);
      }
      ASSERT_TRUE(source.validate());
      ASSERT_TRUE(target.validate());
      // The source had been emptied by the move, so the element added afterwards is its first and
      // its top.
      EXPECT_EQ(source.top().value(), 7);
    }
    EXPECT_TRUE(allocations().clean());
  }
}

// Both stacks have id 3, so whatever the policy says, the buffers can change hands. The decision
// has to be made at run time by comparing the allocators; a policy that does not propagate must
// not force element moves here.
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

TYPED_TEST(StackPropagationTest, MoveConstructionTakesTheAllocatorAndTheBuffers) {
  using stack_type = typename TestFixture::counting_stack;
  stack_type source = TestFixture::make_stack(4, 0, 100);
  const long allocated = allocations().allocations;
  const long moves = elements().moves;
  stack_type target(std::move(source));
  EXPECT_EQ(target.get_allocator().id(), 4);
  // No allocation at all also means that the moved-from source is not given a fresh first buffer.
  // It gets one only when it is used again, as the next push on it shows.
  EXPECT_EQ(allocations().allocations, allocated);
  EXPECT_EQ(elements().moves, moves);
  EXPECT_EQ(values_of(target), iota_values(100));
  source.emplace(1);  // NOLINT(bugprone-use-after-move)
  // The source kept a working copy of its allocator: the buffer it makes after the move still
  // comes from id 4.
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
    // The allocator passed in has the same id as the source's but is a different object, so the
    // stack has to test for equality and not for identity.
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
    // The 100 elements go into one buffer from allocator 9, and the 100 moves below are one for
    // each element. No move is spent on relocating elements that have already arrived.
    EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{9});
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
    // Swapping containers whose allocators differ and do not propagate is undefined, so in that
    // case both stacks get id 1 and only the exchange of buffers is tested.
    stack_type b = TestFixture::make_stack(propagates ? 2 : 1, 100, 60);
    const long allocated = allocations().allocations;
    const auto a_addresses = addresses_of(a);
    a.swap(b);
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(addresses_of(b), a_addresses);
    EXPECT_EQ(values_of(b), iota_values(30));
    EXPECT_EQ(b.get_allocator().id(), 1);
    EXPECT_EQ(a.get_allocator().id(), propagates ? 2 : 1);
    // The free swap undoes the member swap, which brings each stack's elements and id back to
    // where they started.
    swap(a, b);
    EXPECT_EQ(a.get_allocator().id(), 1);
    EXPECT_EQ(values_of(a), iota_values(30));
    // A third swap leaves the two exchanged, so with propagation a now holds id 2. The growth
    // below and the destructors then work on buffers that the other object once allocated.
    swap(a, b);
    // Each grows with the allocator it now has, and returns every buffer to
    // the allocator that made it.
    for (int i = 0; i < 100; ++i) {
      a.emplace(i);
      b.emplace(i);
    }
  }
  EXPECT_TRUE(allocations().clean()) << "a buffer was returned to the wrong allocator";
}

TEST_F(CountersTest, PolymorphicAllocatorTakesEverySlotFromTheResource) {
#if ZENT_HAS_PMR
  // The static storage keeps the 32 KB off the call stack. With the null resource as upstream,
  // running out of this array throws std::bad_alloc, so no request can quietly be served from the
  // heap.
  alignas(std::max_align_t) static unsigned char arena[32768];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<int> s(&resource);
  EXPECT_EQ(s.get_allocator().resource(), &resource);
  for (int i = 0; i < 1000; ++i) {
    s.push(i);
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(1000));
  const auto inside = [](const void* p) {
    const auto* byte = static_cast<const unsigned char*>(p);
    return byte >= arena && byte < arena + sizeof arena;
  };
  // Iterating by reference matters: a copied loop variable would have an address on the call stack
  // and not that of the element's slot.
  for (const int& x : s) {
    ASSERT_TRUE(inside(&x)) << "element " << x << " is outside the resource";
  }
  // Pops, clear and more pushes keep using the resource.
  for (int i = 0; i < 500; ++i) {
    s.pop();
  }
  s.clear();
  for (int i = 0; i < 100; ++i) {
    s.push(i);
  }
  for (const int& x : s) {
    ASSERT_TRUE(inside(&x));
  }
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

TEST_F(CountersTest, PolymorphicAllocatorExhaustionIsAStrongFailure) {
#if ZENT_HAS_PMR
  alignas(std::max_align_t) static unsigned char arena[512];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<int> s(&resource);
  int pushed = 0;
  try {
    // Buffers of 8, 16, 32 and 64 four-byte ints take 480 bytes together and the next one would
    // need 512, so the arena runs out by the 121st push at the latest. The counter is only raised
    // after a push has succeeded, so it equals the number of elements at the moment of failure.
    for (; pushed < 1000; ++pushed) {
      s.push(pushed);
    }
    FAIL() << "the resource never ran out";
  } catch (const std::bad_alloc&) {
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), pushed);
  // The failing push was one that needed a new buffer, so the stack was full; an equal capacity
  // shows that the buffer which could not be made was not counted.
  EXPECT_EQ(s.capacity(), pushed) << "the push failed at a full buffer";
  EXPECT_EQ(values_of(s), iota_values(pushed));
  // The pop frees one slot in the full buffer, so the next push needs no memory and must succeed
  // although the resource is exhausted.
  s.pop();
  s.push(-1);
  EXPECT_EQ(s.top(), -1);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

TEST_F(CountersTest, PolymorphicAllocatorIsPassedOnToTheElements) {
#if ZENT_HAS_PMR
  alignas(std::max_align_t) static unsigned char arena[65536];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<std::pmr::string> s(&resource);
  for (int i = 0; i < 40; ++i) {
    s.emplace("a string far too long for the small-string buffer " + std::to_string(i));
    // The call above passes only text. A polymorphic allocator hands itself to elements that
    // accept an allocator, so each string must use the same resource; a stack that bypassed the
    // allocator's construct would leave the string with the default one.
    ASSERT_EQ(s.top().get_allocator().resource(), &resource);
  }
  EXPECT_EQ(s.top(), "a string far too long for the small-string buffer 39");
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

#if ZENT_HAS_PMR
// Passes every request on to the default resource, counting them.
class counting_resource : public std::pmr::memory_resource {
 public:
  int allocations = 0;
  // Raised and lowered by the sizes in the requests, so it returns to zero only when every block
  // has been given back with the size it was asked for.
  std::size_t bytes_in_use = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    bytes_in_use += bytes;
    return std::pmr::get_default_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    bytes_in_use -= bytes;
    std::pmr::get_default_resource()->deallocate(p, bytes, alignment);
  }
  // Two of these counters are equal only when they are the same object, although both pass
  // requests to the same place: memory returned through the other one would upset both counts.
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};
#endif

// Everything but the buffer records comes from the resource: the slots of
// every buffer, and the table of buffer origins made with the second one.
TEST_F(CountersTest, PolymorphicAllocatorMakesTheOriginTableToo) {
#if ZENT_HAS_PMR
  counting_resource resource;
  {
    zent::pmr::stack<int> s(&resource);
    for (int i = 0; i < 8; ++i) {
      s.push(i);
    }
    // Eight elements fill the first buffer exactly, and neither a second buffer nor the table is
    // needed yet.
    EXPECT_EQ(resource.allocations, 1);
    for (int i = 8; i < 1000; ++i) {
      s.push(i);
    }
    // For 1000 elements the buffers run from 8 to 512 slots, 1016 slots in seven blocks, and the
    // table of origins is the eighth.
    EXPECT_EQ(resource.allocations, default_geometry.blocks_after_pushes(1000));
    // The slots alone would give exactly the product on the right, so the strict comparison shows
    // that the table's bytes came from this resource too.
    EXPECT_GT(resource.bytes_in_use, sizeof(int) * static_cast<std::size_t>(s.capacity()));
  }
  // The stack has been destroyed at the end of the inner block while the resource still exists, so
  // the table must have been returned along with the slots.
  EXPECT_EQ(resource.bytes_in_use, 0u);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

TEST_F(CountersTest, PolymorphicStackCopiesAndMoves) {
#if ZENT_HAS_PMR
  alignas(std::max_align_t) static unsigned char first_arena[8192];
  alignas(std::max_align_t) static unsigned char second_arena[8192];
  std::pmr::monotonic_buffer_resource first(first_arena, sizeof first_arena,
                                            std::pmr::null_memory_resource());
  std::pmr::monotonic_buffer_resource second(second_arena, sizeof second_arena,
                                             std::pmr::null_memory_resource());
  zent::pmr::stack<int> a(&first);
  for (int i = 0; i < 50; ++i) {
    a.push(i);
  }
  // A copy takes the default resource, as select_on_container_copy_construction says.
  const zent::pmr::stack<int> copy(a);
  EXPECT_EQ(copy.get_allocator().resource(), std::pmr::get_default_resource());
  EXPECT_TRUE(copy == a);
  // The allocator-extended copy takes the one given.
  const zent::pmr::stack<int> copy_in_second(a, &second);
  EXPECT_EQ(copy_in_second.get_allocator().resource(), &second);
  EXPECT_TRUE(copy_in_second == a);
  // Move assignment between resources moves the elements into the target's.
  zent::pmr::stack<int> b(&second);
  b.push(-1);
  // The resources differ and a polymorphic allocator does not propagate, so b keeps its own and
  // the 50 elements are moved into memory from the second arena. The address check below tells
  // this from simply taking a's buffers.
  b = std::move(a);
  EXPECT_EQ(b.get_allocator().resource(), &second);
  EXPECT_EQ(values_of(b), iota_values(50));
  for (const int& x : b) {
    const auto* byte = reinterpret_cast<const unsigned char*>(&x);
    ASSERT_TRUE(byte >= second_arena && byte < second_arena + sizeof second_arena);
  }
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.get_allocator().resource(), &first);
  // The source stays attached to the first arena after the move and can still be filled.
  a.push(1);
  EXPECT_EQ(a.top(), 1);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

// ===========================================================================
// Countdown fault injection

using throwing_stack = counting_stack_of<throwing_copy>;
using propagating_throwing_stack = counting_stack_of<throwing_copy, propagate_all>;

template <class Stack>
Stack throwing_stack_of(int first, int n, int id = 0) {
  // The id goes to the allocator so that tests with two stacks can tell their buffers apart; the
  // default of 0 serves tests in which all allocators are equal. The elements are then built from
  // numbers in place, not by copying.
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
  // For n = 8 the ninth push opens the buffer of 16 and the pop empties it, so the result has 8
  // elements with a capacity of 24 rather than 8. At counts away from a boundary the two ways give
  // the same capacity.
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
    // The counts 8, 24 and 56 fill the default buffers exactly, and their neighbours lie just
    // before or after; the rest fall inside a buffer or on the empty stack.
    for (int n : {0, 1, 5, 7, 8, 9, 23, 24, 25, 56, 100}) {
      SCOPED_TRACE(std::to_string(n) + " elements" + (after_a_pop ? " after a pop" : ""));
      // The pushed value continues the sequence 0 to n - 1, so a successful push can be compared
      // with the numbers 0 to n. It is made before the state is recorded and therefore counts as
      // live on both sides.
      const typename Stack::value_type x(n);
      Stack s;
      int capacity = 0;
      long live_blocks = 0;
      long live_elements = 0;
      std::vector<const void*> addresses;
      // The first function restores the starting state before each attempt, the second is the
      // operation under test and the third runs after each failure. The attempts end with one that
      // succeeds, and the result tells how many allocations and how many copies were made to fail
      // on the way.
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
            // An ASSERT inside a lambda leaves only the lambda, not the test, so the attempts go
            // on after a failed check here.
            ASSERT_TRUE(s.validate());
            EXPECT_EQ(s.count(), n);
            EXPECT_EQ(s.capacity(), capacity);
            EXPECT_EQ(values_of(s), iota_values(n));
            // Equal values would also be found after moving everything to new buffers and back;
            // equal addresses show that no element was touched.
            EXPECT_EQ(addresses_of(s), addresses);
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
            if (n > 0) {
              s.pop();
              ASSERT_TRUE(s.validate());
              EXPECT_EQ(values_of(s), iota_values(n - 1));
              // For n = 8 the push above went to the second buffer and the first pop emptied it,
              // still with a capacity of 24. This pop to 7 is the one that must return it and
              // bring the capacity down to 8.
              EXPECT_EQ(s.capacity(), default_geometry.capacity_after_pop_to(n - 1));
            }
          });
      // The push that adds the second buffer first makes the table of
      // buffer origins, a second allocation that may fail.
      const bool at_boundary = n == capacity;
      const bool adds_second_buffer = at_boundary && capacity == default_geometry.initial;
      // A full first buffer needs the table and a buffer, so n = 8 gives 2; later boundaries such
      // as 24 need only the buffer and give 1. With n = 8 after a pop the capacity is 24, the
      // stack is not full and nothing is allocated.
      EXPECT_EQ(seen.allocations, adds_second_buffer ? 2 : at_boundary ? 1 : 0);
      EXPECT_EQ(seen.copies, copy_failures);
      // The final attempt ran without a failure, so the stack now holds the pushed element as
      // well.
      EXPECT_EQ(values_of(s), iota_values(n + 1));
      ASSERT_TRUE(s.validate());
    }
  }
}

TEST_F(CountersTest, FaultInjectionPushIsStrong) {
  // The argument is the number of copy failures to expect: pushing a throwing_copy makes one copy
  // that can fail, while the copy of an int offers none. The two calls also take the two orders of
  // linking and constructing.
  expect_fault_injected_push_strong<throwing_stack>(1);
  expect_fault_injected_push_strong<counting_stack_of<int>>(0);
}

TEST_F(CountersTest, FaultInjectionCountConstructionLeaksNothing) {
  for (int n : {0, 1, 3, 7, 8, 9, 20, 100}) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    const throwing_copy x(3);
    const failures_seen seen = inject_failures(
        [&] {
          // The stack lives only inside the attempt, so after a failure nothing of it may remain,
          // neither the buffer nor the copies made before the one that threw.
          const throwing_stack s(n, x);
          EXPECT_EQ(values_of(s), std::vector<int>(static_cast<std::size_t>(n), 3));
        },
        [&] {
          EXPECT_EQ(allocations().live_blocks(), 0);
          // The one live element is x itself, which exists outside the attempts.
          EXPECT_EQ(elements().live, 1);
        });
    // The count is known in advance, so there is one buffer for every n, also for n = 0, where the
    // first buffer is made although no element goes into it.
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
    // Reserving first keeps the vector from relocating its elements while it is filled, which
    // could otherwise copy them and disturb the counts.
    source.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      source.emplace_back(i);
    }
    // The same check serves both kinds of range, since whatever way the stack was built, only the
    // n elements of the vector may survive a failure.
    const auto check = [&] {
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
    // An input range can be read only once and not measured, so the stack grows as it would by
    // pushes. For n = 25 that is three buffers and the table, 4 allocations that each have to fail
    // once, against 1 for the forward range.
    EXPECT_EQ(seen.allocations, default_geometry.blocks_after_pushes(n));
    EXPECT_EQ(seen.copies, n);
    // Inside the attempts the check runs only after failures; this call repeats it after the last,
    // successful one, whose stack has been destroyed normally.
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
        // The elements of the list are created within the attempt, so they are gone after the
        // exception too and nothing may be left alive.
        EXPECT_EQ(elements().live, 0);
      });
  EXPECT_EQ(seen.allocations, 1);
  // The elements of an initializer list are const and cannot be moved from, so the stack makes one
  // copy of each.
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
          // The source's own blocks were counted before the attempts, so equality means that the
          // unfinished copy returned everything it had allocated.
          EXPECT_EQ(allocations().live_blocks(), live_blocks);
          EXPECT_EQ(elements().live, n);
          EXPECT_EQ(values_of(source), iota_values(n));
          ASSERT_TRUE(source.validate());
        });
    EXPECT_EQ(seen.allocations, 1);
    EXPECT_EQ(seen.copies, n);
  }
}

// The same checks run for an allocator that stays and for one that propagates. Only the id after
// success differs between them; after a failure both must leave the target entirely as it was.
template <class Stack>
void fault_inject_copy_assignment() {
  for (int n : {0, 1, 8, 9, 25, 100}) {
    for (int m : {0, 3, 9, 30}) {
      SCOPED_TRACE(std::to_string(n) + " elements onto " + std::to_string(m));
      zent_tests::reset_counters();
      {
        const Stack source = throwing_stack_of<Stack>(0, n, 1);
        Stack target = throwing_stack_of<Stack>(1000, m, 2);
        const std::vector<int> target_values = values_of(target);
        // One value is enough for all attempts, because each of them rebuilds the target with the
        // same m pushes. The addresses and the block count are taken again in every setup, since
        // the rebuilt target may lie elsewhere.
        const int target_capacity = target.capacity();
        std::vector<const void*> target_addresses;
        long live_blocks = 0;
        const failures_seen seen = inject_failures(
            [&] {
              // The temporary has the same id as the target, so this assignment only takes its
              // buffers. A failed attempt must have left the id at 2 for this to remain so.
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
              // Also required when the allocator propagates: the new elements must be complete
              // before the allocator is replaced. Taking over the allocator first would leave
              // buffers from allocator 2 in a stack that returns them to allocator 1.
              EXPECT_EQ(target.get_allocator().id(), 2);
              EXPECT_EQ(values_of(source), iota_values(n));
              EXPECT_EQ(allocations().live_blocks(), live_blocks);
              // The source has n and the untouched target m; copies made before the failure must
              // have been destroyed.
              EXPECT_EQ(elements().live, n + m);
              EXPECT_TRUE(allocations().clean());
            });
        EXPECT_EQ(seen.allocations, 1);
        EXPECT_EQ(seen.copies, n);
        ASSERT_TRUE(target.validate());
        EXPECT_EQ(values_of(target), iota_values(n));
        EXPECT_EQ(target.get_allocator().id(),
                  Stack::allocator_type::propagate_on_container_copy_assignment::value ? 1 : 2);
        // The target's m old elements are gone and it has n copies beside the n of the source.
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
        // Only the 30 elements of the target remain: the three temporaries of the braced list and
        // any copies already made were destroyed while the exception passed.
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
  // A countdown of 1 makes the very next allocation fail, and 0 switches the injection off. It is
  // set only after both stacks are filled, so that the failure hits the assignment.
  allocations().fail_countdown = 1;
  EXPECT_THROW(target = std::move(source), std::bad_alloc);
  allocations().fail_countdown = 0;
  ASSERT_TRUE(target.validate());
  EXPECT_EQ(values_of(target), target_values);
  // The allocation comes before the first element is moved, so the source is still complete as
  // well, and the move can simply be tried again.
  EXPECT_EQ(values_of(source), iota_values(40));  // NOLINT(bugprone-use-after-move)
  target = std::move(source);
  EXPECT_EQ(values_of(target), iota_values(40));
}

// ===========================================================================
// front, segments, shrink_to_fit, resize, assign and append_range: against
// the vector model on every element kind and geometry, then under fault
// injection

// resize(n) is the pops or the pushes of value-initialised elements that
// bring the count to n: a twin stack driven by pop and emplace() must end
// with the same elements and the same capacity.
TYPED_TEST(StackTypedTest, ResizeIsThePopsOrThePushesItTakes) {
  using T = typename TypeParam::element;
  // Element types without a default constructor cannot be resized without a value, so for them the
  // body is discarded at compile time and the test passes with nothing to do.
  if constexpr (std::is_default_constructible<T>::value) {
    using stack_type = typename TypeParam::plain_stack;
    // Onto, past and back to each of the first two boundaries.
    const int first = TypeParam::geometry.boundaries(2)[0];
    const int second = TypeParam::geometry.boundaries(2)[1];
    stack_type s = filled<stack_type>(10);
    stack_type twin = filled<stack_type>(10);
    std::vector<int> model = iota_values(10);  // -1 marks a value-initialised element
    // The stack is not rebuilt between the steps, so each resize starts from what the last one
    // left. Going to one past a boundary and back to it leaves an emptied newest buffer, the step
    // down to 3 must then release it, and the first step changes nothing.
    for (int n : {10, 0, 5, first, first + 1, first, 3, second, second + 1, second, 100, second - 1,
                  0, 1}) {
      SCOPED_TRACE("resize to " + std::to_string(n));
      const std::vector<const void*> before = addresses_of(s);
      s.resize(n);
      // At most one of these two loops runs. Because the twin does the work one element at a time,
      // it also reproduces the late return of buffers, so a resize that released the emptied
      // buffer at once would differ in capacity.
      while (twin.count() > n) {
        twin.pop();
      }
      while (twin.count() < n) {
        twin.emplace();
      }
      // The fill value goes only to positions that are new in this step; elements that were
      // value-initialised earlier and stayed keep their mark.
      model.resize(static_cast<std::size_t>(n), -1);
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), n);
      EXPECT_EQ(s.capacity(), twin.capacity());
      const std::vector<const void*> after = addresses_of(s);
      // Only elements present both before and after can be compared: growing keeps all the old
      // ones, and shrinking keeps the first n.
      const std::size_t kept = std::min(before.size(), after.size());
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(kept),
                             before.begin()))
          << "an element that stays moved";
      for (int i = 0; i < n; ++i) {
        const int expected = model[static_cast<std::size_t>(i)];
        if (expected < 0) {
          // The marker -1 is no value of the element itself, so such positions are compared with a
          // freshly value-initialised T, which for int is 0.
          EXPECT_TRUE(s[i] == T()) << "element " << i << " is not value-initialised";
        } else {
          EXPECT_EQ(value_of(s[i]), expected) << "element " << i;
        }
      }
    }
  }
}

TYPED_TEST(StackCopyTest, AppendRangePushesEveryElementOldestFirst) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    // With the extra push and pop the appended elements may have to start in a newest buffer that
    // is already there but empty, instead of adding one.
    for (bool popped : {false, true}) {
      for (int m : {0, 1, 8, 17, 40}) {
        std::vector<T> vector_source;
        for (int i = 0; i < m; ++i) {
          // The numbers go on from n, so the finished stack must read 0 to n + m - 1 and any
          // element that is lost, repeated or out of order shows.
          vector_source.push_back(make<T>(n + i));
        }
        std::list<T> list_source(vector_source.begin(), vector_source.end());
        std::forward_list<T> forward_source(vector_source.begin(), vector_source.end());
        const stack_type stack_source(vector_source.begin(), vector_source.end());
        // The sources differ in what they offer: random access, a size without random access,
        // forward steps without a size, a single pass, the stack itself as a range, and a
        // temporary. All of them must give the same elements and the same capacity.
        const std::function<void(stack_type&)> appends[] = {
            [&](stack_type& s) { s.append_range(vector_source); },
            [&](stack_type& s) { s.append_range(std::as_const(list_source)); },
            [&](stack_type& s) { s.append_range(forward_source); },
            [&](stack_type& s) { s.append_range(zent_tests::as_input_range(vector_source)); },
            [&](stack_type& s) { s.append_range(stack_source); },
            [&](stack_type& s) { s.append_range(std::vector<T>(vector_source)); },
        };
        // The names stand in the same order as the functions above and are picked with the same
        // index, so an entry added to one array needs its partner in the other.
        const char* const names[] = {"vector",      "list",        "forward_list",
                                     "input range", "zent::stack", "vector rvalue"};
        for (std::size_t k = 0; k < std::size(appends); ++k) {
          SCOPED_TRACE(std::to_string(n) + (popped ? " after a pop" : "") + ", " +
                       std::to_string(m) + " from a " + names[k]);
          stack_type s = filled<stack_type>(popped ? n + 1 : n);
          if (popped) {
            s.pop();
          }
          const std::vector<const void*> addresses = addresses_of(s);
          appends[k](s);
          ASSERT_TRUE(s.validate());
          EXPECT_EQ(values_of(s), iota_values(n + m));
          // The maximum matters when the append is short. With n = 8 after a pop and m = 0 the
          // stack has only 8 elements, but 9 pushes were made and the emptied second buffer is
          // kept, so the capacity is 24 and not 8.
          EXPECT_EQ(s.capacity(),
                    geometry.capacity_after_pushes(std::max(n + m, popped ? n + 1 : n)))
              << "appending is pushing";
          const std::vector<const void*> after = addresses_of(s);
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
    const int n = s.count();
    // The source grows while it is being read. The append must stop at the n elements that were
    // there at the start; following the moving end would go on reading what it has just written.
    s.append_range(s);
    ASSERT_TRUE(s.validate());
    const std::vector<int> once = iota_values(n);
    std::vector<int> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(values_of(s), expected);
  }
}

TYPED_TEST(StackCopyTest, ResizeWithAValueCopiesItEvenFromItsOwnElements) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  struct step {
    int n;
    // A valid index must be smaller than the count at the moment its step begins, since the step
    // reads it before resizing.
    int copied_index;  // the element whose value is copied; -1 for a fresh value
  };
  std::vector<step> steps = {{5, 0},  {7, -1}, {30, 6}, {30, -1},
                             {12, 3}, {8, -1}, {9, 7},  {100, 0}};
  // Up to each of the first three boundaries from one short of it, and one
  // past it, which adds a buffer, copying the element just before.
  for (int boundary : TypeParam::geometry.boundaries(3)) {
    // For a boundary of 8 this gives 7 with a fresh value, then 8 copying element 6, then 9
    // copying element 7, the last one of the full buffer. For a boundary of 1 the middle index
    // comes out as -1, which turns that step into one with a fresh value.
    steps.insert(steps.end(),
                 {{boundary - 1, -1}, {boundary, boundary - 2}, {boundary + 1, boundary - 1}});
  }
  steps.push_back({0, -1});
  stack_type s = filled<stack_type>(5);
  std::vector<int> model = iota_values(5);
  for (const step& next : steps) {
    SCOPED_TRACE("resize to " + std::to_string(next.n));
    // The number is read from the model before either container changes, so it stays right even if
    // the resize were to damage the element it copies from. Fresh values are 7000 plus the new
    // count, which keeps them apart from the starting values 0 to 4.
    const int value =
        next.copied_index < 0 ? 7000 + next.n : model[static_cast<std::size_t>(next.copied_index)];
    if (next.copied_index < 0) {
      s.resize(next.n, make<T>(value));
    } else {
      // The argument is a reference into the stack itself, so the referenced element must stay
      // valid until the last copy has been made.
      s.resize(next.n, s[next.copied_index]);
    }
    model.resize(static_cast<std::size_t>(next.n), value);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), model);
  }
}

TYPED_TEST(StackCopyTest, AssignReplacesEveryElementInEachForm) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  const chain_geometry geometry = TypeParam::geometry;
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
    // Values and capacity are functions of n because some forms read the stack they replace:
    // copies of the top depend on its last value, n - 1, and dropping the oldest element leaves n
    // - 1 of them.
    const char* name;
    std::function<void(stack_type&)> assign;
    std::function<std::vector<int>(int n)> values;
    std::function<int(int n)> capacity;
  };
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
         // The braces create an initializer_list, so this reaches the list overload. With two
         // elements the buffer has the geometry's first size if that is larger, for example 8.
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
         std::vector<int> rest = iota_values(n);
         rest.erase(rest.begin());
         return rest;
       },
       [&](int n) { return one_buffer_for(n - 1); }},
  };
  // Every size but 0, whose top cannot be copied, and 30.
  std::vector<int> sizes = geometry.sizes_crossing_boundaries();
  // The copies of the top and the range that skips the oldest element both need at least one
  // element in the stack.
  sizes.erase(std::remove(sizes.begin(), sizes.end(), 0), sizes.end());
  sizes.push_back(30);
  for (int n : sizes) {
    for (const form& f : forms) {
      SCOPED_TRACE(std::to_string(n) + " elements, assigned " + f.name);
      // A fresh stack for each form means that the capacity found afterwards comes from this
      // assignment and not from an earlier one. The elements assigned from the stack itself must
      // be copied before the old buffers are released.
      stack_type s = filled<stack_type>(n);
      f.assign(s);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), f.values(n));
      EXPECT_EQ(s.capacity(), f.capacity(n));
    }
  }
}

// What an operation that failed with the strong guarantee must leave: the
// same elements at the same addresses, the same capacity and no slot or
// element more or less.
template <class Stack>
class untouched_state {
 public:
  // Takes its picture at the moment of construction, from the stack and from the global counters.
  // It must be made once the starting state is ready and before the operation begins.
  explicit untouched_state(const Stack& s)
      : values_(values_of(s)),
        addresses_(addresses_of(s)),
        capacity_(s.capacity()),
        live_blocks_(allocations().live_blocks()),
        live_elements_(elements().live) {}

  // May be called several times for one picture. The ASSERT returns from this function only, so a
  // caller carries on after it.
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
  // The counter covers every counted element alive in the test, not just those in the stack, so a
  // leaked temporary of the operation is caught too.
  long live_elements_;
};

// Replacing, resizing and appending under countdown fault injection, on
// stacks of throwing_copy over counting allocators in each geometry.
template <class Case>
class StackFaultInjectionTest : public CountersTest {};

using throwing_copy_geometries =
    ::testing::Types<stack_case<throwing_copy, 2, 8>, stack_case<throwing_copy, 3, 4>,
                     stack_case<throwing_copy, 2, 1>>;

TYPED_TEST_SUITE(StackFaultInjectionTest, throwing_copy_geometries, zent_tests::stack_case_names);

TYPED_TEST(StackFaultInjectionTest, ReplacingResizingAndAppendingAreStrong) {
  using stack_type = typename TypeParam::counting_stack;
  const chain_geometry geometry = TypeParam::geometry;
  const std::vector<throwing_copy> source = {throwing_copy(1),  throwing_copy(2), throwing_copy(3),
                                             throwing_copy(4),  throwing_copy(5), throwing_copy(6),
                                             throwing_copy(7),  throwing_copy(8), throwing_copy(9),
                                             throwing_copy(10), throwing_copy(11)};
  const std::vector<int> source_values = values_of(source);
  // These elements outlive all the attempts, so the final count of live elements must allow for
  // them. By this line the temporaries of the braced list are gone and the 11 of the vector
  // remain.
  const long source_elements = elements().live;
  // 100 elements, or three short of the fourth boundary where that is less:
  // four buffers, the newest partly filled.
  const int four_buffers = std::min(100, geometry.boundaries(4)[3] - 3);
  // The clamp above keeps this true for small geometries. With boundaries 8, 24, 56 and 120 the
  // result is 100; with 1, 3, 7 and 15 it is 12, which lies between the third and the fourth.
  ASSERT_EQ(geometry.buffer_count_after_pushes(four_buffers), 4);
  const int initial = geometry.initial;
  // Each entry brings the stack it is given to a starting state, whatever that stack held before,
  // so that the same function can run ahead of every attempt.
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
         // The buffers go to this local stack and are released with it at the closing brace. What
         // is left is an empty stack without a buffer, whose first push has to allocate.
         const stack_type taken(std::move(s));
       }},
  };
  // Each operation, with the elements it leaves and the copies and
  // allocations it makes, given the stack it starts from.
  struct operation {
    const char* name;
    std::function<void(stack_type&)> apply;
    // The result is computed from the values recorded before the operation, so one table of
    // operations serves all the starting states.
    std::function<std::vector<int>(const std::vector<int>&)> result;
    std::function<int(int count)> copies;
    std::function<int(int count, int capacity)> allocations;
  };
  // The blocks that pushing `added` elements onto a stack of this count
  // and capacity allocates: the buffers it adds (the emptied newest buffer
  // that a pop left is used again, and a moved-from stack has none), and the
  // table of buffer origins when the second buffer comes with a factor of 2.
  const auto pushes_to = [&geometry](int count, int capacity, int added) {
    // Without this case a moved-from stack that appends nothing would be expected to allocate: it
    // has 0 buffers, while the count for 0 pushes is 1, the first buffer that a new stack owns.
    if (added == 0) {
      return 0;
    }
    // Starting from the capacity counts a kept empty buffer as present. With a first buffer of 8
    // and doubling, 30 elements added to a full first buffer go from 1 buffer to 3 and make the
    // table, 3 allocations. After the emptied second buffer it is 2 to 3, only 1. From the
    // moved-from state it is 0 to 3 and the table, 4.
    const int before = geometry.buffer_count_of_capacity(capacity);
    const int after = geometry.buffer_count_after_pushes(count + added);
    const bool makes_table = geometry.factor == 2 && before < 2 && after >= 2;
    return after - before + (makes_table ? 1 : 0);
  };
  // The vector is taken by value, so the recorded starting values stay as they are for the later
  // checks.
  const auto with_source = [&](std::vector<int> v) {
    v.insert(v.end(), source_values.begin(), source_values.end());
    return v;
  };
  const int m = static_cast<int>(source.size());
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
         // The new elements are value-initialised in their slots, which gives them the value 0 and
         // makes no copy; the next operation, which copies a given value, makes 30.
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
       [&](stack_type& s) { s.append_range(zent_tests::as_input_range(source)); }, with_source,
       [&](int) { return m; },
       [&](int count, int capacity) { return pushes_to(count, capacity, m); }},
      {"append_range of itself", [](stack_type& s) { s.append_range(s); },
       [](std::vector<int> v) {
         // The second copy is needed because a vector may not insert a range of its own elements
         // into itself.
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
      // The picture has to be taken again in each setup, after the stack was rebuilt, and its type
      // has no default constructor, so the pointer lets it be made later and replaced.
      std::unique_ptr<untouched_state<stack_type>> before;
      std::vector<int> start_values;
      int start_count = 0;
      int start_capacity = 0;
      const failures_seen seen = inject_failures(
          [&] {
            // Assigns to the stack that the last attempt left behind, so a failure that damaged it
            // could surface here as well.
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
            // Pushing and popping one element tries the fields that the next growth step uses: on
            // the full and the moved-from states it needs a new buffer.
            s.pop();
            ASSERT_TRUE(s.validate());
          });
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), op.result(start_values));
      // Each copy and each allocation of the operation failed exactly once before the successful
      // attempt, so the expected numbers also show that nothing is copied twice and no spare block
      // is made.
      EXPECT_EQ(seen.copies, op.copies(start_count));
      EXPECT_EQ(seen.allocations, op.allocations(start_count, start_capacity));
      // After success the stack and the source vector account for every live element, so elements
      // that the operation replaced are destroyed and its temporaries are gone.
      EXPECT_EQ(elements().live, source_elements + s.count());
    }
  }
}

// A shrink that moved the elements to a smaller block would have to allocate and could throw. The
// promise not to throw means that any failure of that kind must not reach the caller.
static_assert(noexcept(std::declval<int_stack&>().shrink_to_fit()), "shrink_to_fit never throws");
static_assert(noexcept(std::declval<int_stack&>().segments()), "segments never throws");
// The const overload is checked apart from the one above, as with the iterators.
static_assert(noexcept(std::declval<const int_stack&>().segments()), "segments never throws");

}  // namespace
