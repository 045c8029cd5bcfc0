// zent_test: checks zent::stack, then times it against std::vector and
// std::deque over four growing problem sizes.
#include <cstdlib>
#include <iostream>

#include "zent_test.hpp"

namespace zent_test_stacks {

void main() {
  test_stack_indexing();
  test_stack_iteration();
  test_stack_reversal();
  int size = first_schedule_size;
  for (int step = 0; step < schedule_steps; ++step) {
    run_schedule_step(size);
    size *= 4;
  }
}

}  // namespace zent_test_stacks

int main() {
  zent_test_stacks::main();
  // The last benchmark line has no line end to flush it, and the shell
  // writes to the same streams: it goes out first.
  std::cout.flush();
  // The shell's pause waits for a key where it exists; its result does not
  // change the outcome of the run.
  [[maybe_unused]] const int pause_status = std::system("pause");
  return 0;
}
