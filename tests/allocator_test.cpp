// zent::stack over allocators: the allocator it is given and keeps, stateful
// allocators that make and take back every buffer, propagation on copy,
// move and swap, std::pmr resources, allocators declared final, and the
// empty allocator that costs no space.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// The allocator type and the space it takes

static_assert(std::is_same<int_stack::allocator_type, std::allocator<int>>::value, "");
#if ZENT_HAS_PMR
// The alias zent::pmr::stack has to arrive at the standard polymorphic allocator for its own
// element type.
static_assert(std::is_same<zent::pmr::stack<int>::allocator_type,
                           std::pmr::polymorphic_allocator<int>>::value,
              "");
#endif

// The empty allocator costs no space: the stack is its fields alone (the
// chain's newest buffer, capacity, first-buffer size, origins, table and
// reciprocal, then the newest slot and the count in one 16-byte block, and
// the current buffer's first slot and extent kept beside them).
struct chain_fields {
  // Only the size and alignment of this mirror are used. With 8-byte pointers the chain takes 40
  // bytes, last is aligned up to offset 48, cnt stands at 56, and current fills 64 to 80, so the
  // whole is 80 bytes. A field added to the stack, or moved so that the padding changes, has to be
  // followed here.
  struct {
    void* buff;
    std::int32_t cap;
    std::int32_t first_slots;
    const void* origins;
    void* table;
    double reciprocal;
  } chain;
  // The alignment applies to the whole structure as well, so its size is a multiple of 16.
  alignas(16) void* last;
  std::int32_t cnt;
  struct {
    void* begin;
    std::uintptr_t bytes;
  } current;
};
static_assert(sizeof(int_stack) == sizeof(chain_fields),
              "zent::stack<int> holds nothing beside its chain's fields");
// The element type is reached only through pointers, so it must not change the size of the stack
// object.
static_assert(sizeof(zent::stack<std::string>) == sizeof(int_stack), "");
static_assert(alignof(int_stack) == alignof(chain_fields), "");

// ---------------------------------------------------------------------------
// Stateful allocators and their propagation

TEST_F(CountersTest, GetAllocatorReturnsTheStackAllocator) {
  counting_stack_of<int> s{counting_allocator<int>(7)};
  EXPECT_EQ(s.get_allocator().id(), 7);
  fill(s, 0, 100);
  // 100 elements need buffers of 8, 16, 32 and 64 slots, 120 in all. That is four allocations,
  // each of which must carry the id of the stack's allocator.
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
    EXPECT_EQ(allocations().live_blocks_of(1), 3);
    EXPECT_EQ(allocations().live_blocks_of(2), 4);
    // The bytes follow the slots and not the elements: 30 elements occupy buffers of 8 + 16 + 32 =
    // 56 slots, and 60 elements need the next 64 as well, which makes 120.
    EXPECT_EQ(allocations().live_bytes_of(1), static_cast<long long>(56 * sizeof(int)));
    EXPECT_EQ(allocations().live_bytes_of(2), static_cast<long long>(120 * sizeof(int)));
    for (int i = 0; i < 30; ++i) {
      a.pop();
    }
    // Popping the last element still leaves the first buffer allocated, while the two later ones
    // have gone back.
    EXPECT_EQ(allocations().live_blocks_of(1), 1);
  }
  // This stands after the inner scope so that the buffers returned by both destructors are covered
  // too.
  EXPECT_TRUE(allocations().clean());
}

// The typed tests below run once for each policy in propagations. Where the outcome depends on the
// policy, the expectation is computed from TypeParam's traits, so one test body states the rule
// for policies that propagate and for those that do not. The allocator ids tell which allocator
// made a buffer, and allocators with different ids are unequal.
template <class Propagation>
class StackPropagationTest : public CountersTest {
 protected:
  using counting_alloc = counting_allocator<counted, Propagation>;
  using counting_stack = counting_stack_of<counted, Propagation>;

