// Walking zent::stack: its iterators both ways and at random against the
// model, and held across pushes, swaps and moves; the standard algorithms
// and range for; for_each; segments(), the runs of contiguous elements, one
// per buffer; and the range concepts.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <stdexcept>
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
// Both dereference to true references, not proxies, which is what lets the tests below compare the
// address of *it with that of s[i].
static_assert(std::is_same<std::iterator_traits<int_stack::iterator>::reference, int&>::value, "");
static_assert(
    std::is_same<std::iterator_traits<int_stack::const_iterator>::reference, const int&>::value,
    "");
static_assert(std::is_convertible<int_stack::iterator, int_stack::const_iterator>::value,
              "an iterator converts to a const_iterator");
static_assert(!std::is_convertible<int_stack::const_iterator, int_stack::iterator>::value,
              "a const_iterator does not convert to an iterator");
// A forward iterator, and so a random access one, must have a default constructor; an algorithm
// may declare an iterator before it has a position for it.
static_assert(std::is_default_constructible<int_stack::iterator>::value, "");

// Each walk gathers the values it meets into `seen`, which is then held to the model 0 to n - 1 or
// to its reverse. `seen` is cleared between walks, so a walk that visits nothing cannot pass on
// the values of the one before.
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
    // The step is it++ here and ++it above, so that both forms of increment are run.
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
    // A const stack's rbegin() is a separate call from crbegin() and from the mutable rbegin()
    // above.
    for (auto it = c.rbegin(); it != c.rend(); ++it) {
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, reversed);
    // Backwards with operator-- from end().
    seen.clear();
    // The step comes before the read because end() has no element to give. With the decrement in
    // the body, an empty stack stops at the first test and steps nowhere.
    for (auto it = s.end(); it != s.begin();) {
      --it;
      seen.push_back(value_of(*it));
    }
    EXPECT_EQ(seen, reversed);
    seen.clear();
    // Here `it` stays one past the element being read, so std::prev makes the step down on a copy
    // and end() is not dereferenced. With three elements the reads are 2, 1, 0, and the loop stops
    // once `it` equals begin().
    for (auto it = c.end(); it != c.begin(); it--) {
      seen.push_back(value_of(*std::prev(it)));
    }
    EXPECT_EQ(seen, reversed);

    EXPECT_EQ(std::distance(s.begin(), s.end()), n);
    EXPECT_EQ(std::distance(c.cbegin(), c.cend()), n);
    EXPECT_EQ(std::distance(s.rbegin(), s.rend()), n);
    EXPECT_EQ(s.end() - s.begin(), n);
    EXPECT_EQ(s.begin() == s.end(), n == 0);
    // An iterator and a const_iterator must compare with each other directly, as a loop that mixes
    // begin() and cend() needs.
    EXPECT_TRUE(s.begin() == c.cbegin());
    EXPECT_TRUE(s.end() == c.cend());
    EXPECT_FALSE(s.end() != c.cend());
    typename stack_type::const_iterator converted = s.begin();
    EXPECT_TRUE(converted == c.begin());

    int expected = 0;
    for (const auto& element : c) {
      EXPECT_EQ(value_of(element), expected++);
    }
    // The comparisons inside the loop would also pass if it ended too soon or did not run at all;
    // the final count rules that out.
    EXPECT_EQ(expected, n);
  }
}

