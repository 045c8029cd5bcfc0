/*
 * Fills a stack with 0 to 99 and exits with 0 if it reads back correctly.
 */
#include <zent/zent_misc.hpp>
#include <zent/zent_stack.hpp>

int main() {
  zent::stack<int> numbers;
  for (int i = 0; i < 100; ++i) {
    numbers.push(i);
  }
  const bool holds_all = numbers.count() == 100 && numbers[42] == 42 && numbers.top() == 99;
  return holds_all && zent::is_power_of_two(64) ? 0 : 1;
}
