// zent_fresh_growth CONTAINER COUNT: grows one container of ints by push to
// COUNT elements in this process, which has allocated nothing large before,
// and prints the milliseconds of processor time and the minor page faults
// that the growth took. bench/fresh_growth.py runs it for each container in
// turn, in many fresh processes.
//
// Containers: zent::stack, std::vector, std::vector+reserve, std::deque.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "zent/zent_stack.hpp"

namespace {

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

template <class Value>
void keep_computed(const Value& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

template <class Container>
void grow(Container& container, int count) {
  for (int i = 0; i < count; ++i) {
    container.push_back(i);
  }
  keep_computed(container);
}

// Grows the named container; false if the name is unknown.
bool grow_named(const char* name, int count) {
  if (std::strcmp(name, "zent::stack") == 0) {
    zent::stack<int> stack;
    grow(stack, count);
  } else if (std::strcmp(name, "std::vector") == 0) {
    std::vector<int> vector;
    grow(vector, count);
  } else if (std::strcmp(name, "std::vector+reserve") == 0) {
    std::vector<int> vector;
    vector.reserve(static_cast<std::size_t>(count));
    grow(vector, count);
  } else if (std::strcmp(name, "std::deque") == 0) {
    std::deque<int> deque;
    grow(deque, count);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  if (count <= 0) {
    std::fprintf(stderr, "usage: zent_fresh_growth CONTAINER COUNT\n");
    return 2;
  }
  const long faults_before = minor_faults();
  const std::clock_t start = std::clock();
  if (!grow_named(argv[1], count)) {
    std::fprintf(stderr, "zent_fresh_growth: unknown container %s\n", argv[1]);
    return 2;
  }
  const double milliseconds = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("%s %d %.2f ms %ld faults\n", argv[1], count, milliseconds,
              minor_faults() - faults_before);
  return 0;
}
