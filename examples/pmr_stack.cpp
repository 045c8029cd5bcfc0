// A zent::pmr::stack whose slots all come from a fixed arena through a
// std::pmr::monotonic_buffer_resource: nothing is freed until the resource
// goes, and when the arena is full a push throws std::bad_alloc and leaves
// the stack as it was.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#include <zent/zent_stack.hpp>

#include <cstddef>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory_resource>
#include <new>

namespace {

const char* yes_or_no(bool answer) { return answer ? "yes" : "no"; }

}  // namespace

int main() {
  alignas(std::max_align_t) static std::byte arena[4096];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<int> values(&resource);

  bool every_slot_in_arena = true;
  int pushed = 0;
  try {
    for (;; ++pushed) {
      const int& value = values.emplace(pushed);
      const auto* byte = reinterpret_cast<const std::byte*>(&value);
      every_slot_in_arena = every_slot_in_arena && !std::less<>()(byte, std::begin(arena)) &&
                            std::less<>()(byte, std::end(arena));
    }
  } catch (const std::bad_alloc&) {
    std::cout << "the 4096-byte arena ran out: a push threw std::bad_alloc\n";
  }
  bool kept_every_element = values.count() == pushed && values.validate();
  for (int i = 0; i < values.count(); ++i) {
    kept_every_element = kept_every_element && values[i] == i;
  }
  std::cout << "every element lies inside the arena: " << yes_or_no(every_slot_in_arena) << '\n';
  std::cout << "the stack holds every element pushed before, unchanged: "
            << yes_or_no(kept_every_element) << '\n';
  const int* const top_slot = &values.top();
  values.pop();
  values.push(-1);
  std::cout << "with the arena full, a push after a pop takes the slot freed: "
            << yes_or_no(&values.top() == top_slot && values.top() == -1) << '\n';
}
