// A unit built with ZENT_NO_PREFAULT that hands its stack to a function of
// a unit built with the default setting. The program must not link: the
// two settings' stacks are different types.
#include <zent/zent_stack.hpp>

void push_in_default_unit(zent::stack<int>& s);

int main() {
  zent::stack<int> s;
  push_in_default_unit(s);
  return s.count() == 1 ? 0 : 1;
}
