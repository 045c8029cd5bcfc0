// Unit tests of the containers that the zent_test driver's benchmarks
// fill: the three that each growth benchmark grows alike, the
// self-pointing records among them, and the five that the indexing and
// iteration benchmarks walk.
#include <zent/test/zent_test.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace zent_tests {
namespace {

using namespace zent_test_stacks;  // NOLINT(google-build-using-namespace)

// --- growth containers ------------------------------------------------------

const std::vector<int>& growth_counts() {
  // The growth test also divides these by 40 and 10, so one size fills some containers and leaves
  // others empty: 9 gives 9, 0 and 0, while 400 gives 400, 10 and 40. -45 stays negative after
  // both divisions (-1 and -4), so growth of all three element types meets a negative count.
  static const std::vector<int> values = {0, 1, 8, 9, 200, 400, -45};
  return values;
}

// Whether `record` is a default-valued record that points at itself.
testing::AssertionResult is_own_default_record(const fubar& record) {
  if (record.number != 10 || record.text != "hello") {
    return testing::AssertionFailure()
           << "holds " << record.number << ", \"" << record.text << "\"";
  }
  if (record.self != &record) {
    return testing::AssertionFailure()
           << "self " << record.self << " is not its address " << &record;
  }
  return testing::AssertionSuccess();
}

// The three containers of one growth benchmark.
template <class T>
struct growth_containers {
  std::vector<T> vec;
  std::deque<T> deq;
  zent::stack<T> stk;
};

// Checks that `grown` holds `expected` elements in each container, each
// accepted by `holds(element, index)`.
template <class T, class Holds>
void expect_grown_alike(growth_containers<T>& grown, int expected, Holds holds) {
  // A failed ASSERT leaves only this function, so the caller goes on with its next element type.
  // The sizes must agree before the loop, which indexes all three containers up to expected - 1.
  ASSERT_EQ(static_cast<int>(grown.vec.size()), expected);
  ASSERT_EQ(static_cast<int>(grown.deq.size()), expected);
  ASSERT_EQ(grown.stk.count(), expected);
  ASSERT_TRUE(grown.stk.validate());
  for (int i = 0; i < expected; ++i) {
    SCOPED_TRACE(i);
    const auto at = static_cast<std::size_t>(i);
    EXPECT_TRUE(holds(grown.vec[at], i));
    EXPECT_TRUE(holds(grown.deq[at], i));
    EXPECT_TRUE(holds(grown.stk[i], i));
  }
  // The top is looked at only when an element exists; a count of 9 already gives no strings, as 9
  // / 40 is 0.
  if (expected > 0) {
    EXPECT_TRUE(holds(grown.stk.top(), expected - 1));
  }
}

// Each element type with the count its benchmark passes: the count itself
// for int, a fortieth for "hello", a tenth for the record.
TEST(GrowthContainersTest, EachBenchmarkGrowsItsThreeContainersAlike) {
  for (int count : growth_counts()) {
    SCOPED_TRACE(count);
    {
      SCOPED_TRACE("int");
      growth_containers<int> grown;
      grow_vector(grown.vec, count);
      grow_vector(grown.deq, count);
      grow_stack(grown.stk, count);
      expect_grown_alike(grown, std::max(count, 0), [](int x, int i) { return x == i; });
    }
    {
      SCOPED_TRACE("std::string");
      growth_containers<std::string> grown;
      grow_vector(grown.vec, "hello", count / 40);
      grow_vector(grown.deq, "hello", count / 40);
      grow_stack(grown.stk, "hello", count / 40);
      expect_grown_alike(grown, std::max(count / 40, 0),
                         [](const std::string& x, int) { return x == "hello"; });
    }
    {
      SCOPED_TRACE("fubar");
      growth_containers<fubar> grown;
      // The temporary passed here dies at the end of the statement. A self pointer taken over from
      // it unchanged would fail the check, since each element has to hold its own address.
      grow_vector(grown.vec, fubar(), count / 10);
      grow_vector(grown.deq, fubar(), count / 10);
      grow_stack(grown.stk, fubar(), count / 10);
      expect_grown_alike(grown, std::max(count / 10, 0),
                         [](const fubar& x, int) { return is_own_default_record(x); });
    }
  }
}

TEST(GrowthContainersTest, RecordsPointAtThemselvesAfterTheVectorReallocated) {
  std::vector<fubar> vec;
  grow_vector(vec, fubar(), 1);
  const std::size_t first_capacity = vec.capacity();
  const fubar* const first_storage = vec.data();
  grow_vector(vec, fubar(), 40);
  ASSERT_EQ(vec.size(), 41U);
  // Without a reallocation the loop below would prove nothing, so both the capacity and the
  // storage address must have changed between one element and 41.
  ASSERT_NE(vec.capacity(), first_capacity);
  ASSERT_NE(vec.data(), first_storage);
  for (const fubar& record : vec) {
    EXPECT_TRUE(is_own_default_record(record));
  }
}

TEST(GrowthContainersTest, StackRecordsStayInPlaceWhileTheStackGrows) {
  zent::stack<fubar> stk;
  grow_stack(stk, fubar(), 1);
  // Taken while the stack holds one record and compared after 99 more pushes: unlike the vector's,
  // this address must survive growth.
  const fubar* const first = &stk[0];
  grow_stack(stk, fubar(), 99);
  ASSERT_EQ(stk.count(), 100);
  EXPECT_EQ(&stk[0], first);
  for (int i = 0; i < stk.count(); ++i) {
    EXPECT_TRUE(is_own_default_record(stk[i]));
  }
}

TEST(FubarTest, DefaultRecordPointsAtItself) {
  const fubar record;
  EXPECT_TRUE(is_own_default_record(record));
}

TEST(FubarTest, CopyPointsAtItselfNotAtTheSource) {
  fubar source;
  source.number = 3;
  source.text = "other";
  const fubar copy(source);
  EXPECT_EQ(copy.number, 3);
  EXPECT_EQ(copy.text, "other");
  EXPECT_EQ(copy.self, &copy);
  EXPECT_EQ(source.self, &source);
}

// --- iteration and indexing containers -------------------------------------

// Whether the stack's elements lie in one array, index i at slot i.
bool in_one_array(int_stack& s) {
  // Starting at 1 lets a stack of zero or one element pass without reading s[0], which an empty
  // stack does not have.
  for (int i = 1; i < s.count(); ++i) {
    if (&s[i] != &s[0] + i) {
      return false;
    }
  }
  return true;
}

// One fill count with the capacity a stack reaches by pushing that many elements. The capacities
// match buffers that double from 8: 8 + 16 = 24 holds 9 elements, and 8 + 16 + 32 + 64 + 128 = 248
// is the first such sum to hold 200.
struct filled_case {
  int count;
  int grown_capacity;
};

TEST(FilledContainersTest, FiveContainersHoldTheirIndices) {
  const std::vector<filled_case> cases = {
      {0, 8}, {1, 8}, {7, 8}, {8, 8}, {9, 24}, {200, 248},
  };
  for (const filled_case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(capacity_after_pushes(c.count), c.grown_capacity);
    filled_containers filled(c.count);
    ASSERT_EQ(static_cast<int>(filled.vec.size()), c.count);
    ASSERT_EQ(static_cast<int>(filled.fixed_deq.size()), c.count);
    ASSERT_EQ(static_cast<int>(filled.grown_deq.size()), c.count);
    ASSERT_EQ(filled.fixed_stack.count(), c.count);
    ASSERT_EQ(filled.grown_stack.count(), c.count);
    for (int i = 0; i < c.count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      EXPECT_EQ(filled.vec[at], i);
      EXPECT_EQ(filled.fixed_deq[at], i);
      EXPECT_EQ(filled.grown_deq[at], i);
      EXPECT_EQ(filled.fixed_stack[i], i);
      EXPECT_EQ(filled.grown_stack[i], i);
    }
    // A stack built for its count must have exactly that capacity but at least 8, so 200 gives 200
    // and 1 gives 8, where the pushed one has 248 and 8.
    EXPECT_EQ(filled.fixed_stack.capacity(), std::max(c.count, 8));
    EXPECT_TRUE(in_one_array(filled.fixed_stack));
    EXPECT_EQ(filled.grown_stack.capacity(), c.grown_capacity);

    EXPECT_TRUE(vector_indexing(filled.vec));
    EXPECT_TRUE(vector_indexing(filled.fixed_deq));
    EXPECT_TRUE(vector_indexing(filled.grown_deq));
    EXPECT_TRUE(stack_indexing(filled.fixed_stack));
    EXPECT_TRUE(stack_indexing(filled.grown_stack));

    // n_counter after one pass, starting from a value no pass leaves.
    const auto visits_of = [](auto pass, auto& container) {
      // A pass over an empty container has to bring this to 0, and one over nine elements to 9, so
      // the pass must reset the counter itself instead of adding to what it finds.
      n_counter = -1;
      pass(container);
      return n_counter;
    };
    // vector_iteration accepts both vector and deque, so its bare name cannot be deduced as one
    // argument type; the generic lambda can. stack_iteration has a single signature and is passed
    // by name.
    const auto vector_pass = [](auto& container) { vector_iteration(container); };
    EXPECT_EQ(visits_of(vector_pass, filled.vec), c.count);
    EXPECT_EQ(visits_of(vector_pass, filled.fixed_deq), c.count);
    EXPECT_EQ(visits_of(vector_pass, filled.grown_deq), c.count);
    EXPECT_EQ(visits_of(stack_iteration, filled.fixed_stack), c.count);
    EXPECT_EQ(visits_of(stack_iteration, filled.grown_stack), c.count);
  }
}

TEST(FilledContainersTest, NegativeCountMakesEmptyContainers) {
  for (int count : {-1, -45}) {
    SCOPED_TRACE(count);
    // The construction goes through assert_returns_in_child first; a fatal failure there ends the
    // test before the same construction runs in this body.
    ASSERT_NO_FATAL_FAILURE(assert_returns_in_child([count] { filled_containers filled(count); }));
    filled_containers filled(count);
    EXPECT_TRUE(filled.vec.empty());
    EXPECT_TRUE(filled.fixed_deq.empty());
    EXPECT_TRUE(filled.grown_deq.empty());
    EXPECT_TRUE(filled.fixed_stack.is_empty());
    EXPECT_TRUE(filled.grown_stack.is_empty());
    EXPECT_EQ(filled.fixed_stack.capacity(), 8);
    EXPECT_EQ(filled.grown_stack.capacity(), 8);
    EXPECT_TRUE(vector_indexing(filled.vec));
    EXPECT_TRUE(stack_indexing(filled.grown_stack));
    n_counter = -1;
    stack_iteration(filled.grown_stack);
    EXPECT_EQ(n_counter, 0);
  }
}

}  // namespace
}  // namespace zent_tests
