// zent::stack's iterators: both ways and at random against the model, held
// across pushes, swaps and moves, and their jumps, which look the buffer
// up in the chain's directory, held to the steps of ++ and to operator[]
// at every pair of positions.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Iterators

static_assert(std::is_same<std::iterator_traits<int_stack::iterator>::iterator_category,
                           std::random_access_iterator_tag>::value,
              "iterators are random access");
static_assert(std::is_same<std::iterator_traits<int_stack::const_iterator>::iterator_category,
                           std::random_access_iterator_tag>::value,
              "const iterators are random access");
static_assert(std::is_same<std::iterator_traits<int_stack::reverse_iterator>::iterator_category,
                           std::random_access_iterator_tag>::value,
              "reverse iterators are random access");
static_assert(std::is_same<std::iterator_traits<int_stack::iterator>::reference, int&>::value, "");
static_assert(
    std::is_same<std::iterator_traits<int_stack::const_iterator>::reference, const int&>::value,
    "");
static_assert(std::is_convertible<int_stack::iterator, int_stack::const_iterator>::value,
              "an iterator converts to a const_iterator");
static_assert(!std::is_convertible<int_stack::const_iterator, int_stack::iterator>::value,
              "a const_iterator does not convert to an iterator");
static_assert(std::is_default_constructible<int_stack::iterator>::value, "");

TYPED_TEST(StackTypedTest, IteratesBothWays) {
  using stack_type = typename TypeParam::plain_stack;
  for (auto& named : stacks_of_every_size<stack_type>(TypeParam::geometry)) {
    SCOPED_TRACE(named.first);
    stack_type& s = named.second;
    const stack_type& c = s;
    const int n = value_of(s.count());
    const std::vector<int> model = iota_values(n);
    const std::vector<int> reversed(model.rbegin(), model.rend());

    std::vector<int> seen;
    for (auto it = s.begin(); it != s.end(); ++it) {
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, model);
    seen.clear();
    for (auto it = c.cbegin(); it != c.cend(); it++) {
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, model);
    seen.clear();
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, reversed);
    seen.clear();
    for (auto it = c.crbegin(); it != c.crend(); ++it) {
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, reversed);
    seen.clear();
    for (auto it = c.rbegin(); it != c.rend(); ++it) {
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, reversed);
    // Backwards with operator-- from end().
    seen.clear();
    for (auto it = s.end(); it != s.begin();) {
      --it;
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, reversed);
    seen.clear();
    for (auto it = c.end(); it != c.begin(); it--) {
      seen.push_back(value_of(*std::prev(it)));
    }
    EXPECT_EQ(seen, reversed);

    EXPECT_EQ(std::distance(s.begin(), s.end()), n);
    EXPECT_EQ(std::distance(c.cbegin(), c.cend()), n);
    EXPECT_EQ(std::distance(s.rbegin(), s.rend()), n);
    EXPECT_EQ(s.end() - s.begin(), n);
    EXPECT_EQ(s.begin() == s.end(), n == 0);
    EXPECT_TRUE(s.begin() == c.cbegin());
    EXPECT_TRUE(s.end() == c.cend());
    EXPECT_FALSE(s.end() != c.cend());
    typename stack_type::const_iterator converted = s.begin();
    EXPECT_TRUE(converted == c.begin());

    int expected = 0;
    for (const auto& element : c) {
      EXPECT_EQ(value_of(element), expected++);
    }
    EXPECT_EQ(expected, n);
  }
}

