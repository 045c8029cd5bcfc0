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
  // Two different failures hit a stack that has no buffer. Moving s into t leaves s empty with
  // capacity 0, so its next push has to allocate, and each failed push must bring it back to
  // exactly that state.
  counting_stack_of<throwing_copy> s;
  s.emplace(1);
  counting_stack_of<throwing_copy> t(std::move(s));
  const throwing_copy x(5);
  // A countdown of 1 makes the very next allocation throw, so this push fails before it has a
  // buffer to copy x into.
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(x), std::bad_alloc);  // NOLINT(bugprone-use-after-move)
  allocations().fail_countdown = 0;
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  // Now the allocation succeeds and the copy of x throws instead. The new buffer must be given
  // back, otherwise capacity would stay above 0 and a second block would be live beside the one t
  // took over.
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(x), zent_tests::copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_EQ(allocations().live_blocks(), 1) << "only t's buffer is outstanding";
  // With both faults spent, the same push must work, which shows that the two failures left
  // nothing behind that blocks later use.
  s.push(x);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.top().value(), 5);
}

// ---------------------------------------------------------------------------
// Failures. What every failed push and construction leaves behind is proven
// by the countdown fault injection in stack_api_test.cpp; these are the
// cases it cannot see: a moved-from argument and an element made early.

TEST_F(CountersTest, AMovingPushWhoseBufferCannotBeAllocatedDoesNotTakeTheArgument) {
  counting_stack_of<move_only> s;
  // Eight elements fill the buffer, so the ninth push is the one that has to allocate. With fewer,
  // the armed failure would not fire inside that push.
  for (int i = 0; i < 8; ++i) {
    s.push(move_only(i));
  }
  // A named object, not a temporary, so that its value can still be read after the push has
  // thrown.
  move_only x(8);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(std::move(x)), std::bad_alloc);
  EXPECT_EQ(x.value(), 8) << "the failed push moved from its argument";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.top().value(), 7);
  ASSERT_TRUE(s.validate());
  // The countdown fired once and is used up, so the retry gets its buffer and moves the still
  // intact 8 onto the stack.
  s.push(std::move(x));
  EXPECT_EQ(s.top().value(), 8);
}

TEST_F(CountersTest, AnEmplaceWhoseBufferCannotBeAllocatedLeavesTheStackAsItWas) {
  counting_stack_of<counted> s;
  for (int i = 0; i < 8; ++i) {
    s.emplace(i);
  }
  // Taken after the loop, so the later comparison covers the failing emplace alone. An unchanged
  // count means the allocation is attempted before the constructor runs.
  const long constructed = elements().constructions;
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.emplace(8), std::bad_alloc);
  EXPECT_EQ(elements().constructions, constructed) << "an element was made without a slot";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 8);
  ASSERT_TRUE(s.validate());
  // Count and capacity alone would miss an overwritten element, so the contents are compared as
  // well.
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
  // Held as a member so that the style is set before the test body starts and stays in force for
  // each EXPECT_DEATH in it.
  zent_tests::death_test_style_scope style_{ZENT_DEATH_TEST_STYLE};
};

TEST_F(StackDeathTest, PopOnAnEmptyStackDies) {
  zent::stack<int> s;
  // The statement runs in a child process and the pattern is matched against what the child writes
  // to stderr. The parent's stack is untouched, which is why other tests here can run several
  // death checks on one object.
  EXPECT_DEATH(s.pop(), "buff != NULL");
}

