// zent_bench: zent::stack against the standard sequences, operation by
// operation, at the four sizes of the zent_test program.
//
// Every operation has one body, a function object templated over a "maker"
// that names the container type and builds an empty one. The containers:
//  - zent::stack          over std::allocator
//  - zent::stack64        the same with 64-bit counts, where push, pop,
//                         indexing and the iterators are measured
//  - zent::pmr::stack     over the default memory resource (see below)
//  - std::vector          grown from empty
//  - std::vector+reserve  reserved to the final count first: the bound on
//                         what growth by push can cost (growth and memory only)
//  - std::deque
//
// zent::pmr::stack draws on the default resource, new_delete_resource, so it
// makes exactly the allocations of zent::stack and its figures show the cost
// of the polymorphic allocator alone. A monotonic_buffer_resource would keep
// every buffer that pops give back and would have to be released and made
// anew between passes, which would put the arena's own bookkeeping into the
// figures rather than the stack's.
//
// Times are processor time of the benchmark thread, reported per element as
// `time_per_element` (in seconds; the console shows it with an SI prefix)
// and as items_per_second; the peak-memory benchmarks report the peak as a
// multiple of the elements' own bytes, `peak_to_element_bytes`. Memory that
// a pass frees stays mapped for the next (see keep_freed_memory_mapped), so
// passes do not pay for fresh pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#if ZENT_HAS_PMR
#include <memory_resource>
#endif
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zent/zent_stack.hpp"

#if ZENT_BENCH_HAS_BOOST
#include <boost/container/deque.hpp>
#include <boost/container/stable_vector.hpp>
#if __has_include(<boost/container/devector.hpp>)  // Boost 1.75 and later
#include <boost/container/devector.hpp>
#define ZENT_BENCH_HAS_DEVECTOR 1
#endif
#if ZENT_BENCH_HAS_SEGTOR  // Boost 1.91 and later, named by ZENT_BENCH_BOOST_INCLUDE
#include <boost/container/segtor.hpp>
#endif
#include <boost/version.hpp>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// --- elements ------------------------------------------------------------

// A record like the one zent_test grows: an int, a string and its own
// address, which its copy constructor re-points, so that copying it costs
// what copying a small struct with a string costs wherever a container
// moves elements.
struct record {  // NOLINT(cppcoreguidelines-special-member-functions)
  int number = 10;
  std::string text = "hello";
  const record* self = this;

  record() = default;
  record(const record& other) : number(other.number), text(other.text), self(this) {}
  // Assignment copies the contents; the record keeps its own address.
  record& operator=(const record& other) {
    number = other.number;
    text = other.text;
    return *this;
  }
  ~record() = default;
};

// What the i-th push of a benchmark hands to push_back, as zent_test does:
// the index for int, a C string for std::string, a copy of one prototype
// for the record.
template <class T>
struct element_source;

template <>
struct element_source<int> {
  int operator()(std::int32_t i) const { return i; }
};

template <>
struct element_source<std::string> {
  const char* operator()(std::int32_t) const { return "hello"; }
};

template <>
struct element_source<record> {
  record prototype;
  const record& operator()(std::int32_t) const { return prototype; }
};

// --- memory accounting ---------------------------------------------------

#if ZENT_HAS_PMR
using meter_base = std::pmr::memory_resource;
#else
// Where the library has no std::pmr, the part of std::pmr::memory_resource
// that the plain allocators below use.
class meter_base {
 public:
  meter_base() = default;
  meter_base(const meter_base&) = delete;
  meter_base& operator=(const meter_base&) = delete;
  virtual ~meter_base() = default;

  void* allocate(std::size_t bytes, std::size_t alignment) { return do_allocate(bytes, alignment); }
  void deallocate(void* memory, std::size_t bytes, std::size_t alignment) {
    do_deallocate(memory, bytes, alignment);
  }

 private:
  virtual void* do_allocate(std::size_t bytes, std::size_t alignment) = 0;
  virtual void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) = 0;
};
#endif

// A memory resource that passes every request on to operator new and keeps
// the bytes it has handed out and not yet taken back, and the highest that
// total has been.
class allocation_meter : public meter_base {
 public:
  std::size_t peak_bytes() const noexcept { return peak_bytes_; }

 private:
  std::size_t live_bytes_ = 0;
  std::size_t peak_bytes_ = 0;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    void* memory = ::operator new (bytes, std::align_val_t{alignment});
    live_bytes_ += bytes;
    peak_bytes_ = std::max(peak_bytes_, live_bytes_);
    return memory;
  }

  void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override {
    ::operator delete (memory, std::align_val_t{alignment});
    live_bytes_ -= bytes;
  }

