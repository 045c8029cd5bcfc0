// Shared fixtures of zent's unit tests: a counting allocator that can be told
// to fail, element types that count their lives or throw when copied, a
// move-only type and an input-only iterator.
//
// Every counter lives in one registry, reset by reset_counters(); the test
// fixtures call it in SetUp so that each test starts from zero.
#ifndef ZENT_TESTS_TEST_SUPPORT_HPP
#define ZENT_TESTS_TEST_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zent_tests {

// The capacity of a default stack that pushes alone brought to n elements:
// buffers of 8, 16, 32, ... slots until n fit.
inline int capacity_after_pushes(int n) {
  int capacity = 8;
  int size = 8;
  while (capacity < n) {
    size *= 2;
    capacity += size;
  }
  return capacity;
}

// --- allocation counters ----------------------------------------------------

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

  std::vector<std::size_t> allocation_slots;    // slots of each allocation, in order
  std::vector<std::size_t> deallocation_slots;  // slots of each deallocation, in order
  std::vector<const void*> allocation_order;    // blocks in the order allocated
  std::vector<const void*> deallocation_order;  // blocks in the order returned
  std::vector<int> allocation_ids;              // id of the allocator of each allocation

  // Blocks still outstanding, with the allocator that made them.
  std::map<const void*, block> blocks;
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
    ++registry.deallocations;
    registry.deallocation_slots.push_back(n);
    registry.deallocation_order.push_back(p);
    auto found = registry.blocks.find(p);
    if (found == registry.blocks.end()) {
      ++registry.foreign_deallocations;
    } else {
      if (found->second.slots != n) {
        ++registry.wrong_size_deallocations;
      }
      if (found->second.allocator_id != id_) {
        ++registry.wrong_allocator_deallocations;
      }
      registry.live_bytes -= static_cast<long long>(found->second.bytes);
      registry.blocks.erase(found);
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
  int id_ = 0;
};

// --- element types ----------------------------------------------------------

// What every counted element did since the last reset.
struct element_registry {
  long constructions = 0;  // every constructor, copies and moves included
  long copies = 0;
  long moves = 0;
  long destructions = 0;
  long live = 0;
  std::vector<int> destroyed_values;  // values in the order destroyed
  // When positive, counts throwing_copy copies down; the copy that brings it
  // to zero throws copy_failure.
  long copy_countdown = 0;
  long copy_failures = 0;
};

inline element_registry& elements() {
  static element_registry registry;
  return registry;
}

inline void reset_counters() {
  allocations() = allocation_registry();
  elements() = element_registry();
}

// The value a counted element has once moved from.
constexpr int moved_from_value = -1;

// An element that counts its constructions and destructions and records the
// value of each destroyed element.
class counted {
 public:
  counted() noexcept : counted(0) {}
  counted(int value) noexcept : value_(value) {  // NOLINT(google-explicit-constructor)
    born();
  }
  counted(const counted& other) noexcept : value_(other.value_) {
    ++elements().copies;
    born();
  }
  counted(counted&& other) noexcept : value_(std::exchange(other.value_, moved_from_value)) {
    ++elements().moves;
    born();
  }
  counted& operator=(const counted& other) noexcept {
    value_ = other.value_;
    return *this;
  }
  counted& operator=(counted&& other) noexcept {
    value_ = std::exchange(other.value_, moved_from_value);
    return *this;
  }
  ~counted() {
    element_registry& registry = elements();
    ++registry.destructions;
    --registry.live;
    registry.destroyed_values.push_back(value_);
  }

  int value() const noexcept { return value_; }

  friend bool operator==(const counted& a, const counted& b) { return a.value_ == b.value_; }
  friend bool operator!=(const counted& a, const counted& b) { return a.value_ != b.value_; }
  friend bool operator<(const counted& a, const counted& b) { return a.value_ < b.value_; }
  friend bool operator>(const counted& a, const counted& b) { return b < a; }
  friend bool operator<=(const counted& a, const counted& b) { return !(b < a); }
  friend bool operator>=(const counted& a, const counted& b) { return !(a < b); }