// First each index is reached by one jump from either end and compared with s[i]; then pairs of
// chosen positions are put through the whole arithmetic and all six comparisons.
TYPED_TEST(StackTypedTest, RandomAccessAgreesWithTheModel) {
  using stack_type = typename TypeParam::plain_stack;
  for (auto& named : stacks_of_every_size<stack_type>(TypeParam::geometry)) {
    SCOPED_TRACE(named.first);
    stack_type& s = named.second;
    const int n = value_of(s.count());
    const auto b = s.begin();
    const auto e = s.end();
    const auto cb = std::as_const(s).begin();
    // The range includes n, so jumps that land on end() are checked too. Everything that
    // dereferences sits under i < n.
    for (int i = 0; i <= n; ++i) {
      const auto it = b + i;
      ASSERT_EQ(it - b, i);
      ASSERT_EQ(e - it, n - i);
      ASSERT_EQ(b - it, -i);
      // With the integer on the left this is a separate operator from b + i.
      ASSERT_TRUE(i + b == it);
      ASSERT_TRUE(e - (n - i) == it);
      ASSERT_TRUE(cb + i == it);
      ASSERT_EQ(it == e, i == n);
      if (i < n) {
        ASSERT_EQ(value_of(*it), i);
        ASSERT_EQ(value_of(b[i]), i);
        ASSERT_EQ(value_of(cb[i]), i);
        ASSERT_EQ(&b[i], &s[i]);
        // A negative index counts back from end(): with n = 10 and i = 7 this is e[-3], the
        // element 7.
        ASSERT_EQ(value_of(e[i - n]), i);
        ASSERT_EQ(&*it, &*std::next(b, i));
        // Reverse index k names the element n - 1 - k. With n = 10 and i = 7 that is rbegin()[2],
        // again the element 7.
        ASSERT_EQ(value_of(s.rbegin()[n - 1 - i]), i);
      }
    }
    // Both sides of the first three buffer boundaries, the ends and the middle.
    std::vector<int> marks = {0, 1, n / 2, n - 1, n};
    // A boundary of 8 adds the positions 6, 7, 8 and 9, so pairs of marks lie on the same side of
    // it as well as on opposite sides.
    for (int boundary : TypeParam::geometry.boundaries(3)) {
      marks.insert(marks.end(), {boundary - 2, boundary - 1, boundary, boundary + 1});
    }
    // Small stacks give marks outside the range, such as n - 1 = -1 when empty, and iterator
    // arithmetic may not leave begin() to end(). The mark n stays, since it is end(). Duplicates
    // stay too and merely repeat a pair.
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
        // The offset j - i is negative for half of the unequal pairs, so += also moves back and -=
        // also moves forward. Undoing the move must restore the very position it started from.
        auto moving = a;
        moving += j - i;
        ASSERT_TRUE(moving == z) << i << " += " << j - i;
        moving -= j - i;
        ASSERT_TRUE(moving == a) << j << " -= " << j - i;
        ASSERT_TRUE(a + (j - i) == z);
        ASSERT_TRUE(z - (j - i) == a);
        // Stepping one at a time lands on the same place as a jump.
        auto stepper = a;
        // At most one of these two loops runs, depending on the sign of j - i; when i equals j
        // neither does.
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

// An iterator is kept for each element as it is pushed, and only after the last push is each one
// walked to the end and compared with a jump over the same distance.
TEST_F(CountersTest, IteratorsHeldAcrossPushesWalkIntoTheNewBuffers) {
  int_stack s;
  std::vector<int_stack::iterator> held;
  for (int i = 0; i < 300; ++i) {
    s.push(i);
    // The position is that of the element just pushed, not end(), so held[i] must go on naming the
    // element i whatever is pushed later.
    held.push_back(std::prev(s.end()));
  }
  // Each iterator was made while its element was the newest, often at the
  // end of a full buffer that had no successor yet.
  for (int i = 0; i < 300; ++i) {
    // The walk moves a copy; the held iterator itself is used again for the jump and the
    // difference after the loop.
    int_stack::iterator it = held[static_cast<std::size_t>(i)];
    int steps = 0;
    for (; it != s.end(); ++it) {
      ASSERT_EQ(*it, i + steps);
      ++steps;
    }
    // From element i there are 300 - i steps to the end: 300 from the first and 1 from the last. A
    // link missed on the way would end the walk early or read a wrong value.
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
  // All of these are taken before the swap. They cover the first element, one in the middle, the
  // end position and a plain reference, so each can be looked for in the other stack afterwards.
  const int_stack::iterator a_begin = a.begin();
  const int_stack::iterator a_middle = a.begin() + 50;
  const int_stack::iterator a_end = a.end();
  const int_stack::const_iterator b_begin = b.cbegin();
  int& a_top = a.top();
  a.swap(b);
  EXPECT_TRUE(a_begin == b.begin());
  // The end position has to travel with the elements as well. An end iterator tied to the stack
  // object, rather than to the elements, would still equal a.end() here.
  EXPECT_TRUE(a_end == b.end());
  EXPECT_TRUE(b_begin == a.cbegin());
  EXPECT_EQ(&a_top, &b.top());
  EXPECT_EQ(*a_middle, 50);
  EXPECT_EQ(a_middle - b.begin(), 50);
  EXPECT_EQ(std::distance(a_middle, b.end()), 50);
  // Move construction must hand over the buffers themselves: copying or moving the elements one by
  // one would change the address of the top.
  int_stack moved(std::move(b));
  EXPECT_TRUE(a_begin == moved.begin());
  EXPECT_TRUE(a_end == moved.end());
  EXPECT_EQ(&a_top, &moved.top());
  int expected = 50;
  for (auto it = a_middle; it != moved.end(); ++it) {
    EXPECT_EQ(*it, expected++);
  }
  // The walk from the middle covers 50 to 99, so `expected` ends at 100 only if no element was
  // lost.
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
  // The result has one entry more than the stack has elements, with the index of each entry equal
  // to that of its element. An empty stack gives just the one entry, which is both begin() and
  // end().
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
  // The last entry is the end position, so n is both its index and the number of elements. A
  // mismatch with count() means the positions belong to another stack or to an earlier state of
  // this one, and the pairs would then mean nothing.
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
      // from - (i - j) is the same jump with its sign turned, so + and - each see forward and
      // backward offsets. The compound forms work on copies, which leaves `from` and `to` as they
      // were for the comparisons.
      const bool lands = from + (j - i) == to && (j - i) + from == to && to - (j - i) == from &&
                         from - (i - j) == to && moved == to && back == from && to - from == j - i;
      // When j is n the target is end(), and the short circuit keeps it from being dereferenced.
      // Otherwise addresses are compared, not values, so a jump to a different element of equal
      // value would still fail.
      const bool reads =
          j == n || (&from[j - i] == &owner[static_cast<typename Stack::count_type>(j)] &&
                     &*(from + (j - i)) == &from[j - i]);
      // Between two bools != means that exactly one holds, so this part fails when the order of
      // the iterators differs from the order of their indices.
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
  // full[k] is the count at which k + 1 buffers are exactly full. With a first buffer of 8 and a
  // factor of 2 the four are 8, 24, 56 and 120.
  const std::vector<int> full = geometry.boundaries(4);
  // The order matters, since each target is reached from the one before it. With boundaries 8, 24,
  // 56 and 120 the counts run 120, 56, 55, 8, 24, 25, 0, 59. Moving a step would change the state
  // of the buffers that the next one starts from.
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
    // At most one of the two loops runs. The values pushed play no part in the check, which
    // compares addresses, so a stack that starts with equal elements can go through the same
    // history.
    while (s.count() < step.target) {
      s.push(make<T>(value_of(s.count())));
    }
    while (s.count() > step.target) {
      s.pop();
    }
    // The structure is checked before the jumps, so a broken chain is reported as such and the
    // walk in stepped_positions() is not started on it. A failure returns from this helper only,
    // not from the test that called it.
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
  // The count constructor fills the stack by copying one value, so this part is left out at
  // compile time for elements that can only be moved.
  if constexpr (std::is_copy_constructible<T>::value) {
    constexpr int first = 13;
    // The history must be given this stack's own geometry, with 13 as the first size. For a factor
    // of 2 its boundaries are then 13, 39, 91 and 195.
    stack_type constructed(first, make<T>(0));
    check_jumps_through_a_history(constructed, chain_geometry{TypeParam::geometry.factor, first});
  }
}

// The positions are taken once, before anything moves, and then checked against whichever stack
// holds the elements at that point. The sizes differ, 100 and 30, so a check against the wrong
// stack fails on the count alone.
template <class Stack>
void check_jumps_follow_swaps_and_moves() {
  Stack a = filled<Stack>(100);
  Stack b = filled<Stack>(30);
  const auto held_a = stepped_positions(a);
  const auto held_b = stepped_positions(b);
  a.swap(b);
  ASSERT_TRUE(a.validate());
  ASSERT_TRUE(b.validate());
  // From here on held_a goes with b and held_b with a. A jump that looked up its buffers through
  // the original stack object would land in the wrong elements.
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

TEST_F(CountersTest, ArrowReachesTheElement) {
  zent::stack<counted> s;
  for (int i = 0; i < 20; ++i) {
    s.emplace(i);
  }
  EXPECT_EQ((s.begin() + 9)->value(), 9);
  EXPECT_EQ(std::as_const(s).cbegin()->value(), 0);
  // A reverse iterator refers to the element before its base, so rbegin() gives the newest, 19,
  // although its base is end().
  EXPECT_EQ(s.rbegin()->value(), 19);
}

// ---------------------------------------------------------------------------
// The standard algorithms and range for

TEST_F(CountersTest, SortFindAndAccumulateOverTheIterators) {
  std::vector<int> v = iota_values(1000);
  // The fixed seed gives the same shuffle on each run with a given library, so a failure can be
  // repeated.
  std::mt19937 random(20240501);
  std::shuffle(v.begin(), v.end(), random);
  int_stack s(v.begin(), v.end());
  // The sort swaps elements through the iterators and knows nothing of buffers. The count and the
  // chain must come out unchanged, which validate() confirms before the values are read.
  std::sort(s.begin(), s.end());
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(1000));
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));

  // A stack grown by pushes, whose elements span seven buffers.
  int_stack pushed;
  for (int x : v) {
    pushed.push(x);
  }
  std::sort(pushed.begin(), pushed.end(), std::greater<int>());
  std::vector<int> descending = iota_values(1000);
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(values_of(pushed), descending);
  std::stable_sort(pushed.begin(), pushed.end());
  EXPECT_EQ(values_of(pushed), iota_values(1000));
  std::reverse(pushed.begin(), pushed.end());
  EXPECT_EQ(values_of(pushed), descending);
  // The stack is in descending order at this point, so index 500 holds 499 and the call has work
  // to do. Only the chosen position is sure to be in its sorted place afterwards, so it alone is
  // checked.
  std::nth_element(pushed.begin(), pushed.begin() + 500, pushed.end());
  EXPECT_EQ(pushed[500], 500);

  EXPECT_EQ(*std::find(s.begin(), s.end(), 777), 777);
  // s still holds 0 to 999 in ascending order, so each value equals its index. The binary searches
  // below depend on that order too.
  EXPECT_EQ(std::find(s.begin(), s.end(), 777) - s.begin(), 777);
  EXPECT_TRUE(std::find(s.begin(), s.end(), 1000) == s.end());
  EXPECT_TRUE(std::binary_search(s.begin(), s.end(), 123));
  EXPECT_EQ(std::lower_bound(s.begin(), s.end(), 24) - s.begin(), 24);
  // The start value 0L makes the sum a long, as accumulate adds in the type of its third argument.
  // The total is 499500.
  EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0L), 999L * 1000 / 2);
  EXPECT_EQ(std::accumulate(std::as_const(s).cbegin(), std::as_const(s).cend(), 0L),
            999L * 1000 / 2);
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](int x) { return x % 2 == 0; }), 500);

  zent::stack<std::string> words{"pear", "apple", "fig", "banana"};
  std::sort(words.begin(), words.end());
  // The braced list needs its own parentheses: the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the commas.
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()),
            (std::vector<std::string>{"apple", "banana", "fig", "pear"}));
}

