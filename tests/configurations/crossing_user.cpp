// The side of a crossing that uses one way, named by the macro
// CROSSING_<way>, and exits with 0 when it worked.
#include "crossings.hpp"

// The preprocessor keeps a single branch, so each build tests one crossing; that branch sets
// `worked` from what the two sides exchanged, and the exit status follows from it.
int main() {
#if defined(CROSSING_by_reference)
  zent::stack<int> s;
  push_by_reference(s);
  const bool worked = s.validate() && s.count() == 1 && s.top() == 1;
#elif defined(CROSSING_by_value)
  zent::stack<int> s = make_by_value();
  s.push(4);
  const bool worked = s.validate() && s.count() == 4 && s[2] == 3;
#elif defined(CROSSING_global)
  global_stack.push(4);
  // The global starts as 1, 2, 3, so this push makes four and index 2 still reads 3.
  const bool worked = global_stack.validate() && global_stack.count() == 4 && global_stack[2] == 3;
#elif defined(CROSSING_vector)
  std::vector<zent::stack<int> > stacks = make_vector();
  stacks[0].push(4);
  // The first stack arrived empty, so 4 is its only element, while the second must keep its 3 on
  // top.
  const bool worked = stacks.size() == 2 && stacks[0].validate() && stacks[1].validate() &&
                      stacks[0].top() == 4 && stacks[1].top() == 3;
#elif defined(CROSSING_iterator_returned)
  const bool worked = *newest_iterator() == 3;
#elif defined(CROSSING_iterator_passed)
  const zent::stack<int> s{5, 6};
  const bool worked = read_through(s.begin() + 1) == 6;
#else
#error "CROSSING_<way> names the crossing to use"
#endif
  return worked ? 0 : 1;
}
