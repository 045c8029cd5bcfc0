// The allocators of zent's tests: counting_allocator records every
// allocation in one registry and fails on request, and
// lifetime_counting_allocator counts its constructs and destroys there too,
// and allocator_copy_counting_allocator the copies and moves of itself;
// minimal_allocator is the least an allocator needs, with no state, over a
// source of memory: the standard heap (stateless_allocator), or address
// space reserved without committing memory (reserving_allocator);
// max_size_allocator says it hands out only so many objects at once; and
// legacy_allocator is written as C++03 code derived its allocators from
// std::allocator.
//
// A stack allocates two kinds of block: buffers of element slots, and its
// table of buffer origins, through the allocator rebound to std::uintptr_t.
// The registry keeps the tables apart, so that a test of the buffers sees
// the buffers only; both kinds count for leaks and for fail_countdown.
#ifndef ZENT_TESTS_SUPPORT_ALLOCATORS_HPP
#define ZENT_TESTS_SUPPORT_ALLOCATORS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zent_tests {

// What every counting_allocator did since the last reset.
struct allocation_registry {
  struct block {
    int allocator_id;
    std::size_t slots;
    std::size_t bytes;
  };

  long allocations = 0;    // successful allocate() calls
  long deallocations = 0;  // deallocate() calls
  long failures = 0;       // allocate() calls that threw on request
  long long live_bytes = 0;
  // When positive, counts allocate() calls down; the call that brings it to
  // zero throws std::bad_alloc instead of allocating.
  long fail_countdown = 0;
  // construct() and destroy() calls of lifetime_counting_allocator.
  long constructs = 0;
  long destroys = 0;
  // Copies and moves of allocator_copy_counting_allocator, by construction
  // or assignment, rebinding conversions aside.
  long allocator_copies = 0;
  long allocator_moves = 0;

  std::vector<std::size_t> allocation_slots;    // slots of each allocation, in order
  std::vector<std::size_t> deallocation_slots;  // slots of each deallocation, in order
  std::vector<const void*> allocation_order;    // blocks in the order allocated
  std::vector<const void*> deallocation_order;  // blocks in the order returned
  std::vector<int> allocation_ids;              // id of the allocator of each allocation

  // Blocks still outstanding, with the allocator that made them.
  std::map<const void*, block> blocks;
  // The same for the tables of buffer origins.
  long table_allocations = 0;
  std::map<const void*, block> table_blocks;
  // deallocate() calls for a block not outstanding, with a slot count other
  // than the one allocated, or by an allocator unequal to the one that made
  // it: each is a container bug.
  long foreign_deallocations = 0;
  long wrong_size_deallocations = 0;
  long wrong_allocator_deallocations = 0;

  long live_blocks() const { return static_cast<long>(blocks.size()); }
  // Live bytes that allocators with this id made.
  long long live_bytes_of(int id) const {
    long long total = 0;
    for (const auto& entry : blocks) {
      if (entry.second.allocator_id == id) {
        total += static_cast<long long>(entry.second.bytes);
      }
    }
    return total;
  }
  long live_blocks_of(int id) const {
    long total = 0;
    for (const auto& entry : blocks) {
      total += entry.second.allocator_id == id ? 1 : 0;
    }
    return total;
  }
  // Whether every deallocation matched an allocation of the same allocator.
  bool clean() const {
    return foreign_deallocations == 0 && wrong_size_deallocations == 0 &&
           wrong_allocator_deallocations == 0;
  }
};

inline allocation_registry& allocations() {
  static allocation_registry registry;
  return registry;
}

// --- propagation policies of counting_allocator ----------------------------

// Whether the allocator travels with the elements on copy assignment, move
// assignment and swap, and the id of the allocator that a copy-constructed
// container gets from select_on_container_copy_construction (-1: the
// source's own).
template <bool OnCopy, bool OnMove, bool OnSwap, int CopyConstructionId = -1>
struct propagation {
  using pocca = std::bool_constant<OnCopy>;
  using pocma = std::bool_constant<OnMove>;
  using pocs = std::bool_constant<OnSwap>;
  static constexpr int copy_construction_id = CopyConstructionId;
};

// std::allocator_traits' defaults.
using propagate_none = propagation<false, false, false>;
using propagate_all = propagation<true, true, true>;
using propagate_on_copy_only = propagation<true, false, false>;
using propagate_on_move_only = propagation<false, true, false>;
using propagate_on_swap_only = propagation<false, false, true>;
// A copy-constructed container gets a fresh allocator with id 99.
using fresh_on_copy_construction = propagation<false, false, false, 99>;

// --- counting_allocator -----------------------------------------------------

