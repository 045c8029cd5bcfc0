// One unit of the mixed-configuration program, built once per setting of
// the paging macros; CONFIGURED_UNIT names the function it defines.
#include <zent/zent_stack.hpp>

#include <typeinfo>

#include "configured_units.hpp"

// Grows a stack of ints past the sizes at which buffers are populated ahead
// and advised, validating it along the way, and gives the name of its type.
configured_result CONFIGURED_UNIT() {
  zent::stack<int> s;
  bool valid = true;
  for (int i = 0; i < (1 << 21); ++i) {
    s.push(i);
    if ((i & (i + 1)) == 0) {
      valid = valid && s.validate();
    }
  }
  while (s.count() > 1000) {
    s.pop();
  }
  valid = valid && s.validate() && s[999] == 999 && s.top() == 999;
  return {valid, typeid(s).name()};
}
