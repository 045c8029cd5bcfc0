// How zent::stack grows and shrinks by pushes and pops: push, emplace, pop
// and top against the model of the chain and a std::vector, the buffer
// that a push onto a full one adds and the emptied buffer that the next
// pop releases, elements that stay where they were made, and the stack as
// the container of std::stack and the target of std::back_inserter.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stack>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Growth

static_assert(std::is_same<decltype(std::declval<int_stack&>().count()), std::int32_t>::value,
              "counts are signed 32-bit ints");
// declval stands in for an object inside decltype, so nothing is constructed or run. The assertion
// fails to compile if emplace returned void or a copy of the element.
static_assert(std::is_same<decltype(std::declval<int_stack&>().emplace(1)), int&>::value,
              "emplace returns the element");
static_assert(std::is_same<decltype(std::declval<int_stack&>().emplace_back(1)), int&>::value,
              "emplace_back returns the element");

// The model's figures are the documented ones, so that the tests below can
// compare every step of a stack with the model.
TEST(ChainGeometryTest, GivesTheDocumentedBufferSizes) {
  // The first buffer belongs to the chain even before a push, so zero pushes and eight pushes give
  // the same single entry.
  EXPECT_EQ(default_geometry.buffers_after_pushes(0), slots({8}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(8), slots({8}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(9), slots({8, 16}));
  // The first two buffers hold 8 + 16 = 24 elements, so push 24 still fits and push 25 is the one
  // that adds the buffer of 32.
  EXPECT_EQ(default_geometry.buffers_after_pushes(24), slots({8, 16}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(25), slots({8, 16, 32}));
  EXPECT_EQ(default_geometry.buffers_after_pushes(100), slots({8, 16, 32, 64}));
  // The capacity counts the whole chain, not just the slots in use: 8 + 16 + 32 + 64 = 120 for 100
  // elements.
  EXPECT_EQ(default_geometry.capacity_after_pushes(100), 120);
  EXPECT_EQ(default_geometry.buffer_count_after_pushes(100), 4);
  // The second argument replaces the size of the first buffer. A first buffer of 100 is full after
  // 100 pushes, and push 101 adds one of 200.
  EXPECT_EQ(default_geometry.buffers_after_pushes(101, 100), slots({100, 200}));
  // The boundaries are the running sums of the buffer sizes: 8, then 8 + 16, 24 + 32 and 56 + 64.
  EXPECT_EQ(default_geometry.boundaries(4), (std::vector<int>{8, 24, 56, 120}));
  // Popping down to 8 empties the buffer of 16 but keeps it, so the capacity stays 24. Only the
  // pop to 7 gives it back, and the first buffer remains even at zero.
  EXPECT_EQ(default_geometry.capacity_after_pop_to(8), 24);
  EXPECT_EQ(default_geometry.capacity_after_pop_to(7), 8);
  EXPECT_EQ(default_geometry.capacity_after_pop_to(0), 8);
  // Sizes one below, on and one above the boundaries 8, 24 and 56 catch errors of one at a buffer
  // change; 0, 1, 100 and 1000 add the smallest and some larger stacks.
  EXPECT_EQ(default_geometry.sizes_crossing_boundaries(),
            (std::vector<int>{0, 1, 7, 8, 9, 23, 24, 25, 55, 56, 57, 100, 1000}));
  // With factor 3 the buffers 4 and 12 hold 16 elements, so push 17 adds one of 36 and the
  // capacity becomes 52.
  const chain_geometry three_four{3, 4};
  EXPECT_EQ(three_four.buffers_after_pushes(17), slots({4, 12, 36}));
  EXPECT_EQ(three_four.capacity_after_pushes(17), 52);
  const chain_geometry two_one{2, 1};
  EXPECT_EQ(two_one.boundaries(4), (std::vector<int>{1, 3, 7, 15}));
}

// Pushes 0, 1, ..., 99 onto a default-constructed stack of the geometry and
// checks after each push every allocation so far, in order, against the
// model: a push allocates only when the current buffer is full, and then
// exactly the next buffer.
template <int Factor, int Initial>
void expect_growth_by_pushes() {
  constexpr chain_geometry geometry{Factor, Initial};
  SCOPED_TRACE("geometry " + geometry.name());
  // One test calls this function for several geometries in turn, so the shared logs must be
  // emptied before the stack is made. Otherwise the exact comparisons below would also see the
  // buffers of the previous geometry.
  reset_counters();
  counting_stack_of<int, propagate_none, Factor, Initial> s;
  ASSERT_TRUE(s.validate());
  // The constructor already allocates the first buffer, and nothing else.
  EXPECT_EQ(allocations().allocation_slots, slots({static_cast<std::size_t>(Initial)}));
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), Initial);
  EXPECT_TRUE(s.is_empty());
  for (int n = 1; n <= 100; ++n) {
    s.push(n - 1);
    ASSERT_TRUE(s.validate()) << "after push " << n;
    ASSERT_EQ(s.count(), n);
    ASSERT_FALSE(s.is_empty());
    ASSERT_EQ(s.capacity(), geometry.capacity_after_pushes(n)) << "after push " << n;
    // Comparing the whole log, not just its length, also catches a buffer of the wrong size, an
    // extra one or one made too early. For 2 and 8 the log stays {8} through push 8 and becomes
    // {8, 16} at push 9.
    ASSERT_EQ(allocations().allocation_slots, geometry.buffers_after_pushes(n))
        << "after push " << n;
    ASSERT_EQ(s.top(), n - 1);
  }
  // Growth adds buffers beside the old ones, so nothing is freed while the stack only grows.
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(values_of(s), iota_values(100));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(s[i], i);
  }
}

