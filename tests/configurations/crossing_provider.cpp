// The side of the crossings that defines what crossings.hpp declares.
#include "crossings.hpp"

// Changes persist between calls: once a caller pushes 4, newest_iterator gives the 4 and no longer
// the 3.
zent::stack<int> global_stack{1, 2, 3};

void push_by_reference(zent::stack<int>& s) { s.push(1); }

zent::stack<int> make_by_value() { return zent::stack<int>{1, 2, 3}; }

std::vector<zent::stack<int>> make_vector() {
  std::vector<zent::stack<int>> made(1);
  made.push_back(make_by_value());
  return made;
}

// Needs global_stack to hold an element, since end() - 1 has nothing to point to in an empty one.
zent::stack<int>::iterator newest_iterator() { return global_stack.end() - 1; }

int read_through(zent::stack<int>::const_iterator it) { return *it; }

void throw_stack() { throw zent::stack<int>{1, 2, 3}; }

std::any stack_in_any() { return zent::stack<int>{1, 2, 3}; }

void push_onto_registries() {
  // Callers that push 2 afterwards expect 1 at index 0.
  registry.push(1);
  registries::member.push(1);
  local_registry().push(1);
}