TEST_F(CountersTest, RangeForWritesThrough) {
  int_stack s;
  for (int i = 0; i < 100; ++i) {
    s.push(i);
  }
  // int& binds to the element in its buffer, so the increments must show in the second loop, which
  // starts from 1 instead of 0.
  for (int& x : s) {
    x += 1;
  }
  int expected = 1;
  for (const int x : std::as_const(s)) {
    EXPECT_EQ(x, expected++);
  }
  EXPECT_EQ(expected, 101);
}

// ---------------------------------------------------------------------------
// for_each

struct recorder {
  // The test reads this from its own object after the call. If for_each worked on a copy of the
  // functor, the caller's vector would stay empty.
  std::vector<int> seen;
  void operator()(int x) { seen.push_back(x); }
};

// A functor that cannot be copied or moved: for_each can only use the
// caller's object.
struct pinned_counter {
  // Declaring the copy constructor, even as deleted, takes away the implicit default constructor,
  // so it is asked for here. It also keeps the compiler from supplying moves.
  pinned_counter() = default;
  pinned_counter(const pinned_counter&) = delete;
  pinned_counter& operator=(const pinned_counter&) = delete;
  int calls = 0;
  long long sum = 0;
  void operator()(const int& x) {
    ++calls;
    sum += x;
  }
};

