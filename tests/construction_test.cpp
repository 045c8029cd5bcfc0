// Making and ending a zent::stack: construction with a count, from lists
// and ranges and by deduction; moves, swap and copies, by construction and
// by assignment; and destruction, which destroys the elements and returns
// the buffers newest first.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <iterator>
#include <list>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Construction with a count

static_assert(!std::is_convertible<std::int32_t, int_stack>::value,
              "construction with a count is explicit");

// Constructs a stack of n copies of x, which must be one buffer of
// max(n, Initial) slots, then pushes until the next buffer, Factor times
// the first, is added at the first buffer's end.
template <int Factor, int Initial>
void expect_count_construction(int n, int x) {
  // ASSERT failures return only from this helper, so a caller's loop goes on to its next count.
  // The trace is what tells a reader which geometry, count and value a message belongs to.
  SCOPED_TRACE("geometry " + (chain_geometry{Factor, Initial}).name() + ", " + std::to_string(n) +
               " copies of " + std::to_string(x));
  // The helper runs several times within one test, and the slot lists below are compared whole, so
  // buffers recorded by an earlier call would make them differ.
  reset_counters();
  counting_stack_of<int, propagate_none, Factor, Initial> s(n, x);
  ASSERT_TRUE(s.validate());
  // With Initial 8, a count of 3 gives a first buffer of 8 slots and a count of 100 gives one of
  // 100.
  const int first = std::max(n, Initial);
  const auto first_slots = static_cast<std::size_t>(first);
  EXPECT_EQ(allocations().allocation_slots, slots({first_slots}));
  EXPECT_EQ(s.count(), n);
  EXPECT_EQ(s.capacity(), first);
  EXPECT_EQ(s.is_empty(), n == 0);
  std::vector<int> expected(static_cast<std::size_t>(n), x);
  EXPECT_EQ(values_of(s), expected);
  // Fills the free slots left after the n copies, using each index as its value. When n is at
  // least Initial the first buffer is already full and the loop does nothing.
  for (int i = n; i < first; ++i) {
    s.push(i);
    ASSERT_TRUE(s.validate());
    expected.push_back(i);
  }
  EXPECT_EQ(allocations().allocations, 1) << "pushes up to the first buffer's end allocate";
  EXPECT_EQ(s.capacity(), first);
  // This is the push that no longer fits. For Factor 2, Initial 8 and n = 9, the first buffer has
  // 9 slots, the second gets 18, and the capacity becomes 27 with 10 elements held.
  s.push(first);
  expected.push_back(first);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots,
            slots({first_slots, static_cast<std::size_t>(Factor) * first_slots}));
  EXPECT_EQ(s.capacity(), first + Factor * first);
  EXPECT_EQ(s.count(), first + 1);
  EXPECT_EQ(s.top(), first);
  // Checks that indexing uses the real size of the first buffer and not Initial. With n = 100,
  // index 100 must lead to the first slot of the second buffer, where top() is.
  EXPECT_EQ(&s[first], &s.top()) << "the second buffer starts at index " << first;
  EXPECT_EQ(values_of(s), expected);
}

TEST_F(CountersTest, ConstructionWithACountMakesOneBufferOfAtLeastInitialSlots) {
  // More copies than Initial, fewer, none, exactly Initial and one more.
  for (int n : {100, 3, 0, 8, 9}) {
    expect_count_construction<2, 8>(n, n == 100 ? 0 : 42);
  }
  // Factor 3 with Initial 4: ten copies give a first buffer of 10 slots and a second of 30, while
  // counts 0, 2 and 4 share the pair 4 and 12.
  for (int n : {10, 2, 0, 4}) {
    expect_count_construction<3, 4>(n, 1);
  }
  // With Initial 1, counts 0 and 1 both start from a single slot. For 0 the helper pushes one
  // value into it, and the next push adds a buffer of 2, for a capacity of 3.
  for (int n : {0, 1, 5}) {
    expect_count_construction<2, 1>(n, 7);
  }
}

TEST_F(CountersTest, ConstructionWithACountDefaultsTheValue) {
  counting_stack s(5);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), std::vector<int>(5, 0));
}

