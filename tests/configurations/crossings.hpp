// The ways in which a stack or its iterator crosses from one unit to
// another: through names that the linker sees, through variables that
// every unit defines alike, and through the type itself, as an exception
// or in a std::any. A stack is one type under every paging setting, so
// each way works between units built with different settings.
#ifndef ZENT_TESTS_CONFIGURATIONS_CROSSINGS_HPP
#define ZENT_TESTS_CONFIGURATIONS_CROSSINGS_HPP

#include <zent/zent_stack.hpp>

#include <any>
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
// Throws a stack of 1, 2, 3.
[[noreturn]] void throw_stack();
// A stack of 1, 2, 3 in a std::any.
std::any stack_in_any();

// Defined in every unit that includes this header, and one object in the
// program: an inline variable, a static inline member and a static local
// of an inline function.
inline zent::stack<int> registry;
struct registries {
  static inline zent::stack<int> member;
};
inline zent::stack<int>& local_registry() {
  static zent::stack<int> local;
  return local;
}

// Pushes 1 onto each of the three.
void push_onto_registries();

#endif  // ZENT_TESTS_CONFIGURATIONS_CROSSINGS_HPP