TEST_F(CountersTest, EveryPushMakesTheBuffersOfTheModel) {
  expect_growth_by_pushes<2, 8>();
  expect_growth_by_pushes<3, 4>();
  expect_growth_by_pushes<2, 1>();
}

TYPED_TEST(StackTypedTest, PushEmplaceAndPopAgreeWithAVectorModel) {
  using T = typename TypeParam::element;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (int n : geometry.sizes_crossing_boundaries()) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    typename TypeParam::plain_stack s;
    std::vector<int> model;
    EXPECT_TRUE(s.empty());
    for (int i = 0; i < n; ++i) {
      // Taking turns by the index mixes the four ways to append within one stack, so they must all
      // leave it in a state that the others can continue from.
      switch (i % 4) {
        case 0:
          s.push(make<T>(i));
          break;
        case 1: {
          T& made = s.emplace(make<T>(i));
          ASSERT_EQ(&made, &s.top()) << "emplace returns the new element";
          break;
        }
        case 2:
          s.push_back(make<T>(i));
          break;
        default: {
          T& made = s.emplace_back(make<T>(i));
          ASSERT_EQ(&made, &s.back());
          break;
        }
      }
      model.push_back(i);
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), static_cast<int>(model.size()));
      ASSERT_EQ(s.size(), model.size());
      ASSERT_FALSE(s.empty());
      ASSERT_FALSE(s.is_empty());
      ASSERT_EQ(value_of(s.top()), model.back());
      ASSERT_EQ(value_of(s.back()), model.back());
      ASSERT_EQ(value_of(std::as_const(s).top()), model.back());
      ASSERT_EQ(value_of(std::as_const(s).back()), model.back());
    }
    EXPECT_EQ(values_of(s), model);
    // This must be compared before any pop, since afterwards a kept empty buffer can make the
    // capacity larger than the pushes alone would.
    EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(n));
    // Down to half with pop and pop_back, then up again.
    for (int i = 0; i < n / 2; ++i) {
      if (i % 2 == 0) {
        s.pop();
      } else {
        s.pop_back();
      }
      model.pop_back();
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.size(), model.size());
      if (!model.empty()) {
        ASSERT_EQ(value_of(s.top()), model.back());
      }
    }
    EXPECT_EQ(values_of(s), model);
    // The new values start at 10000 so that a stale element shows up: at n = 1000, the popped
    // values 500 to 999 are replaced by 10000 to 10499.
    for (int i = 0; i < n / 2; ++i) {
      s.push(make<T>(10000 + i));
      model.push_back(10000 + i);
      ASSERT_TRUE(s.validate());
    }
    EXPECT_EQ(values_of(s), model);
    while (!s.empty()) {
      ASSERT_EQ(value_of(s.top()), model.back());
      s.pop();
      model.pop_back();
      ASSERT_TRUE(s.validate());
    }
    EXPECT_EQ(s.size(), 0u);
    // The pop to the first boundary leaves the second buffer empty, and the next pop releases it,
    // so an empty stack is back to its first buffer alone.
    EXPECT_EQ(s.capacity(), geometry.initial);
  }
}

