// zent_concurrent_bench: zent::concurrent_stack pushed from many threads and
// read while it grows, against tbb::concurrent_vector (over its own
// allocator and over std::allocator), a std::mutex around a std::vector,
// and the two limits that bound any such container: threads that only
// claim from one atomic counter, and threads that only write fresh pages.
//
// Every benchmark is named OPERATION/CONTENDER/THREADS. A pass starts from a
// fresh, empty container, which THREADS threads (the benchmark's own thread
// and THREADS - 1 helpers, each pinned to its own allowed CPU) fill with
// 8Mi ints in all, an equal share each, starting together at a barrier. The
// time of a pass is the wall time from the barrier to the last thread's
// end; making the container and the threads and destroying them are
// outside it. Each benchmark reports `time_per_element` (seconds, of wall
// time, per element) and items_per_second. push_alone pushes from the
// benchmark's own thread, without a team.
//
// The readers' benchmarks time one reader thread over a container of 1Mi
// ints while 4 writer threads push on top of it (THREADS is the number of
// writers), against zent::stack read with no writers.
//
// Each pass grows into fresh pages, unless --warm_pages is given (see
// set_memory_mode). Every benchmark also reports the page faults of a pass,
// page_faults, which show what each contender paid for memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "concurrent_bench_huge_pages.hpp"
#include "zent/zent_concurrent_stack.hpp"
#include "zent/zent_stack.hpp"

#if ZENT_BENCH_HAS_TBB
#include <tbb/concurrent_vector.h>
#endif

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

// --- the work ------------------------------------------------------------

// 8Mi ints in all: 8 million, rounded so that every thread's
// share is a whole number of batches at every thread count.
constexpr std::size_t total_elements = std::size_t{1} << 23;
constexpr std::size_t batch_elements = 1024;
constexpr int reader_writers = 4;
// The readers' container holds this many elements before the writers start.
constexpr std::size_t prefilled_elements = std::size_t{1} << 20;
// A reader reloads count() once per this many reads.
constexpr std::size_t reads_per_count = 256;

using wall_clock = std::chrono::steady_clock;

double seconds_between(wall_clock::time_point start, wall_clock::time_point stop) {
  return std::chrono::duration<double>(stop - start).count();
}

// The value of the i-th element of a share that starts at `first`.
int value_of(std::size_t first, std::size_t i) { return static_cast<int>(first + i); }

// --- threads -------------------------------------------------------------

// The CPUs this process was allowed at its start, in order.
std::vector<std::size_t>& allowed_cpu_list() {
  static std::vector<std::size_t> cpus = [] {
    std::vector<std::size_t> found;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      constexpr std::size_t cpu_slots = CPU_SETSIZE;
      for (std::size_t cpu = 0; cpu < cpu_slots; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
          found.push_back(cpu);
        }
      }
    }
    return found;
  }();
  return cpus;
}

// Pins the calling thread to the allowed CPU of rank `rank`, so that each
// thread of a team has a CPU of its own while there are enough of them.
void pin_to_allowed_cpu(int rank) {
  const std::vector<std::size_t>& cpus = allowed_cpu_list();
  if (cpus.empty()) {
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus[static_cast<std::size_t>(rank) % cpus.size()], &one);
  sched_setaffinity(0, sizeof one, &one);
}

void wait_until_equal(const std::atomic<int>& counter, int value) {
  while (counter.load(std::memory_order_acquire) != value) {
    std::this_thread::yield();
  }
}