TEST_F(CountersTest, ForEachVisitsEveryElementOldestFirst) {
  // The sizes are an empty stack, both sides of the boundary at 8, the boundary at 24 and one past
  // it, and 100, which reaches into the fourth buffer.
  for (int n : {0, 1, 7, 8, 9, 24, 25, 100}) {
    counting_stack s;
    fill(s, 0, n);
    recorder r;
    s.for_each(r);
    EXPECT_EQ(r.seen, iota_values(n)) << n << " elements";
  }
}

TEST_F(CountersTest, ForEachUsesTheCallersFunctorByReference) {
  counting_stack s;
  fill(s, 0, 100);
  pinned_counter counter;
  s.for_each(counter);
  EXPECT_EQ(counter.calls, 100);
  EXPECT_EQ(counter.sum, 99 * 100 / 2);
}

TEST_F(CountersTest, ForEachTakesATemporaryLambdaThatWritesThrough) {
  counting_stack s;
  fill(s, 0, 30);
  // The functor is a temporary, so for_each must accept an rvalue as well as the named objects of
  // the other tests.
  s.for_each([](int& x) { x *= 2; });
  std::vector<int> doubled;
  for (int i = 0; i < 30; ++i) {
    doubled.push_back(2 * i);
  }
  EXPECT_EQ(values_of(s), doubled);
  EXPECT_TRUE(s.validate());
}

