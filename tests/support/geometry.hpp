// The one model of a stack's chain of buffers that the tests compare with:
// for a growth factor and a first buffer size, which buffers pushes make,
// which buffers pops keep, and the counts at which the chain changes.
#ifndef ZENT_TESTS_SUPPORT_GEOMETRY_HPP
#define ZENT_TESTS_SUPPORT_GEOMETRY_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zent_tests {

// The slots of each buffer, oldest first, as the model gives them and as
// allocation_registry records the blocks.
using slots = std::vector<std::size_t>;

struct chain_geometry {
  int factor;
  int initial;

  // The slots of each buffer, oldest first, of a stack whose first buffer
  // has `first` slots once pushes alone brought it to n elements.
  std::vector<std::size_t> buffers_after_pushes(int n, int first) const;
  // The same for a default-constructed stack (first buffer: initial slots).
  std::vector<std::size_t> buffers_after_pushes(int n) const;
  int buffer_count_after_pushes(int n) const;
  // The allocator's blocks of that stack: its buffers and, once it has two
  // with a growth factor of 2, its table of buffer origins.
  int blocks_after_pushes(int n) const;
  int capacity_after_pushes(int n) const;
  // The capacity of a default-constructed stack that pops brought down to n
  // from more: the emptied buffer that held the popped element stays until
  // the next pop, so every buffer whose first index is at most n is kept.
  int capacity_after_pop_to(int n) const;
  // The lengths of the runs that segments() gives of a stack that pushes
  // alone brought to n elements: one per buffer that holds any, oldest
  // first, the newest cut to what it holds.
  std::vector<std::size_t> run_lengths_after_pushes(int n) const;
  // The buffers of a default-constructed stack whose pushes and pops left
  // it this capacity, one of the boundaries; 0 for a moved-from stack,
  // which has none.
  int buffer_count_of_capacity(int capacity) const;
  // The largest capacity the chain can reach: that of the most buffers
  // whose slots a 32-bit count holds, each at most `largest_buffer` slots.
  std::int64_t capacity_limit(std::uint64_t largest_buffer = UINT64_MAX) const;
  // The capacities after 1, 2, ..., `buffers` buffers: the counts at which a
  // push adds a buffer.
  std::vector<int> boundaries(int buffers) const;
  // 0, 1, each of the first three boundaries with its neighbours, 100 and
  // 1000, sorted and each once: sizes that reach into every kind of state.
  std::vector<int> sizes_crossing_boundaries() const;
  // "Factor/Initial", for test names and traces.
  std::string name() const;
};

// The geometry of zent::stack's default storage.
constexpr chain_geometry default_geometry{2, 8};

// The capacity of a default zent::stack that pushes alone brought to n.
inline int capacity_after_pushes(int n) { return default_geometry.capacity_after_pushes(n); }

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_GEOMETRY_HPP