// A stack that has been used and drained must stop the program just as a fresh one does, through
// pop and pop_back alike.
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
  // as_const selects the const overload of top, which needs the check as much as the mutable one.
  EXPECT_DEATH(std::as_const(s).top(), "!is_empty\\(\\)");
  EXPECT_DEATH(s.back(), "!is_empty\\(\\)");
  // After one push and one pop the stack is empty again but no longer fresh, so top must judge by
  // emptiness and not by whether anything was ever pushed.
  s.push(1);
  s.pop();
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, ConstructionWithANegativeCountDies) {
  // For a count of -1, begin + cnt lies one element before begin, a place that filling forward
  // from begin cannot end at. The plus sign is escaped because the pattern is a regular
  // expression.
  EXPECT_DEATH({ zent::stack<int> s(-1); }, "last == buff->begin \\+ cnt");
  EXPECT_DEATH({ zent::stack<int> s(-100, 5); }, "last == buff->begin \\+ cnt");
  // INT_MIN is the most negative count an int can hold, and it must end at the same check as -1.
  EXPECT_DEATH({ zent::stack<int> s(INT_MIN, 5); }, "last == buff->begin \\+ cnt");
}

TEST_F(StackDeathTest, PopAndTopOnAMovedFromStackDie) {
  zent::stack<int> s;
  for (int i = 0; i < 10; ++i) {
    s.push(i);
  }
  // Move construction empties s here, and the move assignment below empties t in turn, so both
  // ways of being moved from are covered.
  zent::stack<int> t(std::move(s));
  ASSERT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  zent::stack<int> u;
  // u owns an element before the assignment, so the move goes into a stack in use and not into a
  // fresh one.
  u.push(1);
  u = std::move(t);
  EXPECT_DEATH(t.pop(), "buff != NULL");  // NOLINT(bugprone-use-after-move)
  EXPECT_DEATH(t.top(), "!is_empty\\(\\)");
}

TEST_F(StackDeathTest, TheReportReadsLikeAFailedAssertion) {
  zent::stack<int> s;
  // Matches the wording around the expression too, where the other tests look for the expression
  // alone.
  EXPECT_DEATH(s.pop(), "Assertion `buff != NULL' failed");
}

TEST_F(StackDeathTest, TheReportNamesThePublicOperationAndItsCheck) {
  // Five routes to an empty stack follow: never used, popped down to nothing, moved from, cleared,
  // and built with a count and then popped. The reports must be the same for all of them.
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
  // The list holds pointers because an initializer list of stacks would copy them, and a copy need
  // not keep the internal state that each route left behind.
  for (zent::stack<int>* s : {&fresh, &emptied, &moved_from, &cleared, &filled_then_emptied}) {
    ASSERT_TRUE(s->validate());
    EXPECT_DEATH(s->pop(), ": pop: Assertion `buff != NULL' failed");
    // pop_back is reported under the name pop, and back under top. A change that gives either its
    // own check would alter the reported name and fail here.
    EXPECT_DEATH(s->pop_back(), ": pop: Assertion `buff != NULL' failed");
    EXPECT_DEATH(s->top(), ": top: Assertion `!is_empty\\(\\)' failed");
    EXPECT_DEATH(s->back(), ": top: Assertion `!is_empty\\(\\)' failed");
  }
  // The constructor has no existing object to act on, so its report is checked outside the loop.
  EXPECT_DEATH({ zent::stack<int> n(-1); },
               ": stack: Assertion `last == buff->begin \\+ cnt' failed");
}

// The standard assert disappears when NDEBUG is defined. The same three expectations follow
// whichever branch is compiled, so checks built on plain assert would fail this test in a release
// build.
TEST_F(StackDeathTest, ChecksStayActiveWhateverNDEBUGSays) {
#ifdef NDEBUG
  // Stores the build mode in the test's result record, so that a passing run also shows which of
  // the two cases it covered.
  RecordProperty("NDEBUG", "defined");
  const bool ndebug = true;
#else
  RecordProperty("NDEBUG", "undefined");
  const bool ndebug = false;
#endif
  SCOPED_TRACE(ndebug ? "built with NDEBUG" : "built without NDEBUG");
  // Uses std::string, so the checks are also exercised for an element type with a real constructor
  // and destructor, where the other death tests use int.
  zent::stack<std::string> s;
  EXPECT_DEATH(s.pop(), "buff != NULL");
  EXPECT_DEATH(s.top(), "!is_empty\\(\\)");
  EXPECT_DEATH({ zent::stack<std::string> n(-1); }, "last == buff->begin \\+ cnt");
}

}  // namespace