TEST_F(CountersTest, ForEachOnAConstStack) {
  counting_stack s;
  fill(s, 0, 40);
  const counting_stack& c = s;
  pinned_counter counter;
  c.for_each(counter);
  EXPECT_EQ(counter.calls, 40);
  EXPECT_EQ(counter.sum, 39 * 40 / 2);
  std::vector<int> seen;
  // A const stack hands out const int&, so a lambda taking int&, like the one that doubles the
  // elements above, would not compile here.
  c.for_each([&seen](const int& x) { seen.push_back(x); });
  EXPECT_EQ(seen, iota_values(40));
  recorder r;
  c.for_each(r);
  EXPECT_EQ(r.seen, iota_values(40));
}

TEST_F(CountersTest, ForEachOnAnEmptyStackVisitsNothing) {
  counting_stack s;
  pinned_counter counter;
  s.for_each(counter);
  std::as_const(s).for_each(counter);
  EXPECT_EQ(counter.calls, 0);
  // Nine elements reach one past the first buffer of 8, so the pops go back over a boundary. The
  // stack is then empty with a history, unlike the fresh one above. The counter is not reset, so
  // its 0 covers both.
  fill(s, 0, 9);
  while (!s.is_empty()) {
    s.pop();
  }
  s.for_each(counter);
  EXPECT_EQ(counter.calls, 0);
}

// Tells which overload for_each called.
struct constness_probe {
  // Overload resolution picks int& for a mutable element; a const one can only bind to const int&.
  // The counters therefore show how for_each passed its elements.
  int mutable_calls = 0;
  int const_calls = 0;
  void operator()(int&) { ++mutable_calls; }
  void operator()(const int&) { ++const_calls; }
};

TEST_F(CountersTest, ForEachPassesMutableElementsOnlyFromAMutableStack) {
  counting_stack s;
  fill(s, 0, 20);
  constness_probe probe;
  s.for_each(probe);
  EXPECT_EQ(probe.mutable_calls, 20);
  EXPECT_EQ(probe.const_calls, 0);
  std::as_const(s).for_each(probe);
  // The counts add up over both calls, so the 20 from the first must stand still while the const
  // one rises.
  EXPECT_EQ(probe.mutable_calls, 20);
  EXPECT_EQ(probe.const_calls, 20);
}

TEST_F(CountersTest, ForEachLetsAnExceptionFromTheFunctorThrough) {
  counting_stack s;
  fill(s, 0, 30);
  int calls = 0;
  EXPECT_THROW(s.for_each([&calls](int x) {
    ++calls;
    if (x == 12) {
      throw std::runtime_error("stop");
    }
  }),
               std::runtime_error);
  // The counter rises before the test for 12, so elements 0 to 12 make 13 calls and none follows
  // the throw.
  EXPECT_EQ(calls, 13);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(30));
}

