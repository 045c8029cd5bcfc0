// References, pointers and iterators to an element stay valid while the
// stack grows past any number of buffers, where a std::vector grown the
// same way moves its elements.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#include <zent/zent_stack.hpp>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* yes_or_no(bool answer) { return answer ? "yes" : "no"; }

// The number of contiguous runs, one per buffer that holds an element.
template <class Stack>
int buffers_in_use(const Stack& s) {
  int runs = 0;
  for ([[maybe_unused]] auto run : s.segments()) {
    ++runs;
  }
  return runs;
}

}  // namespace

int main() {
  zent::stack<std::string> words;
  words.push("first");
  words.push("second");
  const std::string& reference = words[0];
  const std::string* pointer = &words[1];
  const auto iterator = words.begin();
  std::cout << "before growth: " << words.count() << " elements in " << buffers_in_use(words)
            << " buffer, capacity " << words.capacity() << '\n';

  constexpr std::int32_t added = 100000;
  for (std::int32_t i = 0; i < added; ++i) {
    words.push(std::to_string(i));
  }
  std::cout << "after " << added << " more pushes: " << words.count() << " elements in "
            << buffers_in_use(words) << " buffers, capacity " << words.capacity() << '\n';
  std::cout << "the reference still reads \"" << reference << "\", the pointer \"" << *pointer
            << "\", the iterator \"" << *iterator << "\"\n";
  std::cout << "element 0 is where the reference points: " << yes_or_no(&words[0] == &reference)
            << '\n';

  std::vector<std::string> vector_words{"first", "second"};
  const std::string* vector_first = vector_words.data();
  for (std::int32_t i = 0; i < added; ++i) {
    vector_words.push_back(std::to_string(i));
  }
  std::cout << "a std::vector grown the same way moved its first element: "
            << yes_or_no(vector_words.data() != vector_first) << '\n';

  while (words.count() > 2) {
    words.pop();
  }
  std::cout << "after popping back to 2 elements the reference still reads \"" << reference
            << "\"\n";
}