// A stateful allocator: its id is its state, and two allocators are equal
// when their ids are. It records every allocation in allocations(), and
// throws std::bad_alloc on the allocation that fail_countdown designates.
template <class T, class Propagation = propagate_none>
class counting_allocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = typename Propagation::pocca;
  using propagate_on_container_move_assignment = typename Propagation::pocma;
  using propagate_on_container_swap = typename Propagation::pocs;
  using is_always_equal = std::false_type;

  template <class U>
  struct rebind {
    using other = counting_allocator<U, Propagation>;
  };

  counting_allocator() noexcept = default;
  explicit counting_allocator(int id) noexcept : id_(id) {}
  template <class U>
  counting_allocator(const counting_allocator<U, Propagation>& other) noexcept  // NOLINT
      : id_(other.id()) {}

  int id() const noexcept { return id_; }

  T* allocate(std::size_t n) {
    allocation_registry& registry = allocations();
    if (registry.fail_countdown > 0 && --registry.fail_countdown == 0) {
      ++registry.failures;
      throw std::bad_alloc();
    }
    T* p = static_cast<T*>(::operator new(n * sizeof(T)));
    if constexpr (is_origin_table) {
      ++registry.table_allocations;
      registry.table_blocks[p] = allocation_registry::block{id_, n, n * sizeof(T)};
      return p;
    }
    ++registry.allocations;
    registry.live_bytes += static_cast<long long>(n * sizeof(T));
    registry.allocation_slots.push_back(n);
    registry.allocation_order.push_back(p);
    registry.allocation_ids.push_back(id_);
    registry.blocks[p] = allocation_registry::block{id_, n, n * sizeof(T)};
    return p;
  }

  void deallocate(T* p, std::size_t n) noexcept {
    allocation_registry& registry = allocations();
    auto& blocks = is_origin_table ? registry.table_blocks : registry.blocks;
    if constexpr (!is_origin_table) {
      ++registry.deallocations;
      registry.deallocation_slots.push_back(n);
      registry.deallocation_order.push_back(p);
    }
    auto found = blocks.find(p);
    if (found == blocks.end()) {
      ++registry.foreign_deallocations;
    } else {
      if (found->second.slots != n) {
        ++registry.wrong_size_deallocations;
      }
      if (found->second.allocator_id != id_) {
        ++registry.wrong_allocator_deallocations;
      }
      if constexpr (!is_origin_table) {
        registry.live_bytes -= static_cast<long long>(found->second.bytes);
      }
      blocks.erase(found);
    }
    ::operator delete(p);
  }

  counting_allocator select_on_container_copy_construction() const {
    return Propagation::copy_construction_id < 0
               ? *this
               : counting_allocator(Propagation::copy_construction_id);
  }

  friend bool operator==(const counting_allocator& a, const counting_allocator& b) noexcept {
    return a.id_ == b.id_;
  }
  friend bool operator!=(const counting_allocator& a, const counting_allocator& b) noexcept {
    return a.id_ != b.id_;
  }

 private:
  static constexpr bool is_origin_table = std::is_same<T, std::uintptr_t>::value;

  int id_ = 0;
};

// --- allocator_copy_counting_allocator ----------------------------------------

// A counting_allocator that counts, in allocations(), every copy and move
// of itself, so that a test sees whether a container copies its allocator
// where it should move it. A move leaves the source as it was, as the
// allocator requirements ask.
template <class T, class Propagation = propagate_none>
class allocator_copy_counting_allocator : public counting_allocator<T, Propagation> {
  using base = counting_allocator<T, Propagation>;

 public:
  template <class U>
  struct rebind {
    using other = allocator_copy_counting_allocator<U, Propagation>;
  };

  allocator_copy_counting_allocator() noexcept = default;
  explicit allocator_copy_counting_allocator(int id) noexcept : base(id) {}
  template <class U>
  allocator_copy_counting_allocator(  // NOLINT(google-explicit-constructor)
      const allocator_copy_counting_allocator<U, Propagation>& other) noexcept
      : base(other.id()) {}
  allocator_copy_counting_allocator(const allocator_copy_counting_allocator& other) noexcept
      : base(other) {
    ++allocations().allocator_copies;
  }
  allocator_copy_counting_allocator(allocator_copy_counting_allocator&& other) noexcept
      : base(other) {
    ++allocations().allocator_moves;
  }
  allocator_copy_counting_allocator& operator=(
      const allocator_copy_counting_allocator& other) noexcept {
    base::operator=(other);
    ++allocations().allocator_copies;
    return *this;
  }
  allocator_copy_counting_allocator& operator=(allocator_copy_counting_allocator&& other) noexcept {
    base::operator=(other);
    ++allocations().allocator_moves;
    return *this;
  }
  ~allocator_copy_counting_allocator() = default;