#if ZENT_HAS_PMR
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
#endif
};

// An ordinary (not polymorphic) allocator that takes its memory from an
// allocation_meter, so that std::vector, std::deque and zent::stack are
// measured with the allocator machinery they use with std::allocator.
template <class T>
class counting_allocator {
 public:
  using value_type = T;

  explicit counting_allocator(allocation_meter* meter) noexcept : meter_(meter) {}
  template <class U>
  counting_allocator(
      const counting_allocator<U>& other) noexcept  // NOLINT(google-explicit-constructor)
      : meter_(other.meter()) {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(meter_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* memory, std::size_t n) noexcept {
    meter_->deallocate(memory, n * sizeof(T), alignof(T));
  }

  allocation_meter* meter() const noexcept { return meter_; }

 private:
  allocation_meter* meter_;
};

template <class T, class U>
bool operator==(const counting_allocator<T>& a, const counting_allocator<U>& b) noexcept {
  return a.meter() == b.meter();
}

template <class T, class U>
bool operator!=(const counting_allocator<T>& a, const counting_allocator<U>& b) noexcept {
  return !(a == b);
}

// --- containers ----------------------------------------------------------

// zent::stack with the library's own buffer schedule and the given allocator.
template <class T, class Alloc>
using zent_stack_with = zent::stack<T, zent::indexable_stack_impl<T, 2, 8, Alloc>>;

static_assert(std::is_same<zent_stack_with<int, std::allocator<int>>, zent::stack<int>>::value,
              "the plain stack measured is zent::stack itself");

template <class T, class Alloc>
using zent_stack64_with = zent::stack64<T, Alloc>;
#if ZENT_HAS_PMR
static_assert(std::is_same<zent_stack_with<int, std::pmr::polymorphic_allocator<int>>,
                           zent::pmr::stack<int>>::value,
              "the polymorphic stack measured is zent::pmr::stack itself");
#endif

#if ZENT_BENCH_HAS_BOOST
// The Boost containers a user might pick instead: a vector that can grow at
// both ends, a deque, and a vector of separately allocated nodes whose
// elements never move either.
#if ZENT_BENCH_HAS_DEVECTOR
template <class T, class Alloc>
using boost_devector = boost::container::devector<T, Alloc>;
#endif
template <class T, class Alloc>
using boost_deque = boost::container::deque<T, Alloc>;
template <class T, class Alloc>
using boost_stable_vector = boost::container::stable_vector<T, Alloc>;
#if ZENT_BENCH_HAS_SEGTOR
// A single-ended sequence of fixed-size blocks whose elements never move:
// the closest to zent::stack.
template <class T, class Alloc>
using boost_segtor = boost::container::segtor<T, Alloc>;
#endif
#endif

// Makes an empty Sequence<T, Alloc>, to be grown by push.
template <template <class, class> class Sequence, class T, class Alloc>
struct empty_maker {
  using container = Sequence<T, Alloc>;
  using allocator_type = Alloc;

  static container make(std::int32_t, const Alloc& alloc = Alloc()) { return container(alloc); }
};

// Makes an empty vector that already holds room for the final count.
template <class T, class Alloc>
struct reserved_vector_maker {
  using container = std::vector<T, Alloc>;
  using allocator_type = Alloc;

