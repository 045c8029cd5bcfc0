// Death tests: the style in which GoogleTest makes the child, set for one
// scope, the fixture of the death tests of zent's checks, and a check that
// an action returns normally in a child.
#ifndef ZENT_TESTS_SUPPORT_DEATH_TESTS_HPP
#define ZENT_TESTS_SUPPORT_DEATH_TESTS_HPP

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zent_tests {

// Sets the death test style for one scope and then restores the one before,
// so that no style left behind by another suite of the same binary decides
// how the child is made, and none set here outlives the scope.
class death_test_style_scope {
 public:
  explicit death_test_style_scope(const char* style);
  ~death_test_style_scope();
  death_test_style_scope(const death_test_style_scope&) = delete;
  death_test_style_scope& operator=(const death_test_style_scope&) = delete;
  death_test_style_scope(death_test_style_scope&&) = delete;
  death_test_style_scope& operator=(death_test_style_scope&&) = delete;

 private:
  std::string previous_;
};

#if defined(ZENT_DEATH_TEST_STYLE)
// The fixture of the death tests of the checks that stop the program, in
// the style that the build picks (ZENT_DEATH_TEST_STYLE): "threadsafe",
// which starts the test program afresh for each child, or "fast", a plain
// fork, under an emulator that cannot start the program again.
class DeathTestInBuildStyle : public ::testing::Test {
 private:
  death_test_style_scope style_{ZENT_DEATH_TEST_STYLE};
};
#endif

// Runs `action` first in a forked child, with standard output discarded,
// and fails fatally unless it returns normally there, so that a stop of the
// program shows as a failure of the calling test, not of the whole run.
void assert_returns_in_child(const std::function<void()>& action);

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_DEATH_TESTS_HPP
