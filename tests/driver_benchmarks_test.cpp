// Unit tests of the zent_test driver's timed blocks and benchmark lines:
// the line a timed block writes, its label, value and flushes, every
// benchmark's labels in order, and one step of the schedule, run at small
// sizes.
#include <zent/test/zent_test.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <ctime>
#include <deque>
#include <iostream>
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
  long value;
};

// Splits text that consists of benchmark lines only ("\nbenchmarking : ",
// label, " = ", plain decimal digits, " msec ", nothing else) into lines.
testing::AssertionResult parse_benchmark_lines(const std::string& text,
                                               std::vector<benchmark_line>* lines) {
  static const std::string head = "\nbenchmarking : ";
  static const std::string tail = " msec ";
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, head.size(), head) != 0) {
      return testing::AssertionFailure()
             << "no benchmark line starts at offset " << pos << " of:\n[" << text << "]";
    }
    pos += head.size();
    const std::size_t equals = text.find(" = ", pos);
    if (equals == std::string::npos) {
      return testing::AssertionFailure()
             << "no \" = \" after offset " << pos << " of:\n[" << text << "]";
    }
    std::string label = text.substr(pos, equals - pos);
    if (label.empty() || label.find('\n') != std::string::npos) {
      return testing::AssertionFailure() << "bad label [" << label << "] in:\n[" << text << "]";
    }
    pos = equals + 3;
    const std::size_t digits = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
      ++pos;
    }
    if (pos == digits || (pos - digits > 1 && text[digits] == '0')) {
      return testing::AssertionFailure()
             << "no plain decimal value after label [" << label << "] in:\n[" << text << "]";
    }
    if (text.compare(pos, tail.size(), tail) != 0) {
      return testing::AssertionFailure()
             << "no \" msec \" after the value of [" << label << "] in:\n[" << text << "]";
    }
    const long value = std::stol(text.substr(digits, pos - digits));
    pos += tail.size();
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
  if (found != labels) {
    return testing::AssertionFailure() << "labels " << testing::PrintToString(found)
                                       << " instead of " << testing::PrintToString(labels);
  }
  return testing::AssertionSuccess();
}

// The value of `text` if it is exactly one benchmark line, or -1.
long value_of_single_line(const std::string& text) {
  std::vector<benchmark_line> lines;
  if (!parse_benchmark_lines(text, &lines) || lines.size() != 1) {
    return -1;
  }
  return lines[0].value;
}

void throw_runtime_error() { throw std::runtime_error("thrown by the timed call"); }

// Does the same work on every run, however long the machine takes over it:
// nothing waits for the clock to move.
void fixed_work(long iterations) {
  volatile unsigned long sink = 0;
  for (long i = 0; i < iterations; ++i) {
    sink = sink + 1;
  }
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
    before_value = buffer.str();
  }
  EXPECT_EQ(before_value, "\nbenchmarking : early = ");
}

TEST(TimedBlockTest, BenchmarkLineIsNotFlushed) {
  flush_recording_buf buffer;
  {
    stream_redirect redirect(std::cout, &buffer);
    ZENT_TIMED_CALL(fixed_work(1000));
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
  EXPECT_EQ(out.compare(first_end, 7, " msec \n"), 0) << "[" << out << "]";
  EXPECT_EQ(out.compare(out.size() - 6, 6, " msec "), 0) << "[" << out << "]";
}

TEST(TimedBlockTest, ThrowingCallCompletesItsLineAndPropagates) {
  bool propagated = false;
  const std::string out = stdout_of([&] {
    try {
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
  ASSERT_GE(value, 0) << "[" << out << "]";
  const double ticks_per_ms = static_cast<double>(CLOCKS_PER_SEC) / 1000.0;
  const auto at_least =
      static_cast<long>(static_cast<double>(inner_end - inner_start) / ticks_per_ms) - 1;
  const auto at_most =
      static_cast<long>(static_cast<double>(outer_end - outer_start) / ticks_per_ms);
  EXPECT_GE(value, at_least);
  EXPECT_LE(value, at_most);
}

// --- benchmark lines --------------------------------------------------------

struct benchmark_case {
  const char* name;
  void (*benchmark)(int);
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
    for (int count : {-45, 0, 1, 9, 39, 400}) {
      SCOPED_TRACE(std::string(b.name) + "(" + std::to_string(count) + ")");
      if (count < 0) {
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
    EXPECT_EQ(n_counter, count);
  }
}

TEST(BenchmarkLinesTest, IndexingBenchmarkLeavesTheCounterAlone) {
  n_counter = 12345;
  stdout_of([] { benchmark_indexing(400); });
  EXPECT_EQ(n_counter, 12345);
}

// --- one step of the schedule --------------------------------------------

TEST(ScheduleStepTest, WritesTheSizeHeaderThenNineteenBenchmarkLines) {
  const std::string out = stdout_of([] { run_schedule_step(400); });
  const std::string header = "benchmarking for size 400\n";
  ASSERT_EQ(out.compare(0, header.size(), header), 0) << "[" << out << "]";
  ASSERT_EQ(labels_per_size().size(), 19U);
  EXPECT_TRUE(are_benchmark_lines(out.substr(header.size()), labels_per_size()));
}

TEST(ScheduleStepTest, OnlyTheSizeHeaderIsFlushed) {
  flush_recording_buf buffer;
  {
    stream_redirect redirect(std::cout, &buffer);
    run_schedule_step(800);
  }
  ASSERT_EQ(buffer.flushed.size(), 1U);
  EXPECT_EQ(buffer.flushed[0], "benchmarking for size 800\n");
}

}  // namespace
}  // namespace zent_tests
