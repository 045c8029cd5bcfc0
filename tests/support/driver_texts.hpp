// The texts that the zent_test program writes and that must stay exactly as
// they are: the labels of its benchmark lines, the texts of its checks and
// the reversal test's listings.
#ifndef ZENT_TESTS_SUPPORT_DRIVER_TEXTS_HPP
#define ZENT_TESTS_SUPPORT_DRIVER_TEXTS_HPP

#include <string>
#include <vector>

namespace zent_tests {

// The labels of each benchmark, in the order it writes them.
const std::vector<std::string>& int_growth_labels();
const std::vector<std::string>& string_growth_labels();
const std::vector<std::string>& fubar_growth_labels();
const std::vector<std::string>& indexing_labels();
const std::vector<std::string>& iteration_labels();
// The nineteen labels that one size of the schedule writes, in order.
const std::vector<std::string>& labels_per_size();

// The texts of the eleven checks of the three correctness tests, in order.
const std::vector<std::string>& verdict_texts();

// The reversal test's listing of a stack of 0 to 99, and of 99 down to 0.
extern const char* const ascending_listing;
extern const char* const descending_listing;

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_DRIVER_TEXTS_HPP
