// The container's consistency checks, which stop the program: pop, top,
// back and front on an empty or moved-from stack, and negative counts,
// each reported as a failed assertion that names the public operation.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Checks that stop the program. They are active in every build, NDEBUG
// included: the test preset builds this binary as Release.

using StackDeathTest = DeathTestInBuildStyle;

TEST_F(StackDeathTest, PopOnAnEmptyStackDies) {
  zent::stack<int> s;
  EXPECT_DEATH(s.pop(), "buff != NULL");
}

TEST_F(StackDeathTest, PopPastTheLastElementDies) {
  zent::stack<int> s;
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
  s.push(1);
  s.pop();
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, ConstructionWithANegativeCountDies) {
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
  u = std::move(t);
  EXPECT_DEATH(t.pop(), "buff != NULL");  // NOLINT(bugprone-use-after-move)
  EXPECT_DEATH(t.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, TheReportReadsLikeAFailedAssertion) {
  zent::stack<int> s;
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
  for (zent::stack<int>* s : {&fresh, &emptied, &moved_from, &cleared, &filled_then_emptied}) {
    ASSERT_TRUE(s->validate());
    EXPECT_DEATH(s->pop(), ": pop: Assertion `buff != NULL' failed");
    EXPECT_DEATH(s->pop_back(), ": pop: Assertion `buff != NULL' failed");
    EXPECT_DEATH(s->top(), ": top: Assertion `!is_empty\\(\\)' failed");
    EXPECT_DEATH(s->back(), ": top: Assertion `!is_empty\\(\\)' failed");
  }
  EXPECT_DEATH({ zent::stack<int> n(-1); },
               ": stack: Assertion `last == buff->begin \\+ cnt' failed");
}

TEST_F(StackDeathTest, ChecksStayActiveWhateverNDEBUGSays) {
#ifdef NDEBUG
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
  EXPECT_DEATH(s.front(), "!is_empty\\(\\)");  // NOLINT(bugprone-use-after-move)
}

// Each names the operation called and what was wrong with its count.
TEST_F(StackDeathTest, ANegativeCountDies) {
  zent::stack<int> s{1, 2};
  EXPECT_DEATH(s.resize(-1), ": resize: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.resize(INT_MIN, 3), "resize: the new count is negative");
  EXPECT_DEATH(s.assign(-2, 7), ": assign: Assertion `last == buff->begin \\+ cnt' failed");
  EXPECT_DEATH(s.assign(-2, 7), "assign: the count of elements is negative");
  EXPECT_DEATH({ const zent::stack<int> t(-5, 0); }, ": stack: Assertion `last == buff->begin");
  EXPECT_DEATH({ const zent::stack<int> t(-5, 0); }, "stack: the count of elements is negative");
  EXPECT_EQ(values_of(s), (std::vector<int>{1, 2}));
}

// A negative reservation is the same failed check as a negative resize,
// whatever the count's type; a negative count of a wider type is not taken
// for a positive one.
TEST_F(StackDeathTest, ANegativeReservationDiesAsANegativeResize) {
  zent::stack<int> s{1, 2};
  EXPECT_DEATH(s.reserve(-3), ": reserve: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.reserve(-3), "reserve: the new count is negative");
  EXPECT_DEATH(s.reserve(std::int64_t{-3}), ": reserve: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.reserve(INT64_MIN), ": reserve: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.resize(std::int64_t{-1}), ": resize: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.resize(-(std::int64_t{1} << 32) + 1), ": resize: Assertion `n >= 0' failed");
  EXPECT_DEATH(s.assign(std::int64_t{-1}, 7), ": assign: Assertion `last == buff->begin");
  zent::stack64<int> wide{1, 2};
  EXPECT_DEATH(wide.reserve(-1), ": reserve: Assertion `n >= 0' failed");
  EXPECT_EQ(values_of(s), (std::vector<int>{1, 2}));
}

// operator[] with an index that the count cannot hold is a failed check,
// where narrowing it would have named an element.
TEST_F(StackDeathTest, AnIndexTheCountCannotHoldDies) {
  zent::stack<int> s{10, 20, 30};
  EXPECT_DEATH(s[(std::uint64_t{1} << 32) + 1],
               ": operator\\[\\]: Assertion `i == count_type\\(i\\)' failed");
  EXPECT_DEATH(std::as_const(s)[std::uint64_t{1} << 63],
               "operator\\[\\]: the index does not fit in the stack's count");
  EXPECT_DEATH(s[-(std::int64_t{1} << 40)], "i == count_type\\(i\\)");
  EXPECT_EQ(s[std::size_t{2}], 30);
}

// The standard names reach the checks of the members they stand for and
// report those members' names: back() as top(), pop_back() as pop(),
// push_back() and emplace_back() as emplace; front() has its own.
TEST_F(StackDeathTest, EachStandardNameReportsTheMemberItStandsFor) {
  zent::stack<int> s;
  EXPECT_DEATH(s.back(), ": top: Assertion `!is_empty\\(\\)' failed");
  EXPECT_DEATH(std::as_const(s).back(), ": top: Assertion `!is_empty\\(\\)' failed");
  EXPECT_DEATH(s.pop_back(), ": pop: Assertion `buff != NULL' failed");
  EXPECT_DEATH(s.front(), ": front: Assertion `!is_empty\\(\\)' failed");
}

}  // namespace
}  // namespace zent_tests
