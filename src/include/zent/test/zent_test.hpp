// The checks and benchmarks of the zent_test program, in a header so that
// the unit tests can run them piece by piece.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_TEST_ZENT_TEST_HPP
#define ZENT_TEST_ZENT_TEST_HPP

#include "../detail/config.hpp"

#include <algorithm>
#include <ctime>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "../zent_stack.hpp"

// Writes the verdict line of a check that held.
inline void TestPassed(const char* text) { std::cerr << "passed : " << text << std::endl; }

// Writes the verdict line of a check that did not hold or that threw.
inline void TestFailed(const char* text) { std::cerr << "failed : " << text << std::endl; }

// Evaluates `condition` once and writes one verdict line spelling it. An
// exception from the condition or from the report counts as a failure and
// goes no further.
#define TestCheck(condition) \
  ::zent_test_stacks::run_check([&]() -> bool { return (condition); }, #condition)

// Times one call of `call`, labelled with the call's own text.
#define ZENT_TIMED_CALL(call)                         \
  do {                                                \
    ::zent_test_stacks::benchmark_timer timer(#call); \
    call;                                             \
  } while (false)

// Times `passes` calls of `call` together, labelled with the call's text.
#define ZENT_TIMED_PASSES(passes, call)               \
  do {                                                \
    ::zent_test_stacks::benchmark_timer timer(#call); \
    for (int pass = 0; pass < (passes); ++pass) {     \
      call;                                           \
    }                                                 \
  } while (false)

// Keeps a function a real call that receives its real arguments: neither
// inlined nor specialised on what the optimiser can see of its body.
#if defined(__GNUC__) && !defined(__clang__)
#define ZENT_OPAQUE_FUNCTION __attribute__((noipa))
#else
#define ZENT_OPAQUE_FUNCTION ZENT_NOINLINE
#endif

namespace zent_test_stacks {

using int_stack = zent::stack<int>;

template <class Condition>
void run_check(Condition condition, const char* text) {
  try {
    if (condition()) {
      TestPassed(text);
    } else {
      TestFailed(text);
    }
  } catch (...) {
    TestFailed(text);
  }
}

// Makes the optimiser treat `value` as used and memory as read and written,
// so that work whose result nothing else reads is still done, once per call.
template <class Value>
inline void keep_computed(const Value& value) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : : "g"(&value) : "memory");
#else
  static_cast<void>(value);
#endif
}

// --- correctness tests ------------------------------------------------------

// Pushes 0, 1, ..., count - 1.
template <class Stack>
void grow_stack(Stack& s, int count) {
  for (int i = 0; i < count; ++i) {
    s.push(i);
  }
  keep_computed(s);
}

// Pushes `value` count times.
template <class Stack, class Value>
void grow_stack(Stack& stk, Value value, int count) {
  for (int i = 0; i < count; ++i) {
    stk.push(value);
  }
  keep_computed(stk);
}

// Sets every element to its index.
template <class Stack>
void initialize_stack(Stack& s) {
  for (int i = 0; i < s.count(); ++i) {
    s[i] = i;
  }
}

// Whether every element equals its index; reads nothing after a mismatch.
template <class Stack>
bool stack_indexing(Stack& s) {
  bool result = true;
  for (int i = 0; i < s.count(); ++i) {
    result = result && s[i] == i;
  }
  keep_computed(result);
  return result;
}

// Whether the elements rise strictly from index 0 upwards.
template <class Stack>
bool in_increasing_order(Stack& s) {
  for (int i = 1; i < s.count(); ++i) {
    if (s[i] <= s[i - 1]) {
      return false;
    }
  }
  return true;
}

// Whether the elements fall strictly from index 0 upwards.
template <class Stack>
bool in_decreasing_order(Stack& s) {
  for (int i = 1; i < s.count(); ++i) {
    if (s[i] >= s[i - 1]) {
      return false;
    }
  }
  return true;
}

// Writes the first five and the last five elements to standard output.
// A stack of fewer than five elements is written whole in each group.
template <class Stack>
void output_first_and_last_five(Stack& s) {
  std::cout << "Expect the first five and last five elements of the stack" << std::endl;
  for (int i = 0; i < std::min(5, s.count()); ++i) {
    std::cout << s[i] << " ";
  }
  std::cout << " ... ";
  for (int i = std::max(0, s.count() - 5); i < s.count(); ++i) {
    std::cout << s[i] << " ";
  }
  std::cout << std::endl;
}

// Checks that the elements it is called with count up from 0.
struct sequential_functor {
  int expected = 0;
  bool result = true;

  void operator()(int x) {
    if (result) {
      result = x == expected;
      ++expected;
    }
  }
};

inline void test_stack_indexing() {
  int_stack s(100, 0);
  initialize_stack(s);
  TestCheck(stack_indexing(s));
}

inline void test_stack_iteration() {
  int_stack s;
  grow_stack(s, 100);
  sequential_functor sequential;
  s.for_each(sequential);
  TestCheck(sequential.result);
}

inline void test_stack_reversal() {
  int_stack s;
  int_stack rev;
  grow_stack(s, 100);
  TestCheck(s.count() == 100);
  TestCheck(rev.count() == 0);
  TestCheck(in_increasing_order(s));
  output_first_and_last_five(s);
  while (!s.is_empty()) {
    rev.push(s.top());
    s.pop();
  }
  TestCheck(s.count() == 0);
  TestCheck(rev.count() == 100);
  TestCheck(in_decreasing_order(rev));
  output_first_and_last_five(rev);
  while (!rev.is_empty()) {
    s.push(rev.top());
    rev.pop();
  }
  TestCheck(s.count() == 100);
  TestCheck(rev.count() == 0);
  TestCheck(in_increasing_order(s));
  output_first_and_last_five(s);
}

// --- timed blocks -----------------------------------------------------------

// Writes one benchmark line: the label when made, the whole milliseconds of
// processor clock that passed when destroyed, also when an exception ends
// its scope.
class benchmark_timer {
 public:
  explicit benchmark_timer(const char* label) {
    std::cout << "\nbenchmarking : " << label << " = ";
    start_seconds = seconds_now();
  }
  ~benchmark_timer() {
    const double span = seconds_now() - start_seconds;
    std::cout << static_cast<int>(span * 1000.0) << " msec ";
  }
  benchmark_timer(const benchmark_timer&) = delete;
  benchmark_timer& operator=(const benchmark_timer&) = delete;
  benchmark_timer(benchmark_timer&&) = delete;
  benchmark_timer& operator=(benchmark_timer&&) = delete;

 private:
  static double seconds_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

  double start_seconds;
};

// --- growth benchmarks ------------------------------------------------------

// A record that knows its own address: every copy points `self` at itself,
// so a container that moved records as raw bytes would be caught. Records
// are only ever copy-constructed, never assigned; the copy constructor is
// the one special member the record needs.
struct fubar {  // NOLINT(cppcoreguidelines-special-member-functions)
  int number = 10;
  std::string text = "hello";
  const fubar* self = this;

  fubar() = default;
  fubar(const fubar& other) : number(other.number), text(other.text), self(this) {}
};

// Appends 0, 1, ..., count - 1 with push_back.
template <class Vector>
void grow_vector(Vector& vec, int count) {
  for (int i = 0; i < count; ++i) {
    vec.push_back(i);
  }
  keep_computed(vec);
}

// Appends `value` count times with push_back.
template <class Vector, class Value>
void grow_vector(Vector& vec, Value value, int count) {
  for (int i = 0; i < count; ++i) {
    vec.push_back(value);
  }
  keep_computed(vec);
}

inline void benchmark_int_stack_growth(int count) {
  std::vector<int> vec;
  std::deque<int> deq;
  zent::stack<int> stk;
  ZENT_TIMED_CALL(grow_vector(vec, count));
  ZENT_TIMED_CALL(grow_vector(deq, count));
  ZENT_TIMED_CALL(grow_stack(stk, count));
}

inline void benchmark_string_stack_growth(int count) {
  std::vector<std::string> vec;
  std::deque<std::string> deq;
  zent::stack<std::string> stk;
  ZENT_TIMED_CALL(grow_vector(vec, "hello", count / 40));
  ZENT_TIMED_CALL(grow_vector(deq, "hello", count / 40));
  ZENT_TIMED_CALL(grow_stack(stk, "hello", count / 40));
}

inline void benchmark_fubar_stack_growth(int count) {
  std::vector<fubar> vec;
  std::deque<fubar> deq;
  zent::stack<fubar> stk;
  ZENT_TIMED_CALL(grow_vector(vec, fubar(), count / 10));
  ZENT_TIMED_CALL(grow_vector(deq, fubar(), count / 10));
  ZENT_TIMED_CALL(grow_stack(stk, fubar(), count / 10));
}

// --- iteration and indexing benchmarks -------------------------------------

inline int n_counter = 0;

// Counts one visited element. Opaque so that every visit is a call that is
// handed the element's value.
ZENT_OPAQUE_FUNCTION inline void inc_counter(int value) {
  static_cast<void>(value);
  ++n_counter;
}

// Visits every element with std::for_each and inc_counter.
template <class Vector>
void vector_iteration(Vector& vec) {
  n_counter = 0;
  std::for_each(vec.begin(), vec.end(), inc_counter);
}

// Visits every element with the stack's own for_each and inc_counter.
inline void stack_iteration(int_stack& s) {
  n_counter = 0;
  s.for_each(inc_counter);
}

// Whether every element equals its index; reads nothing after a mismatch.
template <class Vector>
bool vector_indexing(Vector& vec) {
  bool result = true;
  for (int i = 0; i < static_cast<int>(vec.size()); ++i) {
    result = result && vec[static_cast<typename Vector::size_type>(i)] == i;
  }
  keep_computed(result);
  return result;
}

// Sets every element to its index.
template <class Vector>
void initialize_vector(Vector& vec) {
  for (int i = 0; i < static_cast<int>(vec.size()); ++i) {
    vec[static_cast<typename Vector::size_type>(i)] = i;
  }
}

// The five containers of the indexing and iteration benchmarks, filled
// with 0, 1, ..., count - 1: made at their final size or grown to it.
struct filled_containers {
  std::vector<int> vec;
  std::deque<int> fixed_deq;
  std::deque<int> grown_deq;
  int_stack fixed_stack;
  int_stack grown_stack;

  explicit filled_containers(int count)
      : vec(static_cast<std::size_t>(std::max(count, 0)), 0),
        fixed_deq(static_cast<std::size_t>(std::max(count, 0)), 0),
        fixed_stack(std::max(count, 0), 0) {
    initialize_vector(vec);
    initialize_vector(fixed_deq);
    initialize_stack(fixed_stack);
    grow_stack(grown_stack, count);
    grow_vector(grown_deq, count);
  }
};

inline void benchmark_indexing(int count) {
  filled_containers filled(count);
  auto& [vec, fixed_deq, grown_deq, fixed_stack, grown_stack] = filled;
  ZENT_TIMED_PASSES(5, vector_indexing(vec));
  ZENT_TIMED_PASSES(5, vector_indexing(fixed_deq));
  ZENT_TIMED_PASSES(5, vector_indexing(grown_deq));
  ZENT_TIMED_PASSES(5, stack_indexing(fixed_stack));
  ZENT_TIMED_PASSES(5, stack_indexing(grown_stack));
}

inline void benchmark_iteration(int count) {
  filled_containers filled(count);
  auto& [vec, fixed_deq, grown_deq, fixed_stack, grown_stack] = filled;
  ZENT_TIMED_PASSES(5, vector_iteration(vec));
  ZENT_TIMED_PASSES(5, vector_iteration(fixed_deq));
  ZENT_TIMED_PASSES(5, vector_iteration(grown_deq));
  ZENT_TIMED_PASSES(5, stack_iteration(fixed_stack));
  ZENT_TIMED_PASSES(5, stack_iteration(grown_stack));
}

// The sizes of the benchmark schedule: 200000, then four times the one before.
constexpr int first_schedule_size = 200000;
constexpr int schedule_steps = 4;

// Runs every benchmark for one size, after that size's header line.
inline void run_schedule_step(int size) {
  std::cout << "benchmarking for size " << size << std::endl;
  benchmark_int_stack_growth(size);
  benchmark_string_stack_growth(size);
  benchmark_fubar_stack_growth(size);
  benchmark_indexing(size);
  benchmark_iteration(size);
}

}  // namespace zent_test_stacks

#endif  // ZENT_TEST_ZENT_TEST_HPP
