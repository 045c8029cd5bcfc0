// The values the tests compare: the int each element stands for, elements
// made from ints, and the values and addresses of a container's elements.
#ifndef ZENT_TESTS_SUPPORT_VALUES_HPP
#define ZENT_TESTS_SUPPORT_VALUES_HPP

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "elements.hpp"

namespace zent_tests {

// The int each element type stands for, so that every stack can be compared
// with a std::vector<int> model. An integer of any type stands for itself,
// converted explicitly: one that int cannot hold is an error of the test,
// reported rather than wrapped.
template <class Integer, typename std::enable_if<std::is_integral<Integer>::value, int>::type = 0>
int value_of(Integer x) {
  const bool fits =
      std::is_signed<Integer>::value
          ? static_cast<std::intmax_t>(x) >= INT_MIN && static_cast<std::intmax_t>(x) <= INT_MAX
          : static_cast<std::uintmax_t>(x) <= static_cast<std::uintmax_t>(INT_MAX);
  if (!fits) {
    throw std::out_of_range("value_of: " + std::to_string(x) + " is not an int");
  }
  return static_cast<int>(x);
}
inline int value_of(const counted& x) { return x.value(); }
inline int value_of(const move_only& x) { return x.value(); }
inline int value_of(const std::unique_ptr<int>& x) { return x ? *x : moved_from_value; }
inline int value_of(const std::string& x) {
  // "element-<n>" padded past the small-string buffer, so that strings own
  // heap memory and a lost or doubled string shows under the sanitizers.
  return std::stoi(x.substr(x.rfind('-') + 1));
}

template <class T>
struct make_element;

template <>
struct make_element<int> {
  static int from(int v) { return v; }
};
template <>
struct make_element<counted> {
  static counted from(int v) { return counted(v); }
};
template <>
struct make_element<throwing_copy> {
  static throwing_copy from(int v) { return throwing_copy(v); }
};
template <>
struct make_element<move_only> {
  static move_only from(int v) { return move_only(v); }
};
template <>
struct make_element<std::unique_ptr<int>> {
  static std::unique_ptr<int> from(int v) { return std::make_unique<int>(v); }
};
template <>
struct make_element<std::string> {
  static std::string from(int v) { return "element-with-a-long-name-" + std::to_string(v); }
};

template <class T>
T make(int v) {
  return make_element<T>::from(v);
}

// The values of a container's elements, oldest first, through its iterators.
template <class Container>
std::vector<int> values_of(const Container& c) {
  std::vector<int> result;
  for (const auto& element : c) {
    result.push_back(value_of(element));
  }
  return result;
}

// The values first, first + 1, ..., first + n - 1.
inline std::vector<int> iota_from(int first, int n) {
  std::vector<int> result(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    result[static_cast<std::size_t>(i)] = first + i;
  }
  return result;
}

// The values 0, 1, ..., n - 1.
inline std::vector<int> iota_values(int n) { return iota_from(0, n); }

// The addresses of a container's elements, oldest first.
template <class Container>
std::vector<const void*> addresses_of(const Container& c) {
  std::vector<const void*> result;
  for (const auto& element : c) {
    result.push_back(&element);
  }
  return result;
}

// Pushes the elements made from first, first + 1, ..., first + count - 1.
template <class Stack>
void fill(Stack& s, int first, int count) {
  using T = typename Stack::value_type;
  for (int i = first; i < first + count; ++i) {
    s.push(make<T>(i));
  }
}

// A stack grown by pushes to the elements made from 0, 1, ..., n - 1.
template <class Stack>
Stack filled(int n) {
  Stack s;
  fill(s, 0, n);
  return s;
}

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_VALUES_HPP
