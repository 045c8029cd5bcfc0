// The ways in which a stack or its iterator crosses from one unit to
// another under a name that the linker sees. A program that uses one of
// them between units built with different paging settings fails to link;
// built with one setting, it links and runs.
#ifndef ZENT_TESTS_CONFIGURATIONS_CROSSINGS_HPP
#define ZENT_TESTS_CONFIGURATIONS_CROSSINGS_HPP

#include <zent/zent_stack.hpp>

#include <vector>

// Pushes 1 onto s.
void push_by_reference(zent::stack<int>& s);
// A stack of 1, 2, 3, returned by value.
zent::stack<int> make_by_value();
// A stack of 1, 2, 3, as a global variable.
extern zent::stack<int> global_stack;
// An empty stack and one of 1, 2, 3, in a std::vector returned by value.
std::vector<zent::stack<int>> make_vector();
// The iterator to the newest element of global_stack.
zent::stack<int>::iterator newest_iterator();
// The element that `it` points to.
int read_through(zent::stack<int>::const_iterator it);

#endif  // ZENT_TESTS_CONFIGURATIONS_CROSSINGS_HPP
