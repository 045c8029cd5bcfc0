// Unit tests of the zent_test driver's checks: TestCheck and its verdict
// lines, the correctness helpers (indexing, order, the sequential functor,
// growing, initializing and listing a stack, and their vector
// counterparts), and the three correctness tests and what they write.
#include <zent/test/zent_test.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

using namespace zent_test_stacks;  // NOLINT(google-build-using-namespace)

// --- helpers ------------------------------------------------------------

// An element whose comparisons with an int are counted.
int compared_elements = 0;

struct counted {
  int value;
};

// The count lives in a global that nothing resets by itself, so a test sets it to 0 just before
// the call it measures.
bool operator==(const counted& element, int i) {
  ++compared_elements;
  return element.value == i;
}

// Returns bool only so that the call can stand as a condition; it never returns normally.
bool throw_logic_error() { throw std::logic_error("thrown by the condition"); }

// An int is not a std::exception, so only a handler for int or for everything can stop it.
bool throw_int() { throw 42; }

// --- TestCheck ------------------------------------------------------------

TEST(TestCheckTest, TrueConditionWritesOnePassedLineWithItsText) {
  std::vector<int> v = {1, 2, 3};
  // The expected text is the condition as spelled in the source, so rewording the condition means
  // changing the string too.
  EXPECT_EQ(stderr_of([&] { TestCheck(v.size() == 3); }), "passed : v.size() == 3\n");
}

TEST(TestCheckTest, FalseConditionWritesOneFailedLineWithItsText) {
  std::vector<int> v = {1, 2};
  EXPECT_EQ(stderr_of([&] { TestCheck(v.size() == 3); }), "failed : v.size() == 3\n");
}

TEST(TestCheckTest, ThrowingConditionWritesOneFailedLineAndTheNextStatementRuns) {
  bool next_statement_ran = false;
  const std::string err = stderr_of([&] {
    TestCheck(throw_logic_error());
    // Reached only if the check swallows the exception; otherwise the flag stays false.
    next_statement_ran = true;
  });
  EXPECT_EQ(err, "failed : throw_logic_error()\n");
  EXPECT_TRUE(next_statement_ran);
}

TEST(TestCheckTest, ConditionThrowingANonStandardTypeIsAFailureToo) {
  bool next_statement_ran = false;
  const std::string err = stderr_of([&] {
    // The left operand runs first and throws, so `|| true` cannot rescue the condition.
    TestCheck(throw_int() || true);
    next_statement_ran = true;
  });
  EXPECT_EQ(err, "failed : throw_int() || true\n");
  EXPECT_TRUE(next_statement_ran);
}

TEST(TestCheckTest, ConditionIsEvaluatedExactlyOnce) {
  int evaluations = 0;
  // The increment is a visible side effect: the first check compares 1 with 1, the second 2 with
  // 7. A second evaluation, for instance while writing the failed line, would push the counter
  // past 2.
  EXPECT_EQ(stderr_of([&] { TestCheck(++evaluations == 1); }), "passed : ++evaluations == 1\n");
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(stderr_of([&] { TestCheck(++evaluations == 7); }), "failed : ++evaluations == 7\n");
  EXPECT_EQ(evaluations, 2);
}

TEST(TestCheckTest, ChecksInARowWriteTheirLinesInOrder) {
  const int x = 4;
  const std::string err = stderr_of([&] {
    TestCheck(x == 4);
    TestCheck(x != 4);
    // A throwing check in the middle must neither stop the check after it nor disturb the order of
    // the lines.
    TestCheck(throw_logic_error());
    TestCheck(x > 3 && x < 5);
  });
  EXPECT_EQ(err,
            "passed : x == 4\n"
            "failed : x != 4\n"
            "failed : throw_logic_error()\n"
            "passed : x > 3 && x < 5\n");
}