TYPED_TEST(StackTypedTest, RandomAccessAgreesWithTheModel) {
  using stack_type = typename TypeParam::plain_stack;
  for (auto& named : stacks_of_every_size<stack_type>(TypeParam::geometry)) {
    SCOPED_TRACE(named.first);
    stack_type& s = named.second;
    const int n = value_of(s.count());
    const auto b = s.begin();
    const auto e = s.end();
    const auto cb = std::as_const(s).begin();
    for (int i = 0; i <= n; ++i) {
      const auto it = b + i;
      ASSERT_EQ(it - b, i);
      ASSERT_EQ(e - it, n - i);
      ASSERT_EQ(b - it, -i);
      ASSERT_TRUE(i + b == it);
      ASSERT_TRUE(e - (n - i) == it);
      ASSERT_TRUE(cb + i == it);
      ASSERT_EQ(it == e, i == n);
      if (i < n) {
        ASSERT_EQ(value_of(*it), i);
        ASSERT_EQ(value_of(b[i]), i);
        ASSERT_EQ(value_of(cb[i]), i);
        ASSERT_EQ(&b[i], &s[i]);
        ASSERT_EQ(value_of(e[i - n]), i);
        ASSERT_EQ(&*it, &*std::next(b, i));
        ASSERT_EQ(value_of(s.rbegin()[n - 1 - i]), i);
      }
    }
    // Both sides of the first three buffer boundaries, the ends and the middle.
    std::vector<int> marks = {0, 1, n / 2, n - 1, n};
    for (int boundary : TypeParam::geometry.boundaries(3)) {
      marks.insert(marks.end(), {boundary - 2, boundary - 1, boundary, boundary + 1});
    }
    marks.erase(std::remove_if(marks.begin(), marks.end(), [n](int m) { return m < 0 || m > n; }),
                marks.end());
    for (int i : marks) {
      for (int j : marks) {
        const auto a = b + i;
        const auto z = b + j;
        ASSERT_EQ(z - a, j - i) << i << ", " << j;
        ASSERT_EQ(a < z, i < j) << i << ", " << j;
        ASSERT_EQ(a <= z, i <= j) << i << ", " << j;
        ASSERT_EQ(a > z, i > j) << i << ", " << j;
        ASSERT_EQ(a >= z, i >= j) << i << ", " << j;
        ASSERT_EQ(a == z, i == j) << i << ", " << j;
        ASSERT_EQ(a != z, i != j) << i << ", " << j;
        auto moving = a;
        moving += j - i;
        ASSERT_TRUE(moving == z) << i << " += " << j - i;
        moving -= j - i;
        ASSERT_TRUE(moving == a) << j << " -= " << j - i;
        ASSERT_TRUE(a + (j - i) == z);
        ASSERT_TRUE(z - (j - i) == a);
        // Stepping one at a time lands on the same place as a jump.
        auto stepper = a;
        for (int k = i; k < j; ++k) {
          ++stepper;
        }
        for (int k = i; k > j; --k) {
          --stepper;
        }
        ASSERT_TRUE(stepper == z) << i << " stepped to " << j;
      }
    }
  }
}

TEST_F(CountersTest, IteratorsHeldAcrossPushesWalkIntoTheNewBuffers) {
  int_stack s;
  std::vector<int_stack::iterator> held;
  for (int i = 0; i < 300; ++i) {
    s.push(i);
    held.push_back(std::prev(s.end()));
  }
  // Each iterator was made while its element was the newest, often at the
  // end of a full buffer that had no successor yet.
  for (int i = 0; i < 300; ++i) {
    int_stack::iterator it = held[static_cast<std::size_t>(i)];
    int steps = 0;
    for (; it != s.end(); ++it) {
      ASSERT_EQ(*it, i + steps);
      ++steps;
    }
    ASSERT_EQ(steps, 300 - i) << "from element " << i;
    ASSERT_TRUE(held[static_cast<std::size_t>(i)] + (300 - i) == s.end());
    ASSERT_EQ(s.end() - held[static_cast<std::size_t>(i)], 300 - i);
  }
}