  static container make(std::int32_t final_count, const Alloc& alloc = Alloc()) {
    container made(alloc);
    made.reserve(static_cast<std::size_t>(final_count));
    return made;
  }
};

template <class Maker>
using element_of = typename Maker::container::value_type;

template <class Container, class Source>
void push_elements(Container& container, std::int32_t count, const Source& source) {
  for (std::int32_t i = 0; i < count; ++i) {
    container.push_back(source(i));
  }
}

// A container of `count` elements grown by push, as a program grows it.
template <class Maker>
typename Maker::container make_filled(std::int32_t count) {
  auto filled = Maker::make(count);
  push_elements(filled, count, element_source<element_of<Maker>>());
  return filled;
}

// The element with index i: zent stacks take a 32-bit index, the standard
// sequences a size_t.
template <class T, class Impl, class Extension>
const T& element_at(const zent::stack<T, Impl, Extension>& stack, std::int32_t i) {
  return stack[i];
}

template <class Sequence>
const auto& element_at(const Sequence& sequence, std::int32_t i) {
  return sequence[static_cast<std::size_t>(i)];
}

// Calls visit with every element, oldest first: a zent stack through its own
// for_each, a standard sequence through std::for_each.
template <class T, class Impl, class Extension, class Visit>
void visit_all(const zent::stack<T, Impl, Extension>& stack, Visit visit) {
  stack.for_each(visit);
}

template <class Sequence, class Visit>
void visit_all(const Sequence& sequence, Visit visit) {
  std::for_each(sequence.begin(), sequence.end(), visit);
}

// --- reporting -----------------------------------------------------------

std::int32_t element_count(const benchmark::State& state) {
  return static_cast<std::int32_t>(state.range(0));
}

void report_elements(benchmark::State& state, std::int32_t count) {
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["time_per_element"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- operations ----------------------------------------------------------

// Growth by push from empty to the count. Making the empty container is
// timed (for the reserved vector it is the reservation); destroying the
// grown one is not: the timer is paused around it. A pause and resume cost
// about a microsecond, under one percent of the smallest growth measured.
// One untimed growth, destroyed at once, comes first, so that even a single
// timed pass finds the heap already holding the pages it will use.
struct grow_by_push {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::int32_t count = element_count(state);
    make_filled<Maker>(count);
    std::optional<typename Maker::container> grown;
    for (auto _ : state) {
      grown.emplace(make_filled<Maker>(count));
      benchmark::DoNotOptimize(*grown);
      state.PauseTiming();
      grown.reset();
      state.ResumeTiming();
    }
    report_elements(state, count);
  }
};

// The peak of the bytes obtained from the allocator while growing by push
// to the count, as a multiple of the elements' own bytes (the count times
// the element's size), so that 1 means no memory beyond the elements and
// the figure is the same for every element type that grows the same way.
// Allocation counts do not depend on timing, so one pass is enough; this
// benchmark's times are not meant to be read.
// zent::stack makes its small per-buffer records with new, outside the
// allocator, so they are not counted: some twenty records at these sizes;
// its table of buffer origins comes from the allocator and is.
struct peak_memory_of_growth {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::int32_t count = element_count(state);
    const element_source<element_of<Maker>> source{};
    allocation_meter meter;
    for (auto _ : state) {
      auto grown = Maker::make(count, typename Maker::allocator_type(&meter));
      push_elements(grown, count, source);
      benchmark::DoNotOptimize(grown);
    }
    const std::size_t element_bytes = static_cast<std::size_t>(count) * sizeof(element_of<Maker>);
    state.counters["peak_to_element_bytes"] =
        static_cast<double>(meter.peak_bytes()) / static_cast<double>(element_bytes);
  }
};

// Reads the top and pops, until the container is empty. The top goes
// through an optimiser barrier so that each pop is done and seen, as when a
// program uses what it pops. The refill before each pass is not timed.
struct pop_to_empty {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::int32_t count = element_count(state);
    const element_source<element_of<Maker>> source{};
    auto stack = Maker::make(count);
    for (auto _ : state) {
      state.PauseTiming();
      push_elements(stack, count, source);
      state.ResumeTiming();
      while (!stack.empty()) {
        benchmark::DoNotOptimize(stack.back());
        stack.pop_back();
      }
    }
    report_elements(state, count);
  }
};

// Pushes three elements and pops two, over and over, so that the container
// grows by one element per round; a stack used as a work list does this.
struct push_three_pop_two {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::int32_t rounds = element_count(state);
    for (auto _ : state) {
      auto stack = Maker::make(rounds);
      for (std::int32_t i = 0; i < rounds; ++i) {
        stack.push_back(i);
        stack.push_back(i);
        stack.push_back(i);
        stack.pop_back();
        stack.pop_back();
      }
      benchmark::DoNotOptimize(stack);
      state.PauseTiming();
      stack = Maker::make(0);
      state.ResumeTiming();
    }
    report_elements(state, 5 * rounds);
  }
};

// Pops two and pushes two, over and over, starting one element past the end
// of a full buffer of the stack (the count is 8 * (2^k - 1) + 1): each
// second pop releases the buffer that the previous round's first push made,
// so the stack allocates and frees a buffer every round. The standard
// containers get the same count and operations.
struct swing_at_buffer_edge {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::int32_t count = element_count(state);
    const element_source<element_of<Maker>> source{};
    auto stack = Maker::make(count);
    push_elements(stack, count, source);
    constexpr std::int32_t rounds = 10000;
    for (auto _ : state) {
      for (std::int32_t i = 0; i < rounds; ++i) {
        stack.pop_back();
        stack.pop_back();
        stack.push_back(i);
        stack.push_back(i);
      }
      benchmark::DoNotOptimize(stack);
    }
    report_elements(state, 4 * rounds);
  }
};

