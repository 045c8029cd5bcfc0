// Unit tests of the zent_test driver: the check and its verdict lines, the
// correctness helpers and tests, the timed blocks and every benchmark, run
// piece by piece at small sizes.
#include <zent/test/zent_test.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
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

// One parsed benchmark line.
struct benchmark_line {
  std::string label;
  // Whole milliseconds; long because the digits are read with std::stol.
  long value;
};

// Splits text that consists of benchmark lines only ("\nbenchmarking : ",
// label, " = ", plain decimal digits, " msec ", nothing else) into lines.
testing::AssertionResult parse_benchmark_lines(const std::string& text,
                                               std::vector<benchmark_line>* lines) {
  // The line break opens a line instead of closing it, so a complete line ends with the blank
  // after msec and the next one starts right behind it.
  static const std::string head = "\nbenchmarking : ";
  static const std::string tail = " msec ";
  std::size_t pos = 0;
  // Each round consumes one whole line. For "\nbenchmarking : f() = 12 msec " the head takes 16
  // characters, the label is f(), the digits sit at 22 and 23 and the tail ends at 30, the text's
  // size. Empty text never enters the loop and succeeds with no lines.
  while (pos < text.size()) {
    if (text.compare(pos, head.size(), head) != 0) {
      return testing::AssertionFailure()
             << "no benchmark line starts at offset " << pos << " of:\n[" << text << "]";
    }
    pos += head.size();
    // The first separator ends the label, so a call whose own text holds " = " is cut short there
    // and fails the value check unless a number follows.
    const std::size_t equals = text.find(" = ", pos);
    if (equals == std::string::npos) {
      return testing::AssertionFailure()
             << "no \" = \" after offset " << pos << " of:\n[" << text << "]";
    }
    std::string label = text.substr(pos, equals - pos);
    // A line break in the label means the current line had no separator and the search ran on into
    // a later one.
    if (label.empty() || label.find('\n') != std::string::npos) {
      return testing::AssertionFailure() << "bad label [" << label << "] in:\n[" << text << "]";
    }
    pos = equals + 3;
    const std::size_t digits = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
      ++pos;
    }
    // Refuses a missing value and leading zeros: "0" passes, "07" does not. A sign is refused as
    // well, because the scan stops in front of it with no digit read.
    if (pos == digits || (pos - digits > 1 && text[digits] == '0')) {
      return testing::AssertionFailure()
             << "no plain decimal value after label [" << label << "] in:\n[" << text << "]";
    }
    // pos may equal the text's size here; compare then sees an empty remainder and reports a
    // difference instead of throwing.
    if (text.compare(pos, tail.size(), tail) != 0) {
      return testing::AssertionFailure()
             << "no \" msec \" after the value of [" << label << "] in:\n[" << text << "]";
    }
    const long value = std::stol(text.substr(digits, pos - digits));
    pos += tail.size();
    // Lines are appended as they parse and stay in the vector when a later one is malformed, so
    // callers must go by the result, not by the vector's size.
    lines->push_back({std::move(label), value});
  }
  return testing::AssertionSuccess();
}

// The labels of text that consists of benchmark lines only.
testing::AssertionResult parse_benchmark_labels(const std::string& text,
                                                std::vector<std::string>* labels) {
  std::vector<benchmark_line> lines;
  testing::AssertionResult parsed = parse_benchmark_lines(text, &lines);
  for (const benchmark_line& line : lines) {
    labels->push_back(line.label);
  }
  return parsed;
}

// Whether `text` is exactly the benchmark lines with `labels`, in order.
testing::AssertionResult are_benchmark_lines(const std::string& text,
                                             const std::vector<std::string>& labels) {
  std::vector<std::string> found;
  testing::AssertionResult parsed = parse_benchmark_labels(text, &found);
  if (!parsed) {
    return parsed;
  }
  // Vector equality covers number, order and spelling at once; a doubled or missing line fails
  // here although each line parsed.
  if (found != labels) {
    return testing::AssertionFailure() << "labels " << testing::PrintToString(found)
                                       << " instead of " << testing::PrintToString(labels);
  }
  return testing::AssertionSuccess();
}

