// Units built with different paging macros share one program: each grows
// its own stacks correctly, and each setting has a stack type of its own,
// so that no unit runs another's definition of a member.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "configured_units.hpp"

namespace {

TEST(MixedConfigurations, EveryUnitGrowsItsOwnStacks) {
  const configured_result results[] = {default_unit(), no_prefault_unit(), huge_pages_unit(),
                                       huge_pages_no_prefault_unit()};
  std::set<std::string> types;
  for (const configured_result& result : results) {
    EXPECT_TRUE(result.valid) << result.stack_type;
    types.insert(result.stack_type);
  }
  EXPECT_EQ(types.size(), 4u) << "two settings share a stack type";
}

}  // namespace