TEST_F(CountersTest, IteratorsFollowTheirElementsThroughSwapAndMove) {
  int_stack a;
  int_stack b;
  for (int i = 0; i < 100; ++i) {
    a.push(i);
  }
  for (int i = 0; i < 30; ++i) {
    b.push(1000 + i);
  }
  const int_stack::iterator a_begin = a.begin();
  const int_stack::iterator a_middle = a.begin() + 50;
  const int_stack::iterator a_end = a.end();
  const int_stack::const_iterator b_begin = b.cbegin();
  int& a_top = a.top();
  a.swap(b);
  EXPECT_TRUE(a_begin == b.begin());
  EXPECT_TRUE(a_end == b.end());
  EXPECT_TRUE(b_begin == a.cbegin());
  EXPECT_EQ(&a_top, &b.top());
  EXPECT_EQ(*a_middle, 50);
  EXPECT_EQ(a_middle - b.begin(), 50);
  EXPECT_EQ(std::distance(a_middle, b.end()), 50);
  int_stack moved(std::move(b));
  EXPECT_TRUE(a_begin == moved.begin());
  EXPECT_TRUE(a_end == moved.end());
  EXPECT_EQ(&a_top, &moved.top());
  int expected = 50;
  for (auto it = a_middle; it != moved.end(); ++it) {
    EXPECT_EQ(*it, expected++);
  }
  EXPECT_EQ(expected, 100);
  int_stack assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(a_begin == assigned.begin());
  EXPECT_EQ(&a_top, &assigned.top());
}

// ---------------------------------------------------------------------------
// Jumps: it + n, it - n, it[n] and it2 - it1 take one lookup in the chain's
// directory of buffers (a walk for a growth factor other than 2). They are
// held to the steps of ++, which follow the links, and to operator[], for
// every pair of positions, through a history that crosses every kind of
// boundary, and after swaps and moves, which the iterators survive.

// The iterators at every position of a stack, from begin() to end(),
// reached by ++ alone.
template <class Stack>
std::vector<typename Stack::iterator> stepped_positions(Stack& s) {
  std::vector<typename Stack::iterator> positions{s.begin()};
  while (positions.back() != s.end()) {
    positions.push_back(std::next(positions.back()));
  }
  return positions;
}

