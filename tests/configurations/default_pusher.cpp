// The default-setting side of the program that must not link.
#include <zent/zent_stack.hpp>

void push_in_default_unit(zent::stack<int>& s) { s.push(1); }
