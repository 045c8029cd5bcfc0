// Units built with different paging macros share one program: a stack is
// one type under every setting, laid out alike, which every unit grows and
// reads, and each stack keeps the setting of the unit that made it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "configured_units.hpp"
#include "test_support.hpp"

stack_holder shared_holder;

namespace zent_tests {
namespace {

const std::vector<configured_unit>& units() {
  static const std::vector<configured_unit> all = {
      default_unit(), no_prefault_unit(), huge_pages_unit(), huge_pages_no_prefault_unit()};
  return all;
}

// The count at which pushes make the first buffer of 8 MiB, after one of
// 4 MiB: both are advised and populated ahead where the setting says so.
std::int32_t advised_boundary() { return default_geometry.boundaries(18).back(); }

// The pushes of three prefault steps of ints.
constexpr std::int32_t three_steps =
    static_cast<std::int32_t>(3 * zent::detail::prefault_step_bytes / sizeof(int));

TEST(MixedConfigurations, EveryUnitGrowsStacksOfOneType) {
  std::set<std::string> stack_types;
  std::set<std::string> iterator_types;
  for (const configured_unit& unit : units()) {
    const configured_result result = unit.grow_own();
    EXPECT_TRUE(result.valid) << unit.name;
    stack_types.insert(result.stack_type);
    iterator_types.insert(result.iterator_type);
  }
  EXPECT_EQ(stack_types.size(), 1u) << "the settings make stacks of different types";
  EXPECT_EQ(iterator_types.size(), 1u) << "the settings make iterators of different types";
}

// The fields of a layout by name, offsets and sizes alike.
std::vector<std::pair<std::string, long long>> fields_of(const stack_layout& layout) {
  return {{"sizeof(stack<int>)", static_cast<long long>(layout.stack_size)},
          {"alignof(stack<int>)", static_cast<long long>(layout.stack_alignment)},
          {"offset of last", layout.last},
          {"offset of the count", layout.count},
          {"offset of the capacity", layout.capacity},
          {"offset of the first buffer's slots", layout.first_buffer_slots},
          {"offset of the newest buffer's begin", layout.newest_buffer_begin},
          {"sizeof(stack<char>)", static_cast<long long>(layout.char_stack_size)},
          {"sizeof(pmr::stack<int>)", static_cast<long long>(layout.pmr_stack_size)},
          {"sizeof(iterator)", static_cast<long long>(layout.iterator_size)},
          {"sizeof(segment_range)", static_cast<long long>(layout.segment_range_size)}};
}

TEST(MixedConfigurations, EverySettingLaysAStackOutAlike) {
  const auto expected = fields_of(units().front().layout());
  for (const auto& [field, value] : expected) {
    EXPECT_GE(value, 0) << field << " not found";
  }
  for (const configured_unit& unit : units()) {
    EXPECT_EQ(fields_of(unit.layout()), expected) << unit.name;
  }
}

// Each of `readers` reads the holder as 0, 1, 2, ... up to `count`
// elements, and so does this unit, through runs that each reader makes.
void expect_sequence_in(const std::vector<const configured_unit*>& readers,
                        const stack_holder& holder, std::int32_t count) {
  EXPECT_EQ(holder.stack.count(), count);
  for (const configured_unit* unit : readers) {
    EXPECT_TRUE(unit->holds_sequence(holder)) << "read in " << unit->name;
    std::int32_t next = 0;
    bool in_order = true;
    for (const auto run : unit->runs_of(holder)) {
      for (const int element : run) {
        in_order = in_order && element == next;
        ++next;
      }
    }
    EXPECT_TRUE(in_order) << "runs made in " << unit->name;
    EXPECT_EQ(next, count) << "runs made in " << unit->name;
  }
}

// A holder made in one unit and returned by value, grown, swung across the
// start of an advised buffer and shrunk in a std::vector by another, with
// every unit reading it after each step.
TEST(MixedConfigurations, AUsersStructHoldingAStackWorksInEveryUnit) {
  const std::int32_t boundary = advised_boundary();
  for (const configured_unit& maker : units()) {
    for (const configured_unit& user : units()) {
      SCOPED_TRACE(std::string(maker.name) + " makes, " + user.name + " uses");
      const std::vector<const configured_unit*> both = {&maker, &user};
      std::vector<stack_holder> holders;
      holders.push_back(maker.make_holder(boundary));
      user.grow(holders[0], boundary + 1);
      expect_sequence_in(both, holders[0], boundary + 1);
      maker.swing(holders[0]);
      expect_sequence_in(both, holders[0], boundary + 1);
      user.swing(holders[0]);
      expect_sequence_in(both, holders[0], boundary + 1);
      maker.grow(holders[0], boundary + three_steps);
      expect_sequence_in(both, holders[0], boundary + three_steps);
      holders.push_back(user.make_holder(1000));
      maker.shrink(holders, boundary - 1);
      expect_sequence_in(both, holders[0], boundary - 1);
      expect_sequence_in(both, holders[1], 1000);
      if (HasFailure()) {
        return;
      }
    }
  }
}

// Whether the stacks that `unit` makes are advised huge pages, by its name.
bool asks_for_huge_pages(const configured_unit& unit) {
  return std::string(unit.name).find("huge_pages") != std::string::npos;
}

// A stack made in one unit and grown in another halfway into an advised
// buffer is advised by the setting of the unit that made it.
TEST(MixedConfigurations, AStackKeepsThePagingSettingOfTheUnitThatMadeIt) {
  const std::int32_t boundary = advised_boundary();
  for (const configured_unit& maker : units()) {
    for (const configured_unit& user : units()) {
      SCOPED_TRACE(std::string(maker.name) + " makes, " + user.name + " grows");
      stack_holder holder = maker.make_holder(0);
      user.grow(holder, boundary + (1 << 20));
      const std::optional<bool> advised = maker.newest_element_is_advised(holder);
      if (!advised) {
        GTEST_SKIP() << "this system does not tell which mappings are advised";
      }
      EXPECT_EQ(*advised, zent::detail::can_advise_huge_pages && asks_for_huge_pages(maker));
      EXPECT_EQ(user.newest_element_is_advised(holder), advised);
    }
  }
}

// A global holder grown by each unit in turn, across the start of an
// advised buffer and past prefault steps.
TEST(MixedConfigurations, AGlobalUsersStructHoldingAStackWorksInEveryUnit) {
  std::vector<const configured_unit*> every_unit;
  for (const configured_unit& unit : units()) {
    every_unit.push_back(&unit);
  }
  std::int32_t count = advised_boundary() - 2;
  for (const configured_unit& unit : units()) {
    SCOPED_TRACE(std::string("grown in ") + unit.name);
    count += three_steps / 2;
    unit.grow_shared(count);
    expect_sequence_in(every_unit, shared_holder, count);
  }
  shared_holder.stack.clear();
  ASSERT_TRUE(shared_holder.stack.validate());
}

}  // namespace
}  // namespace zent_tests
