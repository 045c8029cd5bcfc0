// What the stack asks of its elements and its allocator, and no more: a
// type that holds a stack of itself, an element that only its allocator
// may destroy, elements that cannot be copied made by count, the count
// constructor with an allocator, and an allocator written as C++03 code
// wrote one.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// ---------------------------------------------------------------------------
// An element type that is incomplete where its stack is declared

struct tree_node {
  int value = 0;
  zent::stack<tree_node> children;
};

struct wide_tree_node {
  int value = 0;
  zent::stack64<wide_tree_node> children;
};

// A tree of `depth` levels below `root`, each node with value * 10 + k for
// its k-th child.
template <class Node>
void grow_tree(Node& root, int depth, int breadth) {
  if (depth == 0) {
    return;
  }
  for (int k = 0; k < breadth; ++k) {
    Node& child = root.children.emplace_back();
    child.value = root.value * 10 + k;
    grow_tree(child, depth - 1, breadth);
  }
}

template <class Node>
long sum_of_tree(const Node& root) {
  long sum = root.value;
  for (const Node& child : root.children) {
    sum += sum_of_tree(child);
  }
  return sum;
}

template <class Node>
void expect_trees_to_work() {
  Node root;
  root.value = 1;
  grow_tree(root, 3, 3);
  ASSERT_TRUE(root.children.validate());
  EXPECT_EQ(root.children.count(), 3);
  EXPECT_EQ(root.children[2].children[1].children[0].value, 1210);
  const Node copy = root;
  EXPECT_EQ(sum_of_tree(copy), sum_of_tree(root));
  Node moved = std::move(root);
  EXPECT_EQ(sum_of_tree(moved), sum_of_tree(copy));
  moved.children.pop();
  moved.children.resize(5);
  ASSERT_TRUE(moved.children.validate());
  EXPECT_EQ(moved.children[4].value, 0);
}

TEST(StackOfIncompleteElements, ATypeHoldsAStackOfItself) {
  expect_trees_to_work<tree_node>();
  expect_trees_to_work<wide_tree_node>();
}

// ---------------------------------------------------------------------------
// An element that only its allocator destroys

using allocator_destroyed_stack =
    zent::stack<allocator_destroyed,
                zent::indexable_stack_impl<allocator_destroyed, 2, 8,
                                           lifetime_counting_allocator<allocator_destroyed>>>;

static_assert(!std::is_destructible<allocator_destroyed>::value,
              "the element cannot be destroyed but by its allocator");

TEST_F(CountersTest, AnElementThatOnlyItsAllocatorDestroysIsErasable) {
  {
    allocator_destroyed_stack s;
    for (int i = 0; i < 30; ++i) {
      s.emplace(i);
    }
    s.push(s.top());
    ASSERT_TRUE(s.validate());
    s.pop();
    s.resize(40);
    ASSERT_TRUE(s.validate());
    s.resize(10);
    ASSERT_TRUE(s.validate());
    const allocator_destroyed_stack copy(s);
    EXPECT_EQ(values_of(copy), iota_values(10));
    allocator_destroyed_stack counted_out(5);
    ASSERT_TRUE(counted_out.validate());
    EXPECT_EQ(values_of(counted_out), std::vector<int>(5, 0));
    s.clear();
    EXPECT_TRUE(s.is_empty());
  }
  EXPECT_EQ(allocations().constructs, allocations().destroys);
  EXPECT_GT(allocations().destroys, 0);
}

// ---------------------------------------------------------------------------
// Counts of value-initialised elements

TEST_F(CountersTest, ACountOfElementsThatCannotBeCopiedIsValueInitialisedEach) {
  zent::stack<std::unique_ptr<int>> s(100);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 100);
  for (const auto& p : s) {
    EXPECT_EQ(p, nullptr);
  }
  s.top() = std::make_unique<int>(7);
  s.resize(300);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(*s[99], 7);
  EXPECT_EQ(s[299], nullptr);
  s.resize(std::size_t{50});
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 50);
  const zent::stack64<std::unique_ptr<int>> wide(std::size_t{20});
  EXPECT_EQ(wide.count(), 20);
}

// Elements that can be copied are still n copies of one T(), as the count
// constructor has always made them; with an allocator, they come from it.
TEST_F(CountersTest, ACountOfCopyableElementsCopiesOneValueInitialisedElement) {
  using counted_stack = counting_stack_of<counted>;
  {
    const counted_stack s(6);
    EXPECT_EQ(elements().copies, 6);
    EXPECT_EQ(elements().constructions, 7);
    EXPECT_EQ(values_of(s), std::vector<int>(6, 0));
    const counted_stack t(4, counting_allocator<counted>(7));
    ASSERT_TRUE(t.validate());
    EXPECT_EQ(t.get_allocator().id(), 7);
    EXPECT_EQ(values_of(t), std::vector<int>(4, 0));
    const counted_stack wide(std::size_t{3}, counting_allocator<counted>(8));
    EXPECT_EQ(wide.get_allocator().id(), 8);
    EXPECT_EQ(values_of(wide), std::vector<int>(3, 0));
  }
  EXPECT_EQ(allocations().allocation_ids, (std::vector<int>{0, 7, 8}));
}

TEST_F(CountersTest, ACountWithAnAllocatorTakesTheAllocator) {
  using unique_stack = counting_stack_of<std::unique_ptr<int>>;
  unique_stack s(20, counting_allocator<std::unique_ptr<int>>(5));
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), 20);
  EXPECT_EQ(s.get_allocator().id(), 5);
  s.resize(40);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(allocations().allocation_ids, (std::vector<int>{5, 5}));
}

// ---------------------------------------------------------------------------
// An allocator as C++03 code wrote one

TEST_F(CountersTest, AnAllocatorDerivedFromTheStandardOneBuildsItsDirectory) {
  using legacy_stack =
      zent::stack<int, zent::indexable_stack_impl<int, 2, 8, legacy_allocator<int>>>;
  legacy_stack s;
  fill(s, 0, 100);
  s.reserve(1000);
  ASSERT_TRUE(s.validate());
  const legacy_stack copy(s);
  EXPECT_EQ(values_of(copy), iota_values(100));
  EXPECT_EQ(*(s.begin() + 77), 77);
  s.resize(10);
  s.shrink_to_fit();
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(10));
}

}  // namespace
}  // namespace zent_tests