TYPED_TEST(StackTypedTest, EmplaceConstructsInPlace) {
  using T = typename TypeParam::element;
  typename TypeParam::plain_stack s;
  for (int i = 0; i < 30; ++i) {
    // Each branch passes a constructor argument rather than a finished T: a raw pointer that the
    // element then owns, a C string or an int. The discarded branches are not instantiated, so
    // they need not compile for the other element types.
    if constexpr (std::is_same<T, std::unique_ptr<int>>::value) {
      s.emplace(new int(i));
    } else if constexpr (std::is_same<T, std::string>::value) {
      s.emplace(make<T>(i).c_str());
    } else {
      s.emplace(i);
    }
    ASSERT_EQ(value_of(s.top()), i);
    ASSERT_TRUE(s.validate());
  }
  EXPECT_EQ(values_of(s), iota_values(30));
}

TEST_F(CountersTest, UniquePointersAreReleasedExactlyOnce) {
  zent::stack<std::unique_ptr<counted>> s;
  for (int i = 0; i < 50; ++i) {
    s.push(std::make_unique<counted>(i));
  }
  EXPECT_EQ(elements().live, 50);
  s.pop();
  EXPECT_EQ(elements().live, 49);
  // The move hands over the 49 remaining pointers. A count that fell here would mean objects
  // destroyed with the source, and clear on the target must then destroy all of them.
  zent::stack<std::unique_ptr<counted>> t(std::move(s));
  EXPECT_EQ(elements().live, 49);
  t.clear();
  EXPECT_EQ(elements().live, 0);
}

// ---------------------------------------------------------------------------
// Through std::stack and std::back_inserter

TEST_F(CountersTest, WorksAsTheContainerOfStdStack) {
  // std::stack forwards to the container's back, push_back, emplace_back, pop_back, size and
  // empty, and its comparisons to the container's operators, so this also checks that those names
  // and signatures fit.
  std::stack<int, int_stack> st;
  EXPECT_TRUE(st.empty());
  for (int i = 0; i < 100; ++i) {
    st.push(i);
    ASSERT_EQ(st.top(), i);
  }
  EXPECT_EQ(st.size(), 100u);
  st.emplace(100);
  EXPECT_EQ(st.top(), 100);
  st.top() = 101;
  EXPECT_EQ(st.top(), 101);
  std::stack<int, int_stack> copy = st;
  EXPECT_TRUE(copy == st);
  copy.pop();
  // After the pop the copy is a proper prefix of the original, 100 elements against 101, and a
  // prefix orders before the longer sequence.
  EXPECT_TRUE(copy < st);
  EXPECT_TRUE(copy != st);
  for (int i = 99; i >= 0; --i) {
    copy.pop();
    // The pop in round i leaves i elements, so in the last round there is no top to read.
    if (i > 0) {
      ASSERT_EQ(copy.top(), i - 1);
    }
  }
  EXPECT_TRUE(copy.empty());
  std::stack<counted, zent::stack<counted>> of_counted;
  of_counted.emplace(5);
  of_counted.push(counted(6));
  EXPECT_EQ(of_counted.top().value(), 6);
  // A move-only element shows that push of an rvalue and emplace do not need a copy constructor.
  std::stack<move_only, zent::stack<move_only>> of_move_only;
  of_move_only.push(move_only(1));
  of_move_only.emplace(2);
  EXPECT_EQ(of_move_only.top().value(), 2);
  of_move_only.pop();
  EXPECT_EQ(of_move_only.top().value(), 1);
}