TEST_F(CountersTest, ConstructionWithCountZeroBehavesLikeDefault) {
  counting_stack s(0, 7);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8}));
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_TRUE(s.is_empty());
  // Pushes 0 to 8. The ninth value does not fit in the 8 slots, so a buffer of 16 follows and the
  // capacity is 8 + 16 = 24.
  fill(s, 0, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_slots, slots({8, 16}));
  EXPECT_EQ(s.capacity(), 24);
}

TEST_F(CountersTest, CountConstructionCopiesTheValueCountTimes) {
  counting_stack_of<counted> s(20, counted(5));
  ASSERT_TRUE(s.validate());
  // Exactly one copy per element: the value is copied straight into the slots, with no extra copy
  // on the way in. The temporary counted(5) dies at the end of the declaration, so the live count
  // below covers only the stack's elements.
  EXPECT_EQ(elements().copies, 20);
  EXPECT_EQ(elements().live, 20);
  EXPECT_EQ(values_of(s), std::vector<int>(20, 5));
}

// ---------------------------------------------------------------------------
// Construction from lists and ranges

TEST_F(CountersTest, ConstructionFromAnInitializerList) {
  const int_stack s{4, 8, 15, 16, 23, 42};
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{4, 8, 15, 16, 23, 42}));
  EXPECT_EQ(s.top(), 42);
  // Six elements still get the minimum first buffer of Initial slots, so two remain free.
  EXPECT_EQ(s.capacity(), 8);
  const int_stack empty{};
  EXPECT_TRUE(empty.empty());
  const zent::stack<counted> c{counted(1), counted(2), counted(3)};
  EXPECT_EQ(values_of(c), (std::vector<int>{1, 2, 3}));
  counting_stack_of<int> a({1, 2, 3}, counting_allocator<int>(4));
  EXPECT_EQ(a.get_allocator().id(), 4);
  // The counters record only stacks that use the counting allocator. The ones built earlier in
  // this test leave no entry, so the list holds the single buffer of a.
  EXPECT_EQ(allocations().allocation_ids, (std::vector<int>{4}));
}

TEST_F(CountersTest, ConstructionFromForwardRangesUsesOneBuffer) {
  for (int n : default_geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    // The slot list is compared whole for each size, so it has to start empty on each pass.
    reset_counters();
    const std::vector<int> v = iota_values(n);
    {
      const counting_stack_of<int> s(v.begin(), v.end());
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), v);
      // A forward range can be walked twice, so its length is known before anything is allocated.
      // For 25 elements that means one buffer of 25 slots, where pushes would have made 8, 16 and
      // 32; an empty range still gets 8.
      EXPECT_EQ(allocations().allocation_slots,
                std::vector<std::size_t>{static_cast<std::size_t>(std::max(n, 8))});
      const std::list<int> l(v.begin(), v.end());
      const int_stack from_list(l.begin(), l.end());
      EXPECT_EQ(values_of(from_list), v);
      EXPECT_EQ(from_list.capacity(), std::max(n, 8));
      const std::forward_list<int> f(v.begin(), v.end());
      const int_stack from_forward_list(f.begin(), f.end());
      EXPECT_EQ(values_of(from_forward_list), v);
      const int_stack from_pointers(v.data(), v.data() + v.size());
      EXPECT_EQ(values_of(from_pointers), v);
      const int_stack from_reverse(v.rbegin(), v.rend());
      EXPECT_EQ(values_of(from_reverse), std::vector<int>(v.rbegin(), v.rend()));
      // From another stack's iterators, whole and in part.
      const int_stack from_stack(s.begin(), s.end());
      EXPECT_EQ(values_of(from_stack), v);
      // With two elements the inner range is empty, which is valid. With one, begin() + 1 would
      // lie past end() - 1, and with none both steps would leave the stack.
      if (n >= 2) {
        const int_stack middle(s.begin() + 1, s.end() - 1);
        EXPECT_EQ(values_of(middle), std::vector<int>(v.begin() + 1, v.end() - 1));
      }
      const int_stack backwards(s.rbegin(), s.rend());
      EXPECT_EQ(values_of(backwards), std::vector<int>(v.rbegin(), v.rend()));
    }
  }
}

