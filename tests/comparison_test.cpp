// Comparing zent::stacks: ==, !=, <, <=, > and >= lexicographic like the
// vectors, whatever buffers hold the elements, and <=> with the category
// that the elements give it.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Comparisons

struct comparison_case {
  std::vector<int> a;
  std::vector<int> b;
  int order;  // the sign of a compared with b
};

// The first n - 1 elements stay equal to those of iota_values(n), so a comparison has to reach the
// last one to find the difference. n must be at least 1, because back() on an empty vector is
// undefined.
std::vector<int> with_last_changed(int n, int delta) {
  std::vector<int> v = iota_values(n);
  v.back() += delta;
  return v;
}

TEST(StackComparison, IsLexicographic) {
  // The first unequal pair decides before length does, so {0, 9, 9} is less than {1}. When one
  // side runs out with no difference found, the shorter is less, as {1, 2} is against {1, 2, 3}.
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
    // All rows run through the same assertions, so a failure needs both vectors printed to show
    // which row it came from.
    SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
    const int_stack a(c.a.begin(), c.a.end());
    const int_stack b(c.b.begin(), c.b.end());
    // The sign fixes all six results: for order -1, !=, < and <= must be true, and ==, > and >=
    // false.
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
    // This mirrors the line above, putting the pushed stack on the right-hand side too.
    EXPECT_EQ(b > pushed, c.order < 0);
    // And the model agrees.
    EXPECT_EQ(c.a < c.b, c.order < 0);
    // Checking the vectors as well catches a row whose order was written down wrongly.
    EXPECT_EQ(c.a == c.b, c.order == 0);
  }
}

TEST(StackComparison, StringsCompareLexicographically) {
  const zent::stack<std::string> a{"apple", "banana"};
  const zent::stack<std::string> b{"apple", "cherry"};
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a != b);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_TRUE(a == (zent::stack<std::string>{"apple", "banana"}));
}

// ---------------------------------------------------------------------------
// Three-way comparison

#if ZENT_HAS_THREE_WAY_COMPARISON
// The order of two vectors by their <, which every library has.
std::strong_ordering lexicographic_order(const std::vector<int>& a, const std::vector<int>& b) {
  // Equal means that neither vector is less than the other.
  return a < b   ? std::strong_ordering::less
         : b < a ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

TEST(StackThreeWayComparison, IsLexicographicLikeTheVectors) {
  const std::vector<int> cases[] = {{},
                                    {1},
                                    {1, 2},
                                    {1, 3},
                                    {2},
                                    {1, 2, 3},
                                    iota_values(30),
                                    iota_values(31),
                                    {0, 1, 2, 3, 4, 5, 6, 7, 9}};
  // Pairing each vector with each, itself included, covers both directions and equality: {1, 2}
  // against {1, 3} gives less, and the swapped pair greater.
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      const zent::stack<int> x(a.begin(), a.end());
      zent::stack<int> y;
      fill(y, 0, 0);
      y.append_range(b);
      EXPECT_EQ(x <=> y, lexicographic_order(a, b))
          << testing::PrintToString(a) << " <=> " << testing::PrintToString(b);
    }
  }
}

// With neither == nor <=> here, an order can only come from trying < both ways. That shows
// equivalence rather than equality, hence the weak_ordering expected below.
struct ordered_by_less_only {
  int v;
  friend bool operator<(const ordered_by_less_only& a, const ordered_by_less_only& b) {
    return a.v < b.v;
  }
};

struct unordered {};

TEST(StackThreeWayComparison, TakesItsCategoryFromTheElements) {
  // The operands of decltype are not evaluated, so these checks happen entirely at compile time.
  static_assert(
      std::is_same_v<decltype(zent::stack<int>() <=> zent::stack<int>()), std::strong_ordering>);
  static_assert(std::is_same_v<decltype(zent::stack<double>() <=> zent::stack<double>()),
                               std::partial_ordering>);
  static_assert(std::is_same_v<decltype(zent::stack<ordered_by_less_only>() <=>
                                        zent::stack<ordered_by_less_only>()),
                               std::weak_ordering>);
  // The concept can only answer false if <=> drops out of overload resolution for such elements;
  // an error inside its body would stop compilation instead.
  static_assert(!std::three_way_comparable<zent::stack<unordered>>,
                "a stack of unordered elements has no order");
  const zent::stack<double> nan{1.0, std::nan("")};
  const zent::stack<double> one{1.0, 2.0};
  // The leading 1.0s are equal, so NaN against 2.0 decides, and that pair is unordered.
  EXPECT_EQ(nan <=> one, std::partial_ordering::unordered);
  // 0.5 is less than 1.0, so the first pair settles it and the differing lengths don't matter.
  EXPECT_EQ(zent::stack<double>{0.5} <=> one, std::partial_ordering::less);
  const zent::stack<ordered_by_less_only> low{{1}, {2}};
  const zent::stack<ordered_by_less_only> high{{1}, {3}};
  // Neither {1} is less than the other, so the comparison moves on to 2 < 3.
  EXPECT_EQ(low <=> high, std::weak_ordering::less);
  EXPECT_EQ(high <=> low, std::weak_ordering::greater);
  EXPECT_EQ(low <=> low, std::weak_ordering::equivalent);
}
#endif

}  // namespace
}  // namespace zent_tests
