// The parts of the debugger sample: the stacks of a unit built with a
// paging setting other than the default, which returns the sum of their
// counts once the debugger has stopped in stop_with_configured_stacks.
#ifndef ZENT_TESTS_PRINTER_SAMPLE_HPP
#define ZENT_TESTS_PRINTER_SAMPLE_HPP

#include <cstddef>

std::size_t configured_stacks();

#endif  // ZENT_TESTS_PRINTER_SAMPLE_HPP
