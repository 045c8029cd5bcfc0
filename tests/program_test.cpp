// Runs the built zent_test program whole, with its standard output and
// standard error in separate files, and compares what it wrote with what a
// correct container makes it write.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

#ifndef ZENT_TEST_PROGRAM
#error "ZENT_TEST_PROGRAM must name the zent_test program to run"
#endif

namespace zent_tests {
namespace {

// The program ends with std::system("pause"), and the shell that runs it
// speaks: sh has no pause command and says so on standard error; cmd's
// pause asks for a key on standard output, in an English system with the
// words below, and with no input goes on at once.
struct shell_pause {
  bool on_standard_output;
  const char* remark;  // a part of what the shell says
};
#ifdef _WIN32
constexpr shell_pause the_shells_pause{true, "Press any key to continue"};
#else
constexpr shell_pause the_shells_pause{false, "pause"};
#endif

// Runs the program once with no input; the result is shared by the tests.
const program_run& run_program() {
  static const program_run run = zent_tests::run_program(ZENT_TEST_PROGRAM);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Reads a text expected piece by piece and reports the first difference.
class output_reader {
 public:
  explicit output_reader(const std::string& text) : text_(text) {}

  testing::AssertionResult literal(const std::string& expected) {
    if (text_.compare(pos_, expected.size(), expected) != 0) {
      return testing::AssertionFailure() << "at offset " << pos_ << " expected [" << expected
                                         << "] but found [" << text_.substr(pos_, 120) << "]";
    }
    pos_ += expected.size();
    return testing::AssertionSuccess();
  }

  // A value as the stream's ordinary int insertion writes one: decimal
  // digits, no sign, no leading zero.
  testing::AssertionResult milliseconds() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) != 0) {
      ++pos_;
    }
    if (pos_ == start || (pos_ - start > 1 && text_[start] == '0')) {
      return testing::AssertionFailure() << "at offset " << start << " expected a value but found ["
                                         << text_.substr(start, 120) << "]";
    }
    return testing::AssertionSuccess();
  }

  // Whether the text left starts with `expected`.
  testing::AssertionResult rest_starts_with(const std::string& expected) const {
    if (text_.compare(pos_, expected.size(), expected) != 0) {
      return testing::AssertionFailure() << "after offset " << pos_ << " expected [" << expected
                                         << "...] but found [" << text_.substr(pos_, 200) << "]";
    }
    return testing::AssertionSuccess();
  }

  testing::AssertionResult at_end() const {
    if (pos_ != text_.size()) {
      return testing::AssertionFailure()
             << "unexpected text after offset " << pos_ << ": [" << text_.substr(pos_, 200) << "]";
    }
    return testing::AssertionSuccess();
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

TEST(ProgramTest, ExitsWithStatusZero) {
  const program_run& run = run_program();
  ASSERT_TRUE(run.started) << "the program could not be run";
  ASSERT_TRUE(run.exited) << run.status << "; standard error:\n" << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.status;
}

TEST(ProgramTest, StandardErrorHoldsTheElevenPassedVerdictsInOrder) {
  const program_run& run = run_program();
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_GE(lines.size(), verdict_texts().size()) << "standard error:\n" << run.err;
  for (std::size_t i = 0; i < verdict_texts().size(); ++i) {
    EXPECT_EQ(lines[i], "passed : " + verdict_texts()[i]) << "line " << i + 1;
  }
  // After the verdicts only the shell may speak, about its pause.
  if (the_shells_pause.on_standard_output) {
    EXPECT_EQ(lines.size(), verdict_texts().size()) << "standard error:\n" << run.err;
  }
  for (std::size_t i = verdict_texts().size(); i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(the_shells_pause.remark), std::string::npos)
        << "line " << i + 1 << ": " << lines[i];
    EXPECT_NE(lines[i].rfind("passed : ", 0), 0U) << "line " << i + 1 << ": " << lines[i];
  }
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("failed : ", 0), 0U) << line;
  }
  EXPECT_TRUE(run.err.empty() || run.err.back() == '\n');
}

TEST(ProgramTest, StandardOutputHoldsTheListingsThenFourSizesOfBenchmarkLines) {
  const program_run& run = run_program();
  output_reader reader(run.out);
  ASSERT_TRUE(reader.literal(ascending_listing));
  ASSERT_TRUE(reader.literal(descending_listing));
  ASSERT_TRUE(reader.literal(ascending_listing));
  for (int size : {200000, 800000, 3200000, 12800000}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(reader.literal("benchmarking for size " + std::to_string(size) + "\n"));
    for (const std::string& label : labels_per_size()) {
      SCOPED_TRACE(label);
      ASSERT_TRUE(reader.literal("\nbenchmarking : " + label + " = "));
      ASSERT_TRUE(reader.milliseconds());
      ASSERT_TRUE(reader.literal(" msec "));
    }
  }
  if (the_shells_pause.on_standard_output) {
    EXPECT_TRUE(reader.rest_starts_with(the_shells_pause.remark));
  } else {
    EXPECT_TRUE(reader.at_end());
  }
}

// The program's last line stays unterminated, yet it reaches the pipe before
// the shell, which shares the pipe, speaks about its pause.
TEST(ProgramTest, TheLastBenchmarkLineComesBeforeTheShellsPause) {
  const std::string both = run_program_into_one_pipe(ZENT_TEST_PROGRAM);
  const std::size_t last_line = both.rfind("\nbenchmarking : " + labels_per_size().back() + " = ");
  ASSERT_NE(last_line, std::string::npos) << both;
  const std::size_t line_end = both.find(" msec ", last_line);
  ASSERT_NE(line_end, std::string::npos) << both.substr(last_line);
  const std::size_t shell_spoke = both.find(the_shells_pause.remark);
  ASSERT_NE(shell_spoke, std::string::npos) << "the shell said nothing about its pause";
  EXPECT_GT(shell_spoke, line_end) << "the shell spoke before the last line:\n"
                                   << both.substr(shell_spoke < 200 ? 0 : shell_spoke - 200, 400);
}

}  // namespace
}  // namespace zent_tests
