# Whether this build can run parallel algorithms on oneTBB: the standard
# library's std::execution::par (libstdc++ runs it on oneTBB) and
# tbb::parallel_for. Sets ZENT_HAVE_PARALLEL_ALGORITHMS; where it is on,
# targets link TBB::tbb.
find_package(TBB QUIET)
if(TBB_FOUND)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES TBB::tbb)
  check_cxx_source_compiles([[
#include <algorithm>
#include <execution>
#include <vector>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
int main() {
  std::vector<int> v(64, 1);
  std::for_each(std::execution::par, v.begin(), v.end(), [](int& x) { x += 1; });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, v.size()), [](const auto&) {});
  return v[0] == 2 ? 0 : 1;
}
]] ZENT_HAVE_PARALLEL_ALGORITHMS)
  unset(CMAKE_REQUIRED_LIBRARIES)
else()
  set(ZENT_HAVE_PARALLEL_ALGORITHMS OFF)
endif()
