// What the tests of zent::concurrent_stack share across threads: a
// countdown that any number of threads tick, an allocator and an element
// that fail on it and count their lives in atomics, the record whose
// fields check each other, and the gate that holds a constructor.
#ifndef ZENT_TESTS_SUPPORT_CONCURRENCY_HPP
#define ZENT_TESTS_SUPPORT_CONCURRENCY_HPP

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>

#include "allocators.hpp"

namespace zent_tests {

// A fault schedule that threads share: once armed with a period p, every
// p-th call of fires(), counted over all threads together, returns true.
class shared_countdown {
 public:
  void arm(long period) noexcept {
    calls_.store(0, std::memory_order_relaxed);
    fired_.store(0, std::memory_order_relaxed);
    period_.store(period, std::memory_order_relaxed);
  }
  void disarm() noexcept { period_.store(0, std::memory_order_relaxed); }

  bool fires() noexcept {
    const long period = period_.load(std::memory_order_relaxed);
    if (period <= 0 || (calls_.fetch_add(1, std::memory_order_relaxed) + 1) % period != 0) {
      return false;
    }
    fired_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // How many calls fired since the countdown was armed.
  long fired() const noexcept { return fired_.load(std::memory_order_relaxed); }

 private:
  std::atomic<long> period_{0};
  std::atomic<long> calls_{0};
  std::atomic<long> fired_{0};
};

// What every shared_allocator and every record did since the last reset.
struct shared_registry {
  std::atomic<long> live_blocks{0};
  std::atomic<long long> live_bytes{0};
  std::atomic<long> live_records{0};
  // Every block allocated, and the most bytes outstanding at once.
  std::atomic<long> blocks_made{0};
  std::atomic<long long> peak_bytes{0};
  // When positive, the bytes that may be outstanding at once: an
  // allocation that would pass them throws std::bad_alloc.
  std::atomic<long long> byte_budget{0};
  // The allocations that threw because of the budget.
  std::atomic<long> refusals{0};
  shared_countdown allocation_faults;
  shared_countdown construction_faults;

  void reset() noexcept {
    live_blocks.store(0);
    live_bytes.store(0);
    live_records.store(0);
    blocks_made.store(0);
    peak_bytes.store(0);
    byte_budget.store(0);
    refusals.store(0);
    allocation_faults.disarm();
    construction_faults.disarm();
  }
};

inline shared_registry& shared_counters() {
  static shared_registry registry;
  return registry;
}

// The heap, through counters that any number of threads update at once:
// it counts the blocks and bytes outstanding, and throws std::bad_alloc on
// the allocations that shared_counters().allocation_faults designates and
// on those that would pass its byte budget.
struct shared_counted_heap {
  template <class T>
  static T* allocate(std::size_t n) {
    shared_registry& registry = shared_counters();
    if (registry.allocation_faults.fires()) {
      throw std::bad_alloc();
    }
    const auto bytes = static_cast<long long>(n * sizeof(T));
    const long long budget = registry.byte_budget.load();
    const long long live = registry.live_bytes.fetch_add(bytes) + bytes;
    if (budget > 0 && live > budget) {
      registry.live_bytes.fetch_sub(bytes);
      registry.refusals.fetch_add(1);
      throw std::bad_alloc();
    }
    T* p = static_cast<T*>(::operator new(n * sizeof(T)));
    registry.live_blocks.fetch_add(1);
    registry.blocks_made.fetch_add(1);
    long long peak = registry.peak_bytes.load();
    while (live > peak && !registry.peak_bytes.compare_exchange_weak(peak, live)) {
    }
    return p;
  }
  template <class T>
  static void deallocate(T* p, std::size_t n) noexcept {
    shared_registry& registry = shared_counters();
    registry.live_blocks.fetch_sub(1);
    registry.live_bytes.fetch_sub(static_cast<long long>(n * sizeof(T)));
    ::operator delete(p);
  }
};

// An allocator that any number of threads may use at once.
template <class T>
using shared_allocator = minimal_allocator<T, shared_counted_heap>;

// The exception a record throws when construction_faults fires.
struct construction_failure : std::runtime_error {
  construction_failure() : std::runtime_error("injected construction failure") {}
};

// A record whose fields check each other, so that a reader can tell a
// whole one from a slot not (or not yet) constructed, and that counts its
// lives in shared_counters(). Moves never throw.
class record {
 public:
  explicit record(std::uint64_t value) noexcept : value_(value), check_(check_of(value)) { born(); }
  record(const record& other) noexcept : value_(other.value_), check_(other.check_) { born(); }
  record(record&& other) noexcept : value_(other.value_), check_(other.check_) { born(); }
  record& operator=(const record&) = default;
  record& operator=(record&&) = default;
  ~record() {
    check_ = 0;
    shared_counters().live_records.fetch_sub(1, std::memory_order_relaxed);
  }

  std::uint64_t value() const noexcept { return value_; }
  bool whole() const noexcept { return check_ == check_of(value_); }

 private:
  static std::uint64_t check_of(std::uint64_t value) noexcept {
    return (value ^ 0x9e3779b97f4a7c15U) * 0xbf58476d1ce4e5b9U | 1U;
  }
  static void born() noexcept { shared_counters().live_records.fetch_add(1); }

  std::uint64_t value_;
  std::uint64_t check_;
};

// A record whose construction from a value throws construction_failure
// when shared_counters().construction_faults fires; copies and moves
// never throw.
class throwing_record : public record {
 public:
  explicit throwing_record(std::uint64_t value) : record(checked(value)) {}

 private:
  static std::uint64_t checked(std::uint64_t value) {
    if (shared_counters().construction_faults.fires()) {
      throw construction_failure();
    }
    return value;
  }
};

// Holds threads until opened, and tells who waits how many arrived.
class gate {
 public:
  // Counts the caller in, then blocks it until open() was called.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Blocks until n threads have called pass().
  void await_arrivals(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, n] { return arrived_ >= n; });
  }
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// A record whose constructor, given a gate, waits at it before it makes
// its fields, so that a test holds one push in the middle of its
// construction. It cannot throw, so the stack constructs it in its slot.
class gated_record : public record {
 public:
  explicit gated_record(std::uint64_t value) noexcept : record(value) {}
  gated_record(gate& held, std::uint64_t value) noexcept : record(after(held, value)) {}

 private:
  static std::uint64_t after(gate& held, std::uint64_t value) noexcept {
    held.pass();
    return value;
  }
};

// Every test starts with zeroed shared counters and ends with no block,
// no byte and no record outstanding.
class SharedCountersTest : public ::testing::Test {
 protected:
  void SetUp() override { shared_counters().reset(); }
  void TearDown() override {
    shared_counters().allocation_faults.disarm();
    shared_counters().construction_faults.disarm();
    EXPECT_EQ(shared_counters().live_blocks.load(), 0) << "blocks leaked";
    EXPECT_EQ(shared_counters().live_bytes.load(), 0);
    EXPECT_EQ(shared_counters().live_records.load(), 0) << "records leaked or destroyed twice";
  }
};

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_CONCURRENCY_HPP
