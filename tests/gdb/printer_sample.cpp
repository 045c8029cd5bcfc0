// The program that the pretty-printer test runs under gdb, and the
// formatter test under lldb: stacks in every state the printers must show,
// alive together where it stops, in stop_here.
#include <zent/zent_stack.hpp>

#include <cstddef>
#include <memory>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <string>
#include <utility>

namespace {

// An allocator that is not std::allocator, for the printer to name.
template <class T>
struct tracking_allocator {
  using value_type = T;

  tracking_allocator() = default;
  template <class U>
  tracking_allocator(const tracking_allocator<U>&) noexcept {
  }  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

  friend bool operator==(const tracking_allocator&, const tracking_allocator&) { return true; }
  friend bool operator!=(const tracking_allocator&, const tracking_allocator&) { return false; }
};

}  // namespace

// Where the debugger stops; the optimiser is off, so every stack of main is
// in memory.
void stop_here() {}

int main() {
  zent::stack<int> small{10, 20, 30};
  zent::stack<int> grown;
  for (int i = 0; i < 300; ++i) {
    grown.push(2 * i);
  }
  // More elements than a debugger shows at once.
  zent::stack<int> large;
  for (int i = 0; i < 1000000; ++i) {
    large.push(i);
  }
  zent::stack<int> after_pop;
  for (int i = 0; i < 9; ++i) {
    after_pop.push(i);
  }
  after_pop.pop();
  const zent::stack<int> empty;
  zent::stack<int> moved_from{1, 2};
  const zent::stack<int> taker(std::move(moved_from));
  const zent::stack<std::string> names{"ada", "grace"};
  zent::stack<long, zent::indexable_stack_impl<long, 3, 4>> geometry;
  for (long i = 0; i < 10; ++i) {
    geometry.push(i);
  }
  const zent::stack<int, zent::indexable_stack_impl<int, 2, 8, tracking_allocator<int>>> tracked{5};
  // The storage used on its own, without the stack's standard names.
  const zent::indexable_stack_impl<int> storage{4, 5};
#if ZENT_HAS_PMR
  const zent::pmr::stack<int> polymorphic{7, 8};
  const auto polymorphic_count = polymorphic.count();
#else
  const auto polymorphic_count = 0;
#endif
  // The 64-bit stack, and one past its first buffer.
  zent::stack64<int> wide{1, 2, 3};
  zent::stack64<long> wide_grown;
  for (long i = 0; i < 20; ++i) {
    wide_grown.push(3 * i);
  }
  const zent::stack<int>& alias = small;
  const zent::stack<int>::iterator middle = grown.begin() + 100;
  const zent::stack<int>::const_iterator third = small.cbegin() + 2;
  const zent::stack<int>::iterator singular;
  // In the second buffer of a chain that grows by three.
  const auto ninth = geometry.cbegin() + 9;
  const zent::stack64<long>::iterator wide_twelfth = wide_grown.begin() + 12;
  stop_here();
  return (*middle + *third + *ninth + alias.count() + empty.count() + taker.count() +
          names.count() + geometry.count() + tracked.count() + storage.count() + polymorphic_count +
          large.count() + after_pop.count() + static_cast<int>(singular == middle) +
          static_cast<int>(wide.count() + wide_grown.count() + *wide_twelfth)) == 0
             ? 1
             : 0;
}
