// A shared library that moves, grows, reads and destroys stacks of int on
// behalf of a program. It is built with hidden visibility, so every inline
// function of zent that it uses, and every static inside one, is the
// library's own copy.
#ifndef ZENT_TESTS_SHARED_LIBRARY_MOVING_LIBRARY_HPP
#define ZENT_TESTS_SHARED_LIBRARY_MOVING_LIBRARY_HPP

#include <zent/zent_stack.hpp>

#include "zent_moving_library_export.h"

namespace moving_library {

using int_stack = zent::stack<int>;

// to = std::move(from), done in the library.
ZENT_MOVING_LIBRARY_EXPORT void move_assign(int_stack& to, int_stack& from);
// A stack move-constructed from `from` in the library.
ZENT_MOVING_LIBRARY_EXPORT int_stack move_construct(int_stack& from);
// s.push(value), done in the library.
ZENT_MOVING_LIBRARY_EXPORT void push(int_stack& s, int value);
// s[i], read in the library.
ZENT_MOVING_LIBRARY_EXPORT int element(const int_stack& s, int i);
// s.validate(), judged in the library.
ZENT_MOVING_LIBRARY_EXPORT bool validate(const int_stack& s);
// delete s, done in the library.
ZENT_MOVING_LIBRARY_EXPORT void destroy(int_stack* s);

}  // namespace moving_library

#endif  // ZENT_TESTS_SHARED_LIBRARY_MOVING_LIBRARY_HPP