 private:
  static void born() noexcept {
    ++elements().constructions;
    ++elements().live;
  }

  int value_;
};

// The exception a throwing_copy throws.
struct copy_failure : std::runtime_error {
  copy_failure() : std::runtime_error("injected copy failure") {}
};

// A counted element whose copy constructor throws copy_failure on the copy
// that elements().copy_countdown designates. Moves never throw.
class throwing_copy : public counted {
 public:
  throwing_copy() noexcept = default;
  throwing_copy(int value) noexcept : counted(value) {}  // NOLINT(google-explicit-constructor)
  throwing_copy(const throwing_copy& other) : counted(checked(other)) {}
  throwing_copy(throwing_copy&& other) noexcept = default;
  throwing_copy& operator=(const throwing_copy& other) {
    counted::operator=(checked(other));
    return *this;
  }
  throwing_copy& operator=(throwing_copy&& other) noexcept = default;
  ~throwing_copy() = default;

 private:
  static const throwing_copy& checked(const throwing_copy& other) {
    element_registry& registry = elements();
    if (registry.copy_countdown > 0 && --registry.copy_countdown == 0) {
      ++registry.copy_failures;
      throw copy_failure();
    }
    return other;
  }
};

// An element that can be moved but not copied.
class move_only {
 public:
  explicit move_only(int value) noexcept : value_(value) {}
  move_only(move_only&& other) noexcept : value_(std::exchange(other.value_, moved_from_value)) {}
  move_only& operator=(move_only&& other) noexcept {
    value_ = std::exchange(other.value_, moved_from_value);
    return *this;
  }
  move_only(const move_only&) = delete;
  move_only& operator=(const move_only&) = delete;
  ~move_only() = default;

  int value() const noexcept { return value_; }

  friend bool operator==(const move_only& a, const move_only& b) { return a.value_ == b.value_; }
  friend bool operator!=(const move_only& a, const move_only& b) { return a.value_ != b.value_; }
  friend bool operator<(const move_only& a, const move_only& b) { return a.value_ < b.value_; }

 private:
  int value_;
};

// --- iterators --------------------------------------------------------------

// Wraps an iterator as a single-pass input iterator, so that a container
// cannot measure the range before reading it.
template <class Iterator>
class input_only_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = typename std::iterator_traits<Iterator>::value_type;
  using difference_type = typename std::iterator_traits<Iterator>::difference_type;
  using pointer = typename std::iterator_traits<Iterator>::pointer;
  using reference = typename std::iterator_traits<Iterator>::reference;

  input_only_iterator() = default;
  explicit input_only_iterator(Iterator it) : it_(it) {}

  reference operator*() const { return *it_; }
  pointer operator->() const { return &*it_; }
  input_only_iterator& operator++() {
    ++it_;
    return *this;
  }
  input_only_iterator operator++(int) {
    input_only_iterator before = *this;
    ++it_;
    return before;
  }
  friend bool operator==(const input_only_iterator& a, const input_only_iterator& b) {
    return a.it_ == b.it_;
  }
  friend bool operator!=(const input_only_iterator& a, const input_only_iterator& b) {
    return a.it_ != b.it_;
  }

 private:
  Iterator it_{};
};

template <class Iterator>
input_only_iterator<Iterator> input_only(Iterator it) {
  return input_only_iterator<Iterator>(it);
}

// A single-pass view of a container, which a consumer can neither measure
// nor walk twice.
template <class Container>
struct input_range_of {
  Container& container;
  auto begin() const { return input_only(container.begin()); }
  auto end() const { return input_only(container.end()); }
};

template <class Container>
input_range_of<Container> as_input_range(Container& container) {
  return input_range_of<Container>{container};
}