TEST_F(CountersTest, ForEachVisitsExactlyCountWhenTheNewestBufferIsEmpty) {
  for (int boundary : {8, 24, 56}) {
    counting_stack s;
    // One element past the boundary makes a new buffer, and the pop empties it: for 8 that is nine
    // pushes and one pop, leaving 8 elements. A walk that trusted the number of buffers over the
    // count would read a slot with no element.
    fill(s, 0, boundary + 1);
    s.pop();
    recorder r;
    s.for_each(r);
    EXPECT_EQ(r.seen, iota_values(boundary)) << "boundary " << boundary;
    pinned_counter counter;
    std::as_const(s).for_each(counter);
    EXPECT_EQ(counter.calls, s.count());
  }
}

// ---------------------------------------------------------------------------
// segments

// The addresses of the elements in the runs of `runs`, in run order, and
// the length of each run.
template <class Runs>
std::pair<std::vector<const void*>, std::vector<std::size_t>> walk_runs(const Runs& runs) {
  // Addresses are kept as const void*, so runs of a mutable and of a const stack, whatever their
  // element type, give results that compare with ==.
  std::pair<std::vector<const void*>, std::vector<std::size_t>> walked;
  // Each run is taken by value, yet the addresses gathered from it are those of the stack's own
  // elements, because a run refers to them and holds none itself.
  for (const auto run : runs) {
    EXPECT_EQ(run.data(), run.begin());
    EXPECT_EQ(static_cast<std::size_t>(run.end() - run.begin()), run.size());
    for (const auto& element : run) {
      walked.first.push_back(&element);
    }
    walked.second.push_back(run.size());
  }
  return walked;
}

TYPED_TEST(StackTypedTest, FrontSegmentsAndShrinkToFitLeaveEveryElementInPlace) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  constexpr chain_geometry geometry = TypeParam::geometry;
  for (auto& named : stacks_of_every_size<stack_type>(geometry)) {
    SCOPED_TRACE(named.first);
    stack_type& s = named.second;
    const int n = value_of(s.count());
    // Taken before anything else is called, these addresses are the baseline for the runs and
    // again for shrink_to_fit(), which may not move an element.
    const std::vector<const void*> addresses = addresses_of(s);
    // front() needs an element to refer to, so the empty stack is left out of this part.
    if (n > 0) {
      EXPECT_EQ(&s.front(), &s[0]);
      EXPECT_EQ(&std::as_const(s).front(), &s[0]);
      EXPECT_EQ(value_of(s.front()), 0);
    }
    const auto runs = walk_runs(s.segments());
    EXPECT_EQ(runs.first, addresses);
    // The lengths are checked apart from the addresses, which would look the same if one buffer
    // were given as two runs. With buffers of 8, 16 and 32, thirty elements make runs of 8, 16 and
    // 6.
    EXPECT_EQ(runs.second, geometry.run_lengths_after_pushes(n))
        << "one run per buffer, none empty";
    EXPECT_EQ(walk_runs(std::as_const(s).segments()), runs);
    EXPECT_EQ(s.segments().empty(), n == 0);

    s.shrink_to_fit();
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(n))
        << "only the emptied buffer is given back";
    EXPECT_EQ(addresses_of(s), addresses);
    // A second call must find nothing more to give back.
    s.shrink_to_fit();
    EXPECT_EQ(s.capacity(), geometry.capacity_after_pushes(n));
    // The stack must still grow after giving memory back. When n is at a boundary there is no free
    // slot left, and this push has to make the next buffer again.
    s.push(make<T>(n));
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), iota_values(n + 1));
  }
}

TYPED_TEST(StackTypedTest, RunsWriteThroughToTheElements) {
  using T = typename TypeParam::element;
  using stack_type = typename TypeParam::plain_stack;
  stack_type s = filled<stack_type>(60);
  int next = 100;
  // The loop copies the run but binds the elements by reference, so the assignments reach the
  // stack. They number the elements from 100 on, which makes element v become v + 100.
  for (auto run : s.segments()) {
    for (T& element : run) {
      element = make<T>(next++);
    }
  }
  std::vector<int> expected = iota_values(60);
  std::transform(expected.begin(), expected.end(), expected.begin(), [](int v) { return v + 100; });
  EXPECT_EQ(values_of(s), expected);
  // decltype only looks at the type and evaluates nothing, so no run is read here.
  static_assert(std::is_same<decltype(*(*s.segments().begin()).begin()), T&>::value, "");
  static_assert(
      std::is_same<decltype(*(*std::as_const(s).segments().begin()).begin()), const T&>::value,
      "a const stack gives read-only runs");
}