TEST_F(CountersTest, ConstructionFromAnInputRangeGrowsByPushes) {
  for (int n : default_geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    reset_counters();
    std::ostringstream text;
    for (int i = 0; i < n; ++i) {
      text << i << ' ';
    }
    std::istringstream in(text.str());
    // The outer braces matter: with parentheses this line would parse as the declaration of a
    // function. An istream_iterator does not convert to int, so the braces cannot select the
    // initializer list constructor and the pair is taken as a range.
    const counting_stack_of<int> s{std::istream_iterator<int>(in), std::istream_iterator<int>()};
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), iota_values(n));
    // A single-pass range cannot be measured first, so the capacity follows the growth of pushes.
    // Nine numbers end in two buffers, 8 + 16 = 24 slots, where a forward range of nine would take
    // one buffer of 9.
    EXPECT_EQ(s.capacity(), capacity_after_pushes(n));
    EXPECT_EQ(static_cast<int>(allocations().allocations),
              default_geometry.buffer_count_after_pushes(n));
  }
}

TEST_F(CountersTest, ConstructionFromAnInputOnlyIterator) {
  const std::vector<int> v = iota_values(100);
  const int_stack s(input_only(v.begin()), input_only(v.end()));
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), v);
  // The same vector passed as a forward range would give a capacity of 100. With the iterators
  // limited to input operations, the stack grows through 8 + 16 + 32 + 64 = 120.
  EXPECT_EQ(s.capacity(), 120);
}

TEST_F(CountersTest, ConstructionWithACountAndAnAllocator) {
  const counting_stack_of<int> s(20, 6, counting_allocator<int>(3));
  EXPECT_EQ(values_of(s), std::vector<int>(20, 6));
  EXPECT_EQ(s.get_allocator().id(), 3);
  EXPECT_EQ(allocations().allocation_ids, std::vector<int>{3});
  const std::vector<int> v = iota_values(10);
  const counting_stack_of<int> r(v.begin(), v.end(), counting_allocator<int>(8));
  EXPECT_EQ(r.get_allocator().id(), 8);
  // The counters are not reset between the two stacks, so the second buffer's id is appended to
  // the first's. One entry per stack also shows that both the count and the range constructor
  // allocate once.
  EXPECT_EQ(allocations().allocation_ids, (std::vector<int>{3, 8}));
}

// ---------------------------------------------------------------------------
// Deduction

TEST(StackDeduction, DeducesTheElementTypeFromEachConstructor) {
  zent::stack listed{3, 1, 2};
  static_assert(std::is_same<decltype(listed), zent::stack<int>>::value, "");
  EXPECT_EQ(values_of(listed), (std::vector<int>{3, 1, 2}));

  const std::list<long> longs{4, 5, 6};
  // Parentheses are needed for the range. Braces would prefer the initializer list constructor and
  // deduce a stack of two iterators.
  zent::stack from_list(longs.begin(), longs.end());
  static_assert(std::is_same<decltype(from_list), zent::stack<long>>::value, "");
  EXPECT_EQ(values_of(from_list), (std::vector<int>{4, 5, 6}));

  const int array[] = {7, 8};
  zent::stack from_pointers(std::begin(array), std::end(array));
  // The iterators are of type const int*, and the const must not reach the element type.
  static_assert(std::is_same<decltype(from_pointers), zent::stack<int>>::value, "");
  EXPECT_EQ(values_of(from_pointers), (std::vector<int>{7, 8}));

  std::istringstream text("9 10 11");
  // The braces around each iterator's arguments keep this from being read as a function
  // declaration, while the outer parentheses keep it a range and not a list of two iterators.
  zent::stack read(std::istream_iterator<int>{text}, std::istream_iterator<int>{});
  static_assert(std::is_same<decltype(read), zent::stack<int>>::value, "");
  EXPECT_EQ(values_of(read), (std::vector<int>{9, 10, 11}));

  // The two arguments differ in type, so they cannot be taken for a pair of iterators and are read
  // as a count and a value.
  zent::stack copies(3, std::string("ab"));
  static_assert(std::is_same<decltype(copies), zent::stack<std::string>>::value, "");
  EXPECT_EQ(copies.count(), 3);
  EXPECT_EQ(copies.top(), "ab");

  zent::stack copy(listed);
  static_assert(std::is_same<decltype(copy), zent::stack<int>>::value, "");
  zent::stack braced_copy{listed};
  // When the only braced item is itself a stack, the language's deduction rules favour the copy
  // over the list constructor, which would have given a stack of stacks.
  static_assert(std::is_same<decltype(braced_copy), zent::stack<int>>::value,
                "a braced stack is copied, not wrapped");
  EXPECT_TRUE(braced_copy == listed);
}