TEST_F(CountersTest, BackInserterAppends) {
  int_stack s{-2, -1};
  const std::vector<int> v = iota_values(50);
  std::copy(v.begin(), v.end(), std::back_inserter(s));
  ASSERT_TRUE(s.validate());
  std::vector<int> expected{-2, -1};
  expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_EQ(values_of(s), expected);
  // The iterator calls push_back for each assignment, so these three follow the 2 + 50 elements
  // already there and make 55.
  std::fill_n(std::back_inserter(s), 3, 7);
  EXPECT_EQ(s.count(), 55);
  EXPECT_EQ(s.top(), 7);
  zent::stack<std::string> strings;
  const std::vector<std::string> words{"one", "two", "three"};
  std::copy(words.begin(), words.end(), std::back_inserter(strings));
  EXPECT_EQ(strings.top(), "three");
}

// ---------------------------------------------------------------------------
// Late release

TEST_F(CountersTest, APopThatEmptiesABufferKeepsIt) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 8);
  // Nine elements took the buffers of 8 and 16. The pop empties the second, yet its 16 slots still
  // count towards 24.
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(s.top(), 7);
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(values_of(s), iota_values(8));
}

TEST_F(CountersTest, APushAfterThatPopReusesTheKeptBuffer) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  s.push(100);
  ASSERT_TRUE(s.validate());
  // The two allocations are the constructor's buffer of 8 and the buffer of 16 from the ninth
  // push; the push after the pop adds none.
  EXPECT_EQ(allocations().allocations, 2);
  EXPECT_EQ(allocations().deallocations, 0);
  EXPECT_EQ(s.count(), 9);
  EXPECT_EQ(s.capacity(), 24);
  EXPECT_EQ(s.top(), 100);
  EXPECT_EQ(s[8], 100);
  EXPECT_EQ(s[7], 7);
}

TEST_F(CountersTest, ASecondPopReleasesTheEmptyBufferAndRemovesTheElementBelow) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  ASSERT_TRUE(s.validate());
  s.pop();
  ASSERT_TRUE(s.validate());
  // This single pop does two things: it frees the empty buffer of 16 and removes element 7 from
  // the full buffer below, leaving 7 elements.
  EXPECT_EQ(allocations().deallocation_slots, slots({16}));
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_EQ(s.count(), 7);
  EXPECT_EQ(s.top(), 6);
  EXPECT_EQ(values_of(s), iota_values(7));
}

TEST_F(CountersTest, AlternatingPushAndPopAtABoundaryNeitherAllocatesNorFrees) {
  for (int boundary : {8, 24, 56}) {
    SCOPED_TRACE("boundary " + std::to_string(boundary));
    counting_stack s;
    fill(s, 0, boundary + 1);
    // The counters run on across the boundaries, including the buffers of earlier stacks, so each
    // round of the loop compares against its own starting figures.
    const long allocated = allocations().allocations;
    const long freed = allocations().deallocations;
    // The count swings between boundary + 1 and boundary, which empties and refills the newest
    // buffer. If a pop freed it at once, each of the 100 rounds would cost an allocation and a
    // release.
    for (int round = 0; round < 100; ++round) {
      s.pop();
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), boundary);
      ASSERT_EQ(s.top(), boundary - 1);
      s.push(boundary);
      ASSERT_TRUE(s.validate());
      ASSERT_EQ(s.count(), boundary + 1);
    }
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(allocations().deallocations, freed);
    // Starting from the pop side: the buffer is kept by the first pop.
    s.pop();
    for (int round = 0; round < 100; ++round) {
      s.push(boundary);
      ASSERT_TRUE(s.validate());
      s.pop();
      ASSERT_TRUE(s.validate());
    }
    EXPECT_EQ(allocations().allocations, allocated);
    EXPECT_EQ(allocations().deallocations, freed);
  }
}

