// Countdown fault injection: runs an operation with its first, second,
// third, ... allocation failing, then with its first, second, ... element
// copy failing, until it succeeds, and checks the state after each failure.
#ifndef ZENT_TESTS_SUPPORT_FAULT_INJECTION_HPP
#define ZENT_TESTS_SUPPORT_FAULT_INJECTION_HPP

#include <gtest/gtest.h>

#include <new>

#include "allocators.hpp"
#include "elements.hpp"

namespace zent_tests {

// The failures of each kind that inject_failures saw.
struct failures_seen {
  int allocations = 0;
  int copies = 0;
};

// Runs `operation` with the k-th allocation failing, then with the k-th
// element copy failing, for k = 1, 2, ... until it succeeds, and calls
// `check` after every failure. `prepare` runs, with nothing armed to fail,
// before every attempt, so that each starts from the same state.
template <class Prepare, class Operation, class Check>
failures_seen inject_failures(Prepare prepare, Operation operation, Check check) {
  failures_seen seen;
  for (int kind = 0; kind < 2; ++kind) {
    for (int k = 1;; ++k) {
      prepare();
      (kind == 0 ? allocations().fail_countdown : elements().copy_countdown) = k;
      bool failed = false;
      try {
        operation();
      } catch (const std::bad_alloc&) {
        failed = kind == 0;
        if (!failed) {
          ADD_FAILURE() << "an allocation failed unasked";
        }
      } catch (const copy_failure&) {
        failed = kind == 1;
        if (!failed) {
          ADD_FAILURE() << "a copy failed unasked";
        }
      }
      allocations().fail_countdown = 0;
      elements().copy_countdown = 0;
      if (!failed) {
        break;
      }
      ++(kind == 0 ? seen.allocations : seen.copies);
      check();
      if (k > 10000) {
        ADD_FAILURE() << "the operation never succeeded";
        break;
      }
    }
  }
  return seen;
}

template <class Operation, class Check>
failures_seen inject_failures(Operation operation, Check check) {
  return inject_failures([] {}, operation, check);
}

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_FAULT_INJECTION_HPP
