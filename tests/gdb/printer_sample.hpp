// The parts of the debugger sample: the stacks of a unit built with a
// paging setting other than the default, and the stacks of a unit that
// never asks them for an element, a count or a capacity. Each function
// returns a sum of what its stacks hold once the debugger has stopped in
// its own stop_with_... function.
#ifndef ZENT_TESTS_PRINTER_SAMPLE_HPP
#define ZENT_TESTS_PRINTER_SAMPLE_HPP

#include <cstddef>

std::size_t configured_stacks();
std::size_t untouched_stacks();

#endif  // ZENT_TESTS_PRINTER_SAMPLE_HPP