TEST_F(CountersTest, PoppingEverythingReleasesBuffersNewestFirst) {
  counting_stack s;
  fill(s, 0, 100);
  for (int n = 99; n >= 0; --n) {
    s.pop();
    ASSERT_TRUE(s.validate()) << "after the pop to " << n;
    ASSERT_EQ(s.count(), n);
    ASSERT_EQ(s.capacity(), default_geometry.capacity_after_pop_to(n)) << "after the pop to " << n;
    if (n > 0) {
      ASSERT_EQ(s.top(), n - 1);
    }
  }
  EXPECT_TRUE(s.is_empty());
  // Each buffer goes one pop after it becomes empty: the 64 at 55 elements, the 32 at 23 and the
  // 16 at 7. The first buffer of 8 is not in the list because the stack keeps it.
  EXPECT_EQ(allocations().deallocation_slots, slots({64, 32, 16}));
  EXPECT_EQ(s.capacity(), 8);
  fill(s, 0, 9);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.capacity(), 24);
}

// ---------------------------------------------------------------------------
// Element stability

TEST_F(CountersTest, ReferencesAndPointersSurviveEveryPush) {
  zent::stack<counted> s;
  std::vector<const counted*> addresses;
  std::vector<zent::stack<counted>::iterator> iterators;
  s.emplace(0);
  const counted& first = s.top();
  for (int i = 1; i < 5000; ++i) {
    s.emplace(i);
    addresses.push_back(&s.top());
    // The iterator is taken while its element is the newest and checked only after all the later
    // pushes, so it must stay valid across every buffer added since.
    iterators.push_back(std::prev(s.end()));
    ASSERT_EQ(&first, &s[0]);
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(first.value(), 0);
  for (int i = 1; i < 5000; ++i) {
    // Recording began with element 1, so element i is found at i - 1.
    const std::size_t at = static_cast<std::size_t>(i - 1);
    ASSERT_EQ(addresses[at], &s[i]) << "element " << i << " moved";
    ASSERT_EQ(addresses[at]->value(), i);
    ASSERT_EQ(&*iterators[at], &s[i]) << "the iterator to element " << i << " changed";
    ASSERT_EQ(iterators[at] - s.begin(), i);
  }
  EXPECT_EQ(elements().copies, 0);
  EXPECT_EQ(elements().moves, 0) << "growth moved an element";
}

TEST_F(CountersTest, PopsLeaveTheOtherElementsInPlace) {
  int_stack s;
  for (int i = 0; i < 300; ++i) {
    s.push(i);
  }
  const auto addresses = addresses_of(s);
  // Here n is the count after the pop. The loop stops at 1, so top always has an element to
  // return.
  for (int n = 299; n >= 1; --n) {
    s.pop();
    ASSERT_EQ(&s.top(), addresses[static_cast<std::size_t>(n - 1)]);
    ASSERT_EQ(&s[0], addresses[0]);
  }
  // These pushes refill from one element and need new buffers, which may lie elsewhere, so only
  // the address of the element that was never popped is compared afterwards.
  for (int i = 1; i < 300; ++i) {
    s.push(-i);
  }
  EXPECT_EQ(&s[0], addresses[0]);
}

}  // namespace
}  // namespace zent_tests