TEST(StackDeduction, AnAllocatorArgumentPicksTheAllocator) {
#if ZENT_HAS_PMR
  // Declared before the stacks, and so destroyed after them: the allocator keeps only a pointer to
  // the resource, which must still exist when the stacks return their buffers.
  std::pmr::monotonic_buffer_resource arena;
  const std::pmr::polymorphic_allocator<int> alloc(&arena);
  zent::stack listed({1, 2, 3}, alloc);
  static_assert(std::is_same<decltype(listed), zent::pmr::stack<int>>::value, "");
  // The deduced type alone would also fit a stack on the default resource. Comparing the address
  // shows that the allocator passed in is the one in use.
  EXPECT_EQ(listed.get_allocator().resource(), &arena);
  EXPECT_EQ(values_of(listed), (std::vector<int>{1, 2, 3}));

  const std::vector<int> source{4, 5};
  zent::stack ranged(source.begin(), source.end(), alloc);
  static_assert(std::is_same<decltype(ranged), zent::pmr::stack<int>>::value, "");
  EXPECT_EQ(ranged.get_allocator().resource(), &arena);
  EXPECT_EQ(values_of(ranged), source);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

// ---------------------------------------------------------------------------
// Moves and swap

TEST_F(CountersTest, AMovedFromStackHoldsNoSlotsAndGrowsAfresh) {
  counting_stack s;
  fill(s, 0, 30);
  // Thirty elements have taken buffers of 8, 16 and 32 slots. The number is kept both to show that
  // the move adds none and to find, further down, where the buffers made afterwards begin in the
  // list.
  const long allocated = allocations().allocations;
  counting_stack t(std::move(s));
  EXPECT_EQ(allocations().allocations, allocated);
  ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(s.count(), 0);
  // This differs from a default constructed stack, which already owns a buffer of Initial slots.
  // Operations on a moved-from stack must therefore cope with having no buffer.
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_TRUE(s.is_empty());
  s.clear();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocations, allocated);
  s.push(0);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 8) << "the first push makes a first buffer of Initial slots";
  fill(s, 1, 8);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(values_of(s), iota_values(9));
  // Cuts off the entries made before the move, leaving only the buffers the source acquired
  // afterwards.
  const slots made(allocations().allocation_slots.begin() + allocated,
                   allocations().allocation_slots.end());
  EXPECT_EQ(made, slots({8, 16}));
  // Popping it empty keeps its new first buffer, as for any stack.
  for (int i = 0; i < 9; ++i) {
    s.pop();
    ASSERT_TRUE(s.validate());
  }
  // Nine pops from 8 + 16 slots: an emptied buffer stays until the next pop, so the 16 slots go on
  // the second pop. The first buffer has none before it and is kept.
  EXPECT_EQ(s.capacity(), 8);
}

TEST_F(CountersTest, DestroyingAMovedFromStackFreesNothing) {
  counting_stack s;
  fill(s, 0, 30);
  {
    counting_stack t(std::move(s));
    const long freed = allocations().deallocations;
    { counting_stack u(std::move(s)); }  // NOLINT(bugprone-use-after-move)
    // Compared while t is still alive, since t owns the buffers and frees them at the end of its
    // scope. Until then only u has been destroyed, a stack made from an already moved-from one.
    EXPECT_EQ(allocations().deallocations, freed);
  }
}

