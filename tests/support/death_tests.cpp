/*
 * Runs an action in a child process under a death test style that a scope object sets and then
 * restores.
 */
#include "death_tests.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace zent_tests {

death_test_style_scope::death_test_style_scope(const char* style)
    : previous_(GTEST_FLAG_GET(death_test_style)) {
  GTEST_FLAG_SET(death_test_style, style);
}

death_test_style_scope::~death_test_style_scope() { GTEST_FLAG_SET(death_test_style, previous_); }

void assert_returns_in_child(const std::function<void()>& action) {
  const death_test_style_scope fork_only("fast");
  // A normal return reaches std::exit(0); a crash or another exit code fails the assertion.
  ASSERT_EXIT(
      {
        std::cout.rdbuf(nullptr);
        action();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace zent_tests
