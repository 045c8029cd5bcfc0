// The core operations of zent::stack: how it grows and releases buffers,
// indexing across buffer boundaries, for_each, destruction order, what a
// failure leaves behind, the 32-bit limit and the checks that stop the
// program.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using zent_tests::allocations;
using zent_tests::chain_geometry;
using zent_tests::counted;
using zent_tests::counting_allocator;
using zent_tests::counting_stack_of;
using zent_tests::default_geometry;
using zent_tests::elements;
using zent_tests::fill;
using zent_tests::int_sequence_iterator;
using zent_tests::iota_values;
using zent_tests::move_only;
using zent_tests::propagate_none;
using zent_tests::throwing_copy;
using zent_tests::values_of;

using counting_stack = counting_stack_of<int>;

using slots = std::vector<std::size_t>;

using zent_tests::CountersTest;

// ---------------------------------------------------------------------------
// Growth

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
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(x), zent_tests::copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_EQ(allocations().live_blocks(), 1) << "only t's buffer is outstanding";
  s.push(x);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.top().value(), 5);
}

// ---------------------------------------------------------------------------
// Indexing

TEST_F(CountersTest, IndexingAtBufferBoundaries) {
  counting_stack s;
  fill(s, 0, 100);
  const int indices[] = {0, 1, 6, 7, 8, 9, 22, 23, 24, 25, 54, 55, 56, 57, 98, 99};
  for (int i : indices) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(s[i], i);
    EXPECT_EQ(s.at(i), i);
    EXPECT_EQ(std::as_const(s)[i], i);
    EXPECT_EQ(std::as_const(s).at(i), i);
    EXPECT_EQ(&s[i], &s.at(i));
    EXPECT_EQ(&s[i], &*(s.begin() + i));
  }
  for (int i : indices) {
    s[i] = -i - 1000;
  }
  for (int i : indices) {
    EXPECT_EQ(s.at(i), -i - 1000) << "index " << i;
  }
  for (int i : indices) {
    s.at(i) = 2 * i;
  }
  std::vector<int> expected = iota_values(100);
  for (int i : indices) {
    expected[static_cast<std::size_t>(i)] = 2 * i;
  }
  EXPECT_EQ(values_of(s), expected);
  EXPECT_TRUE(s.validate());
}

TEST_F(CountersTest, AtThrowsOutOfRangeOutsideTheElements) {
  counting_stack s;
  fill(s, 0, 100);
  const counting_stack& c = s;
  for (int i : {-1, 100, 101, 120, INT_MIN, INT_MAX}) {
    EXPECT_THROW(s.at(i), std::out_of_range) << "index " << i;
    EXPECT_THROW(c.at(i), std::out_of_range) << "index " << i;
  }
  counting_stack empty;
  EXPECT_THROW(empty.at(0), std::out_of_range);
  EXPECT_THROW(empty.at(-1), std::out_of_range);
}

TEST(StackAt, NamesTheIndexAndTheCountItWasOutside) {
  const zent::stack<int> s{1, 2, 3};
  const std::pair<int, const char*> cases[] = {
      {7, "zent::stack::at: index 7 is out of range for a stack of 3 elements"},
      {3, "zent::stack::at: index 3 is out of range for a stack of 3 elements"},
      {-1, "zent::stack::at: index -1 is out of range for a stack of 3 elements"},
      {INT_MIN, "zent::stack::at: index -2147483648 is out of range for a stack of 3 elements"}};
  for (const auto& [index, message] : cases) {
    try {
      static_cast<void>(s.at(index));
      ADD_FAILURE() << "at(" << index << ") returned";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST_F(CountersTest, IndexingWhenTheNewestBufferIsEmpty) {
  counting_stack s;
  fill(s, 0, 9);
  s.pop();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s[i], i);
    EXPECT_EQ(s.at(i), i);
  }
  EXPECT_THROW(s.at(8), std::out_of_range);
}

TEST_F(CountersTest, IndexingACountConstructedStackPastItsFirstBuffer) {
  counting_stack s(100, 1);
  fill(s, 100, 50);
  for (int i : {0, 99, 100, 101, 149}) {
    EXPECT_EQ(s[i], i < 100 ? 1 : i) << "index " << i;
  }
  EXPECT_THROW(s.at(150), std::out_of_range);
}

// ---------------------------------------------------------------------------
// for_each

struct recorder {
  std::vector<int> seen;
  void operator()(int x) { seen.push_back(x); }
};

// A functor that cannot be copied or moved: for_each can only use the
// caller's object.
struct pinned_counter {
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
  fill(s, 0, 9);
  while (!s.is_empty()) {
    s.pop();
  }
  s.for_each(counter);
  EXPECT_EQ(counter.calls, 0);
}

// Tells which overload for_each called.
struct constness_probe {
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
  EXPECT_EQ(calls, 13);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(30));
}

TEST_F(CountersTest, ForEachVisitsExactlyCountWhenTheNewestBufferIsEmpty) {
  for (int boundary : {8, 24, 56}) {
    counting_stack s;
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
// Failures. What every failed push and construction leaves behind is proven
// by the countdown fault injection in stack_api_test.cpp; these are the
// cases it cannot see: a moved-from argument and an element made early.

TEST_F(CountersTest, AMovingPushWhoseBufferCannotBeAllocatedDoesNotTakeTheArgument) {
  counting_stack_of<move_only> s;
  for (int i = 0; i < 8; ++i) {
    s.push(move_only(i));
  }
  move_only x(8);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(std::move(x)), std::bad_alloc);
  EXPECT_EQ(x.value(), 8) << "the failed push moved from its argument";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.top().value(), 7);
  ASSERT_TRUE(s.validate());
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
  EXPECT_EQ(elements().constructions, constructed) << "an element was made without a slot";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 8);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(8));
}

// ---------------------------------------------------------------------------
// Checks that stop the program. They are active in every build, NDEBUG
// included: the test preset builds this binary as Release.

// The build picks the style: "threadsafe", which starts the test program
// afresh for each child, or "fast", a plain fork, under an emulator that
// cannot start the program again.
class StackDeathTest : public ::testing::Test {
 private:
  zent_tests::death_test_style_scope style_{ZENT_DEATH_TEST_STYLE};
};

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

}  // namespace
