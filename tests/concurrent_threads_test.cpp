// zent::concurrent_stack under writers and readers at once, where every
// element a reader reaches below count() must be whole and every value
// pushed must be there exactly once at the end; a push held in its
// constructor, which the count must never cover; racing growth; and the
// announcements of pushes under way, which those guarantees rest on.
#include <zent/zent_concurrent_stack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "concurrent_stacks.hpp"
#include "test_support.hpp"

namespace zent_tests {
namespace {

// The publication alone: the count is the least of the claimed count and
// every bound announced, a push's floor is the next holder's bound, and
// withdrawing elements brings the floors down with the count.
TEST(ConcurrentAnnouncementTest, TheCountIsTheLeastOfTheClaimsAndTheBoundsAnnounced) {
  using zent::detail::announcement;
  using zent::detail::announcement_block;
  using zent::detail::concurrent_publication;
  announcement_block first;
  std::vector<std::unique_ptr<announcement_block>> added;
  const auto add_block = [&added](announcement_block& last) {
    added.push_back(std::make_unique<announcement_block>());
    last.next.store(added.back().get());
    return added.back().get();
  };
  zent::detail::concurrent_claims claims;
  const auto make = [](std::size_t at, std::size_t n) {
    return zent::detail::concurrent_geometry::buffers_for(at + n);
  };
  concurrent_publication publication;
  // A push, announced before it claims, then with the slot it claimed.
  const auto claim_one = [&](announcement& a) {
    const std::size_t i = claims.claim(1, make);
    concurrent_publication::claimed(a, i);
    return i;
  };
  {
    announcement& push = concurrent_publication::announce(first, add_block);
    EXPECT_EQ(publication.count(claims, &first), 0U);
    EXPECT_EQ(claim_one(push), 0U);
    EXPECT_EQ(publication.count(claims, &first), 0U) << "an element under construction counted";
    concurrent_publication::publish(push, 1);
  }
  EXPECT_EQ(publication.count(claims, &first), 1U);
  // More pushes at once than one block holds: the count waits for the
  // oldest, and covers every one once they are done.
  std::vector<announcement*> under_way;
  for (std::size_t i = 0; i < announcement_block::slots + 6; ++i) {
    under_way.push_back(&concurrent_publication::announce(first, add_block));
    EXPECT_EQ(claim_one(*under_way.back()), 1 + i);
  }
  EXPECT_EQ(added.size(), 1U) << "a full block of announcements was not followed by another";
  for (std::size_t i = under_way.size(); i-- > 1;) {
    concurrent_publication::publish(*under_way[i], 2 + i);
    EXPECT_EQ(publication.count(claims, &first), 1U) << "the count passed the oldest push";
  }
  concurrent_publication::publish(*under_way[0], 2);
  const std::size_t all = 1 + under_way.size();
  EXPECT_EQ(publication.count(claims, &first), all);
  // A push announces, before it claims, where the last push that held its
  // announcement stopped, or lower: never past its own slot.
  announcement& again = concurrent_publication::announce(first, add_block);
  EXPECT_EQ(publication.count(claims, &first), all);
  EXPECT_LE(again.bound.load(), all);
  EXPECT_EQ(claim_one(again), all);
  concurrent_publication::abandon(again);
  EXPECT_TRUE(concurrent_publication::validate(&first, claims.claimed()));
  publication.withdraw(&first, 3);
  claims.reset(claims.usable(), 3);
  EXPECT_EQ(publication.count(claims, &first), 3U);
  EXPECT_TRUE(concurrent_publication::validate(&first, 3)) << "a floor is past the count";
}

// More pushes under way at once than one block of announcements holds,
// each held in its element's constructor: every one gets an announcement,
// as a second block is added and none waits, the count stays below all of
// them, and covers them once they finish.
TEST_F(SharedCountersTest, MorePushesUnderWayThanABlockOfAnnouncementsHoldsNeverWait) {
  using stack = zent::concurrent_stack<gated_record, shared_allocator<gated_record>>;
  constexpr std::size_t pushes = zent::detail::announcement_block::slots + 6;
  stack s;
  s.emplace(0);
  const long blocks_before = shared_counters().live_blocks.load();
  s.reserve(pushes + 1);
  const long blocks_reserved = shared_counters().live_blocks.load();
  gate held;
  std::vector<std::thread> writers;
  for (std::size_t w = 0; w < pushes; ++w) {
    writers.emplace_back([&s, &held, w] { s.emplace(held, 100 + w); });
  }
  held.await_arrivals(static_cast<int>(pushes));
  EXPECT_EQ(s.count(), 1U);
  EXPECT_EQ(shared_counters().live_blocks.load(), blocks_reserved + 1)
      << "not exactly one block of announcements was added";
  held.open();
  for (std::thread& t : writers) {
    t.join();
  }
  ASSERT_TRUE(s.validate());
  ASSERT_EQ(s.count(), pushes + 1);
  std::vector<int> seen(pushes, 0);
  for (std::size_t i = 1; i <= pushes; ++i) {
    ++seen[static_cast<std::size_t>(s[i].value() - 100)];
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
  EXPECT_GT(blocks_reserved, blocks_before);
}

// ---------------------------------------------------------------------------
// Many threads.

// A small, fast generator of indices for the readers.
class xorshift {
 public:
  explicit xorshift(std::uint64_t seed) noexcept : state_(seed | 1U) {}
  std::uint64_t next() noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

// Readers that, until stopped, read random indices below count() and
// check that each element is whole, and that count() never falls. What
// they saw wrong is counted, for the test to report after the join.
template <class Stack>
class readers {
 public:
  explicit readers(const Stack& s) : stack_(s) {
    for (int r = 0; r < reader_count; ++r) {
      threads_.emplace_back([this, r] { read(static_cast<std::uint64_t>(r) + 1); });
    }
  }
  readers(const readers&) = delete;
  readers& operator=(const readers&) = delete;
  readers(readers&&) = delete;
  readers& operator=(readers&&) = delete;
  ~readers() { stop(); }

  void stop() {
    done_.store(true);
    for (std::thread& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
  long broken() const { return broken_.load(); }
  long reads() const { return reads_.load(); }

 private:
  void read(std::uint64_t seed) {
    xorshift random(seed);
    std::size_t seen = 0;
    long broken = 0;
    long reads = 0;
    // A last round after the stop, so that every reader reads the stack
    // as the writers left it.
    for (bool last = false; !last;) {
      last = done_.load();
      const std::size_t n = stack_.count();
      broken += n < seen ? 1 : 0;
      seen = n;
      if (n == 0) {
        continue;
      }
      for (int k = 0; k < 16; ++k) {
        const auto i = static_cast<std::size_t>(random.next() % n);
        broken += stack_[i].whole() ? 0 : 1;
        ++reads;
      }
      broken += stack_[n - 1].whole() && stack_.at(n - 1).whole() ? 0 : 1;
      std::size_t runs = 0;
      for (const auto run : stack_.segments()) {
        runs += run.size();
      }
      broken += runs >= n ? 0 : 1;
    }
    broken_.fetch_add(broken);
    reads_.fetch_add(reads);
  }

  const Stack& stack_;
  std::atomic<bool> done_{false};
  std::atomic<long> broken_{0};
  std::atomic<long> reads_{0};
  std::vector<std::thread> threads_;
};

// How the writers of a stress case add their values.
enum class writes { one_by_one, grow_by, append_range };

struct stress_case {
  const char* name;
  writes how;
  std::size_t batch;            // elements per call
  std::size_t calls;            // calls per writer
  long allocation_fault_every;  // 0: none
  long construction_fault_every;
};

// Names a case in the test's listing.
void PrintTo(const stress_case& c, std::ostream* out) { *out << c.name; }

class ConcurrentStackStressTest : public SharedCountersTest,
                                  public ::testing::WithParamInterface<stress_case> {};

// The value of element j of call c of writer w: distinct for every
// element, but the same for a whole batch of grow_by, which copies one.
std::size_t value_at(std::size_t w, std::size_t c, std::size_t j, const stress_case& sc) {
  return (w * sc.calls + c) * sc.batch + (sc.how == writes::grow_by ? 0 : j);
}

TEST_P(ConcurrentStackStressTest, EveryValueIsThereOnceAndReadersSeeOnlyWholeElements) {
  const stress_case& sc = GetParam();
  using stack = zent::concurrent_stack<throwing_record, shared_allocator<throwing_record>>;
  // Where each call's first element went, or no index when it failed.
  constexpr std::size_t failed = ~std::size_t{0};
  std::vector<std::vector<std::size_t>> firsts(writer_count,
                                               std::vector<std::size_t>(sc.calls, failed));
  {
    stack s;
    shared_counters().allocation_faults.arm(sc.allocation_fault_every);
    shared_counters().construction_faults.arm(sc.construction_fault_every);
    readers<stack> watching(s);
    std::vector<std::thread> writers;
    for (std::size_t w = 0; w < writer_count; ++w) {
      writers.emplace_back([&s, &sc, &firsts, w] {
        for (std::size_t c = 0; c < sc.calls; ++c) {
          try {
            if (sc.how == writes::one_by_one) {
              firsts[w][c] = s.emplace(value_at(w, c, 0, sc));
            } else if (sc.how == writes::grow_by) {
              firsts[w][c] = s.grow_by(sc.batch, throwing_record(value_at(w, c, 0, sc)));
            } else {
              std::vector<std::uint64_t> values(sc.batch);
              for (std::size_t j = 0; j < sc.batch; ++j) {
                values[j] = value_at(w, c, j, sc);
              }
              firsts[w][c] = s.append_range(values);
            }
          } catch (const std::bad_alloc&) {
          } catch (const construction_failure&) {
          }
        }
      });
    }
    for (std::thread& t : writers) {
      t.join();
    }
    watching.stop();
    shared_counters().allocation_faults.disarm();
    shared_counters().construction_faults.disarm();
    EXPECT_EQ(watching.broken(), 0) << "a reader saw a torn element or a falling count";
    EXPECT_EQ(watching.reads() > 0, s.count() > 0);

    ASSERT_TRUE(s.validate());
    // How often each value must be there, from the calls that returned,
    // which must each have put their elements at the index returned.
    std::vector<std::size_t> expected(writer_count * sc.calls * sc.batch, 0);
    std::size_t succeeded = 0;
    for (std::size_t w = 0; w < writer_count; ++w) {
      for (std::size_t c = 0; c < sc.calls; ++c) {
        if (firsts[w][c] == failed) {
          continue;
        }
        ++succeeded;
        for (std::size_t j = 0; j < sc.batch; ++j) {
          ++expected[value_at(w, c, j, sc)];
          const throwing_record& element = s[firsts[w][c] + j];
          ASSERT_TRUE(element.whole());
          ASSERT_EQ(element.value(), value_at(w, c, j, sc));
        }
      }
    }
    ASSERT_EQ(s.count(), succeeded * sc.batch);
    std::vector<std::size_t> seen(expected.size(), 0);
    for (const throwing_record& element : s) {
      const auto value = static_cast<std::size_t>(element.value());
      ASSERT_LT(value, seen.size());
      ++seen[value];
    }
    EXPECT_EQ(seen, expected) << "a value is missing or there too often";
    EXPECT_EQ(shared_counters().live_records.load(), static_cast<long>(s.count()));
    if (sc.allocation_fault_every + sc.construction_fault_every > 0) {
      EXPECT_GT(shared_counters().allocation_faults.fired() +
                    shared_counters().construction_faults.fired(),
                0);
      EXPECT_LT(succeeded, writer_count * sc.calls);
    } else {
      EXPECT_EQ(succeeded, writer_count * sc.calls);
    }
  }
}

// Sized to finish in seconds under ThreadSanitizer.
const stress_case stress_cases[] = {
    {"pushes", writes::one_by_one, 1, 20000, 0, 0},
    {"grow_by", writes::grow_by, 37, 600, 0, 0},
    {"append_range", writes::append_range, 64, 300, 0, 0},
    {"pushes_with_failures", writes::one_by_one, 1, 20000, 3, 97},
    {"grow_by_with_failures", writes::grow_by, 37, 600, 2, 13},
    {"append_range_with_failures", writes::append_range, 64, 300, 2, 211},
};

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentStackStressTest, ::testing::ValuesIn(stress_cases),
                         [](const ::testing::TestParamInfo<stress_case>& param) {
                           return std::string(param.param.name);
                         });

// One writer's constructor waits at a gate while other pushes finish: the
// count stays below its slot, every index below the count is whole, and
// once the gate opens the count covers every push.
TEST_F(SharedCountersTest, TheCountNeverCoversASlotUnderConstruction) {
  using stack = zent::concurrent_stack<gated_record, shared_allocator<gated_record>>;
  struct latch_case {
    std::size_t before;  // pushes finished before the held one
    std::size_t after;   // pushes by other writers while it is held
  };
  // The last three hold a slot of a buffer of 4096 (from index 4088 on)
  // while pushes go on into it and into the next buffer.
  const latch_case cases[] = {{0, 50},    {7, 1},      {8, 100},  {30, 2000},
                              {4090, 40}, {4600, 600}, {8170, 60}};
  for (const latch_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " before, " + std::to_string(c.after) + " after");
    stack s;
    for (std::size_t i = 0; i < c.before; ++i) {
      s.emplace(i);
    }
    gate held;
    std::size_t held_index = 0;
    std::thread held_writer([&] { held_index = s.emplace(held, 1000000); });
    held.await_arrivals(1);
    {
      readers<stack> watching(s);
      std::vector<std::thread> writers;
      std::atomic<std::size_t> next{0};
      for (int w = 0; w < writer_count; ++w) {
        writers.emplace_back([&] {
          for (std::size_t i = next.fetch_add(1); i < c.after; i = next.fetch_add(1)) {
            s.emplace(2000000 + i);
          }
        });
      }
      for (std::thread& t : writers) {
        t.join();
      }
      EXPECT_EQ(s.count(), c.before) << "the count passed the slot under construction";
      watching.stop();
      EXPECT_EQ(watching.broken(), 0);
    }
    held.open();
    held_writer.join();
    EXPECT_EQ(held_index, c.before);
    ASSERT_EQ(s.count(), c.before + 1 + c.after);
    ASSERT_TRUE(s.validate());
    EXPECT_EQ(s[held_index].value(), 1000000U);
    std::vector<char> seen(c.after, 0);
    for (std::size_t i = c.before + 1; i < s.count(); ++i) {
      ASSERT_TRUE(s[i].whole());
      ++seen[static_cast<std::size_t>(s[i].value() - 2000000)];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(c.after));
  }
}

// Writers that each make the buffers they need race for them: exactly one
// block per buffer is kept.
TEST_F(SharedCountersTest, ConcurrentGrowthKeepsOneAllocationPerBuffer) {
  using stack = zent::concurrent_stack<record, shared_allocator<record>>;
  stack s;
  std::vector<std::thread> writers;
  for (int w = 0; w < writer_count; ++w) {
    writers.emplace_back([&s, w] {
      for (std::uint64_t i = 0; i < 3000; ++i) {
        s.grow_by(3, record(static_cast<std::uint64_t>(w) * 3000 + i));
        s.reserve(static_cast<std::size_t>(i) * 40);
      }
    });
  }
  for (std::thread& t : writers) {
    t.join();
  }
  ASSERT_TRUE(s.validate());
  EXPECT_EQ(s.count(), std::size_t{writer_count} * 3000 * 3);
  std::size_t buffers = 0;
  for (std::size_t capacity = 0; capacity < s.capacity(); ++buffers) {
    capacity += std::size_t{8} << buffers;
  }
  EXPECT_EQ(shared_counters().live_blocks.load(), static_cast<long>(buffers + 1))
      << "a buffer or bitmap was kept twice or lost, or the table";
}

// A record whose copy may throw, by its declaration, so that growth by
// copies gathers them first and moves them in.
class gathered_record : public record {
 public:
  explicit gathered_record(std::uint64_t value) noexcept : record(value) {}
  gathered_record(const gathered_record& other) noexcept(false) : record(other) {}
  gathered_record(gathered_record&& other) noexcept = default;
};

template <class Element>
class GrowToAtLeastTest : public SharedCountersTest {};

using grow_to_at_least_elements = ::testing::Types<record, gathered_record>;
TYPED_TEST_SUITE(GrowToAtLeastTest, grow_to_at_least_elements, );

// Writers that raise the count to the same targets at once, each with
// copies of its own value: each call that adds returns the first index it
// added, and every index below the last target holds the value of the one
// call that added it.
TYPED_TEST(GrowToAtLeastTest, ManyThreadsAddEveryIndexOnce) {
  using stack = zent::concurrent_stack<TypeParam, shared_allocator<TypeParam>>;
  constexpr std::size_t step = 997;
  constexpr std::size_t steps = 60;
  struct addition {
    std::size_t first;
    std::size_t stop;
    std::uint64_t value;
  };
  std::vector<std::vector<addition>> additions(writer_count);
  {
    stack s;
    std::vector<std::thread> writers;
    for (int w = 0; w < writer_count; ++w) {
      writers.emplace_back([&, w] {
        const TypeParam value(static_cast<std::uint64_t>(w));
        for (std::size_t k = 1; k <= steps; ++k) {
          const std::size_t target = k * step;
          const std::size_t first = s.grow_to_at_least(target, value);
          if (first < target) {
            additions[static_cast<std::size_t>(w)].push_back({first, target, value.value()});
          }
        }
      });
    }
    for (std::thread& t : writers) {
      t.join();
    }
    ASSERT_TRUE(s.validate());
    ASSERT_EQ(s.count(), steps * step);
    std::vector<int> covered(steps * step, 0);
    for (const std::vector<addition>& by_writer : additions) {
      for (const addition& a : by_writer) {
        for (std::size_t i = a.first; i < a.stop; ++i) {
          ++covered[i];
          ASSERT_EQ(s[i].value(), a.value) << "index " << i;
          ASSERT_TRUE(s[i].whole());
        }
      }
    }
    EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int c) { return c == 1; }))
        << "an index was added twice or not at all";
  }
}

}  // namespace
}  // namespace zent_tests
