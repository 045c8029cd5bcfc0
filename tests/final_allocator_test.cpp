// zent::stack's allocator type and the space an allocator takes: the empty
// allocator costs none, and only one with state does; and allocators
// declared final, which zent::stack takes with or without state.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// The allocator type and the space it takes

static_assert(std::is_same<int_stack::allocator_type, std::allocator<int>>::value, "");
#if ZENT_HAS_PMR
static_assert(std::is_same<zent::pmr::stack<int>::allocator_type,
                           std::pmr::polymorphic_allocator<int>>::value,
              "");
#endif

// The empty allocator costs no space: the stack is its fields alone (the
// chain's newest buffer, capacity, first-buffer size, origins, table and
// reciprocal, then the newest slot and the count in one 16-byte block, and
// the current buffer's first slot and extent kept beside them).
struct chain_fields {
  struct {
    void* buff;
    std::int32_t cap;
    std::int32_t first_slots;
    const void* origins;
    void* table;
    double reciprocal;
  } chain;
  alignas(16) void* last;
  std::int32_t cnt;
  struct {
    void* begin;
    std::uintptr_t bytes;
  } current;
};
static_assert(sizeof(int_stack) == sizeof(chain_fields),
              "zent::stack<int> holds nothing beside its chain's fields");
static_assert(sizeof(zent::stack<std::string>) == sizeof(int_stack), "");
static_assert(alignof(int_stack) == alignof(chain_fields), "");

// ---------------------------------------------------------------------------
// Allocators declared final: zent::stack takes one, with or without state,
// and an empty allocator that it can derive from still costs it no space.

// stateless_allocator, closed to derivation.
template <class T>
class final_stateless_allocator final : public stateless_allocator<T> {
 public:
  final_stateless_allocator() noexcept = default;
  template <class U>
  final_stateless_allocator(const final_stateless_allocator<U>&) noexcept {}  // NOLINT
};

// A counting_allocator, whose id is its state, closed to derivation.
template <class T>
class final_counting_allocator final : public counting_allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = final_counting_allocator<U>;
  };

  final_counting_allocator() noexcept = default;
  explicit final_counting_allocator(int id) noexcept : counting_allocator<T>(id) {}
  template <class U>
  final_counting_allocator(const final_counting_allocator<U>& other) noexcept  // NOLINT
      : counting_allocator<T>(other.id()) {}

  final_counting_allocator select_on_container_copy_construction() const { return *this; }
};

template <class Alloc>
using int_stack_with = zent::stack<int, zent::indexable_stack_impl<int, 2, 8, Alloc>>;

// Pushes 0 to n - 1, checking the chain after every push.
template <class Stack>
void grow(Stack& s, int n) {
  for (int i = 0; i < n; ++i) {
    s.push(i);
    ASSERT_TRUE(s.validate()) << "after push " << i;
  }
}

TEST(FinalAllocator, StatelessOneServesGrowthCopyMoveAndSwap) {
  using stack = int_stack_with<final_stateless_allocator<int>>;
  stack s;
  grow(s, 100);
  EXPECT_EQ(s.capacity(), 120);
  EXPECT_EQ(values_of(s), iota_values(100));

  stack copy(s);
  for (int i = 0; i < 50; ++i) {
    copy.pop();
  }
  EXPECT_TRUE(copy.validate());
  EXPECT_EQ(values_of(copy), iota_values(50));

  stack moved(std::move(s));
  EXPECT_TRUE(s.validate());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(s.is_empty());
  moved.swap(copy);
  EXPECT_EQ(values_of(moved), iota_values(50));
  EXPECT_EQ(values_of(copy), iota_values(100));
  s = std::move(copy);
  EXPECT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(100));
}

TEST(FinalAllocator, StatefulOneIsKeptAndMakesEverySlot) {
  using allocator = final_counting_allocator<int>;
  using stack = int_stack_with<allocator>;
  reset_counters();
  {
    stack s{allocator(7)};
    grow(s, 100);
    EXPECT_EQ(s.get_allocator().id(), 7);

    const stack copy(s);
    EXPECT_EQ(copy.get_allocator().id(), 7);
    EXPECT_EQ(values_of(copy), iota_values(100));

    stack other{allocator(9)};
    grow(other, 10);
    other = s;  // does not propagate: keeps its own allocator
    EXPECT_EQ(other.get_allocator().id(), 9);
    EXPECT_EQ(values_of(other), iota_values(100));

    const stack moved(std::move(s));
    EXPECT_EQ(moved.get_allocator().id(), 7);
    EXPECT_EQ(values_of(moved), iota_values(100));

    const auto& registry = allocations();
    EXPECT_EQ(registry.live_blocks_of(7), 5);  // 4 buffers in moved, 1 in copy
    EXPECT_EQ(registry.live_blocks_of(9), 1);  // other's copy of s, in one buffer
  }
  const auto& registry = allocations();
  EXPECT_TRUE(registry.clean());
  EXPECT_EQ(registry.live_blocks(), 0);
  EXPECT_EQ(registry.allocations, registry.deallocations);
}

TEST(FinalAllocator, OnlyAnAllocatorWithStateTakesSpace) {
  // An allocator of one pointer costs at most a pointer (it may fill the
  // padding before the 16-byte aligned fields), so a stack over an empty
  // allocator that costs the same as one without it costs nothing.
#if ZENT_HAS_PMR
  EXPECT_LE(sizeof(zent::pmr::stack<int>),
            sizeof(zent::stack<int>) + sizeof(std::pmr::polymorphic_allocator<int>));
#endif
  EXPECT_EQ(sizeof(int_stack_with<stateless_allocator<int>>), sizeof(zent::stack<int>));
}

}  // namespace
}  // namespace zent_tests
