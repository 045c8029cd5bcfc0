// What a failure leaves of a zent::stack, part two: the strong guarantee of
// assign, resize and append_range in every state of the chain, proven by
// countdown fault injection, and the failures that the countdown cannot
// see: a moved-from argument, an element made early, and a moved-from
// stack, which has no buffer.
#include <zent/zent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

// What an operation that failed with the strong guarantee must leave: the
// same elements at the same addresses, the same capacity and no slot or
// element more or less.
template <class Stack>
class untouched_state {
 public:
  explicit untouched_state(const Stack& s)
      : values_(values_of(s)),
        addresses_(addresses_of(s)),
        capacity_(s.capacity()),
        live_blocks_(allocations().live_blocks()),
        live_elements_(elements().live) {}

  void expect_in(const Stack& s) const {
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(values_of(s), values_);
    EXPECT_EQ(addresses_of(s), addresses_);
    EXPECT_EQ(s.capacity(), capacity_);
    EXPECT_EQ(allocations().live_blocks(), live_blocks_);
    EXPECT_EQ(elements().live, live_elements_);
  }

 private:
  std::vector<int> values_;
  std::vector<const void*> addresses_;
  int capacity_;
  long live_blocks_;
  long live_elements_;
};

// Replacing, resizing and appending under countdown fault injection, on
// stacks of throwing_copy over counting allocators in each geometry.
template <class Case>
class StackFaultInjectionTest : public CountersTest {};

using throwing_copy_geometries =
    ::testing::Types<stack_case<throwing_copy, 2, 8>, stack_case<throwing_copy, 3, 4>,
                     stack_case<throwing_copy, 2, 1>>;

TYPED_TEST_SUITE(StackFaultInjectionTest, throwing_copy_geometries, stack_case_names);

TYPED_TEST(StackFaultInjectionTest, ReplacingResizingAndAppendingAreStrong) {
  using stack_type = typename TypeParam::counting_stack;
  const chain_geometry geometry = TypeParam::geometry;
  const std::vector<throwing_copy> source = {throwing_copy(1),  throwing_copy(2), throwing_copy(3),
                                             throwing_copy(4),  throwing_copy(5), throwing_copy(6),
                                             throwing_copy(7),  throwing_copy(8), throwing_copy(9),
                                             throwing_copy(10), throwing_copy(11)};
  const std::vector<int> source_values = values_of(source);
  const long source_elements = elements().live;
  // 100 elements, or three short of the fourth boundary where that is less:
  // four buffers, the newest partly filled.
  const int four_buffers = std::min(100, geometry.boundaries(4)[3] - 3);
  ASSERT_EQ(geometry.buffer_count_after_pushes(four_buffers), 4);
  const int initial = geometry.initial;
  const struct {
    std::string name;
    std::function<void(stack_type&)> make;
  } states[] = {
      {"empty", [](stack_type& s) { s = stack_type(); }},
      {"a full first buffer",
       [initial](stack_type& s) { s = throwing_stack_of<stack_type>(0, initial); }},
      {"an emptied newest buffer",
       [initial](stack_type& s) {
         s = throwing_stack_of<stack_type>(0, initial + 1);
         s.pop();
       }},
      {"four buffers of " + std::to_string(four_buffers) + " elements",
       [four_buffers](stack_type& s) { s = throwing_stack_of<stack_type>(0, four_buffers); }},
      {"moved from",
       [](stack_type& s) {
         s = throwing_stack_of<stack_type>(0, 3);
         const stack_type taken(std::move(s));
       }},
  };
  // Each operation, with the elements it leaves and the copies and
  // allocations it makes, given the stack it starts from.
  struct operation {
    const char* name;
    std::function<void(stack_type&)> apply;
    std::function<std::vector<int>(const std::vector<int>&)> result;
    std::function<int(int count)> copies;
    std::function<int(int count, int capacity)> allocations;
  };
  // The blocks that pushing `added` elements onto a stack of this count
  // and capacity allocates: the buffers it adds (the emptied newest buffer
  // that a pop left is used again, and a moved-from stack has none), and the
  // table of buffer origins when the second buffer comes with a factor of 2.
  const auto pushes_to = [&geometry](int count, int capacity, int added) {
    if (added == 0) {
      return 0;
    }
    const int before = geometry.buffer_count_of_capacity(capacity);
    const int after = geometry.buffer_count_after_pushes(count + added);
    const bool makes_table = geometry.factor == 2 && before < 2 && after >= 2;
    return after - before + (makes_table ? 1 : 0);
  };
  const auto with_source = [&](std::vector<int> v) {
    v.insert(v.end(), source_values.begin(), source_values.end());
    return v;
  };
  const int m = static_cast<int>(source.size());
  const operation operations[] = {
      {"assign(n, x)", [&](stack_type& s) { s.assign(30, source[0]); },
       [](const std::vector<int>&) { return std::vector<int>(30, 1); }, [](int) { return 30; },
       [](int, int) { return 1; }},
      {"assign(first, last)", [&](stack_type& s) { s.assign(source.begin(), source.end()); },
       [&](const std::vector<int>&) { return source_values; }, [&](int) { return m; },
       [](int, int) { return 1; }},
      {"assign of an input range",
       [&](stack_type& s) { s.assign(input_only(source.begin()), input_only(source.end())); },
       [&](const std::vector<int>&) { return source_values; }, [&](int) { return m; },
       [&](int, int) { return geometry.blocks_after_pushes(m); }},
      {"assign({...})",
       [](stack_type& s) {
         s.assign({throwing_copy(5), throwing_copy(6)});
       },
       [](const std::vector<int>&) {
         return std::vector<int>{5, 6};
       },
       [](int) { return 2; }, [](int, int) { return 1; }},
      {"resize(n)", [](stack_type& s) { s.resize(s.count() + 30); },
       [](std::vector<int> v) {
         v.resize(v.size() + 30, 0);
         return v;
       },
       [](int) { return 0; },
       [&](int count, int capacity) { return pushes_to(count, capacity, 30); }},
      {"resize(n, x)", [&](stack_type& s) { s.resize(s.count() + 30, source[1]); },
       [](std::vector<int> v) {
         v.resize(v.size() + 30, 2);
         return v;
       },
       [](int) { return 30; },
       [&](int count, int capacity) { return pushes_to(count, capacity, 30); }},
      {"append_range of a vector", [&](stack_type& s) { s.append_range(source); }, with_source,
       [&](int) { return m; },
       [&](int count, int capacity) { return pushes_to(count, capacity, m); }},
      {"append_range of an input range",
       [&](stack_type& s) { s.append_range(as_input_range(source)); }, with_source,
       [&](int) { return m; },
       [&](int count, int capacity) { return pushes_to(count, capacity, m); }},
      {"append_range of itself", [](stack_type& s) { s.append_range(s); },
       [](std::vector<int> v) {
         const std::vector<int> once = v;
         v.insert(v.end(), once.begin(), once.end());
         return v;
       },
       [](int count) { return count; },
       [&](int count, int capacity) { return pushes_to(count, capacity, count); }},
  };
  for (const auto& state : states) {
    for (const operation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + " on " + state.name);
      stack_type s;
      std::unique_ptr<untouched_state<stack_type>> before;
      std::vector<int> start_values;
      int start_count = 0;
      int start_capacity = 0;
      const failures_seen seen = inject_failures(
          [&] {
            state.make(s);
            before = std::make_unique<untouched_state<stack_type>>(s);
            start_values = values_of(s);
            start_count = s.count();
            start_capacity = s.capacity();
          },
          [&] { op.apply(s); },
          [&] {
            before->expect_in(s);
            // The stack still works.
            s.emplace(-1);
            s.pop();
            ASSERT_TRUE(s.validate());
          });
      ASSERT_TRUE(s.validate());
      EXPECT_EQ(values_of(s), op.result(start_values));
      EXPECT_EQ(seen.copies, op.copies(start_count));
      EXPECT_EQ(seen.allocations, op.allocations(start_count, start_capacity));
      EXPECT_EQ(elements().live, source_elements + s.count());
    }
  }
}