TEST(StackSegments, FollowTheBuffersOfACountConstructedStack) {
  zent::stack<int> s(100, 7);
  // The count constructor gives the first buffer exactly 100 slots and fills them, so these pushes
  // begin in a second buffer. All 150 fit there, which is why two runs are expected and not three.
  fill(s, 0, 150);
  std::vector<std::size_t> lengths;
  std::vector<int> joined;
  for (const auto run : s.segments()) {
    lengths.push_back(run.size());
    joined.insert(joined.end(), run.begin(), run.end());
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{100, 150}));
  std::vector<int> expected(100, 7);
  const std::vector<int> pushed = iota_values(150);
  expected.insert(expected.end(), pushed.begin(), pushed.end());
  EXPECT_EQ(joined, expected);
  EXPECT_EQ((*s.segments().begin()).begin(), &s[0]);
}

TEST(StackSegments, AnEmptyOrMovedFromStackHasNoRuns) {
  zent::stack<int> s;
  EXPECT_TRUE(s.segments().empty());
  EXPECT_TRUE(s.segments().begin() == s.segments().end());
  // After the pop a buffer exists but holds nothing. It must not show up as a run of length zero.
  s.push(1);
  s.pop();
  EXPECT_TRUE(std::as_const(s).segments().empty());
  fill(s, 0, 3);
  const zent::stack<int> taken(std::move(s));
  EXPECT_TRUE(s.segments().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(taken.segments().empty());
}

TEST(StackSegments, TheRangeIsMultiPass) {
  zent::stack<int> s;
  fill(s, 0, 40);
  const auto runs = s.segments();
  auto first = runs.begin();
  // The postfix step returns the old position, which must stay usable after `first` has moved on.
  // An input iterator would not promise that.
  const auto kept = first++;
  EXPECT_TRUE(kept == runs.begin());
  EXPECT_TRUE(first != kept);
  EXPECT_EQ((*kept).data(), &s[0]);
  EXPECT_EQ((*first).data(), &s[8]);
  // The 40 elements fill buffers of 8 and 16 and leave 16 in the third.
  EXPECT_EQ(std::distance(runs.begin(), runs.end()), 3);
  std::int64_t total = 0;
  for (const auto run : runs) {
    // The running total goes in as the start value, so the sum carries over from run to run. Its
    // type also makes accumulate add in 64 bits.
    total = std::accumulate(run.begin(), run.end(), total);
  }
  EXPECT_EQ(total, 40 * 39 / 2);
}

static_assert(std::is_same<decltype((*std::declval<zent::stack<int>&>().segments().begin()).data()),
                           int*>::value,
              "");

#if ZENT_HAS_RANGES
static_assert(std::ranges::borrowed_range<zent::stack<int>::segment_range>);
static_assert(std::ranges::borrowed_range<zent::stack<int>::const_segment_range>);
static_assert(std::ranges::forward_range<zent::stack<int>::segment_range>);

// The range holds only pointers into the stack, so an iterator taken from a
// temporary range of runs stays good.
TEST(StackSegments, TheRangeOfRunsIsBorrowed) {
  zent::stack<int> s;
  fill(s, 0, 30);
  // std::ranges::begin accepts a temporary only if its type is a borrowed range, so this line
  // would not compile without that. The range itself is gone at the end of the statement, while
  // `runs` is used below.
  const auto runs = std::ranges::begin(s.segments());
  const auto newest = std::next(runs, 2);
  EXPECT_EQ((*runs).data(), &s[0]);
  EXPECT_EQ((*newest).data(), &s[24]);
  EXPECT_EQ((*newest).size(), 6u);
  // The end comes from a second temporary range, so iterators of separate segments() calls on the
  // same stack must compare equal when they name the same place.
  EXPECT_EQ(std::next(newest), std::ranges::end(s.segments()));
}
#endif

#if defined(__cpp_lib_span)
TEST(StackSegments, RunsConvertToSpans) {
  zent::stack<int> s;
  fill(s, 0, 30);
  std::vector<std::span<int>> spans;
  // Each run is converted to a span as the loop variable is made. The spans kept in the vector
  // refer to the stack's buffers, so they stay good only while those buffers do.
  for (const std::span<int> run : s.segments()) {
    spans.push_back(run);
  }
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[1].data(), &s[8]);
  EXPECT_EQ(spans[1].size(), 16u);
  EXPECT_EQ(spans[2].size(), 6u);
  // The third run starts at index 24, so its element 5 is index 29, the top of the stack.
  spans[2][5] = -29;
  EXPECT_EQ(s.top(), -29);
  // A run that a function returns converts as well as a named one.
  const std::span<const int> read_only = *std::as_const(s).segments().begin();
  // Dereferencing the iterator yields the run, and the span made from it must still point into the
  // stack once the full expression has ended.
  const std::span<int> writable = *s.segments().begin();
  EXPECT_EQ(writable.data(), &s[0]);
  EXPECT_EQ(read_only.data(), &s[0]);
  EXPECT_EQ(read_only.size(), 8u);
}