// Times sum_elements over a container grown to the count beforehand. The sum
// is what the reads produce; the barrier before each pass lets the optimiser
// assume nothing about the elements, so every pass reads them all again.
template <class Maker, class SumElements>
void measure_reads(benchmark::State& state, SumElements sum_elements) {
  const std::int32_t count = element_count(state);
  auto filled = make_filled<Maker>(count);
  for (auto _ : state) {
    benchmark::DoNotOptimize(filled);
    benchmark::DoNotOptimize(sum_elements(std::as_const(filled)));
  }
  report_elements(state, count);
}

struct read_by_index_in_order {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::int32_t count = element_count(state);
    measure_reads<Maker>(state, [count](const auto& container) {
      std::int64_t total = 0;
      for (std::int32_t i = 0; i < count; ++i) {
        total += element_at(container, i);
      }
      return total;
    });
  }
};

// Uniform indices over [0, count), from a fixed seed so that every
// container reads the same sequence.
std::vector<std::int32_t> random_indices(std::int32_t count) {
  std::mt19937 generator(12345u);
  std::uniform_int_distribution<std::int32_t> pick(0, count - 1);
  std::vector<std::int32_t> indices(static_cast<std::size_t>(count));
  std::generate(indices.begin(), indices.end(), [&] { return pick(generator); });
  return indices;
}

// Reads `count` elements at indices drawn before the timing starts.
struct read_by_index_at_random {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::vector<std::int32_t> indices = random_indices(element_count(state));
    measure_reads<Maker>(state, [&indices](const auto& container) {
      std::int64_t total = 0;
      for (const std::int32_t i : indices) {
        total += element_at(container, i);
      }
      return total;
    });
  }
};

struct traverse_with_for_each {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    measure_reads<Maker>(state, [](const auto& container) {
      std::int64_t total = 0;
      visit_all(container, [&total](int element) { total += element; });
      return total;
    });
  }
};

struct traverse_with_range_for {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    measure_reads<Maker>(state, [](const auto& container) {
      std::int64_t total = 0;
      for (const int element : container) {
        total += element;
      }
      return total;
    });
  }
};

// The sum run by run: for a zent stack through segments(), whose runs are
// plain arrays, so that the inner loop vectorises as a vector's does; the
// standard sequences, which have no runs, by a range-for (a vector being a
// single run of its own).
template <class T, class Impl, class Extension>
std::int64_t sum_by_runs(const zent::stack<T, Impl, Extension>& stack) {
  std::int64_t total = 0;
  for (const auto run : stack.segments()) {
    for (const int element : run) {
      total += element;
    }
  }
  return total;
}

template <class Sequence>
std::int64_t sum_by_runs(const Sequence& sequence) {
  std::int64_t total = 0;
  for (const int element : sequence) {
    total += element;
  }
  return total;
}

struct traverse_by_segments {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    measure_reads<Maker>(state, [](const auto& container) { return sum_by_runs(container); });
  }
};

// A hand-written iterator loop, which asks the container for end() at every
// step.
struct traverse_with_iterator_loop {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    measure_reads<Maker>(state, [](const auto& container) {
      std::int64_t total = 0;
      for (auto it = container.begin(); it != container.end(); ++it) {
        total += *it;
      }
      return total;
    });
  }
};

// The standard algorithms over a container's iterators, whose jumps
// (it + n, it2 - it1) they take at every step.

// The ints 0, 1, ..., count - 1 in an order drawn from a fixed seed, so that
// every container sorts the same sequence.
std::vector<int> shuffled_values(std::int32_t count) {
  std::vector<int> values(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int>(i);
  }
  std::shuffle(values.begin(), values.end(), std::mt19937(54321u));
  return values;
}

// Times `rearrange` over the container's iterators, the container holding
// the shuffled ints again before each pass; the refill is not timed.
template <class Maker, class Rearrange>
void measure_rearranging(benchmark::State& state, Rearrange rearrange) {
  const std::vector<int> values = shuffled_values(element_count(state));
  auto container = make_filled<Maker>(element_count(state));
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(values.begin(), values.end(), container.begin());
    state.ResumeTiming();
    rearrange(container.begin(), container.end());
    benchmark::DoNotOptimize(container);
  }
  report_elements(state, element_count(state));
}