// Runs work(rank) on `threads` threads at once, ranks 0 to threads - 1, rank
// 0 on the calling thread, and returns the wall time from the moment all of
// them are ready to the end of the last one.
template <class Work>
double run_team(int threads, const Work& work) {
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> helpers;
  for (int rank = 1; rank < threads; ++rank) {
    helpers.emplace_back([&, rank] {
      pin_to_allowed_cpu(rank);
      ready.fetch_add(1, std::memory_order_acq_rel);
      while (!go.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
      work(rank);
      finished.fetch_add(1, std::memory_order_acq_rel);
    });
  }
  wait_until_equal(ready, threads - 1);
  const wall_clock::time_point start = wall_clock::now();
  go.store(true, std::memory_order_release);
  work(0);
  wait_until_equal(finished, threads - 1);
  const wall_clock::time_point stop = wall_clock::now();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  return seconds_between(start, stop);
}

// --- contenders ----------------------------------------------------------

// Each contender names its container and says how one element and one
// batch of `value`s are added to it from any thread.
struct zent_concurrent {
  using container = zent::concurrent_stack<int>;
  static std::unique_ptr<container> make() { return std::make_unique<container>(); }
  static void push(container& stack, int value) { stack.push(value); }
  static void grow_by(container& stack, std::size_t n, int value) { stack.grow_by(n, value); }
};

// The same stack, made in a unit built with ZENT_HUGE_PAGES, whose large
// buffers take huge pages (concurrent_bench_huge_pages.cpp).
struct zent_concurrent_huge_pages : zent_concurrent {
  static std::unique_ptr<container> make() { return zent_bench_huge_page_stack(); }
};

#if ZENT_BENCH_HAS_TBB
// With its own allocator, as a user gets it, which keeps some of the large
// blocks it frees for the next pass; with std::allocator, whose memory
// comes from glibc as zent's does.
template <class Alloc>
struct tbb_vector {
  using container = tbb::concurrent_vector<int, Alloc>;
  static void push(container& vector, int value) { vector.push_back(value); }
  static void grow_by(container& vector, std::size_t n, int value) { vector.grow_by(n, value); }
};
using tbb_default = tbb_vector<tbb::cache_aligned_allocator<int>>;
using tbb_std_allocator = tbb_vector<std::allocator<int>>;
#endif

// A std::vector that every push locks.
struct locked_vector {
  struct container {
    std::mutex mutex;
    std::vector<int> elements;
  };
  static void push(container& vector, int value) {
    const std::lock_guard<std::mutex> lock(vector.mutex);
    vector.elements.push_back(value);
  }
};

// What every push of a design that claims its slot from one counter must
// do at least: the claim, and nothing else.
struct claim_limit {
  struct container {
    std::atomic<std::size_t> claimed{0};
  };
  static void push(container& counter, int) {
    counter.claimed.fetch_add(1, std::memory_order_relaxed);
  }
};

// What every push of such a design must do at least once it stores the
// element too: the claim, and the store of an int at the claimed index of
// an array as large as the whole pass, fresh pages as the stack's are.
// Threads that claim adjacent indices write the same cache lines, which
// the claim alone does not.
struct claim_and_store_limit {
  struct container {
    std::atomic<std::size_t> claimed{0};
    std::unique_ptr<int[]> slots{new int[total_elements]};
  };
  static void push(container& array, int value) {
    array.slots[array.claimed.fetch_add(1, std::memory_order_relaxed)] = value;
  }
};

// What a reader pays at least in any design whose count the writers
// advance on one counter: a load of the counter's line, which every
// writer's fetch_add takes away, once per reads_per_count reads, and the
// ints below it. Slots are relaxed atomics, as a reader may load one that
// its writer has claimed and not yet stored; room for the prefill and
// every writer's share is made, and touched, before the reader's clock.
struct counter_read_limit {
  struct container {
    std::atomic<std::size_t> claimed{0};
    std::vector<std::atomic<int>> slots =
        std::vector<std::atomic<int>>(prefilled_elements + total_elements);

    std::size_t count() const noexcept { return claimed.load(std::memory_order_acquire); }
    int operator[](std::size_t i) const noexcept {
      return slots[i].load(std::memory_order_relaxed);
    }
  };
  static void push(container& array, int value) {
    array.slots[array.claimed.fetch_add(1, std::memory_order_relaxed)].store(
        value, std::memory_order_relaxed);
  }
};

// zent::stack, which only one thread may push to.
struct zent_single {
  using container = zent::stack<int>;
  static void push(container& stack, int value) { stack.push(value); }
};

// --- reporting -----------------------------------------------------------

int thread_count(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// The page faults that this process has taken so far, in all its threads.
long page_faults_so_far() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The wall time and the page faults of the passes of one benchmark, and
// the elements they handled, reported as time_per_element (seconds),
// items_per_second and page_faults (per pass).
class pass_tally {
 public:
  // Times one pass of `elements` elements: `pass` runs it and returns its
  // wall time.
  template <class Pass>
  void add(benchmark::State& state, std::size_t elements, const Pass& pass) {
    const long faults_before = page_faults_so_far();
    const double seconds = pass();
    faults_ += page_faults_so_far() - faults_before;
    seconds_ += seconds;
    elements_ += elements;
    state.SetIterationTime(seconds);
  }

  // Counts `elements` more elements, for a pass that learns its count as
  // it runs.
  void count(std::size_t elements) noexcept { elements_ += elements; }

  void report(benchmark::State& state) const {
    state.SetItemsProcessed(static_cast<std::int64_t>(elements_));
    state.counters["time_per_element"] =
        benchmark::Counter(seconds_ / static_cast<double>(elements_));
    state.counters["page_faults"] =
        benchmark::Counter(static_cast<double>(faults_) / static_cast<double>(state.iterations()));
  }

 private:
  double seconds_ = 0;
  std::size_t elements_ = 0;
  long faults_ = 0;
};

// A fresh container of a contender: its own make() where it has one.
template <class Contender, class = void>
struct maker {
  static auto make() { return std::make_unique<typename Contender::container>(); }
};
template <class Contender>
struct maker<Contender, std::void_t<decltype(Contender::make())>> {
  static auto make() { return Contender::make(); }
};

// How long a pass waits, untimed, before it starts: 0, or long enough for
// a virtual machine's host to take back the memory the last pass freed.
std::chrono::seconds idle_before_pass{0};

// Times passes of `fill`, called with a fresh container and returning the
// wall time of filling it, after one untimed pass.
template <class Contender, class Fill>
void measure_passes(benchmark::State& state, std::size_t per_pass, const Fill& fill) {
  fill(*maker<Contender>::make());
  pass_tally tally;
  for (auto _ : state) {
    std::this_thread::sleep_for(idle_before_pass);
    auto filled = maker<Contender>::make();
    tally.add(state, per_pass, [&] { return fill(*filled); });
    benchmark::DoNotOptimize(*filled);
    filled.reset();
  }
  tally.report(state);
}

// --- the benchmarks ------------------------------------------------------

// 8Mi pushes, an equal share from each thread.
template <class Contender>
void push_from_threads(benchmark::State& state) {
  using container = typename Contender::container;
  const int threads = thread_count(state);
  const std::size_t share = total_elements / static_cast<std::size_t>(threads);
  measure_passes<Contender>(state, total_elements, [&](container& filled) {
    return run_team(threads, [&](int rank) {
      const std::size_t first = static_cast<std::size_t>(rank) * share;
      for (std::size_t i = 0; i < share; ++i) {
        Contender::push(filled, value_of(first, i));
      }
    });
  });
}

// 8Mi elements in batches of 1024, an equal number of batches from each
// thread.
template <class Contender>
void grow_by_batches(benchmark::State& state) {
  using container = typename Contender::container;
  const int threads = thread_count(state);
  const std::size_t share = total_elements / static_cast<std::size_t>(threads);
  measure_passes<Contender>(state, total_elements, [&](container& filled) {
    return run_team(threads, [&](int rank) {
      for (std::size_t done = 0; done < share; done += batch_elements) {
        Contender::grow_by(filled, batch_elements, rank);
      }
    });
  });
}

// Pages of memory mapped for one pass and unmapped after it, so that every
// pass writes pages that the kernel has not yet given the process; with
// `huge`, aligned to a huge page and advised to take huge pages.
class fresh_pages {
 public:
  static constexpr std::size_t huge_page = std::size_t{1} << 21;

  fresh_pages(std::size_t bytes, bool huge)
      : mapped_(bytes + (huge ? huge_page : 0)),
        start_(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    if (start_ == MAP_FAILED) {
      throw std::bad_alloc();
    }
    first_ = static_cast<unsigned char*>(start_);
    if (huge) {
      const auto address = reinterpret_cast<std::uintptr_t>(first_);
      first_ += (huge_page - address % huge_page) % huge_page;
      madvise(first_, bytes, MADV_HUGEPAGE);
    }
  }
  fresh_pages(const fresh_pages&) = delete;
  fresh_pages& operator=(const fresh_pages&) = delete;
  ~fresh_pages() { munmap(start_, mapped_); }

  unsigned char* bytes() const noexcept { return first_; }

 private:
  std::size_t mapped_;
  void* start_;
  unsigned char* first_ = nullptr;
};

// How threads that only write share the bytes of 8Mi ints in fresh pages:
// each its own share, or, as any container that hands out consecutive
// indices does, batches claimed from one counter over one region.
enum class sharing { own_share, claimed_batches };

// The write limits: the threads memset the bytes of 8Mi ints in fresh
// pages, one batch's bytes at a time, each its own share (the memory's
// limit) or batches claimed by fetch_add over one region (the limit of one
// index space filled batch by batch, where every thread faults pages of the
// same region), in pages of 4 KiB or in huge pages.
template <sharing Sharing, bool Huge>
void write_fresh_pages(benchmark::State& state) {
  const int threads = thread_count(state);
  const std::size_t share = total_elements / static_cast<std::size_t>(threads);
  const std::size_t batch_bytes = batch_elements * sizeof(int);
  pass_tally tally;
  for (auto _ : state) {
    std::this_thread::sleep_for(idle_before_pass);
    const fresh_pages pages(total_elements * sizeof(int), Huge);
    std::atomic<std::size_t> claimed{0};
    tally.add(state, total_elements, [&] {
      return run_team(threads, [&](int rank) {
        for (std::size_t done = 0; done < share * sizeof(int); done += batch_bytes) {
          const std::size_t at = Sharing == sharing::own_share
                                     ? static_cast<std::size_t>(rank) * share * sizeof(int) + done
                                     : claimed.fetch_add(batch_bytes, std::memory_order_relaxed);
          std::memset(pages.bytes() + at, rank + 1, batch_bytes);
        }
        benchmark::ClobberMemory();
      });
    });
  }
  tally.report(state);
}

// 8Mi pushes from the benchmark's own thread, without a team.
template <class Contender>
void push_alone(benchmark::State& state) {
  using container = typename Contender::container;
  measure_passes<Contender>(state, total_elements, [](container& filled) {
    const wall_clock::time_point start = wall_clock::now();
    for (std::size_t i = 0; i < total_elements; ++i) {
      Contender::push(filled, value_of(0, i));
    }
    return seconds_between(start, wall_clock::now());
  });
}

// --- readers -------------------------------------------------------------

// Uniform 32-bit numbers from a fixed seed, which a reader scales to the
// count it last saw.
std::vector<std::uint32_t> random_numbers(std::size_t count) {
  std::mt19937 generator(12345u);
  std::vector<std::uint32_t> numbers(count);
  std::generate(numbers.begin(), numbers.end(), [&] { return generator(); });
  return numbers;
}

std::size_t scaled(std::uint32_t number, std::size_t count) {
  return static_cast<std::size_t>((std::uint64_t{number} * count) >> 32);
}

// The reads a reader makes: at random indices below the count, which it
// reloads every reads_per_count reads, or every element below the count
// it sees at its start, in order.
struct random_reads {
  const std::vector<std::uint32_t>* numbers;

  template <class Container>
  std::size_t operator()(const Container& container, std::int64_t& total) const {
    std::int64_t sum = 0;
    for (std::size_t done = 0; done < numbers->size(); done += reads_per_count) {
      using index = decltype(container.count());
      const auto count = static_cast<std::size_t>(container.count());
      for (std::size_t i = done; i < done + reads_per_count; ++i) {
        sum += container[static_cast<index>(scaled((*numbers)[i], count))];
      }
    }
    total += sum;
    return numbers->size();
  }
};

struct in_order_reads {
  template <class Container>
  std::size_t operator()(const Container& container, std::int64_t& total) const {
    std::size_t read = 0;
    std::int64_t sum = 0;
    container.for_each([&](int element) {
      sum += element;
      ++read;
    });
    total += sum;
    return read;
  }
};

// Raised when the reader is done; on a cache line of its own, which the
// writers only read until then.
struct alignas(64) reader_flag {
  std::atomic<bool> raised{false};
};

// Times `reads` over a container of prefilled_elements ints while `writers`
// threads push onto it, each until the reader is done or it has pushed its
// share of total_elements. The time is the reader's, per element read.
template <class Contender, class Reads>
void read_while_pushing(benchmark::State& state, const Reads& reads) {
  using container = typename Contender::container;
  const int writers = thread_count(state);
  const std::size_t share = total_elements / reader_writers;
  std::int64_t total = 0;
  pass_tally tally;
  for (auto _ : state) {
    const auto read = std::make_unique<container>();
    for (std::size_t i = 0; i < prefilled_elements; ++i) {
      Contender::push(*read, value_of(0, i));
    }
    reader_flag reading_done;
    std::size_t elements_read = 0;
    double reading = 0;
    tally.add(state, 0, [&] {
      run_team(writers + 1, [&](int rank) {
        if (rank == 0) {
          const wall_clock::time_point start = wall_clock::now();
          elements_read = reads(std::as_const(*read), total);
          reading = seconds_between(start, wall_clock::now());
          reading_done.raised.store(true, std::memory_order_release);
          return;
        }
        const std::size_t first = prefilled_elements + static_cast<std::size_t>(rank - 1) * share;
        for (std::size_t i = 0; i < share && !reading_done.raised.load(std::memory_order_relaxed);
             ++i) {
          Contender::push(*read, value_of(first, i));
        }
      });
      return reading;
    });
    tally.count(elements_read);
    benchmark::DoNotOptimize(total);
  }
  tally.report(state);
}

// --- registration --------------------------------------------------------

using benchmark_function = void (*)(benchmark::State&);

void register_case(const std::string& operation, const char* contender, benchmark_function function,
                   const std::vector<std::int64_t>& threads) {
  auto* registered = benchmark::RegisterBenchmark((operation + "/" + contender).c_str(), function);
  for (const std::int64_t count : threads) {
    registered->Arg(count);
  }
  registered->UseManualTime()->Unit(benchmark::kMillisecond);
  if (idle_before_pass.count() > 0) {
    // A few passes, each after the pause.
    registered->Iterations(3);
  }
}

void register_benchmarks() {
  const std::vector<std::int64_t> team = {1, 2, 4, 8};
  register_case("push", "zent::concurrent_stack", push_from_threads<zent_concurrent>, team);
#if ZENT_BENCH_HAS_TBB
  register_case("push", "tbb::concurrent_vector", push_from_threads<tbb_default>, team);
  register_case("push", "tbb::concurrent_vector+std::allocator",
                push_from_threads<tbb_std_allocator>, team);
#endif
  register_case("push", "std::mutex+std::vector", push_from_threads<locked_vector>, team);
  register_case("push", "fetch_add", push_from_threads<claim_limit>, team);
  register_case("push", "fetch_add+store", push_from_threads<claim_and_store_limit>, team);

  register_case("grow_by_1024", "zent::concurrent_stack", grow_by_batches<zent_concurrent>, team);
#if ZENT_BENCH_HAS_TBB
  register_case("grow_by_1024", "tbb::concurrent_vector", grow_by_batches<tbb_default>, team);
  register_case("grow_by_1024", "tbb::concurrent_vector+std::allocator",
                grow_by_batches<tbb_std_allocator>, team);
#endif
  register_case("grow_by_1024", "memset_fresh_pages", write_fresh_pages<sharing::own_share, false>,
                team);
  register_case("grow_by_1024", "memset_claimed_batches",
                write_fresh_pages<sharing::claimed_batches, false>, team);

  // With huge pages, warm, and after a pause that lets a virtual machine's
  // host take the freed memory back (--idle_seconds=3).
  const char* huge = idle_before_pass.count() == 0 ? "grow_by_1024_huge" : "grow_by_1024_huge_idle";
  register_case(huge, "zent::concurrent_stack", grow_by_batches<zent_concurrent_huge_pages>, team);
  register_case(huge, "memset_fresh_huge_pages", write_fresh_pages<sharing::own_share, true>, team);
  register_case(huge, "memset_claimed_batches", write_fresh_pages<sharing::claimed_batches, true>,
                team);

  register_case("push_alone", "zent::concurrent_stack", push_alone<zent_concurrent>, {1});
  register_case("push_alone", "zent::stack", push_alone<zent_single>, {1});
#if ZENT_BENCH_HAS_TBB
  register_case("push_alone", "tbb::concurrent_vector", push_alone<tbb_default>, {1});
  register_case("push_alone", "tbb::concurrent_vector+std::allocator",
                push_alone<tbb_std_allocator>, {1});
#endif

  static const std::vector<std::uint32_t> numbers = random_numbers(std::size_t{1} << 20);
  static const random_reads at_random{&numbers};
  register_case(
      "read_random", "zent::concurrent_stack",
      [](benchmark::State& state) { read_while_pushing<zent_concurrent>(state, at_random); },
      {reader_writers, 0});
  register_case(
      "read_random", "fetch_add+store",
      [](benchmark::State& state) { read_while_pushing<counter_read_limit>(state, at_random); },
      {reader_writers, 0});
  register_case("read_random", "zent::stack",
                [](benchmark::State& state) { read_while_pushing<zent_single>(state, at_random); },
                {0});
  register_case(
      "read_in_order", "zent::concurrent_stack",
      [](benchmark::State& state) { read_while_pushing<zent_concurrent>(state, in_order_reads{}); },
      {reader_writers, 0});
  register_case(
      "read_in_order", "zent::stack",
      [](benchmark::State& state) { read_while_pushing<zent_single>(state, in_order_reads{}); },
      {0});
}

// How glibc's malloc treats the memory that a pass frees. By default every
// block of 64 KiB or more is mapped for itself and unmapped when freed, so
// that each pass grows into fresh pages, as a program that fills a table
// once does, and as oneTBB's own allocator does anyway. With --warm_pages,
// as in zent_bench, nothing is given back to the kernel, and a pass reuses
// the pages of the one before; oneTBB's allocator does not follow it.
void set_memory_mode(bool warm_pages) {
  if (warm_pages) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  } else {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  }
}

// Takes --warm_pages out of the arguments, and says whether it was there.
bool take_warm_pages_flag(int& argc, char** argv) {
  const std::string flag = "--warm_pages";
  const auto end =
      std::remove_if(argv + 1, argv + argc, [&](const char* argument) { return argument == flag; });
  const bool found = end != argv + argc;
  argc = static_cast<int>(end - argv);
  return found;
}

// Takes --idle_seconds=N out of the arguments: the untimed pause before
// every pass, 0 when it is not there.
std::chrono::seconds take_idle_seconds(int& argc, char** argv) {
  const std::string flag = "--idle_seconds=";
  std::chrono::seconds idle{0};
  const auto end = std::remove_if(argv + 1, argv + argc, [&](const char* argument) {
    if (std::string(argument).rfind(flag, 0) != 0) {
      return false;
    }
    idle = std::chrono::seconds(std::stoi(argument + flag.size()));
    return true;
  });
  argc = static_cast<int>(end - argv);
  return idle;
}

// The CPUs this process may run on, as taskset lists them.
std::string allowed_cpus() {
  const std::vector<std::size_t>& cpus = allowed_cpu_list();
  std::string list;
  for (std::size_t first = 0; first < cpus.size(); ++first) {
    std::size_t last = first;
    while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) {
      ++last;
    }
    list += (list.empty() ? "" : ",") + std::to_string(cpus[first]);
    if (last > first) {
      list += "-" + std::to_string(cpus[last]);
    }
    first = last;
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool warm_pages = take_warm_pages_flag(argc, argv);
  idle_before_pass = take_idle_seconds(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  set_memory_mode(warm_pages);
  benchmark::AddCustomContext("cpus_allowed", allowed_cpus());
  benchmark::AddCustomContext("pages", warm_pages ? "warm" : "fresh");
  benchmark::AddCustomContext("idle_seconds", std::to_string(idle_before_pass.count()));
  // The benchmark's own thread is rank 0 of every team, and the only thread
  // of push_alone.
  pin_to_allowed_cpu(0);
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
