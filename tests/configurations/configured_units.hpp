// The units of the mixed-configuration program: each is built with other
// paging macros and grows a stack of its own.
#ifndef ZENT_TESTS_CONFIGURATIONS_CONFIGURED_UNITS_HPP
#define ZENT_TESTS_CONFIGURATIONS_CONFIGURED_UNITS_HPP

struct configured_result {
  bool valid;
  const char* stack_type;
};

configured_result default_unit();
configured_result no_prefault_unit();
configured_result huge_pages_unit();
configured_result huge_pages_no_prefault_unit();

#endif  // ZENT_TESTS_CONFIGURATIONS_CONFIGURED_UNITS_HPP