struct sort_shuffled {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    measure_rearranging<Maker>(state, [](auto first, auto stop) { std::sort(first, stop); });
  }
};

// Puts the median in its place, as std::nth_element does.
struct nth_element_of_shuffled {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    measure_rearranging<Maker>(state, [](auto first, auto stop) {
      std::nth_element(first, first + (stop - first) / 2, stop);
    });
  }
};

// Looks up `count` keys drawn before the timing starts in a container of
// the ints 0, 1, ..., count - 1, in order.
struct lower_bound_in_sorted {
  template <class Maker>
  void operator()(benchmark::State& state, Maker) const {
    const std::vector<std::int32_t> keys = random_indices(element_count(state));
    measure_reads<Maker>(state, [&keys](const auto& container) {
      std::int64_t total = 0;
      for (const std::int32_t key : keys) {
        total += *std::lower_bound(container.begin(), container.end(), key);
      }
      return total;
    });
  }
};

// --- registration --------------------------------------------------------

using size_list = std::vector<std::int64_t>;

// The sizes of zent_test: 200000, then four times the one before.
size_list program_sizes() {
  size_list sizes;
  for (std::int64_t size = 200000; size <= 12800000; size *= 4) {
    sizes.push_back(size);
  }
  return sizes;
}

// In cache, in the last-level cache and far beyond it.
size_list access_sizes() { return {100000, 1000000, 12800000}; }

// The size of the sorting and searching benchmarks.
size_list algorithm_sizes() { return {1000000}; }

// One element past a full buffer of a default stack: 8 + 16 slots, and the
// first 17 buffers (8 * (2^17 - 1) slots).
size_list buffer_edges() { return {25, 1048569}; }

using size_plan = size_list (*)();

// Which containers and sizes an operation runs on, and whether a single pass
// suffices.
struct run_plan {
  bool with_reserved_vector;  // it differs from any other vector only while growing
  bool single_pass;           // for counts that do not depend on timing
  bool with_boost;            // the Boost containers take std::allocator only here
  bool with_stack64;          // where the count's width may show
  size_plan sizes;
};

constexpr run_plan growth_plan{true, false, true, false, program_sizes};
constexpr run_plan memory_plan{true, true, false, false, program_sizes};
constexpr run_plan filled_plan{false, false, true, false, program_sizes};
constexpr run_plan access_plan{false, false, true, true, access_sizes};
constexpr run_plan edge_plan{false, false, true, false, buffer_edges};
constexpr run_plan algorithm_plan{false, false, false, true, algorithm_sizes};

template <class Maker, class Operation>
void register_case(const std::string& operation_name, const char* container_name,
                   Operation operation, const run_plan& plan) {
  const std::string name = operation_name + "/" + container_name;
  auto* registered = benchmark::RegisterBenchmark(name.c_str(), operation, Maker{});
  for (const std::int64_t size : plan.sizes()) {
    registered->Arg(size);
  }
  registered->Unit(benchmark::kMillisecond);
  if (plan.single_pass) {
    registered->Iterations(1);
  }
}

// Registers `operation` on each container of T, in the chart's order; the
// standard sequences and zent::stack take PlainAllocator<T>, zent::pmr::stack
// a polymorphic allocator.
template <class T, template <class> class PlainAllocator, class Operation>
void register_on_containers(const std::string& operation_name, Operation operation,
                            const run_plan& plan) {
  using plain = PlainAllocator<T>;
  register_case<empty_maker<zent_stack_with, T, plain>>(operation_name, "zent::stack", operation,
                                                        plan);
  if (plan.with_stack64) {
    register_case<empty_maker<zent_stack64_with, T, plain>>(operation_name, "zent::stack64",
                                                            operation, plan);
  }
#if ZENT_HAS_PMR
  using polymorphic = std::pmr::polymorphic_allocator<T>;
  register_case<empty_maker<zent_stack_with, T, polymorphic>>(operation_name, "zent::pmr::stack",
                                                              operation, plan);
#endif
  register_case<empty_maker<std::vector, T, plain>>(operation_name, "std::vector", operation, plan);
  if (plan.with_reserved_vector) {
    register_case<reserved_vector_maker<T, plain>>(operation_name, "std::vector+reserve", operation,
                                                   plan);
  }
  register_case<empty_maker<std::deque, T, plain>>(operation_name, "std::deque", operation, plan);
#if ZENT_BENCH_HAS_BOOST
  if (plan.with_boost) {
#if ZENT_BENCH_HAS_DEVECTOR
    register_case<empty_maker<boost_devector, T, plain>>(operation_name, "boost::devector",
                                                         operation, plan);
#endif
    register_case<empty_maker<boost_deque, T, plain>>(operation_name, "boost::deque", operation,
                                                      plan);
    register_case<empty_maker<boost_stable_vector, T, plain>>(
        operation_name, "boost::stable_vector", operation, plan);
  }
#endif
#if ZENT_BENCH_HAS_SEGTOR
  // segtor takes the counting allocator too, so its peak memory is measured.
  register_case<empty_maker<boost_segtor, T, plain>>(operation_name, "boost::segtor", operation,
                                                     plan);
#endif
}

