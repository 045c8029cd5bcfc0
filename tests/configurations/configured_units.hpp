// The units of the mixed-configuration program: each is built with other
// paging macros and offers the same operations, on stacks of its own and on
// stacks that a user's struct carries from unit to unit.
#ifndef ZENT_TESTS_CONFIGURATIONS_CONFIGURED_UNITS_HPP
#define ZENT_TESTS_CONFIGURATIONS_CONFIGURED_UNITS_HPP

#include <zent/zent_stack.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A user's struct that holds a stack, which crosses between units of
// different settings as the stack itself does.
struct stack_holder {
  zent::stack<int> stack;
};

// A holder that every unit reaches as a global variable.
extern stack_holder shared_holder;

struct configured_result {
  bool valid;
  const char* stack_type;
  const char* iterator_type;
};

// Where a unit's stack of ints keeps its fields, in bytes from its start,
// as found from their values (-1 when not found), and the sizes of the
// types that hold or point into a stack.
struct stack_layout {
  std::size_t stack_size;
  std::size_t stack_alignment;
  std::ptrdiff_t last;
  std::ptrdiff_t count;
  std::ptrdiff_t capacity;
  std::ptrdiff_t first_buffer_slots;
  std::ptrdiff_t newest_buffer_begin;
  std::size_t char_stack_size;
  std::size_t pmr_stack_size;  // 0 where there is no std::pmr
  std::size_t iterator_size;
  std::size_t segment_range_size;
};

// The operations of one unit. A holder's elements are always 0, 1, 2, ...
struct configured_unit {
  const char* name;
  // Grows and shrinks a stack of the unit's own, validating it.
  configured_result (*grow_own)();
  stack_layout (*layout)();
  // A holder of `count` elements, pushed one by one, returned by value.
  stack_holder (*make_holder)(std::int32_t count);
  // Pushes onto `holder` up to `count` elements.
  void (*grow)(stack_holder& holder, std::int32_t count);
  // Pushes onto shared_holder up to `count` elements.
  void (*grow_shared)(std::int32_t count);
  // Pushes and pops twice across the top: push, pop, pop, push.
  void (*swing)(stack_holder& holder);
  // Pops every holder's stack down to `count` elements.
  void (*shrink)(std::vector<stack_holder>& holders, std::int32_t count);
  // Whether `holder` is valid and holds 0, 1, 2, ... as read by the unit.
  bool (*holds_sequence)(const stack_holder& holder);
  // The runs of `holder`'s stack, made in the unit.
  zent::stack<int>::const_segment_range (*runs_of)(const stack_holder& holder);
  // Whether the kernel was advised to back the memory of the newest element
  // of `holder`'s stack with huge pages; nothing when this system cannot
  // tell.
  std::optional<bool> (*newest_element_is_advised)(const stack_holder& holder);
};

configured_unit default_unit();
configured_unit no_prefault_unit();
configured_unit huge_pages_unit();
configured_unit huge_pages_no_prefault_unit();

#endif  // ZENT_TESTS_CONFIGURATIONS_CONFIGURED_UNITS_HPP