  allocator_copy_counting_allocator select_on_container_copy_construction() const {
    return allocator_copy_counting_allocator(base::select_on_container_copy_construction().id());
  }
};

// --- lifetime_counting_allocator --------------------------------------------

// A counting_allocator with construct and destroy members of its own, which
// count every element it makes and ends, of any type, in allocations().
template <class T, class Propagation = propagate_none>
class lifetime_counting_allocator : public counting_allocator<T, Propagation> {
 public:
  template <class U>
  struct rebind {
    using other = lifetime_counting_allocator<U, Propagation>;
  };

  lifetime_counting_allocator() noexcept = default;
  explicit lifetime_counting_allocator(int id) noexcept : counting_allocator<T, Propagation>(id) {}
  template <class U>
  lifetime_counting_allocator(
      const lifetime_counting_allocator<U, Propagation>& other) noexcept  // NOLINT
      : counting_allocator<T, Propagation>(other.id()) {}

  lifetime_counting_allocator select_on_container_copy_construction() const {
    return lifetime_counting_allocator(
        counting_allocator<T, Propagation>::select_on_container_copy_construction().id());
  }

  template <class U, class... Args>
  void construct(U* p, Args&&... args) noexcept(std::is_nothrow_constructible<U, Args...>::value) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    ++allocations().constructs;
  }
  template <class U>
  void destroy(U* p) noexcept {
    ++allocations().destroys;
    p->~U();
  }
};

// --- minimal_allocator ------------------------------------------------------

// The least an allocator needs: no state, so that any two are equal and a
// container may derive from it, and the blocks of Memory, a source with
// static allocate<T>(n) and deallocate(p, n). Every stateless allocator of
// the tests is one of these, told apart by where its memory comes from.
template <class T, class Memory>
class minimal_allocator {
 public:
  using value_type = T;

  minimal_allocator() noexcept = default;
  template <class U>
  minimal_allocator(const minimal_allocator<U, Memory>&) noexcept {}  // NOLINT

  T* allocate(std::size_t n) { return Memory::template allocate<T>(n); }
  void deallocate(T* p, std::size_t n) noexcept { Memory::deallocate(p, n); }

  friend bool operator==(const minimal_allocator&, const minimal_allocator&) noexcept {
    return true;
  }
  friend bool operator!=(const minimal_allocator&, const minimal_allocator&) noexcept {
    return false;
  }
};

// The memory of std::allocator.
struct standard_heap {
  template <class T>
  static T* allocate(std::size_t n) {
    return std::allocator<T>().allocate(n);
  }
  template <class T>
  static void deallocate(T* p, std::size_t n) noexcept {
    std::allocator<T>().deallocate(p, n);
  }
};

// An allocator without state that is not std::allocator.
template <class T>
using stateless_allocator = minimal_allocator<T, standard_heap>;

// A stateless allocator that says it can hand out at most Most objects at
// once, whatever their type.
template <class T, std::size_t Most>
class max_size_allocator : public minimal_allocator<T, standard_heap> {
 public:
  template <class U>
  struct rebind {
    using other = max_size_allocator<U, Most>;
  };

  max_size_allocator() noexcept = default;
  template <class U>
  max_size_allocator(const max_size_allocator<U, Most>&) noexcept {}  // NOLINT

  std::size_t max_size() const noexcept { return Most; }
};

// An allocator as C++03 code often wrote one: derived from std::allocator,
// with no member of its own, so that it has no constructor either and
// rebinds as std::allocator did, which since C++20 (where std::allocator
// lost its rebind) makes another legacy_allocator.
template <class T>
struct legacy_allocator : std::allocator<T> {};

#if defined(__linux__)
// Address space reserved without committing memory: only the first page of
// each block can be written, which is all a test storing a few elements per
// buffer needs.
struct reserved_address_space {
  template <class T>
  static T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      throw std::bad_alloc();
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (::mprotect(p, std::min(bytes, page), PROT_READ | PROT_WRITE) != 0) {
      ::munmap(p, bytes);
      throw std::bad_alloc();
    }
    return static_cast<T*>(p);
  }
  template <class T>
  static void deallocate(T* p, std::size_t n) noexcept {
    ::munmap(p, n * sizeof(T));
  }
};

// Lets a stack reach a capacity of INT_MAX slots cheaply.
template <class T>
using reserving_allocator = minimal_allocator<T, reserved_address_space>;
#endif

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_ALLOCATORS_HPP