template <class T>
void register_growth(const std::string& element_name) {
  register_on_containers<T, std::allocator>("grow_" + element_name, grow_by_push{}, growth_plan);
  register_on_containers<T, counting_allocator>("peak_memory_" + element_name,
                                                peak_memory_of_growth{}, memory_plan);
}

void register_benchmarks() {
  register_growth<int>("int");
  register_growth<std::string>("string");
  register_growth<record>("record");
  register_on_containers<int, std::allocator>("push_int", grow_by_push{}, access_plan);
  register_on_containers<int, std::allocator>("pop_int", pop_to_empty{}, access_plan);
  register_on_containers<int, std::allocator>("push3_pop2_int", push_three_pop_two{}, access_plan);
  register_on_containers<int, std::allocator>("swing_at_buffer_edge", swing_at_buffer_edge{},
                                              edge_plan);
  register_on_containers<int, std::allocator>("index_in_order", read_by_index_in_order{},
                                              access_plan);
  register_on_containers<int, std::allocator>("index_random", read_by_index_at_random{},
                                              access_plan);
  register_on_containers<int, std::allocator>("for_each", traverse_with_for_each{}, filled_plan);
  register_on_containers<int, std::allocator>("range_for", traverse_with_range_for{}, filled_plan);
  register_on_containers<int, std::allocator>("iterator_loop", traverse_with_iterator_loop{},
                                              filled_plan);
  register_on_containers<int, std::allocator>("segments", traverse_by_segments{}, filled_plan);
  register_on_containers<int, std::allocator>("sort", sort_shuffled{}, algorithm_plan);
  register_on_containers<int, std::allocator>("lower_bound", lower_bound_in_sorted{},
                                              algorithm_plan);
  register_on_containers<int, std::allocator>("nth_element", nth_element_of_shuffled{},
                                              algorithm_plan);
}

// Makes malloc keep what one pass frees for the next: no block is given back
// to the kernel, neither by munmap nor by trimming the heap. Every pass then
// grows into memory that is already mapped, and the figures show the
// containers' own work (copies, buffer management, cache misses) rather than
// the kernel's cost of a fresh zeroed page, which glibc's trimming rules
// would charge to some passes and sizes and not to others.
void keep_freed_memory_mapped() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

// The CPUs this process may run on, as taskset lists them ("3", "0-14"),
// so that the results say whether the run was pinned to one core.
std::string allowed_cpus() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return "unknown";
  }
  constexpr std::size_t cpu_slots = CPU_SETSIZE;
  std::string list;
  for (std::size_t first = 0; first < cpu_slots; ++first) {
    if (!CPU_ISSET(first, &allowed)) {
      continue;
    }
    std::size_t last = first;
    while (last + 1 < cpu_slots && CPU_ISSET(last + 1, &allowed)) {
      ++last;
    }
    list += (list.empty() ? "" : ",") + std::to_string(first);
    if (last > first) {
      list += "-" + std::to_string(last);
    }
    first = last;
  }
  return list;
#else
  return "unknown";
#endif
}

// The compiler that built the suite, as it names itself.
std::string compiler_version() {
#if defined(__clang__)
  return "clang++ " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
         "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown";
#endif
}

// The Boost whose containers are measured, as its boost/version.hpp gives it.
std::string boost_version() {
#if ZENT_BENCH_HAS_BOOST
  return std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000) +
         "." + std::to_string(BOOST_VERSION % 100);
#else
  return "none";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  keep_freed_memory_mapped();
  benchmark::AddCustomContext("cpus_allowed", allowed_cpus());
  benchmark::AddCustomContext("compiler", compiler_version());
  benchmark::AddCustomContext("boost_version", boost_version());
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