// The value of `text` if it is exactly one benchmark line, or -1.
long value_of_single_line(const std::string& text) {
  std::vector<benchmark_line> lines;
  // Parsed values have no sign, so -1 cannot be mistaken for one. Empty text gives it too, since
  // that parses well but yields no line.
  if (!parse_benchmark_lines(text, &lines) || lines.size() != 1) {
    return -1;
  }
  return lines[0].value;
}

// An element whose comparisons with an int are counted.
int compared_elements = 0;

struct counted {
  int value;
};

// Counts into a global that is not reset here, so a test must zero it right before the call it
// measures.
bool operator==(const counted& element, int i) {
  ++compared_elements;
  return element.value == i;
}

bool throw_logic_error() { throw std::logic_error("thrown by the condition"); }

// An int has no std::exception base, so a handler for that type would miss it; it takes one for
// int or a catch-all.
bool throw_int() { throw 42; }

void throw_runtime_error() { throw std::runtime_error("thrown by the timed call"); }

// Does the same work on every run, however long the machine takes over it:
// nothing waits for the clock to move.
void fixed_work(long iterations) {
  // volatile makes each load and store observable, so the compiler may not drop or fold the loop.
  volatile unsigned long sink = 0;
  for (long i = 0; i < iterations; ++i) {
    sink = sink + 1;
  }
}

// --- TestCheck ------------------------------------------------------------

TEST(TestCheckTest, TrueConditionWritesOnePassedLineWithItsText) {
  std::vector<int> v = {1, 2, 3};
  EXPECT_EQ(stderr_of([&] { TestCheck(v.size() == 3); }), "passed : v.size() == 3\n");
}

TEST(TestCheckTest, FalseConditionWritesOneFailedLineWithItsText) {
  std::vector<int> v = {1, 2};
  EXPECT_EQ(stderr_of([&] { TestCheck(v.size() == 3); }), "failed : v.size() == 3\n");
}

TEST(TestCheckTest, ThrowingConditionWritesOneFailedLineAndTheNextStatementRuns) {
  bool next_statement_ran = false;
  // Both the line and the flag matter: the exception has to be swallowed within the check, since
  // one leaving it would skip the assignment and escape the lambda.
  const std::string err = stderr_of([&] {
    TestCheck(throw_logic_error());
    next_statement_ran = true;
  });
  EXPECT_EQ(err, "failed : throw_logic_error()\n");
  EXPECT_TRUE(next_statement_ran);
}

TEST(TestCheckTest, ConditionThrowingANonStandardTypeIsAFailureToo) {
  bool next_statement_ran = false;
  const std::string err = stderr_of([&] {
    // With the left operand throwing, "|| true" is never evaluated; it only shows up in the text
    // of the verdict.
    TestCheck(throw_int() || true);
    next_statement_ran = true;
  });
  EXPECT_EQ(err, "failed : throw_int() || true\n");
  EXPECT_TRUE(next_statement_ran);
}

TEST(TestCheckTest, ConditionIsEvaluatedExactlyOnce) {
  int evaluations = 0;
  EXPECT_EQ(stderr_of([&] { TestCheck(++evaluations == 1); }), "passed : ++evaluations == 1\n");
  EXPECT_EQ(evaluations, 1);
  // The count goes from 1 to 2 on a failing check too, so neither the verdict nor the text of the
  // condition may cost a second evaluation.
  EXPECT_EQ(stderr_of([&] { TestCheck(++evaluations == 7); }), "failed : ++evaluations == 7\n");
  EXPECT_EQ(evaluations, 2);
}

TEST(TestCheckTest, ChecksInARowWriteTheirLinesInOrder) {
  const int x = 4;
  const std::string err = stderr_of([&] {
    TestCheck(x == 4);
    TestCheck(x != 4);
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
    stream_redirect redirect(std::cerr, &buffer);
    TestCheck(1 + 1 == 2);
    TestCheck(1 + 1 == 3);
  }
  EXPECT_EQ(buffer.str(), "passed : 1 + 1 == 2\nfailed : 1 + 1 == 3\n");
  ASSERT_FALSE(buffer.flushed.empty());
  // Searching for the first line instead of counting flushes leaves room for extra ones, while the
  // last flush must have covered both lines.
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
    SCOPED_TRACE(wrong);
    int_stack s;
    grow_stack(s, 100);
    // No index equals -1, so exactly this position is wrong, whichever is chosen.
    s[wrong] = -1;
    EXPECT_FALSE(stack_indexing(s));
  }
}

