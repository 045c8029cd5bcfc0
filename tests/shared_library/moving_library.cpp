/*
 * Forwards each call to one operation on a stack of int, compiled into this library; destroy takes
 * ownership of a pointer made by new, or null.
 */
#include "moving_library.hpp"

#include <utility>

namespace moving_library {

void move_assign(int_stack& to, int_stack& from) { to = std::move(from); }

int_stack move_construct(int_stack& from) { return int_stack(std::move(from)); }

void push(int_stack& s, int value) { s.push(value); }

int element(const int_stack& s, int i) { return s[i]; }

bool validate(const int_stack& s) { return s.validate(); }

void destroy(int_stack* s) { delete s; }

}  // namespace moving_library