TYPED_TEST(StackTypedTest, MoveConstructionTakesTheElementsWithoutAllocating) {
  using stack_type = typename TypeParam::counting_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    stack_type s = filled<stack_type>(n);
    // Addresses and capacity are taken before the move because afterwards the source reports an
    // empty stack with no elements to compare.
    const std::vector<const void*> addresses = addresses_of(s);
    const long allocated = allocations().allocations;
    const long freed = allocations().deallocations;
    const int capacity = value_of(s.capacity());
    stack_type t(std::move(s));
    EXPECT_EQ(allocations().allocations, allocated) << "the move allocated";
    EXPECT_EQ(allocations().deallocations, freed) << "the move freed";
    ASSERT_TRUE(t.validate());
    EXPECT_EQ(values_of(t), iota_values(n));
    // Equal addresses show that the buffers were handed over whole, so pointers to elements stay
    // valid across the move.
    EXPECT_EQ(addresses_of(t), addresses) << "the elements moved";
    EXPECT_EQ(t.capacity(), capacity);
    // The source is empty and usable.
    ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.begin() == s.end());
    EXPECT_EQ(values_of(s), std::vector<int>());
    s.clear();
    ASSERT_TRUE(s.validate());
    fill(s, 500, 10);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.count(), 10);
    EXPECT_EQ(value_of(s.top()), 509);
    EXPECT_EQ(value_of(s[0]), 500);
    // The ten values pushed onto the source went into buffers of its own, so the stack that took
    // the old ones must not have changed.
    EXPECT_EQ(values_of(t), iota_values(n));
    while (!s.empty()) {
      s.pop();
    }
    ASSERT_TRUE(s.validate());
  }
}

TYPED_TEST(StackTypedTest, MoveAssignmentTakesTheElementsAndLeavesTheSourceUsable) {
  using stack_type = typename TypeParam::counting_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    // The target starts empty or holding 9 or 30 elements, so the assignment has to dispose of
    // different amounts of old content. In the 2 and 8 geometry these are one, two and three
    // buffers.
    for (int m : {0, 9, 30}) {
      SCOPED_TRACE(std::to_string(n) + " elements onto " + std::to_string(m));
      stack_type s = filled<stack_type>(n);
      stack_type t;
      fill(t, 1000, m);
      const std::vector<const void*> addresses = addresses_of(s);
      const long allocated = allocations().allocations;
      t = std::move(s);
      EXPECT_EQ(allocations().allocations, allocated) << "the move allocated";
      ASSERT_TRUE(t.validate());
      EXPECT_EQ(values_of(t), iota_values(n));
      EXPECT_EQ(addresses_of(t), addresses);
      ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
      EXPECT_TRUE(s.empty());
      fill(s, 0, 25);
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), iota_values(25));
      // Moving back and forth and onto a moved-from stack.
      stack_type u(std::move(t));
      // Here t has just been emptied by a move and owns nothing, so this assigns onto a stack
      // without buffers. The later assignment to u does the same with the 25 elements of s.
      t = std::move(u);
      ASSERT_TRUE(t.validate());
      ASSERT_TRUE(u.validate());  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(values_of(t), iota_values(n));
      u = std::move(s);
      EXPECT_EQ(values_of(u), iota_values(25));
    }
  }
}

TYPED_TEST(StackTypedTest, SwapExchangesTheElementsWhichStayWhereTheyAre) {
  using stack_type = typename TypeParam::counting_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    stack_type a = filled<stack_type>(n);
    stack_type b;
    fill(b, 2000, 30);
    const auto a_addresses = addresses_of(a);
    const auto b_addresses = addresses_of(b);
    const auto b_values = values_of(b);
    const long allocated = allocations().allocations;
    a.swap(b);
    EXPECT_EQ(allocations().allocations, allocated);
    ASSERT_TRUE(a.validate());
    ASSERT_TRUE(b.validate());
    EXPECT_EQ(values_of(b), iota_values(n));
    EXPECT_EQ(values_of(a), b_values);
    EXPECT_EQ(addresses_of(b), a_addresses);
    EXPECT_EQ(addresses_of(a), b_addresses);
    // The unqualified call is found through the argument's namespace, and it undoes the member
    // swap. The qualified-style call after it swaps once more, so after three exchanges b holds
    // the n elements and a the other 30.
    swap(a, b);
    EXPECT_EQ(values_of(a), iota_values(n));
    EXPECT_EQ(values_of(b), b_values);
    {
      using std::swap;
      swap(a, b);
    }
    EXPECT_EQ(values_of(b), iota_values(n));
    a.swap(a);
    ASSERT_TRUE(a.validate());
    EXPECT_EQ(values_of(a), b_values);
    // Both stay usable.
    fill(a, 0, 20);
    fill(b, 0, 20);
    ASSERT_TRUE(a.validate());
    ASSERT_TRUE(b.validate());
    // Growth must continue from what each stack received: a goes from 30 to 50 elements and b from
    // n to n + 20. With buffers of 8, 16, 32 and n = 8, a needs none and b goes from one buffer to
    // three, so the difference is 2.
    EXPECT_EQ(allocations().allocations - allocated,
              geometry.buffer_count_after_pushes(50) - geometry.buffer_count_after_pushes(30) +
                  geometry.buffer_count_after_pushes(n + 20) -
                  geometry.buffer_count_after_pushes(n));
    EXPECT_EQ(allocations().allocation_ids,
              std::vector<int>(allocations().allocation_ids.size(), 0));
  }
}