  // Fills the stack with the n values from first upwards by emplace, so it grows buffer by buffer
  // and 30 elements end up in three buffers. Tests take their counter baselines after calling
  // this, which keeps the setup out of what they measure.
  static counting_stack make_stack(int id, int first, int n) {
    counting_stack s{counting_alloc(id)};
    for (int i = first; i < first + n; ++i) {
      s.emplace(i);
    }
    return s;
  }
  // from is the length of allocation_ids noted before an operation. The result lists the
  // allocators of the allocations made since then, in order, so comparing it with a one-element
  // vector checks both the number of allocations and their owner.
  static std::vector<int> ids_of_new_allocations(std::size_t from) {
    const auto& ids = allocations().allocation_ids;
    return std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
  }
};

using propagations =
    ::testing::Types<propagate_none, propagate_all, propagate_on_copy_only, propagate_on_move_only,
                     propagate_on_swap_only, fresh_on_copy_construction>;

// GoogleTest calls GetName for each type to form the name of its test suite instance.
class propagation_names {
 public:
  template <class P>
  static std::string GetName(int) {
    if (std::is_same<P, propagate_none>::value) return "none";
    if (std::is_same<P, propagate_all>::value) return "all";
    if (std::is_same<P, propagate_on_copy_only>::value) return "copy_only";
    if (std::is_same<P, propagate_on_move_only>::value) return "move_only";
    if (std::is_same<P, propagate_on_swap_only>::value) return "swap_only";
    // This is the answer for whatever has no line above, which at present is
    // fresh_on_copy_construction alone. A policy added to propagations needs its own line, or it
    // would share this name.
    return "fresh_on_copy";
  }
};

TYPED_TEST_SUITE(StackPropagationTest, propagations, propagation_names);

TYPED_TEST(StackPropagationTest, CopyConstructionSelectsTheAllocator) {
  using stack_type = typename TestFixture::counting_stack;
  const stack_type s = TestFixture::make_stack(1, 0, 30);
  const std::size_t before = allocations().allocation_ids.size();
  const stack_type t(s);
  // A negative copy_construction_id means that the copy keeps the source's allocator, whose id is
  // 1; otherwise the value is the id the copy must have.
  const int expected = TypeParam::copy_construction_id < 0 ? 1 : TypeParam::copy_construction_id;
  EXPECT_EQ(t.get_allocator().id(), expected);
  // The source holds its 30 elements in three buffers, but the copy makes a single allocation for
  // all of them.
  EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{expected});
  EXPECT_EQ(values_of(t), iota_values(30));
  // The allocator-extended copy uses the allocator given.
  const stack_type u(s, typename TestFixture::counting_alloc(5));
  EXPECT_EQ(u.get_allocator().id(), 5);
  // before still marks the point ahead of both copies, so the list now holds one allocation for t
  // and then one for u.
  EXPECT_EQ(TestFixture::ids_of_new_allocations(before), (std::vector<int>{expected, 5}));
  EXPECT_EQ(values_of(u), iota_values(30));
}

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
    // All 30 elements go into one new buffer, from the source's allocator if it propagates and
    // from the target's own if not.
    EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{expected});
    // The 50 old elements lay in three buffers of allocator 2. If the allocator propagates, all
    // three are returned and the new buffer belongs to allocator 1, which leaves 0; if not, the
    // new buffer is the only one left to allocator 2.
    EXPECT_EQ(allocations().live_blocks_of(2), propagates ? 0 : 1)
        << "the target's old buffers were not all returned";
    EXPECT_TRUE(allocations().clean()) << "a buffer was returned to the wrong allocator";
    // The target grows with its allocator.
    target.emplace(30);
    target.emplace(31);
    ASSERT_TRUE(target.validate());
    // The latest allocation must carry the expected id, whether it is the copy's buffer or one
    // that the two new elements required.
    EXPECT_EQ(allocations().allocation_ids.back(), expected);
  }
  EXPECT_TRUE(allocations().clean());
}