static_assert(std::is_convertible_v<zent::stack<int>::segment, std::span<int>>);
static_assert(std::is_convertible_v<zent::stack<int>::segment, std::span<const int>>);
static_assert(std::is_convertible_v<zent::stack<int>::const_segment, std::span<const int>>);
static_assert(!std::is_convertible_v<zent::stack<int>::const_segment, std::span<int>>,
              "a run of a const stack is read-only");
#if defined(__cpp_lib_ranges)
static_assert(std::ranges::contiguous_range<zent::stack<int>::segment>);
static_assert(std::ranges::sized_range<zent::stack<int>::segment>);
// The range constructor of std::span asks for this when a temporary run becomes a span of mutable
// elements.
static_assert(std::ranges::borrowed_range<zent::stack<int>::segment>);
#endif
#endif

// ---------------------------------------------------------------------------
// The range concepts

#if defined(__cpp_lib_ranges)
static_assert(std::ranges::random_access_range<zent::stack<int>>);
static_assert(std::ranges::sized_range<zent::stack<int>>);
// begin() and end() have one type, which the older algorithms that take an iterator pair require.
static_assert(std::ranges::common_range<zent::stack<int>>);
static_assert(std::ranges::random_access_range<const zent::stack<int>>);
static_assert(std::ranges::sized_range<const zent::stack<int>>);
static_assert(std::ranges::common_range<const zent::stack<int>>);
static_assert(std::ranges::random_access_range<zent::stack<std::string>>);
// The concept asks for more than the iterator_category tag: it checks that the operators exist
// with the right result types, n + it among them.
static_assert(std::random_access_iterator<zent::stack<int>::iterator>);
static_assert(std::random_access_iterator<zent::stack<int>::const_iterator>);
static_assert(std::ranges::forward_range<zent::stack<int>::segment_range>);
static_assert(std::ranges::forward_range<zent::stack<int>::const_segment_range>);
static_assert(std::ranges::contiguous_range<zent::stack<int>::segment>);
static_assert(std::ranges::sized_range<zent::stack<int>::segment>);

TEST(StackRanges, RangeAlgorithmsWork) {
  zent::stack<int> s;
  fill(s, 0, 50);
  // The values now run from 49 down to 0, so index i holds 49 - i. That is why the search for 30
  // below ends at index 19.
  std::ranges::reverse(s);
  EXPECT_TRUE(std::ranges::is_sorted(s, std::greater<>()));
  EXPECT_EQ(std::ranges::size(s), 50u);
  EXPECT_EQ(std::ranges::find(s, 30) - s.begin(), 19);
  std::ranges::sort(s);
  EXPECT_TRUE(std::ranges::equal(s, iota_values(50)));
  std::vector<int> joined;
  for (const auto run : s.segments()) {
    // Appending run after run must give the same sequence as iterating over the stack, so the runs
    // have to come oldest first.
    std::ranges::copy(run, std::back_inserter(joined));
  }
  EXPECT_EQ(joined, iota_values(50));
}
#endif

}  // namespace
}  // namespace zent_tests
