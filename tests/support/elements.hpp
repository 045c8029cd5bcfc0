// The element types of zent's tests: counted records its lives in one
// registry, throwing_copy throws on the copy it is told to, move_only cannot
// be copied, allocator_destroyed can be destroyed only by its allocator;
// and the iterators that offer ranges a container cannot measure
// or that would not fit in memory.
#ifndef ZENT_TESTS_SUPPORT_ELEMENTS_HPP
#define ZENT_TESTS_SUPPORT_ELEMENTS_HPP

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zent_tests {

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

template <class T, class Propagation>
class lifetime_counting_allocator;

// A counted element whose destructor only lifetime_counting_allocator's
// destroy may call: no container may destroy it but through its
// allocator.
class allocator_destroyed : public counted {
 public:
  allocator_destroyed() noexcept = default;
  allocator_destroyed(int value) noexcept
      : counted(value) {}  // NOLINT(google-explicit-constructor)
  allocator_destroyed(const allocator_destroyed&) noexcept = default;
  allocator_destroyed(allocator_destroyed&&) noexcept = default;
  allocator_destroyed& operator=(const allocator_destroyed&) noexcept = default;
  allocator_destroyed& operator=(allocator_destroyed&&) noexcept = default;

 private:
  template <class T, class Propagation>
  friend class lifetime_counting_allocator;
  ~allocator_destroyed() = default;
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

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_ELEMENTS_HPP