TYPED_TEST(StackPropagationTest, MoveAssignmentFollowsPocma) {
  using stack_type = typename TestFixture::counting_stack;
  constexpr bool propagates = TypeParam::pocma::value;
  for (int n : default_geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    // Each size starts from zero counts. This has to come before the inner scope, whose end
    // destroys the stacks of the previous size, so no live buffer is forgotten by the reset.
    reset_counters();
    {
      stack_type source = TestFixture::make_stack(1, 0, n);
      stack_type target = TestFixture::make_stack(2, 5000, 40);
      const std::size_t before = allocations().allocation_ids.size();
      const long moves = elements().moves;
      // The addresses have to be noted before the assignment, because the source is empty
      // afterwards and has none left to compare.
      const auto addresses = addresses_of(source);
      target = std::move(source);
      ASSERT_TRUE(target.validate());
      ASSERT_TRUE(source.validate());  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(values_of(target), iota_values(n));
      EXPECT_TRUE(source.empty());
      // This count is absolute, not a difference: the elements were made in place from integers,
      // so neither the setup nor the assignment may copy one.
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
        // The target makes one buffer for all n elements, however many buffers they filled in the
        // source.
        EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{2});
        EXPECT_EQ(allocations().live_blocks_of(1), 1) << "the source keeps only its first buffer";
        EXPECT_EQ(source.get_allocator().id(), 1);
      }
      // The target's 40 elements lay in buffers of allocator 2, and these are returned in both
      // cases. Without propagation the one buffer made for the moved elements remains.
      EXPECT_EQ(allocations().live_blocks_of(2), propagates ? 0 : 1);
      EXPECT_TRUE(allocations().clean());
      // Both stay usable with their allocators.
      source.emplace(7);
      for (int i = 0; i < 20; ++i) {
        target.emplace(i);
      }
      ASSERT_TRUE(source.validate());
      ASSERT_TRUE(target.validate());
      // The source was empty after the move, so the 7 just added is its only element.
      EXPECT_EQ(source.top().value(), 7);
    }
    EXPECT_TRUE(allocations().clean());
  }
}

TYPED_TEST(StackPropagationTest, MoveAssignmentBetweenEqualAllocatorsTakesTheBuffers) {
  using stack_type = typename TestFixture::counting_stack;
  stack_type source = TestFixture::make_stack(3, 0, 100);
  stack_type target = TestFixture::make_stack(3, 500, 10);
  // Equal allocators can return each other's buffers, so the chain is taken whole even where pocma
  // is false. That is why nothing in this test depends on TypeParam, and why both counts must
  // stand still.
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
  // Move construction consults no propagation trait: the new stack has the source's allocator
  // under every policy.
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
    // The count is taken once the source is complete, so any difference afterwards belongs to the
    // construction of the target.
    const long allocated = allocations().allocations;
    const auto addresses = addresses_of(source);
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
    // The allocator given decides: the source's buffers cannot be returned through id 9, so one
    // new buffer is made for all 100 elements, and each of them is moved exactly once.
    EXPECT_EQ(TestFixture::ids_of_new_allocations(before), std::vector<int>{9});
    EXPECT_EQ(elements().moves - moves, 100);
    EXPECT_EQ(values_of(target), iota_values(100));
    ASSERT_TRUE(source.validate());  // NOLINT(bugprone-use-after-move)
  }
  // Both scopes have ended, so the buffers of all four stacks have been returned by now.
  EXPECT_TRUE(allocations().clean());
}