// ---------------------------------------------------------------------------
// Copies: deep, by construction and by assignment

TYPED_TEST(StackCopyTest, CopyConstructionIsDeep) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  constexpr int initial = TypeParam::geometry.initial;
  for (auto& named : stacks_of_every_size<stack_type>(TypeParam::geometry)) {
    SCOPED_TRACE(named.first);
    const stack_type& s = named.second;
    const int n = value_of(s.count());
    stack_type t(s);
    ASSERT_TRUE(t.validate());
    EXPECT_TRUE(t == s);
    EXPECT_EQ(values_of(t), iota_values(n));
    // The source grew by pushes, but the copy knows the count in advance. In the 2 and 8 geometry,
    // 25 elements occupy a capacity of 56 in the source and 25 in the copy.
    EXPECT_EQ(t.capacity(), std::max(n, initial)) << "a copy is made in one buffer";
    if (n > 0) {
      EXPECT_NE(&t[0], &s[0]);
      // Element 0 of the source has the value 0, so a shared buffer would show up there as -5.
      t[0] = make<T>(-5);
      EXPECT_EQ(value_of(s[0]), 0);
    }
    t.push(make<T>(77));
    t.push(make<T>(78));
    t.pop();
    ASSERT_TRUE(t.validate());
    EXPECT_EQ(values_of(s), iota_values(n));
    EXPECT_EQ(s.count(), n);
    // Holds for an empty source too: of the two pushes one was popped, and the 77 remains in the
    // copy.
    EXPECT_TRUE(t != s);
    stack_type u = t;
    EXPECT_TRUE(u == t);
  }
}

TYPED_TEST(StackCopyTest, CopyAssignmentIsDeep) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  const std::vector<int> sizes = TypeParam::geometry.sizes_crossing_boundaries();
  for (int n : sizes) {
    for (int m : sizes) {
      SCOPED_TRACE(std::to_string(n) + " elements onto " + std::to_string(m));
      const stack_type s = filled<stack_type>(n);
      stack_type t;
      fill(t, 5000, m);
      t = s;
      ASSERT_TRUE(t.validate());
      EXPECT_TRUE(t == s);
      EXPECT_EQ(values_of(t), iota_values(n));
      // The capacity depends on the source alone. A target that had grown larger does not keep its
      // buffers: with Initial 8, assigning an empty stack onto one of 25 elements leaves 8 slots.
      EXPECT_EQ(t.capacity(), std::max(n, TypeParam::geometry.initial));
      t.push(make<T>(99));
      if (n > 0) {
        t[0] = make<T>(-1);
      }
      EXPECT_EQ(values_of(s), iota_values(n));
      ASSERT_TRUE(s.validate());
    }
  }
}

TYPED_TEST(StackCopyTest, SelfAssignmentChangesNothing) {
  using stack_type = typename TypeParam::plain_stack;
  stack_type s = filled<stack_type>(30);
  const auto addresses = addresses_of(s);
  stack_type& same = s;
  s = same;
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(30));
  // Unchanged addresses show that self-assignment does nothing at all, and not that it rebuilt
  // equal elements elsewhere.
  EXPECT_EQ(addresses_of(s), addresses);
  // Stricter than the standard containers, which promise no particular value after a self-move:
  // here the elements must survive in place.
  s = std::move(same);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(30));
  EXPECT_EQ(addresses_of(s), addresses);
}