TEST(TestCheckTest, VerdictLineEndsWithAFlush) {
  flush_recording_buf buffer;
  {
    // The redirect ends with this block while the buffer lives on, so the text and the flushes can
    // be examined afterwards.
    stream_redirect redirect(std::cerr, &buffer);
    TestCheck(1 + 1 == 2);
    TestCheck(1 + 1 == 3);
  }
  EXPECT_EQ(buffer.str(), "passed : 1 + 1 == 2\nfailed : 1 + 1 == 3\n");
  ASSERT_FALSE(buffer.flushed.empty());
  // Finding the first line alone among the flushes shows that it was flushed before the second was
  // written. It is searched for, not expected at a fixed place, because std::cerr by default
  // flushes after each output operation and may add entries for partial lines.
  EXPECT_NE(std::find(buffer.flushed.begin(), buffer.flushed.end(), "passed : 1 + 1 == 2\n"),
            buffer.flushed.end());
  EXPECT_EQ(buffer.flushed.back(), buffer.str());
}

TEST(TestCheckTest, WritersSpellTheirWordAndText) {
  EXPECT_EQ(stderr_of([] { TestPassed("anything at all"); }), "passed : anything at all\n");
  EXPECT_EQ(stderr_of([] { TestFailed("anything at all"); }), "failed : anything at all\n");
  EXPECT_EQ(stderr_of([] { TestPassed(""); }), "passed : \n");
}

// --- correctness helpers --------------------------------------------------

TEST(StackIndexingTest, EmptyStackYieldsTrue) {
  int_stack s;
  EXPECT_TRUE(stack_indexing(s));
}

TEST(StackIndexingTest, StackOfIndicesYieldsTrue) {
  int_stack s;
  grow_stack(s, 100);
  EXPECT_TRUE(stack_indexing(s));
}

TEST(StackIndexingTest, OneWrongElementYieldsFalse) {
  // Positions in the first buffer, on both sides of the 8/16 boundary and last.
  for (int wrong : {0, 3, 7, 8, 23, 24, 99}) {
    // Each round builds a new stack, so exactly one element is wrong at a time, and the trace
    // names its position when the check fails.
    SCOPED_TRACE(wrong);
    int_stack s;
    grow_stack(s, 100);
    s[wrong] = -1;
    EXPECT_FALSE(stack_indexing(s));
  }
}

TEST(StackIndexingTest, NoElementIsReadAfterTheFirstMismatch) {
  zent::stack<counted> s;
  // The values 0 and 1 match their indices and 5 at index 2 does not, which makes three
  // comparisons. The later elements match again, so a loop that ran on would count ten.
  for (int value : {0, 1, 5, 3, 4, 5, 6, 7, 8, 9}) {
    s.push(counted{value});
  }
  compared_elements = 0;
  EXPECT_FALSE(stack_indexing(s));
  EXPECT_EQ(compared_elements, 3);

  zent::stack<counted> right;
  // With no mismatch the count must equal the size, which shows that no element is skipped.
  for (int value = 0; value < 20; ++value) {
    right.push(counted{value});
  }
  compared_elements = 0;
  EXPECT_TRUE(stack_indexing(right));
  EXPECT_EQ(compared_elements, 20);
}

struct order_case {
  std::vector<int> elements;
  bool increasing;
  bool decreasing;
};

TEST(OrderTest, IncreasingAndDecreasingOrderTable) {
  // Both orders are strict, so {3, 3} is neither, while a stack with no pair to compare is both.
  // {1, 3, 2} breaks the increasing order at its last pair and {3, 1, 2} at its first.
  const std::vector<order_case> cases = {
      {{}, true, true},
      {{5}, true, true},
      {{3, 3}, false, false},
      {{1, 2}, true, false},
      {{2, 1}, false, true},
      {{1, 2, 3, 4}, true, false},
      {{4, 3, 2, 1}, false, true},
      {{1, 3, 2}, false, false},
      {{3, 1, 2}, false, false},
      {{1, 2, 2, 3}, false, false},
      {{3, 2, 2, 1}, false, false},
      {{-5, -1, 0, 7}, true, false},
  };
  for (const order_case& c : cases) {
    int_stack s;
    for (int value : c.elements) {
      s.push(value);
    }
    SCOPED_TRACE(testing::PrintToString(c.elements));
    EXPECT_EQ(in_increasing_order(s), c.increasing);
    EXPECT_EQ(in_decreasing_order(s), c.decreasing);
  }
}