TYPED_TEST(StackPropagationTest, SwapFollowsPocs) {
  using stack_type = typename TestFixture::counting_stack;
  constexpr bool propagates = TypeParam::pocs::value;
  {
    // Unequal allocators may only be swapped when they propagate.
    stack_type a = TestFixture::make_stack(1, 0, 30);
    // Under a policy that does not propagate on swap, b gets the same id as a, which keeps the
    // swap within that rule.
    stack_type b = TestFixture::make_stack(propagates ? 2 : 1, 100, 60);
    const long allocated = allocations().allocations;
    const auto a_addresses = addresses_of(a);
    a.swap(b);
    EXPECT_EQ(allocations().allocations, allocated);
    // The elements of a are found in b at their old addresses, so the buffers were exchanged and
    // no element was moved.
    EXPECT_EQ(addresses_of(b), a_addresses);
    EXPECT_EQ(values_of(b), iota_values(30));
    EXPECT_EQ(b.get_allocator().id(), 1);
    EXPECT_EQ(a.get_allocator().id(), propagates ? 2 : 1);
    // The unqualified call reaches the free swap through argument-dependent lookup. It undoes the
    // member swap, and the third swap below exchanges the stacks again so that they grow with
    // exchanged allocators.
    swap(a, b);
    EXPECT_EQ(a.get_allocator().id(), 1);
    EXPECT_EQ(values_of(a), iota_values(30));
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

// ---------------------------------------------------------------------------
// The allocator's own construct and destroy

template <class T>
using lifetime_counting_stack =
    zent::stack<T, zent::indexable_stack_impl<T, 2, 8, lifetime_counting_allocator<T>>>;

// The trait must tell an allocator whose destroy does something of its own from one whose destroy
// could be replaced by the plain destructor call. This allocator counts its calls, so leaving them
// out would be noticed.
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
  // The lambdas capture nothing, so they convert to the plain function pointer. The counts can be
  // worked out from the 100 elements present: resizing to 10 ends 90, and assign ends all 100 and
  // makes 5. In the move assignment the temporary's 3 elements are constructed once and change
  // hands with their buffer, so it adds 3 constructs and only the old 100 are destroyed.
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
         // source lives and dies inside the operation, so its elements are counted too. Its 3 and
         // the 3 copies make 6 constructs; the 100 old elements and source's own 3 make 103
         // destroys.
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
      // The pushes passed three buffer boundaries and still made only 100 constructs and no
      // destroys, so growth leaves the existing elements where they are.
      EXPECT_EQ(allocations().constructs, 100);
      EXPECT_EQ(allocations().destroys, 0);
      c.operation(s);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(allocations().constructs, 100 + c.constructs);
      EXPECT_EQ(allocations().destroys, c.destroys);
    }
    EXPECT_EQ(allocations().constructs, 100 + c.constructs);
    // With the stack gone the two totals must agree. Resizing up to 150, for example, makes 150
    // elements, and none of them had been destroyed before the stack ended.
    EXPECT_EQ(allocations().destroys, 100 + c.constructs) << "an element ended without destroy";
  }
}

TEST_F(CountersTest, EveryElementEndsThroughTheAllocatorsDestroy) {
  {
    SCOPED_TRACE("int");
    // An int needs no destructor, so a skipped destroy would show nowhere but in the allocator's
    // count.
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

// ---------------------------------------------------------------------------
// Polymorphic allocators

TEST_F(CountersTest, PolymorphicAllocatorTakesEverySlotFromTheResource) {
#if ZENT_HAS_PMR
  // With null_memory_resource behind it, the resource throws std::bad_alloc once the arena is used
  // up instead of turning to the heap. A monotonic resource does not reuse what is given back, so
  // the arena has to hold everything requested during the whole test, including buffers made again
  // after the clear.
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
  // arena has static storage, so the lambda can use it without a capture.
  const auto inside = [](const void* p) {
    const auto* byte = static_cast<const unsigned char*>(p);
    return byte >= arena && byte < arena + sizeof arena;
  };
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
  // The arena is kept too small on purpose. With 4-byte ints the first four buffers alone take 32
  // + 64 + 128 + 256 = 480 bytes, and the table of origins comes on top, so the pushes must fail
  // long before 1000.
  alignas(std::max_align_t) static unsigned char arena[512];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<int> s(&resource);
  int pushed = 0;
  try {
    // pushed rises only after push has returned, so when the exception arrives it equals the
    // number of elements that went in.
    for (; pushed < 1000; ++pushed) {
      s.push(pushed);
    }
    FAIL() << "the resource never ran out";
  } catch (const std::bad_alloc&) {
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), pushed);
  // A push needs memory only when no slot is free. Equal count and capacity show that the failed
  // push left no unused buffer behind in the chain.
  EXPECT_EQ(s.capacity(), pushed) << "the push failed at a full buffer";
  EXPECT_EQ(values_of(s), iota_values(pushed));
  // The pop frees a slot in the full buffer, so the next push succeeds although the resource has
  // nothing left to give.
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
    // The argument is an ordinary std::string; the element built from it is a pmr string, which
    // has to receive the stack's resource during construction and not the default one.
    s.emplace("a string far too long for the small-string buffer " + std::to_string(i));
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
  // This returns to zero only if each block is given back with the same size it was requested
  // with.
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
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    // Each resource keeps its own counts, so only the same object may take back what it handed
    // out.
    return this == &other;
  }
};
#endif

