// A stack moved from on one side of a shared library boundary stays a
// working empty stack on the other side: it can grow, be read by index, be
// assigned to and be destroyed there. The library is built with hidden
// visibility, so the two sides share no inline function and no static.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "moving_library.hpp"

namespace {

using moving_library::int_stack;

// The operations of one side of the boundary.
struct side {
  const char* name;
  void (*move_assign)(int_stack& to, int_stack& from);
  int_stack (*move_construct)(int_stack& from);
  void (*push)(int_stack& s, int value);
  int (*element)(const int_stack& s, int i);
  bool (*validate)(const int_stack& s);
  void (*destroy)(int_stack* s);
};

const side program_side{
    "the program",
    [](int_stack& to, int_stack& from) { to = std::move(from); },
    [](int_stack& from) { return int_stack(std::move(from)); },
    [](int_stack& s, int value) { s.push(value); },
    [](const int_stack& s, int i) { return s[i]; },
    [](const int_stack& s) { return s.validate(); },
    [](int_stack* s) { delete s; },
};

const side library_side{
    "the library",           moving_library::move_assign, moving_library::move_construct,
    moving_library::push,    moving_library::element,     moving_library::validate,
    moving_library::destroy,
};

// Elements enough for three buffers (8, 16 and 32 slots).
constexpr int grown_count = 40;

std::vector<int> values_through(const side& reader, const int_stack& s) {
  std::vector<int> values;
  for (int i = 0; i < s.count(); ++i) {
    values.push_back(reader.element(s, i));
  }
  return values;
}

std::vector<int> values_from(int first, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) {
    values.push_back(first + i);
  }
  return values;
}

// What the side that did not move does with the moved-from stack before it
// destroys it.
enum class use { grow, assign_to, nothing };

const char* name_of(use u) {
  switch (u) {
    case use::grow:
      return "grow";
    case use::assign_to:
      return "assign to";
    case use::nothing:
      break;
  }
  return "destroy at once";
}

// Moves a stack of grown_count elements on `mover`'s side, by assignment or
// by construction, then hands the moved-from stack to `user`, who uses it
// as `how` says and destroys it.
void move_then_use(const side& mover, bool by_assignment, const side& user, use how) {
  SCOPED_TRACE(std::string("moved by ") + mover.name +
               (by_assignment ? " with assignment" : " with construction") + ", then " +
               name_of(how) + " in " + user.name);
  auto* from = new int_stack();
  for (int i = 0; i < grown_count; ++i) {
    mover.push(*from, i);
  }
  int_stack moved_to;
  if (by_assignment) {
    mover.move_assign(moved_to, *from);
  } else {
    moved_to = mover.move_construct(*from);
  }
  EXPECT_EQ(values_through(program_side, moved_to), values_from(0, grown_count));

  EXPECT_TRUE(user.validate(*from));
  EXPECT_EQ(from->count(), 0);
  if (how == use::grow) {
    for (int i = 0; i < grown_count; ++i) {
      user.push(*from, 100 + i);
      ASSERT_TRUE(user.validate(*from)) << "after push " << i;
    }
    EXPECT_EQ(values_through(user, *from), values_from(100, grown_count));
  } else if (how == use::assign_to) {
    int_stack replacement;
    for (int i = 0; i < 10; ++i) {
      user.push(replacement, 200 + i);
    }
    user.move_assign(*from, replacement);
    EXPECT_TRUE(user.validate(*from));
    EXPECT_EQ(values_through(user, *from), values_from(200, 10));
  }
  user.destroy(from);
}

TEST(SharedLibrary, StackMovedFromInTheLibraryWorksInTheProgram) {
  for (const bool by_assignment : {true, false}) {
    for (const use how : {use::grow, use::assign_to, use::nothing}) {
      move_then_use(library_side, by_assignment, program_side, how);
    }
  }
}

TEST(SharedLibrary, StackMovedFromInTheProgramWorksInTheLibrary) {
  for (const bool by_assignment : {true, false}) {
    for (const use how : {use::grow, use::assign_to, use::nothing}) {
      move_then_use(program_side, by_assignment, library_side, how);
    }
  }
}

}  // namespace