TEST(StackIndexingTest, NoElementIsReadAfterTheFirstMismatch) {
  zent::stack<counted> s;
  // Index 2 holds 5, so three comparisons (0, 1 and 5) settle the answer; reading on through all
  // ten would give the same false but a count of 10.
  for (int value : {0, 1, 5, 3, 4, 5, 6, 7, 8, 9}) {
    s.push(counted{value});
  }
  compared_elements = 0;
  EXPECT_FALSE(stack_indexing(s));
  EXPECT_EQ(compared_elements, 3);

  zent::stack<counted> right;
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
  // Both orders are strict, so {3, 3} satisfies neither, and only stacks of fewer than two
  // elements satisfy both. A single bad neighbour pair decides, such as the 3, 2 in {1, 3, 2}.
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
  grow_stack(s, 100);
  EXPECT_TRUE(in_increasing_order(s));
  EXPECT_FALSE(in_decreasing_order(s));
  s[8] = 7;  // equal to its predecessor, the last of the first buffer
  // The equal pair sits at indices 7 and 8, in two different buffers, so a check that compared
  // only within a buffer would still say true.
  EXPECT_FALSE(in_increasing_order(s));
}

TEST(SequentialFunctorTest, StartsExpectingZeroAndPassing) {
  const sequential_functor sequential;
  EXPECT_EQ(sequential.expected, 0);
  EXPECT_TRUE(sequential.result);
}

TEST(SequentialFunctorTest, StopsAdvancingAfterTheFirstMismatch) {
  sequential_functor sequential;
  // 0 and 1 advance expected to 2. The 3 mismatches, clears result and still moves expected to 3;
  // the 4 then changes nothing.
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
  // A functor taken by value would leave this one at expected 0 with result still true, so the 100
  // below is what proves that the stack used the caller's object.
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
    EXPECT_EQ(s.capacity(), 8);
    // The form with a value in the middle pushes that value count times; zero and negative counts
    // must leave the stack empty here as well.
    grow_stack(s, 7, count);
    EXPECT_EQ(s.count(), 0);
  }
}

TEST(InitializeStackTest, SetsEveryElementToItsIndex) {
  // Built with 100 zeros, so every position but the first is wrong until the call.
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
  EXPECT_EQ(buffer.flushed.back(), ascending_listing);
}

// --- the three correctness tests -----------------------------------------