TYPED_TEST(StackCopyTest, CopyingAMovedFromStack) {
  using stack_type = typename TypeParam::plain_stack;
  stack_type s = filled<stack_type>(30);
  stack_type taken(std::move(s));
  stack_type copy(s);  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(copy.validate());
  EXPECT_TRUE(copy.empty());
  // The copy does not inherit the source's lack of buffers. It is made like any empty copy, with a
  // first buffer of Initial slots.
  EXPECT_EQ(copy.capacity(), TypeParam::geometry.initial);
  stack_type target = filled<stack_type>(10);
  target = s;
  ASSERT_TRUE(target.validate());
  EXPECT_TRUE(target.empty());
  // The other direction: a stack without buffers is the target of a copy, and must allocate before
  // it can take the 30 elements.
  s = taken;
  EXPECT_EQ(values_of(s), iota_values(30));
}

TYPED_TEST(StackCopyTest, InitializerListAssignmentReplacesTheElements) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  stack_type s = filled<stack_type>(40);
  s = {make<T>(3), make<T>(1), make<T>(2)};
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), (std::vector<int>{3, 1, 2}));
  // The maximum covers geometries whose Initial is below 3, where the first buffer is sized by the
  // list.
  EXPECT_EQ(s.capacity(), std::max(3, TypeParam::geometry.initial));
  s = {};
  EXPECT_TRUE(s.empty());
  ASSERT_TRUE(s.validate());
}

// ---------------------------------------------------------------------------
// Destruction

TEST_F(CountersTest, DestructionDestroysEveryElementOnceNewestFirst) {
  {
    counting_stack_of<counted> s;
    for (int i = 0; i < 100; ++i) {
      s.emplace(i);
    }
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(elements().live, 100);
    // Clears the log so that what follows comes from the destructor alone. The stack's scope
    // closes right after, and the expected order is 99 down to 0, across the buffer boundaries.
    elements().destroyed_values.clear();
  }
  std::vector<int> expected = iota_values(100);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
  EXPECT_EQ(elements().live, 0);
}

TEST_F(CountersTest, DestructionWhenTheNewestBufferIsEmpty) {
  {
    counting_stack_of<counted> s;
    for (int i = 0; i < 9; ++i) {
      s.emplace(i);
    }
    // The ninth element was alone in the second buffer, so this pop leaves that buffer allocated
    // and empty. Destruction then has to pass over it and carry on with the eight elements in the
    // first.
    s.pop();
    // Done after the pop, which already destroyed the value 8. The destructor must add only 7 down
    // to 0.
    elements().destroyed_values.clear();
  }
  std::vector<int> expected = iota_values(8);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(elements().destroyed_values, expected);
}

TEST_F(CountersTest, DestructionReturnsBuffersNewestFirstAndTheFirstLast) {
  std::vector<const void*> allocated;
  {
    counting_stack s;
    fill(s, 0, 100);
    allocated = allocations().allocation_order;
    // 100 elements need 8 + 16 + 32 + 64 = 120 slots. No buffer has been returned by then, because
    // growth adds buffers and does not replace the old ones.
    ASSERT_EQ(allocated.size(), 4u);
    EXPECT_EQ(allocations().deallocations, 0);
  }
  EXPECT_EQ(allocations().deallocation_slots, slots({64, 32, 16, 8}));
  std::vector<const void*> expected(allocated.rbegin(), allocated.rend());
  // The slot counts show the order of sizes. The addresses show that the very blocks that were
  // allocated came back, last one first.
  EXPECT_EQ(allocations().deallocation_order, expected);
  EXPECT_EQ(allocations().live_blocks(), 0);
  EXPECT_EQ(allocations().live_bytes, 0);
}

TEST_F(CountersTest, DestructionOfAnEmptyStackReturnsItsOnlyBuffer) {
  { counting_stack s; }
  // A default constructed stack owns its first buffer before any push, so even an unused one has 8
  // slots to return.
  EXPECT_EQ(allocations().deallocation_slots, slots({8}));
}

}  // namespace
}  // namespace zent_tests