// Whether a jump from every position in `positions`, iterators into
// `owner`, to every other lands where ++ and operator[] say, and the
// difference of every two is that of their indices.
template <class Stack>
::testing::AssertionResult jumps_agree(const std::vector<typename Stack::iterator>& positions,
                                       Stack& owner) {
  const auto n = static_cast<std::ptrdiff_t>(positions.size()) - 1;
  if (n != owner.count()) {
    return ::testing::AssertionFailure() << n << " positions for " << owner.count() << " elements";
  }
  for (std::ptrdiff_t i = 0; i <= n; ++i) {
    const auto from = positions[static_cast<std::size_t>(i)];
    for (std::ptrdiff_t j = 0; j <= n; ++j) {
      const auto to = positions[static_cast<std::size_t>(j)];
      auto moved = from;
      moved += j - i;
      auto back = to;
      back -= j - i;
      const bool lands = from + (j - i) == to && (j - i) + from == to && to - (j - i) == from &&
                         from - (i - j) == to && moved == to && back == from && to - from == j - i;
      const bool reads =
          j == n || (&from[j - i] == &owner[static_cast<typename Stack::count_type>(j)] &&
                     &*(from + (j - i)) == &from[j - i]);
      if (!lands || !reads || (from < to) != (i < j)) {
        return ::testing::AssertionFailure() << "from " << i << " to " << j << " of " << n;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The steps of the history, each leaving the stack of `geometry` (its
// first buffer included) at a kind of boundary: full buffers with no
// successor, a newest buffer emptied by a pop, one just released, and one
// made again.
template <class Stack>
void check_jumps_through_a_history(Stack& s, const chain_geometry& geometry) {
  using T = typename Stack::value_type;
  const std::vector<int> full = geometry.boundaries(4);
  const struct {
    const char* what;
    int target;
  } steps[] = {{"four buffers full", full[3]},
               {"the fourth emptied by a pop", full[2]},
               {"the fourth released", full[2] - 1},
               {"the second emptied", full[0]},
               {"the second full again", full[1]},
               {"a third made again", full[1] + 1},
               {"empty", 0},
               {"into a fourth", full[2] + 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    while (s.count() < step.target) {
      s.push(make<T>(value_of(s.count())));
    }
    while (s.count() > step.target) {
      s.pop();
    }
    ASSERT_TRUE(s.validate());
    ASSERT_TRUE(jumps_agree(stepped_positions(s), s));
  }
}

TYPED_TEST(StackTypedTest, JumpsAgreeWithStepsAndIndicesAtEveryPair) {
  using stack_type = typename TypeParam::plain_stack;
  stack_type grown;
  check_jumps_through_a_history(grown, TypeParam::geometry);
  // A first buffer of a size that is no power of two, so that an index's
  // buffer takes the general arithmetic; its elements are copies.
  using T = typename TypeParam::element;
  if constexpr (std::is_copy_constructible<T>::value) {
    constexpr int first = 13;
    stack_type constructed(first, make<T>(0));
    check_jumps_through_a_history(constructed, chain_geometry{TypeParam::geometry.factor, first});
  }
}

template <class Stack>
void check_jumps_follow_swaps_and_moves() {
  Stack a = filled<Stack>(100);
  Stack b = filled<Stack>(30);
  const auto held_a = stepped_positions(a);
  const auto held_b = stepped_positions(b);
  a.swap(b);
  ASSERT_TRUE(a.validate());
  ASSERT_TRUE(b.validate());
  EXPECT_TRUE(jumps_agree(held_a, b)) << "after a swap";
  EXPECT_TRUE(jumps_agree(held_b, a)) << "after a swap";
  Stack moved(std::move(b));
  ASSERT_TRUE(moved.validate());
  EXPECT_TRUE(jumps_agree(held_a, moved)) << "after a move";
  Stack assigned;
  assigned = std::move(moved);
  ASSERT_TRUE(assigned.validate());
  EXPECT_TRUE(jumps_agree(held_a, assigned)) << "after a move assignment";
  // The moved-from stacks grow chains of their own, which the held
  // iterators know nothing of.
  fill(b, 0, 40);
  fill(moved, 0, 70);
  ASSERT_TRUE(moved.validate());
  EXPECT_TRUE(jumps_agree(stepped_positions(moved), moved));
  EXPECT_TRUE(jumps_agree(held_a, assigned)) << "after the moved-from stacks grew";
}

TEST_F(CountersTest, JumpsFollowTheirElementsThroughSwapAndMove) {
  check_jumps_follow_swaps_and_moves<int_stack>();
  check_jumps_follow_swaps_and_moves<zent::stack64<int>>();
  check_jumps_follow_swaps_and_moves<counting_stack_of<counted, propagate_none, 3, 4>>();
}

// A value-initialised iterator stands at no element: it equals another
// such, their distance is 0, and neither comes first.
template <class Iterator>
void expect_value_initialised_iterators_to_compare_equal() {
  const Iterator a{};
  const Iterator b{};
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
  EXPECT_EQ(a - b, 0);
  Iterator assigned{};
  assigned = a;
  EXPECT_TRUE(assigned == b);
}

TEST(StackIterators, ValueInitialisedIteratorsCompareEqual) {
  expect_value_initialised_iterators_to_compare_equal<zent::stack<int>::iterator>();
  expect_value_initialised_iterators_to_compare_equal<zent::stack<int>::const_iterator>();
  expect_value_initialised_iterators_to_compare_equal<zent::stack64<int>::iterator>();
  expect_value_initialised_iterators_to_compare_equal<
      zent::stack<std::string, zent::indexable_stack_impl<std::string, 3, 4>>::const_iterator>();
}

TEST_F(CountersTest, ArrowReachesTheElement) {
  zent::stack<counted> s;
  for (int i = 0; i < 20; ++i) {
    s.emplace(i);
  }
  EXPECT_EQ((s.begin() + 9)->value(), 9);
  EXPECT_EQ(std::as_const(s).cbegin()->value(), 0);
  EXPECT_EQ(s.rbegin()->value(), 19);
}

}  // namespace
}  // namespace zent_tests
