// One unit of the mixed-configuration program, built once per setting of
// the paging macros; CONFIGURED_UNIT names the function that gives its
// operations. They live in an unnamed namespace: each unit's are its own.
#include <zent/zent_stack.hpp>

#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "configured_units.hpp"
#include "mappings.hpp"

#define CONFIGURED_UNIT_NAME_OF(unit) #unit
#define CONFIGURED_UNIT_NAME(unit) CONFIGURED_UNIT_NAME_OF(unit)

namespace {

// Grows a stack of ints past the sizes at which buffers are populated ahead
// and advised, validating it along the way, and gives the names of its
// types.
configured_result grow_own() {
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
  return {valid, typeid(s).name(), typeid(s.begin()).name()};
}

// The offset within `object` of the first aligned copy of `value`.
template <class Object, class Value>
std::ptrdiff_t offset_of_value(const Object& object, Value value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&object);
  for (std::size_t at = 0; at + sizeof value <= sizeof object; at += alignof(Value)) {
    if (std::memcmp(bytes + at, &value, sizeof value) == 0) {
      return static_cast<std::ptrdiff_t>(at);
    }
  }
  return -1;
}

// Finds the fields of a stack whose values are all different: a first
// buffer of 1234 slots, full, and a second of 2468 that holds one element.
stack_layout layout() {
  zent::stack<int> s(1234, 7);
  s.push(8);
  stack_layout found{};
  found.stack_size = sizeof s;
  found.stack_alignment = alignof(zent::stack<int>);
  found.last = offset_of_value(s, &s.top() + 1);
  found.count = offset_of_value(s, s.count());
  found.capacity = offset_of_value(s, s.capacity());
  found.first_buffer_slots = offset_of_value(s, std::int32_t{1234});
  found.newest_buffer_begin = offset_of_value(s, &s.top());
  found.char_stack_size = sizeof(zent::stack<char>);
#if ZENT_HAS_PMR
  found.pmr_stack_size = sizeof(zent::pmr::stack<int>);
#endif
  found.iterator_size = sizeof(zent::stack<int>::iterator);
  found.segment_range_size = sizeof(zent::stack<int>::segment_range);
  return found;
}

stack_holder make_holder(std::int32_t count) {
  stack_holder made;
  for (std::int32_t i = 0; i < count; ++i) {
    made.stack.push(i);
  }
  return made;
}

void grow(stack_holder& holder, std::int32_t count) {
  while (holder.stack.count() < count) {
    holder.stack.push(holder.stack.count());
  }
}

void grow_shared(std::int32_t count) { grow(shared_holder, count); }

void swing(stack_holder& holder) {
  const std::int32_t count = holder.stack.count();
  holder.stack.push(count);
  holder.stack.pop();
  holder.stack.pop();
  holder.stack.push(count - 1);
}

void shrink(std::vector<stack_holder>& holders, std::int32_t count) {
  for (stack_holder& holder : holders) {
    while (holder.stack.count() > count) {
      holder.stack.pop();
    }
  }
}

bool holds_sequence(const stack_holder& holder) {
  const zent::stack<int>& s = holder.stack;
  if (!s.validate()) {
    return false;
  }
  std::int32_t i = 0;
  for (const int element : s) {
    if (element != i) {
      return false;
    }
    ++i;
  }
  for (std::int32_t k = 0; k < s.count(); k += 997) {
    if (s[k] != k) {
      return false;
    }
  }
  return i == s.count() && (s.is_empty() || s.top() == i - 1);
}

zent::stack<int>::const_segment_range runs_of(const stack_holder& holder) {
  return holder.stack.segments();
}

std::optional<bool> newest_element_is_advised(const stack_holder& holder) {
  const std::optional<std::string> flags = zent_tests::mapping_flags_at(&holder.stack.top());
  if (!flags || flags->empty()) {
    return std::nullopt;
  }
  return zent_tests::is_advised(*flags);
}

}  // namespace

configured_unit CONFIGURED_UNIT() {
  return {CONFIGURED_UNIT_NAME(CONFIGURED_UNIT),
          grow_own,
          layout,
          make_holder,
          grow,
          grow_shared,
          swing,
          shrink,
          holds_sequence,
          runs_of,
          newest_element_is_advised};
}