// A random-access range of the ints [first, last) that stores nothing, so
// that a range longer than a 32-bit count can be offered for free.
class int_sequence_iterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = int;
  using difference_type = std::ptrdiff_t;
  using pointer = const int*;
  using reference = int;

  int_sequence_iterator() = default;
  explicit int_sequence_iterator(std::ptrdiff_t at) : at_(at) {}
  int operator*() const { return static_cast<int>(at_); }
  int operator[](difference_type n) const { return static_cast<int>(at_ + n); }
  int_sequence_iterator& operator++() {
    ++at_;
    return *this;
  }
  int_sequence_iterator operator++(int) {
    int_sequence_iterator before = *this;
    ++at_;
    return before;
  }
  int_sequence_iterator& operator--() {
    --at_;
    return *this;
  }
  int_sequence_iterator operator--(int) {
    int_sequence_iterator before = *this;
    --at_;
    return before;
  }
  int_sequence_iterator& operator+=(difference_type n) {
    at_ += n;
    return *this;
  }
  int_sequence_iterator& operator-=(difference_type n) {
    at_ -= n;
    return *this;
  }
  friend int_sequence_iterator operator+(int_sequence_iterator it, difference_type n) {
    return it += n;
  }
  friend int_sequence_iterator operator+(difference_type n, int_sequence_iterator it) {
    return it += n;
  }
  friend int_sequence_iterator operator-(int_sequence_iterator it, difference_type n) {
    return it -= n;
  }
  friend difference_type operator-(int_sequence_iterator a, int_sequence_iterator b) {
    return a.at_ - b.at_;
  }
  friend bool operator==(int_sequence_iterator a, int_sequence_iterator b) {
    return a.at_ == b.at_;
  }
  friend bool operator!=(int_sequence_iterator a, int_sequence_iterator b) {
    return a.at_ != b.at_;
  }
  friend bool operator<(int_sequence_iterator a, int_sequence_iterator b) { return a.at_ < b.at_; }
  friend bool operator>(int_sequence_iterator a, int_sequence_iterator b) { return b < a; }
  friend bool operator<=(int_sequence_iterator a, int_sequence_iterator b) { return !(b < a); }
  friend bool operator>=(int_sequence_iterator a, int_sequence_iterator b) { return !(a < b); }

 private:
  std::ptrdiff_t at_ = 0;
};

// --- values -----------------------------------------------------------------

// The int each element type stands for, so that every stack can be compared
// with a std::vector<int> model.
inline int value_of(int x) { return x; }
inline int value_of(const counted& x) { return x.value(); }
inline int value_of(const move_only& x) { return x.value(); }
inline int value_of(const std::unique_ptr<int>& x) { return x ? *x : moved_from_value; }
inline int value_of(const std::string& x) {
  // "element-<n>" padded past the small-string buffer, so that strings own
  // heap memory and a lost or doubled string shows under the sanitizers.
  return std::stoi(x.substr(x.rfind('-') + 1));
}

template <class T>
struct make_element;

template <>
struct make_element<int> {
  static int from(int v) { return v; }
};
template <>
struct make_element<counted> {
  static counted from(int v) { return counted(v); }
};
template <>
struct make_element<throwing_copy> {
  static throwing_copy from(int v) { return throwing_copy(v); }
};
template <>
struct make_element<move_only> {
  static move_only from(int v) { return move_only(v); }
};
template <>
struct make_element<std::unique_ptr<int>> {
  static std::unique_ptr<int> from(int v) { return std::make_unique<int>(v); }
};
template <>
struct make_element<std::string> {
  static std::string from(int v) { return "element-with-a-long-name-" + std::to_string(v); }
};

template <class T>
T make(int v) {
  return make_element<T>::from(v);
}

// The values of a container's elements, oldest first, through its iterators.
template <class Container>
std::vector<int> values_of(const Container& c) {
  std::vector<int> result;
  for (const auto& element : c) {
    result.push_back(value_of(element));
  }
  return result;
}

// The values 0, 1, ..., n - 1.
inline std::vector<int> iota_values(int n) {
  std::vector<int> result;
  for (int i = 0; i < n; ++i) {
    result.push_back(i);
  }
  return result;
}

}  // namespace zent_tests

#endif  // ZENT_TESTS_TEST_SUPPORT_HPP