TEST(OrderTest, OrderAcrossBufferBoundaries) {
  int_stack s;
  // A hundred elements fill several buffers, so some neighbours lie in different ones and the
  // comparison has to cross over.
  grow_stack(s, 100);
  EXPECT_TRUE(in_increasing_order(s));
  EXPECT_FALSE(in_decreasing_order(s));
  s[8] = 7;  // equal to its predecessor, the last of the first buffer
  EXPECT_FALSE(in_increasing_order(s));
}

TEST(SequentialFunctorTest, StartsExpectingZeroAndPassing) {
  const sequential_functor sequential;
  EXPECT_EQ(sequential.expected, 0);
  EXPECT_TRUE(sequential.result);
}

TEST(SequentialFunctorTest, StopsAdvancingAfterTheFirstMismatch) {
  sequential_functor sequential;
  // After 0 and 1 the functor expects 2. The 3 fails but still moves `expected` to 3; the 4 is
  // then ignored, or `expected` would end at 4.
  for (int x : {0, 1, 3, 4}) {
    sequential(x);
  }
  EXPECT_FALSE(sequential.result);
  EXPECT_EQ(sequential.expected, 3);
}

TEST(SequentialFunctorTest, SequenceFromZeroPasses) {
  sequential_functor sequential;
  for (int x : {0, 1, 2, 3, 4}) {
    sequential(x);
  }
  EXPECT_TRUE(sequential.result);
  EXPECT_EQ(sequential.expected, 5);
}

TEST(SequentialFunctorTest, StackForEachUpdatesTheCallersFunctor) {
  int_stack s;
  grow_stack(s, 100);
  sequential_functor sequential;
  // The functor must be used by reference: if for_each worked on a copy, `expected` would still be
  // 0 here and `result` would be true without having checked anything.
  s.for_each(sequential);
  EXPECT_TRUE(sequential.result);
  EXPECT_EQ(sequential.expected, 100);
}

TEST(GrowStackTest, PushesZeroToCountMinusOne) {
  int_stack s;
  grow_stack(s, 100);
  ASSERT_EQ(s.count(), 100);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(s[i], i);
  }
  EXPECT_EQ(s.top(), 99);
}

TEST(GrowStackTest, ZeroOrNegativeCountPushesNothing) {
  for (int count : {0, -1, -45}) {
    SCOPED_TRACE(count);
    int_stack s;
    grow_stack(s, count);
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.is_empty());
    // Eight is the capacity of an empty stack, so a call that pushes nothing must not add a buffer
    // either.
    EXPECT_EQ(s.capacity(), 8);
    // The three-argument form must also push nothing when its last argument is zero or negative.
    grow_stack(s, 7, count);
    EXPECT_EQ(s.count(), 0);
  }
}

TEST(InitializeStackTest, SetsEveryElementToItsIndex) {
  // Starting from zeros, only index 0 is right beforehand; the other 99 elements have to be
  // written.
  int_stack s(100, 0);
  initialize_stack(s);
  ASSERT_EQ(s.count(), 100);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(s[i], i);
  }
}

TEST(OutputFirstAndLastFiveTest, StackOfZeroToNinetyNine) {
  int_stack s;
  grow_stack(s, 100);
  EXPECT_EQ(stdout_of([&] { output_first_and_last_five(s); }), ascending_listing);
}

TEST(OutputFirstAndLastFiveTest, ListingEndsWithAFlush) {
  int_stack s;
  grow_stack(s, 100);
  flush_recording_buf buffer;
  {
    stream_redirect redirect(std::cout, &buffer);
    output_first_and_last_five(s);
  }
  EXPECT_EQ(buffer.str(), ascending_listing);
  ASSERT_FALSE(buffer.flushed.empty());
  // The last flush must already hold the whole listing, so no part of it is left waiting in the
  // stream.
  EXPECT_EQ(buffer.flushed.back(), ascending_listing);
}

TEST(VectorIndexingTest, WrongElementYieldsFalse) {
  // The mismatch sits in the middle here and at the very end of the deque below, so stopping one
  // element early would be noticed.
  std::vector<int> vec = {0, 5, 2};
  EXPECT_FALSE(vector_indexing(vec));
  std::deque<int> deq = {0, 1, 2, 4};
  EXPECT_FALSE(vector_indexing(deq));
  std::vector<int> empty;
  EXPECT_TRUE(vector_indexing(empty));
}

