// The side of the crossings that uses each way, built with other paging
// macros than the side that defines them, or the same; it names every way
// that did not work and exits with 1 if there was one.
#include <cstdio>

#include "crossings.hpp"

namespace {

bool by_reference() {
  zent::stack<int> s;
  push_by_reference(s);
  return s.validate() && s.count() == 1 && s.top() == 1;
}

bool by_value() {
  zent::stack<int> s = make_by_value();
  s.push(4);
  return s.validate() && s.count() == 4 && s[2] == 3;
}

bool global() {
  global_stack.push(4);
  return global_stack.validate() && global_stack.count() == 4 && global_stack[2] == 3;
}

bool vector() {
  std::vector<zent::stack<int>> stacks = make_vector();
  stacks[0].push(4);
  return stacks.size() == 2 && stacks[0].validate() && stacks[1].validate() &&
         stacks[0].top() == 4 && stacks[1].top() == 3;
}

bool iterator_returned() { return *newest_iterator() == 4; }

bool iterator_passed() {
  const zent::stack<int> s{5, 6};
  return read_through(s.begin() + 1) == 6;
}

bool exception() {
  try {
    throw_stack();
  } catch (const zent::stack<int>& caught) {
    return caught.validate() && caught.count() == 3 && caught.top() == 3;
  } catch (...) {
  }
  return false;
}

bool any() {
  const std::any held = stack_in_any();
  const auto* s = std::any_cast<zent::stack<int>>(&held);
  return s != nullptr && s->validate() && s->count() == 3;
}

// The pushes of both units reach the one object of each kind.
bool registries_shared() {
  push_onto_registries();
  registry.push(2);
  registries::member.push(2);
  local_registry().push(2);
  for (const zent::stack<int>* s : {&registry, &registries::member, &local_registry()}) {
    if (!s->validate() || s->count() != 2 || (*s)[0] != 1 || (*s)[1] != 2) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  struct way {
    const char* name;
    bool (*works)();
  };
  // In order: iterator_returned reads the element that global pushed.
  const way ways[] = {{"by reference", by_reference},
                      {"by value", by_value},
                      {"as a global", global},
                      {"in a std::vector", vector},
                      {"an iterator returned", iterator_returned},
                      {"an iterator passed", iterator_passed},
                      {"thrown and caught", exception},
                      {"in a std::any", any},
                      {"inline variables", registries_shared}};
  int failed = 0;
  for (const way& w : ways) {
    if (!w.works()) {
      std::printf("a stack crossing %s did not work\n", w.name);
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