TEST(CorrectnessTestsTest, IndexingTestWritesItsOnePassedVerdict) {
  std::string err;
  // The captures nest: the inner one collects the verdicts from std::cerr, the outer one whatever
  // reaches std::cout, so a stray listing cannot go unnoticed.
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
  // Three groups of three: s full and rev empty, then everything in rev and in decreasing order,
  // then everything back in s and increasing again. Moving elements from top to top reverses their
  // order each time.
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
  // One buffer behind both streams keeps the order between them, which the two separate captures
  // of the test above cannot show.
  std::stringbuf both;
  {
    stream_redirect to_err(std::cerr, &both);
    stream_redirect to_out(std::cout, &both);
    test_stack_reversal();
  }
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

// --- timed blocks -----------------------------------------------------------

TEST(TimedBlockTest, OneBlockWritesOneUnterminatedLine) {
  std::vector<int> vec;
  const int count = 1000;
  const std::string out = stdout_of([&] { ZENT_TIMED_CALL(grow_vector(vec, count)); });
  EXPECT_TRUE(are_benchmark_lines(out, {"grow_vector(vec, count)"}));
  EXPECT_EQ(vec.size(), 1000U);
}

TEST(TimedBlockTest, TimerObjectWritesLabelThenValue) {
  const std::string out = stdout_of([] { benchmark_timer timer("any label at all"); });
  EXPECT_TRUE(are_benchmark_lines(out, {"any label at all"}));
}

TEST(TimedBlockTest, LabelIsWrittenWhenTheBlockBegins) {
  flush_recording_buf buffer;
  std::string before_value;
  {
    stream_redirect redirect(std::cout, &buffer);
    benchmark_timer timer("early");
    // Read while the timer is alive, so the text stops behind the equals sign; number and unit
    // come when the block ends. The timer is declared after the redirect and so destroyed before
    // it, which keeps its value in the buffer.
    before_value = buffer.str();
  }
  EXPECT_EQ(before_value, "\nbenchmarking : early = ");
}

TEST(TimedBlockTest, BenchmarkLineIsNotFlushed) {
  flush_recording_buf buffer;
  {
    stream_redirect redirect(std::cout, &buffer);
    ZENT_TIMED_CALL(fixed_work(1000));
    // Three passes still make one line, and the label leaves the number of passes out.
    ZENT_TIMED_PASSES(3, fixed_work(1000));
  }
  EXPECT_TRUE(buffer.flushed.empty());
  EXPECT_TRUE(are_benchmark_lines(buffer.str(), {"fixed_work(1000)", "fixed_work(1000)"}));
}

TEST(TimedBlockTest, TwoConsecutiveBlocksFollowEachOtherDirectly) {
  std::vector<int> vec;
  std::deque<int> deq;
  const int count = 50;
  const std::string out = stdout_of([&] {
    ZENT_TIMED_CALL(grow_vector(vec, count));
    ZENT_TIMED_CALL(grow_vector(deq, count));
  });
  EXPECT_TRUE(are_benchmark_lines(out, {"grow_vector(vec, count)", "grow_vector(deq, count)"}));
  // " msec " of the first line is followed at once by the second line's break.
  const std::size_t first_end = out.find(" msec ");
  ASSERT_NE(first_end, std::string::npos);
  // Seven characters are the tail's six plus the line break that opens the second line; the next
  // check wants the output to end with the bare tail.
  EXPECT_EQ(out.compare(first_end, 7, " msec \n"), 0) << "[" << out << "]";
  EXPECT_EQ(out.compare(out.size() - 6, 6, " msec "), 0) << "[" << out << "]";
}

TEST(TimedBlockTest, ThrowingCallCompletesItsLineAndPropagates) {
  bool propagated = false;
  const std::string out = stdout_of([&] {
    try {
      // The timer's line has to be finished while the exception unwinds the block. The handler
      // sits inside the captured lambda, so the exception does not pass through stdout_of.
      ZENT_TIMED_CALL(throw_runtime_error());
    } catch (const std::runtime_error& error) {
      propagated = std::string(error.what()) == "thrown by the timed call";
    }
  });
  EXPECT_TRUE(propagated);
  EXPECT_TRUE(are_benchmark_lines(out, {"throw_runtime_error()"}));
}

TEST(TimedBlockTest, ThrowingRepeatedCallCompletesItsLineAndPropagates) {
  int calls = 0;
  auto third_call_throws = [&calls] {
    // Calls one and two return, the third throws and the last two of the five never run, which
    // leaves calls at 3 and still a single line.
    if (++calls == 3) {
      throw std::runtime_error("third");
    }
  };
  bool propagated = false;
  const std::string out = stdout_of([&] {
    try {
      ZENT_TIMED_PASSES(5, third_call_throws());
    } catch (const std::runtime_error&) {
      propagated = true;
    }
  });
  EXPECT_TRUE(propagated);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(are_benchmark_lines(out, {"third_call_throws()"}));
}

TEST(TimedBlockTest, RepeatedCallRunsItsPassesInOneBlock) {
  int calls = 0;
  auto count_call = [&calls] { ++calls; };
  const std::string out = stdout_of([&] { ZENT_TIMED_PASSES(5, count_call()); });
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(are_benchmark_lines(out, {"count_call()"}));
}

// The value lies between the processor clock read just inside the block and
// the clock read just around it, both in whole milliseconds. Both bounds
// come from the clock the timer reads, so they hold whatever the block
// costs, even nothing: a block too short for the clock to move must read 0.
// The work in the block takes several milliseconds here, long enough for a
// value in seconds or in microseconds to fall outside the bounds; a machine
// that did it far faster would still pass, and tell the units apart less.
TEST(TimedBlockTest, ValueIsTheElapsedProcessorClockInWholeMilliseconds) {
  std::clock_t outer_start = 0;
  std::clock_t inner_start = 0;
  std::clock_t inner_end = 0;
  std::clock_t outer_end = 0;
  const std::string out = stdout_of([&] {
    // The four readings nest around the timer's own: outer, inner, work, inner, outer. Moving one
    // across the edge of the timer's scope would break a bound.
    outer_start = std::clock();
    {
      benchmark_timer timer("fixed_work(20000000)");
      inner_start = std::clock();
      fixed_work(20000000);
      inner_end = std::clock();
    }
    outer_end = std::clock();
  });
  const long value = value_of_single_line(out);
  // Rules out the -1 for unparsable output, which could otherwise pass the lower bound when the
  // work took no measurable time.
  ASSERT_GE(value, 0) << "[" << out << "]";
  // Computed in double, so a clock with fewer than 1000 ticks a second does not truncate to 0.
  // With a million ticks a second the result is 1000.
  const double ticks_per_ms = static_cast<double>(CLOCKS_PER_SEC) / 1000.0;
  // One millisecond of slack below, none above: 12.7 ms inside the block gives a lower bound of
  // 11, and 12.9 ms around it an upper bound of 12, so a value rounded up to 13 fails.
  const auto at_least =
      static_cast<long>(static_cast<double>(inner_end - inner_start) / ticks_per_ms) - 1;
  const auto at_most =
      static_cast<long>(static_cast<double>(outer_end - outer_start) / ticks_per_ms);
  EXPECT_GE(value, at_least);
  EXPECT_LE(value, at_most);
}

// --- growth containers ------------------------------------------------------

const std::vector<int>& growth_counts() {
  // Zero and negative counts, one element, a full first buffer of 8 and its first overflow at 9,
  // then two larger sizes. Divided by 40, the values up to 9 give no element and 200 gives 5.
  static const std::vector<int> values = {0, 1, 8, 9, 200, 400, -45};
  return values;
}

// Whether `record` is a default-valued record that points at itself.
testing::AssertionResult is_own_default_record(const fubar& record) {
  if (record.number != 10 || record.text != "hello") {
    return testing::AssertionFailure()
           << "holds " << record.number << ", \"" << record.text << "\"";
  }
  if (record.self != &record) {
    return testing::AssertionFailure()
           << "self " << record.self << " is not its address " << &record;
  }
  return testing::AssertionSuccess();
}

// The three containers of one growth benchmark.
template <class T>
struct growth_containers {
  std::vector<T> vec;
  std::deque<T> deq;
  zent::stack<T> stk;
};

// Checks that `grown` holds `expected` elements in each container, each
// accepted by `holds(element, index)`.
template <class T, class Holds>
void expect_grown_alike(growth_containers<T>& grown, int expected, Holds holds) {
  // ASSERT macros return from this helper alone: a wrong size skips the element checks, where an
  // index past the end would be undefined for vector and deque, and the caller carries on.
  ASSERT_EQ(static_cast<int>(grown.vec.size()), expected);
  ASSERT_EQ(static_cast<int>(grown.deq.size()), expected);
  ASSERT_EQ(grown.stk.count(), expected);
  ASSERT_TRUE(grown.stk.validate());
  for (int i = 0; i < expected; ++i) {
    SCOPED_TRACE(i);
    const auto at = static_cast<std::size_t>(i);
    EXPECT_TRUE(holds(grown.vec[at], i));
    EXPECT_TRUE(holds(grown.deq[at], i));
    EXPECT_TRUE(holds(grown.stk[i], i));
  }
  if (expected > 0) {
    EXPECT_TRUE(holds(grown.stk.top(), expected - 1));
  }
}

// Each element type with the count its benchmark passes: the count itself
// for int, a fortieth for "hello", a tenth for the record.
TEST(GrowthContainersTest, EachBenchmarkGrowsItsThreeContainersAlike) {
  for (int count : growth_counts()) {
    SCOPED_TRACE(count);
    {
      SCOPED_TRACE("int");
      growth_containers<int> grown;
      grow_vector(grown.vec, count);
      grow_vector(grown.deq, count);
      grow_stack(grown.stk, count);
      expect_grown_alike(grown, std::max(count, 0), [](int x, int i) { return x == i; });
    }
    {
      SCOPED_TRACE("std::string");
      growth_containers<std::string> grown;
      grow_vector(grown.vec, "hello", count / 40);
      grow_vector(grown.deq, "hello", count / 40);
      grow_stack(grown.stk, "hello", count / 40);
      // Integer division truncates toward zero, so -45 / 40 is -1 and needs the clamp, while 9 /
      // 40 is already 0.
      expect_grown_alike(grown, std::max(count / 40, 0),
                         [](const std::string& x, int) { return x == "hello"; });
    }
    {
      SCOPED_TRACE("fubar");
      growth_containers<fubar> grown;
      grow_vector(grown.vec, fubar(), count / 10);
      grow_vector(grown.deq, fubar(), count / 10);
      grow_stack(grown.stk, fubar(), count / 10);
      expect_grown_alike(grown, std::max(count / 10, 0),
                         [](const fubar& x, int) { return is_own_default_record(x); });
    }
  }
}

TEST(GrowthContainersTest, RecordsPointAtThemselvesAfterTheVectorReallocated) {
  std::vector<fubar> vec;
  grow_vector(vec, fubar(), 1);
  const std::size_t first_capacity = vec.capacity();
  const fubar* const first_storage = vec.data();
  grow_vector(vec, fubar(), 40);
  // 41 is the one record plus forty more, as growing appends. The two checks after it make sure
  // that the records really moved to new storage before their pointers are examined.
  ASSERT_EQ(vec.size(), 41U);
  ASSERT_NE(vec.capacity(), first_capacity);
  ASSERT_NE(vec.data(), first_storage);
  for (const fubar& record : vec) {
    EXPECT_TRUE(is_own_default_record(record));
  }
}

TEST(GrowthContainersTest, StackRecordsStayInPlaceWhileTheStackGrows) {
  zent::stack<fubar> stk;
  grow_stack(stk, fubar(), 1);
  // The address stays comparable only if the stack keeps elements where they were pushed; 99
  // further pushes must not move the first.
  const fubar* const first = &stk[0];
  grow_stack(stk, fubar(), 99);
  ASSERT_EQ(stk.count(), 100);
  EXPECT_EQ(&stk[0], first);
  for (int i = 0; i < stk.count(); ++i) {
    EXPECT_TRUE(is_own_default_record(stk[i]));
  }
}

TEST(FubarTest, DefaultRecordPointsAtItself) {
  const fubar record;
  EXPECT_TRUE(is_own_default_record(record));
}

TEST(FubarTest, CopyPointsAtItselfNotAtTheSource) {
  fubar source;
  source.number = 3;
  source.text = "other";
  const fubar copy(source);
  EXPECT_EQ(copy.number, 3);
  EXPECT_EQ(copy.text, "other");
  EXPECT_EQ(copy.self, &copy);
  EXPECT_EQ(source.self, &source);
}

// --- benchmark lines --------------------------------------------------------

struct benchmark_case {
  const char* name;
  void (*benchmark)(int);
  // Borrowed from the label functions, which return references; the lists must outlive the table.
  const std::vector<std::string>* labels;
};

TEST(BenchmarkLinesTest, EveryBenchmarkWritesItsLabelsInOrder) {
  const std::vector<benchmark_case> benchmarks = {
      {"benchmark_int_stack_growth", benchmark_int_stack_growth, &int_growth_labels()},
      {"benchmark_string_stack_growth", benchmark_string_stack_growth, &string_growth_labels()},
      {"benchmark_fubar_stack_growth", benchmark_fubar_stack_growth, &fubar_growth_labels()},
      {"benchmark_indexing", benchmark_indexing, &indexing_labels()},
      {"benchmark_iteration", benchmark_iteration, &iteration_labels()},
  };
  for (const benchmark_case& b : benchmarks) {
    // 39 splits the growers: 39 / 40 leaves no string to push while 39 / 10 leaves three records.
    // The labels must be complete all the same, for empty and negative sizes too.
    for (int count : {-45, 0, 1, 9, 39, 400}) {
      SCOPED_TRACE(std::string(b.name) + "(" + std::to_string(count) + ")");
      if (count < 0) {
        // A negative count runs through assert_returns_in_child first, and a fatal failure there
        // ends the test before the direct call below.
        ASSERT_NO_FATAL_FAILURE(assert_returns_in_child([&] { b.benchmark(count); }));
      }
      std::string err;
      const std::string out = stdout_of([&] { err = stderr_of([&] { b.benchmark(count); }); });
      EXPECT_EQ(err, "");
      EXPECT_TRUE(are_benchmark_lines(out, *b.labels));
    }
  }
}

TEST(BenchmarkLinesTest, IterationBenchmarkLeavesTheCounterAtCount) {
  for (int count : {0, 1, 9, 400}) {
    SCOPED_TRACE(count);
    n_counter = -1;
    stdout_of([&] { benchmark_iteration(count); });
    // The benchmark walks several containers, yet 400 must leave 400 and not a multiple of it, and
    // 0 must replace the -1.
    EXPECT_EQ(n_counter, count);
  }
}

TEST(BenchmarkLinesTest, IndexingBenchmarkLeavesTheCounterAlone) {
  // Neither 0 nor the size passed below, so a benchmark that reset the counter or counted with it
  // would show.
  n_counter = 12345;
  stdout_of([] { benchmark_indexing(400); });
  EXPECT_EQ(n_counter, 12345);
}

// --- iteration and indexing containers -------------------------------------

// Whether the stack's elements lie in one array, index i at slot i.
bool in_one_array(int_stack& s) {
  // A stack of zero or one element passes without a comparison; from index 1 on, each address must
  // lie exactly i elements past the first.
  for (int i = 1; i < s.count(); ++i) {
    if (&s[i] != &s[0] + i) {
      return false;
    }
  }
  return true;
}

// The capacity is the smallest sum of doubling buffers that holds the count: 9 needs 8 + 16 = 24,
// and 200 exceeds 8 + 16 + 32 + 64 = 120, so the next 128 brings 248.
struct filled_case {
  int count;
  int grown_capacity;
};

TEST(FilledContainersTest, FiveContainersHoldTheirIndices) {
  const std::vector<filled_case> cases = {
      {0, 8}, {1, 8}, {7, 8}, {8, 8}, {9, 24}, {200, 248},
  };
  for (const filled_case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(capacity_after_pushes(c.count), c.grown_capacity);
    filled_containers filled(c.count);
    ASSERT_EQ(static_cast<int>(filled.vec.size()), c.count);
    ASSERT_EQ(static_cast<int>(filled.fixed_deq.size()), c.count);
    ASSERT_EQ(static_cast<int>(filled.grown_deq.size()), c.count);
    ASSERT_EQ(filled.fixed_stack.count(), c.count);
    ASSERT_EQ(filled.grown_stack.count(), c.count);
    for (int i = 0; i < c.count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      EXPECT_EQ(filled.vec[at], i);
      EXPECT_EQ(filled.fixed_deq[at], i);
      EXPECT_EQ(filled.grown_deq[at], i);
      EXPECT_EQ(filled.fixed_stack[i], i);
      EXPECT_EQ(filled.grown_stack[i], i);
    }
    // Sized by count with a floor of 8: a count of 9 gives 9 here but 24 in the stack that grew by
    // pushes.
    EXPECT_EQ(filled.fixed_stack.capacity(), std::max(c.count, 8));
    EXPECT_TRUE(in_one_array(filled.fixed_stack));
    EXPECT_EQ(filled.grown_stack.capacity(), c.grown_capacity);

    EXPECT_TRUE(vector_indexing(filled.vec));
    EXPECT_TRUE(vector_indexing(filled.fixed_deq));
    EXPECT_TRUE(vector_indexing(filled.grown_deq));
    EXPECT_TRUE(stack_indexing(filled.fixed_stack));
    EXPECT_TRUE(stack_indexing(filled.grown_stack));

    // n_counter after one pass, starting from a value no pass leaves.
    const auto visits_of = [](auto pass, auto& container) {
      n_counter = -1;
      pass(container);
      return n_counter;
    };
    // Needed because vector_iteration takes two container types, and a name that stands for
    // several functions cannot be deduced as pass.
    const auto vector_pass = [](auto& container) { vector_iteration(container); };
    EXPECT_EQ(visits_of(vector_pass, filled.vec), c.count);
    EXPECT_EQ(visits_of(vector_pass, filled.fixed_deq), c.count);
    EXPECT_EQ(visits_of(vector_pass, filled.grown_deq), c.count);
    EXPECT_EQ(visits_of(stack_iteration, filled.fixed_stack), c.count);
    EXPECT_EQ(visits_of(stack_iteration, filled.grown_stack), c.count);
  }
}

TEST(FilledContainersTest, NegativeCountMakesEmptyContainers) {
  for (int count : {-1, -45}) {
    SCOPED_TRACE(count);
    ASSERT_NO_FATAL_FAILURE(assert_returns_in_child([count] { filled_containers filled(count); }));
    filled_containers filled(count);
    EXPECT_TRUE(filled.vec.empty());
    EXPECT_TRUE(filled.fixed_deq.empty());
    EXPECT_TRUE(filled.grown_deq.empty());
    EXPECT_TRUE(filled.fixed_stack.is_empty());
    EXPECT_TRUE(filled.grown_stack.is_empty());
    EXPECT_EQ(filled.fixed_stack.capacity(), 8);
    EXPECT_EQ(filled.grown_stack.capacity(), 8);
    EXPECT_TRUE(vector_indexing(filled.vec));
    EXPECT_TRUE(stack_indexing(filled.grown_stack));
    n_counter = -1;
    stack_iteration(filled.grown_stack);
    EXPECT_EQ(n_counter, 0);
  }
}

TEST(VectorIndexingTest, WrongElementYieldsFalse) {
  // Wrong in the middle here and at the last index in the deque, so a walk that stopped one short
  // would be noticed.
  std::vector<int> vec = {0, 5, 2};
  EXPECT_FALSE(vector_indexing(vec));
  std::deque<int> deq = {0, 1, 2, 4};
  EXPECT_FALSE(vector_indexing(deq));
  std::vector<int> empty;
  EXPECT_TRUE(vector_indexing(empty));
}

TEST(VectorIndexingTest, NoElementIsReadAfterTheFirstMismatch) {
  std::vector<counted> vec = {{0}, {5}, {2}};
  compared_elements = 0;
  EXPECT_FALSE(vector_indexing(vec));
  // The 0 matches and the 5 settles it; the 2, which would match its index, is not read.
  EXPECT_EQ(compared_elements, 2);
}

TEST(InitializeVectorTest, SetsEveryElementToItsIndex) {
  // -3 equals no index, so an element left out stays visible.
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
  n_counter = 0;
  // The argument's value must not matter: adding it would give 17 - 4 = 13, not 2.
  inc_counter(17);
  inc_counter(-4);
  EXPECT_EQ(n_counter, 2);
}

// --- one step of the schedule --------------------------------------------

TEST(ScheduleStepTest, WritesTheSizeHeaderThenNineteenBenchmarkLines) {
  const std::string out = stdout_of([] { run_schedule_step(400); });
  const std::string header = "benchmarking for size 400\n";
  // Fatal, because substr below throws when the output is shorter than the header.
  ASSERT_EQ(out.compare(0, header.size(), header), 0) << "[" << out << "]";
  // Nineteen agrees with three containers in each of three growth benchmarks plus five each for
  // indexing and iteration, 9 + 10.
  ASSERT_EQ(labels_per_size().size(), 19U);
  EXPECT_TRUE(are_benchmark_lines(out.substr(header.size()), labels_per_size()));
}

TEST(ScheduleStepTest, OnlyTheSizeHeaderIsFlushed) {
  flush_recording_buf buffer;
  {
    stream_redirect redirect(std::cout, &buffer);
    run_schedule_step(800);
  }
  // One flush whose text is the header alone means that it came before the first benchmark line
  // and that none followed.
  ASSERT_EQ(buffer.flushed.size(), 1U);
  EXPECT_EQ(buffer.flushed[0], "benchmarking for size 800\n");
}

}  // namespace
}  // namespace zent_tests