TEST(VectorIndexingTest, NoElementIsReadAfterTheFirstMismatch) {
  // 0 matches index 0 and 5 fails against index 1, so the 2, which would match, is never compared.
  std::vector<counted> vec = {{0}, {5}, {2}};
  compared_elements = 0;
  EXPECT_FALSE(vector_indexing(vec));
  EXPECT_EQ(compared_elements, 2);
}

TEST(InitializeVectorTest, SetsEveryElementToItsIndex) {
  // -3 is no valid index, so even element 0 must be overwritten.
  std::vector<int> vec(50, -3);
  std::deque<int> deq(50, -3);
  initialize_vector(vec);
  initialize_vector(deq);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(vec[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(deq[static_cast<std::size_t>(i)], i);
  }
}

TEST(IncCounterTest, AddsOnePerCall) {
  // The counter is a global that other tests change as well, so it is set first. The arguments 17
  // and -4 have no influence: two calls add 2, not 13.
  n_counter = 0;
  inc_counter(17);
  inc_counter(-4);
  EXPECT_EQ(n_counter, 2);
}

// --- the three correctness tests -----------------------------------------

TEST(CorrectnessTestsTest, IndexingTestWritesItsOnePassedVerdict) {
  std::string err;
  // The captures are nested so that one run yields both streams: the verdict goes to `err`, and
  // `out` must stay empty.
  const std::string out = stdout_of([&] { err = stderr_of([] { test_stack_indexing(); }); });
  EXPECT_EQ(err, "passed : stack_indexing(s)\n");
  EXPECT_EQ(out, "");
}

TEST(CorrectnessTestsTest, IterationTestWritesItsOnePassedVerdict) {
  std::string err;
  const std::string out = stdout_of([&] { err = stderr_of([] { test_stack_iteration(); }); });
  EXPECT_EQ(err, "passed : sequential.result\n");
  EXPECT_EQ(out, "");
}

TEST(CorrectnessTestsTest, ReversalTestWritesNineVerdictsAndThreeListings) {
  std::string err;
  const std::string out = stdout_of([&] { err = stderr_of([] { test_stack_reversal(); }); });
  // Three rounds of three verdicts: all 100 elements in `s`, then all in `rev` in reverse order,
  // then back in `s` in the first order.
  EXPECT_EQ(err,
            "passed : s.count() == 100\n"
            "passed : rev.count() == 0\n"
            "passed : in_increasing_order(s)\n"
            "passed : s.count() == 0\n"
            "passed : rev.count() == 100\n"
            "passed : in_decreasing_order(rev)\n"
            "passed : s.count() == 100\n"
            "passed : rev.count() == 0\n"
            "passed : in_increasing_order(s)\n");
  EXPECT_EQ(out, std::string(ascending_listing) + descending_listing + ascending_listing);
}

TEST(CorrectnessTestsTest, ReversalTestInterleavesVerdictsAndListings) {
  // Both streams write into one buffer, which keeps their relative order; separate captures, as in
  // the test above, would lose it. Each listing has to follow the three verdicts of its round.
  std::stringbuf both;
  {
    stream_redirect to_err(std::cerr, &both);
    stream_redirect to_out(std::cout, &both);
    test_stack_reversal();
  }
  // Starting from a std::string makes each + a string concatenation; the adjacent literals inside
  // it are joined without one.
  EXPECT_EQ(both.str(), std::string("passed : s.count() == 100\n"
                                    "passed : rev.count() == 0\n"
                                    "passed : in_increasing_order(s)\n") +
                            ascending_listing +
                            "passed : s.count() == 0\n"
                            "passed : rev.count() == 100\n"
                            "passed : in_decreasing_order(rev)\n" +
                            descending_listing +
                            "passed : s.count() == 100\n"
                            "passed : rev.count() == 0\n"
                            "passed : in_increasing_order(s)\n" +
                            ascending_listing);
}

}  // namespace
}  // namespace zent_tests
