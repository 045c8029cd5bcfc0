// The version that <zent/zent_stack.hpp> announces is the one CMakeLists.txt
// gives the project; the build passes the latter in.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#if !defined(ZENT_PROJECT_VERSION_MAJOR) || !defined(ZENT_PROJECT_VERSION_MINOR) || \
    !defined(ZENT_PROJECT_VERSION_PATCH)
#error "the build must define ZENT_PROJECT_VERSION_MAJOR, _MINOR and _PATCH"
#endif

namespace zent_tests {
namespace {

TEST(Version, TheHeaderMacrosAreTheProjectVersion) {
  EXPECT_EQ(ZENT_VERSION_MAJOR, ZENT_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(ZENT_VERSION_MINOR, ZENT_PROJECT_VERSION_MINOR);
  EXPECT_EQ(ZENT_VERSION_PATCH, ZENT_PROJECT_VERSION_PATCH);
}

}  // namespace
}  // namespace zent_tests