// Everything but the buffer records comes from the resource: the slots of
// every buffer, and the table of buffer origins made with the second one.
TEST_F(CountersTest, PolymorphicAllocatorMakesTheOriginTableToo) {
#if ZENT_HAS_PMR
  // The resource is declared outside the inner scope because it has to outlive the stack and is
  // read again after the stack's end.
  counting_resource resource;
  {
    zent::pmr::stack<int> s(&resource);
    for (int i = 0; i < 8; ++i) {
      s.push(i);
    }
    // Eight elements fill the first buffer exactly, so the only request so far is for its slots.
    EXPECT_EQ(resource.allocations, 1);
    for (int i = 8; i < 1000; ++i) {
      s.push(i);
    }
    EXPECT_EQ(resource.allocations, default_geometry.blocks_after_pushes(1000));
    // The slots alone account for the capacity times sizeof(int), so the excess is the table of
    // origins.
    EXPECT_GT(resource.bytes_in_use, sizeof(int) * static_cast<std::size_t>(s.capacity()));
  }
  EXPECT_EQ(resource.bytes_in_use, 0u);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

TEST_F(CountersTest, PolymorphicStackCopiesAndMoves) {
#if ZENT_HAS_PMR
  // Two separate arenas make it possible to tell from an element's address which resource it came
  // from.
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
  // Stacks compare by their elements, so two stacks over different resources can be equal.
  EXPECT_TRUE(copy == a);
  // The allocator-extended copy takes the one given.
  const zent::pmr::stack<int> copy_in_second(a, &second);
  EXPECT_EQ(copy_in_second.get_allocator().resource(), &second);
  EXPECT_TRUE(copy_in_second == a);
  // Move assignment between resources moves the elements into the target's.
  zent::pmr::stack<int> b(&second);
  // This element has to disappear when the assignment replaces the contents of b.
  b.push(-1);
  // A polymorphic allocator does not propagate on move assignment, and the two resources are
  // unequal, so b cannot take over the buffers of a.
  b = std::move(a);
  EXPECT_EQ(b.get_allocator().resource(), &second);
  EXPECT_EQ(values_of(b), iota_values(50));
  for (const int& x : b) {
    const auto* byte = reinterpret_cast<const unsigned char*>(&x);
    ASSERT_TRUE(byte >= second_arena && byte < second_arena + sizeof second_arena);
  }
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  // The source keeps its own resource as well, and the push below shows that it can still be used.
  EXPECT_EQ(a.get_allocator().resource(), &first);
  a.push(1);
  EXPECT_EQ(a.top(), 1);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

// ---------------------------------------------------------------------------
// Allocators declared final: zent::stack takes one, with or without state,
// and an empty allocator that it can derive from still costs it no space.

// stateless_allocator, closed to derivation.
template <class T>
class final_stateless_allocator final : public stateless_allocator<T> {
 public:
  // The converting constructor below suppresses the implicit default constructor, so it is
  // declared explicitly.
  final_stateless_allocator() noexcept = default;
  template <class U>
  final_stateless_allocator(const final_stateless_allocator<U>&) noexcept {}  // NOLINT
};

// A counting_allocator, whose id is its state, closed to derivation.
template <class T>
class final_counting_allocator final : public counting_allocator<T> {
 public:
  // allocator_traits prefers a member rebind, an inherited one included, so this class names its
  // own and rebinding to U stays with the final type.
  template <class U>
  struct rebind {
    using other = final_counting_allocator<U>;
  };

  final_counting_allocator() noexcept = default;
  explicit final_counting_allocator(int id) noexcept : counting_allocator<T>(id) {}
  // The id travels with the conversion, so an allocator rebound to another type still counts under
  // the same id.
  template <class U>
  final_counting_allocator(const final_counting_allocator<U>& other) noexcept  // NOLINT
      : counting_allocator<T>(other.id()) {}

  // Returning the final type with its id unchanged makes a copied stack keep the allocator of its
  // source.
  final_counting_allocator select_on_container_copy_construction() const { return *this; }
};

// The arguments 2 and 8 give the buffers 8, 16, 32 and 64 slots, each twice the one before, which
// the counts in the tests below rely on.
template <class Alloc>
using int_stack_with = zent::stack<int, zent::indexable_stack_impl<int, 2, 8, Alloc>>;

// Pushes 0 to n - 1, checking the chain after every push.
template <class Stack>
void grow(Stack& s, int n) {
  for (int i = 0; i < n; ++i) {
    s.push(i);
    // A failed ASSERT_TRUE returns from grow only; the calling test carries on with a shorter
    // stack.
    ASSERT_TRUE(s.validate()) << "after push " << i;
  }
}

TEST(FinalAllocator, StatelessOneServesGrowthCopyMoveAndSwap) {
  using stack = int_stack_with<final_stateless_allocator<int>>;
  stack s;
  grow(s, 100);
  // 100 elements need the first four buffers: 8 + 16 + 32 + 64 = 120 slots.
  EXPECT_EQ(s.capacity(), 120);
  EXPECT_EQ(values_of(s), iota_values(100));

  stack copy(s);
  for (int i = 0; i < 50; ++i) {
    copy.pop();
  }
  EXPECT_TRUE(copy.validate());
  EXPECT_EQ(values_of(copy), iota_values(50));

  stack moved(std::move(s));
  EXPECT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(s.is_empty());
  // moved holds 100 elements and copy 50, so the different lengths show that the contents really
  // changed places.
  moved.swap(copy);
  EXPECT_EQ(values_of(moved), iota_values(50));
  EXPECT_EQ(values_of(copy), iota_values(100));
  // s was emptied by the move above, so this also checks that a moved-from stack can be assigned
  // to.
  s = std::move(copy);
  EXPECT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(100));
}

TEST(FinalAllocator, StatefulOneIsKeptAndMakesEverySlot) {
  using allocator = final_counting_allocator<int>;
  using stack = int_stack_with<allocator>;
  // This is a plain TEST without the CountersTest fixture, so it clears the shared counters
  // itself.
  reset_counters();
  {
    stack s{allocator(7)};
    grow(s, 100);
    EXPECT_EQ(s.get_allocator().id(), 7);

    const stack copy(s);
    EXPECT_EQ(copy.get_allocator().id(), 7);
    EXPECT_EQ(values_of(copy), iota_values(100));

    stack other{allocator(9)};
    grow(other, 10);
    other = s;  // does not propagate: keeps its own allocator
    EXPECT_EQ(other.get_allocator().id(), 9);
    EXPECT_EQ(values_of(other), iota_values(100));

    const stack moved(std::move(s));
    EXPECT_EQ(moved.get_allocator().id(), 7);
    EXPECT_EQ(values_of(moved), iota_values(100));

    const auto& registry = allocations();
    // s had four buffers, which moved took over whole, while copy put its 100 elements into a
    // single one.
    EXPECT_EQ(registry.live_blocks_of(7), 5);  // 4 buffers in moved, 1 in copy
    // The 10 elements that other held before the assignment had needed two buffers, and both must
    // have been returned.
    EXPECT_EQ(registry.live_blocks_of(9), 1);  // other's copy of s, in one buffer
  }
  const auto& registry = allocations();
  EXPECT_TRUE(registry.clean());
  EXPECT_EQ(registry.live_blocks(), 0);
  // The registry is read again after the scope, when all the stacks have been destroyed and every
  // allocation must have its deallocation.
  EXPECT_EQ(registry.allocations, registry.deallocations);
}

TEST(FinalAllocator, OnlyAnAllocatorWithStateTakesSpace) {
  // An allocator of one pointer costs at most a pointer (it may fill the
  // padding before the 16-byte aligned fields), so a stack over an empty
  // allocator that costs the same as one without it costs nothing.
#if ZENT_HAS_PMR
  EXPECT_LE(sizeof(zent::pmr::stack<int>),
            sizeof(zent::stack<int>) + sizeof(std::pmr::polymorphic_allocator<int>));
#endif
  // The assertion on chain_fields near the top shows that a stack over std::allocator is its
  // fields alone, so an equal size here means that this allocator takes no space either.
  EXPECT_EQ(sizeof(int_stack_with<stateless_allocator<int>>), sizeof(zent::stack<int>));
}

}  // namespace
}  // namespace zent_tests
