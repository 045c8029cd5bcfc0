/*
 * Supplies expected output texts from function-local static vectors, each built on the first call
 * and returned by reference, so callers share one copy. The benchmark groups are literal lists,
 * and labels_per_size() joins them into one sequence.
 */
#include "driver_texts.hpp"

namespace zent_tests {

const std::vector<std::string>& int_growth_labels() {
  static const std::vector<std::string> values = {
      "grow_vector(vec, count)", "grow_vector(deq, count)", "grow_stack(stk, count)"};
  return values;
}

// The quotes and the division belong to the label text; nothing here evaluates them.
const std::vector<std::string>& string_growth_labels() {
  static const std::vector<std::string> values = {"grow_vector(vec, \"hello\", count / 40)",
                                                  "grow_vector(deq, \"hello\", count / 40)",
                                                  "grow_stack(stk, \"hello\", count / 40)"};
  return values;
}

const std::vector<std::string>& fubar_growth_labels() {
  static const std::vector<std::string> values = {"grow_vector(vec, fubar(), count / 10)",
                                                  "grow_vector(deq, fubar(), count / 10)",
                                                  "grow_stack(stk, fubar(), count / 10)"};
  return values;
}

const std::vector<std::string>& indexing_labels() {
  static const std::vector<std::string> values = {
      "vector_indexing(vec)", "vector_indexing(fixed_deq)", "vector_indexing(grown_deq)",
      "stack_indexing(fixed_stack)", "stack_indexing(grown_stack)"};
  return values;
}

const std::vector<std::string>& iteration_labels() {
  static const std::vector<std::string> values = {
      "vector_iteration(vec)", "vector_iteration(fixed_deq)", "vector_iteration(grown_deq)",
      "stack_iteration(fixed_stack)", "stack_iteration(grown_stack)"};
  return values;
}

const std::vector<std::string>& labels_per_size() {
  // The lambda runs once, when the static is initialized, and yields 3 + 3 + 3 + 5 + 5 = 19
  // labels.
  static const std::vector<std::string> values = [] {
    std::vector<std::string> all;
    // The order of the groups fixes the order of the result; pointers spare a copy of each vector.
    for (const auto* group : {&int_growth_labels(), &string_growth_labels(), &fubar_growth_labels(),
                              &indexing_labels(), &iteration_labels()}) {
      all.insert(all.end(), group->begin(), group->end());
    }
    return all;
  }();
  return values;
}

// The last three texts repeat the third to fifth, so an entry is identified by its position, not
// by its text.
const std::vector<std::string>& verdict_texts() {
  static const std::vector<std::string> values = {
      "stack_indexing(s)",  "sequential.result",        "s.count() == 100",
      "rev.count() == 0",   "in_increasing_order(s)",   "s.count() == 0",
      "rev.count() == 100", "in_decreasing_order(rev)", "s.count() == 100",
      "rev.count() == 0",   "in_increasing_order(s)",
  };
  return values;
}

// The header's extern declaration gives this const pointer external linkage. The space before the
// final newline is part of the text.
const char* const ascending_listing =
    "Expect the first five and last five elements of the stack\n"
    "0 1 2 3 4  ... 95 96 97 98 99 \n";
const char* const descending_listing =
    "Expect the first five and last five elements of the stack\n"
    "99 98 97 96 95  ... 4 3 2 1 0 \n";

}  // namespace zent_tests