// ---------------------------------------------------------------------------
// Failures that the countdown cannot see: a moved-from argument, an
// element made early, and a moved-from stack, which has no buffer.

TEST_F(CountersTest, AMovingPushWhoseBufferCannotBeAllocatedDoesNotTakeTheArgument) {
  counting_stack_of<move_only> s;
  for (int i = 0; i < 8; ++i) {
    s.push(move_only(i));
  }
  move_only x(8);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(std::move(x)), std::bad_alloc);
  EXPECT_EQ(x.value(), 8) << "the failed push moved from its argument";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.top().value(), 7);
  ASSERT_TRUE(s.validate());
  s.push(std::move(x));
  EXPECT_EQ(s.top().value(), 8);
}

TEST_F(CountersTest, AnEmplaceWhoseBufferCannotBeAllocatedLeavesTheStackAsItWas) {
  counting_stack_of<counted> s;
  for (int i = 0; i < 8; ++i) {
    s.emplace(i);
  }
  const long constructed = elements().constructions;
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.emplace(8), std::bad_alloc);
  EXPECT_EQ(elements().constructions, constructed) << "an element was made without a slot";
  EXPECT_EQ(s.count(), 8);
  EXPECT_EQ(s.capacity(), 8);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(values_of(s), iota_values(8));
}

TEST_F(CountersTest, AFailedFirstPushOnAMovedFromStackLeavesItEmpty) {
  counting_stack_of<throwing_copy> s;
  s.emplace(1);
  counting_stack_of<throwing_copy> t(std::move(s));
  const throwing_copy x(5);
  allocations().fail_countdown = 1;
  EXPECT_THROW(s.push(x), std::bad_alloc);  // NOLINT(bugprone-use-after-move)
  allocations().fail_countdown = 0;
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  elements().copy_countdown = 1;
  EXPECT_THROW(s.push(x), copy_failure);
  ASSERT_TRUE(s.validate());
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_EQ(allocations().live_blocks(), 1) << "only t's buffer is outstanding";
  s.push(x);
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.top().value(), 5);
}

}  // namespace
}  // namespace zent_tests
