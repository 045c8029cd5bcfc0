// The README's sample, which it quotes from the marked region: a reference
// that stays valid while the stack grows, and a sum over the contiguous
// runs of the elements.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).

// [readme]
#include <zent/zent_stack.hpp>

#include <iostream>
#include <string>
#include <vector>

int main() {
  zent::stack<std::string> names;
  names.push("ada");
  const std::string& first = names.top();  // stays valid however far names grows
  for (int i = 0; i < 100000; ++i) {
    names.emplace("grace");
  }
  std::cout << first << " is still the first of " << names.size() << " names\n";

  zent::stack numbers{1, 2, 3};  // a zent::stack<int>
  numbers.append_range(std::vector<int>(1000, 7));
  long total = 0;
  for (auto run : numbers.segments()) {  // the contiguous runs, oldest first:
    for (int x : run) {                  // a loop that vectorises as over a vector
      total += x;
    }
  }
  std::cout << "the " << numbers.size() << " numbers add up to " << total << '\n';
}
// [readme]
