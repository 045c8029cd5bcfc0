// zent::pmr::stack: every slot and the table of buffer origins come from
// the memory resource, its exhaustion is a strong failure, the allocator
// is passed on to the elements, and copies and moves between resources
// take the resource that the allocator's traits say.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// Polymorphic allocators

TEST_F(CountersTest, PolymorphicAllocatorTakesEverySlotFromTheResource) {
#if ZENT_HAS_PMR
  alignas(std::max_align_t) static unsigned char arena[32768];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<int> s(&resource);
  EXPECT_EQ(s.get_allocator().resource(), &resource);
  for (int i = 0; i < 1000; ++i) {
    s.push(i);
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(1000));
  const auto inside = [](const void* p) {
    const auto* byte = static_cast<const unsigned char*>(p);
    return byte >= arena && byte < arena + sizeof arena;
  };
  for (const int& x : s) {
    ASSERT_TRUE(inside(&x)) << "element " << x << " is outside the resource";
  }
  // Pops, clear and more pushes keep using the resource.
  for (int i = 0; i < 500; ++i) {
    s.pop();
  }
  s.clear();
  for (int i = 0; i < 100; ++i) {
    s.push(i);
  }
  for (const int& x : s) {
    ASSERT_TRUE(inside(&x));
  }
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

TEST_F(CountersTest, PolymorphicAllocatorExhaustionIsAStrongFailure) {
#if ZENT_HAS_PMR
  alignas(std::max_align_t) static unsigned char arena[512];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<int> s(&resource);
  int pushed = 0;
  try {
    for (; pushed < 1000; ++pushed) {
      s.push(pushed);
    }
    FAIL() << "the resource never ran out";
  } catch (const std::bad_alloc&) {
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), pushed);
  EXPECT_EQ(s.capacity(), pushed) << "the push failed at a full buffer";
  EXPECT_EQ(values_of(s), iota_values(pushed));
  s.pop();
  s.push(-1);
  EXPECT_EQ(s.top(), -1);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

TEST_F(CountersTest, PolymorphicAllocatorIsPassedOnToTheElements) {
#if ZENT_HAS_PMR
  alignas(std::max_align_t) static unsigned char arena[65536];
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena,
                                               std::pmr::null_memory_resource());
  zent::pmr::stack<std::pmr::string> s(&resource);
  for (int i = 0; i < 40; ++i) {
    s.emplace("a string far too long for the small-string buffer " + std::to_string(i));
    ASSERT_EQ(s.top().get_allocator().resource(), &resource);
  }
  EXPECT_EQ(s.top(), "a string far too long for the small-string buffer 39");
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

#if ZENT_HAS_PMR
// Passes every request on to the default resource, counting them.
class counting_resource : public std::pmr::memory_resource {
 public:
  int allocations = 0;
  std::size_t bytes_in_use = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    bytes_in_use += bytes;
    return std::pmr::get_default_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    bytes_in_use -= bytes;
    std::pmr::get_default_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};
#endif

// Everything but the buffer records comes from the resource: the slots of
// every buffer, and the table of buffer origins made with the second one.
TEST_F(CountersTest, PolymorphicAllocatorMakesTheOriginTableToo) {
#if ZENT_HAS_PMR
  counting_resource resource;
  {
    zent::pmr::stack<int> s(&resource);
    for (int i = 0; i < 8; ++i) {
      s.push(i);
    }
    EXPECT_EQ(resource.allocations, 1);
    for (int i = 8; i < 1000; ++i) {
      s.push(i);
    }
    EXPECT_EQ(resource.allocations, default_geometry.blocks_after_pushes(1000));
    EXPECT_GT(resource.bytes_in_use, sizeof(int) * static_cast<std::size_t>(s.capacity()));
  }
  EXPECT_EQ(resource.bytes_in_use, 0u);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

TEST_F(CountersTest, PolymorphicStackCopiesAndMoves) {
#if ZENT_HAS_PMR
  alignas(std::max_align_t) static unsigned char first_arena[8192];
  alignas(std::max_align_t) static unsigned char second_arena[8192];
  std::pmr::monotonic_buffer_resource first(first_arena, sizeof first_arena,
                                            std::pmr::null_memory_resource());
  std::pmr::monotonic_buffer_resource second(second_arena, sizeof second_arena,
                                             std::pmr::null_memory_resource());
  zent::pmr::stack<int> a(&first);
  for (int i = 0; i < 50; ++i) {
    a.push(i);
  }
  // A copy takes the default resource, as select_on_container_copy_construction says.
  const zent::pmr::stack<int> copy(a);
  EXPECT_EQ(copy.get_allocator().resource(), std::pmr::get_default_resource());
  EXPECT_TRUE(copy == a);
  // The allocator-extended copy takes the one given.
  const zent::pmr::stack<int> copy_in_second(a, &second);
  EXPECT_EQ(copy_in_second.get_allocator().resource(), &second);
  EXPECT_TRUE(copy_in_second == a);
  // Move assignment between resources moves the elements into the target's.
  zent::pmr::stack<int> b(&second);
  b.push(-1);
  b = std::move(a);
  EXPECT_EQ(b.get_allocator().resource(), &second);
  EXPECT_EQ(values_of(b), iota_values(50));
  for (const int& x : b) {
    const auto* byte = reinterpret_cast<const unsigned char*>(&x);
    ASSERT_TRUE(byte >= second_arena && byte < second_arena + sizeof second_arena);
  }
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.get_allocator().resource(), &first);
  a.push(1);
  EXPECT_EQ(a.top(), 1);
#else
  GTEST_SKIP() << "this standard library has no std::pmr";
#endif
}

}  // namespace
}  // namespace zent_tests
