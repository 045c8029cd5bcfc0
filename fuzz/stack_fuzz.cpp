// Differential fuzz target for zent::stack.
//
// The input is a program of stack operations. It runs on two stacks, each
// paired with a std::vector that models it, once with int elements and once
// with std::string elements, and after every operation each stack must agree
// with its model: count, top, front, every element by index, iteration both
// ways, the contiguous runs of segments(), for_each, the address of every
// element (elements never move), and the documented shape of the buffer
// chain behind its capacity.
//
// Encoding: each operation is one byte, followed by the parameter bytes that
// operation reads; bytes past the end of the input read as zero. In the
// operation byte the low four bits name the operation, bit 4 is the slot it
// acts on, bit 5 the other slot of a copy or swap (a move always takes from
// the slot not acted on), and the top two bits pick a variant: which
// overload, which access path. The variants of push_many, pop_many and
// copy_assign reach the bulk members: append_range, resize, shrink_to_fit
// and assign.
#include <zent/zent_stack.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The buffer geometry of zent::stack<T>, spelled out for the capacity check;
// the static_assert keeps the two in step.
constexpr int growth_factor = 2;
constexpr int initial_slots = 8;
template <class T>
using stack_of_checked_geometry =
    zent::stack<T, zent::indexable_stack_impl<T, growth_factor, initial_slots>>;
static_assert(std::is_same<zent::stack<int>, stack_of_checked_geometry<int>>::value,
              "the capacity check assumes zent::stack's default buffer geometry");

// Enough elements to fill seven buffers and start an eighth (at index 1016),
// few enough that checking every element after every operation stays fast.
constexpr std::size_t element_limit = 1100;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "zent::stack disagrees with its model: %s\n", what);
    std::fflush(stderr);
    std::abort();
  }
}

class byte_reader {
 public:
  byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool exhausted() const { return position_ == size_; }
  std::uint8_t next() { return exhausted() ? 0 : data_[position_++]; }
  std::uint16_t next_u16() {
    const unsigned low = next();
    return static_cast<std::uint16_t>(low | unsigned{next()} << 8);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Makes elements from a serial number and a shape byte taken from the
// input; `make` gives every serial its own value.
template <class T>
struct element_source;

template <>
struct element_source<int> {
  static int make(std::uint32_t serial, std::uint8_t shape) {
    return static_cast<int>((serial << 8 | shape) & 0x7fffffffu);
  }
  static std::tuple<int> emplace_arguments(std::uint32_t serial, std::uint8_t shape) {
    return {make(serial, shape)};
  }
};

// Up to 47 characters after the serial: past the small-string buffer of
// every standard library, so copies, moves and destruction meet heap-held
// text as well as inline text.
template <>
struct element_source<std::string> {
  static std::string make(std::uint32_t serial, std::uint8_t shape) {
    std::string text = std::to_string(serial);
    text.append(shape % 48u, static_cast<char>('a' + shape % 26u));
    return text;
  }
  // A length and a fill character, for the constructor that makes the text.
  static std::tuple<std::size_t, char> emplace_arguments(std::uint32_t serial, std::uint8_t shape) {
    return {shape % 48u, static_cast<char>('A' + serial % 26u)};
  }
};

// A stack and what it must hold: its elements oldest first, the address each
// element was stored at, and the slots of its first buffer, from which its
// capacity follows. A moved-from stack has no buffer at all, written as 0.
template <class T>
struct checked_stack {
  std::unique_ptr<zent::stack<T>> stack = std::make_unique<zent::stack<T>>();
  std::vector<T> values;
  std::vector<const T*> addresses;
  std::int32_t first_buffer_slots = initial_slots;
  // Whether a reservation may hold buffers ahead of the count, which
  // capacity() counts: from reserve until shrink_to_fit or a new chain.
  bool reserving = false;
};

template <class T>
std::int32_t model_count(const checked_stack<T>& checked) {
  return static_cast<std::int32_t>(checked.values.size());
}

template <class T>
bool is_full(const checked_stack<T>& checked) {
  return checked.values.size() >= element_limit;
}

// Whether `element` is the element with index i: the same object, not just
// an equal value.
template <class T>
bool is_element(const T& element, const checked_stack<T>& checked, std::size_t i) {
  return &element == checked.addresses[i] && element == checked.values[i];
}

template <class T>
void record_push(checked_stack<T>& checked, T value) {
  checked.values.push_back(std::move(value));
  checked.addresses.push_back(&checked.stack->top());
  if (checked.first_buffer_slots == 0) {
    checked.first_buffer_slots = initial_slots;
  }
}

// Takes for the model the elements that a bulk push added on the top.
template <class T>
void record_appended(checked_stack<T>& checked, std::vector<T> appended) {
  const zent::stack<T>& stack = *checked.stack;
  require(stack.count() == model_count(checked) + static_cast<std::int32_t>(appended.size()),
          "a bulk push adds every element");
  for (T& value : appended) {
    checked.addresses.push_back(&stack[model_count(checked)]);
    checked.values.push_back(std::move(value));
  }
  if (!checked.values.empty() && checked.first_buffer_slots == 0) {
    checked.first_buffer_slots = initial_slots;
  }
}

// The elements of a vector as a single-pass range, which append_range can
// neither measure nor walk twice.
template <class T>
class single_pass_range {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    explicit iterator(const T* at) : at_(at) {}
    const T& operator*() const { return *at_; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return a.at_ != b.at_; }

   private:
    const T* at_;
  };

  explicit single_pass_range(const std::vector<T>& elements) : elements_(elements) {}
  iterator begin() const { return iterator(elements_.data()); }
  iterator end() const { return iterator(elements_.data() + elements_.size()); }

 private:
  const std::vector<T>& elements_;
};

template <class T>
std::vector<const T*> addresses_by_for_each(zent::stack<T>& stack) {
  std::vector<const T*> addresses;
  stack.for_each([&addresses](T& element) { addresses.push_back(&element); });
  return addresses;
}

// Takes the model of `source` for `copy`, whose stack was just copied from
// source's: equal elements, but every one a new object.
template <class T>
void record_copy(checked_stack<T>& copy, const checked_stack<T>& source) {
  std::vector<const T*> addresses = addresses_by_for_each(*copy.stack);
  require(addresses.size() == source.values.size(), "a copy has its source's count");
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    require(addresses[i] != source.addresses[i], "a copy shares an element with its source");
  }
  copy.values = source.values;
  copy.addresses = std::move(addresses);
  copy.first_buffer_slots = std::max(model_count(copy), std::int32_t{initial_slots});
  copy.reserving = false;
}

// Takes `values` for the model of a stack whose elements were all replaced
// by new objects in one buffer.
template <class T>
void record_replacement(checked_stack<T>& checked, std::vector<T> values) {
  std::vector<const T*> addresses = addresses_by_for_each(*checked.stack);
  require(addresses.size() == values.size(), "assign leaves the elements it was given");
  checked.values = std::move(values);
  checked.addresses = std::move(addresses);
  checked.first_buffer_slots = std::max(model_count(checked), std::int32_t{initial_slots});
  checked.reserving = false;
}

// The capacity of a stack that holds no buffer which a pop emptied: the
// fewest buffers of the schedule that hold its count.
template <class T>
std::int64_t fitted_capacity(const checked_stack<T>& checked) {
  std::int64_t slots = checked.first_buffer_slots;
  std::int64_t capacity = slots;
  while (capacity < model_count(checked)) {
    slots *= growth_factor;
    capacity += slots;
  }
  return capacity;
}

// Moving hands the elements over where they are, buffers and all, and
// leaves the source empty without a buffer.
template <class T>
void transfer_model(checked_stack<T>& target, checked_stack<T>& source) {
  target.values = std::exchange(source.values, {});
  target.addresses = std::exchange(source.addresses, {});
  target.first_buffer_slots = std::exchange(source.first_buffer_slots, 0);
  target.reserving = std::exchange(source.reserving, false);
}

template <class T>
void swap_models(checked_stack<T>& a, checked_stack<T>& b) {
  std::swap(a.values, b.values);
  std::swap(a.addresses, b.addresses);
  std::swap(a.first_buffer_slots, b.first_buffer_slots);
  std::swap(a.reserving, b.reserving);
}

template <class T>
void check_size(const checked_stack<T>& checked) {
  const zent::stack<T>& stack = *checked.stack;
  require(stack.count() == model_count(checked), "count()");
  require(stack.size() == checked.values.size(), "size()");
  require(stack.is_empty() == checked.values.empty(), "is_empty()");
  require(stack.empty() == checked.values.empty(), "empty()");
}

// Buffers hold F, F*Factor, F*Factor^2, ... slots and all but the newest are
// full, so the capacity is a sum of that series, and the count lies between
// the sum without the newest buffer and the capacity; a reservation's
// spares, which capacity() counts too, follow the same series, past the
// count.
template <class T>
void check_capacity(const checked_stack<T>& checked) {
  const std::int64_t capacity = checked.stack->capacity();
  require(checked.stack->reserved_capacity() >= capacity, "reserved_capacity() covers capacity()");
  if (checked.first_buffer_slots == 0) {
    require(capacity == 0, "a moved-from stack holds no slots");
    return;
  }
  require(capacity >= checked.first_buffer_slots, "capacity() covers the first buffer");
  std::int64_t total = 0;
  std::int64_t before_newest = 0;
  for (std::int64_t slots = checked.first_buffer_slots; total < capacity; slots *= growth_factor) {
    before_newest = total;
    total += slots;
  }
  require(total == capacity, "capacity() is a sum of growing buffer sizes");
  const std::int64_t count = model_count(checked);
  require(count <= capacity, "capacity() holds the count");
  require(checked.reserving || before_newest <= count, "only the newest buffer has free slots");
}

template <class T>
void check_top(const checked_stack<T>& checked) {
  if (checked.values.empty()) {
    return;
  }
  const zent::stack<T>& stack = *checked.stack;
  require(is_element(stack.top(), checked, checked.values.size() - 1), "top()");
  require(&stack.back() == &stack.top(), "back() is top()");
}

template <class T>
void check_indexing(const checked_stack<T>& checked) {
  const zent::stack<T>& stack = *checked.stack;
  for (std::size_t i = 0; i < checked.values.size(); ++i) {
    require(is_element(stack[static_cast<std::int32_t>(i)], checked, i), "operator[]");
  }
}

// Walks [first, stop), which must visit every element exactly once, oldest
// first or newest first.
template <class Iterator, class T>
void check_walk(Iterator first, Iterator stop, const checked_stack<T>& checked, bool oldest_first,
                const char* what) {
  const std::size_t count = checked.values.size();
  std::size_t visited = 0;
  for (; first != stop; ++first, ++visited) {
    require(visited < count, what);
    require(is_element(*first, checked, oldest_first ? visited : count - 1 - visited), what);
  }
  require(visited == count, what);
}

// The runs must hold every element in order, none of them empty, and all
// but the newest fill a whole buffer of the doubling schedule.
template <class Runs, class T>
void check_runs(const Runs& runs, const checked_stack<T>& checked, const char* what) {
  std::size_t visited = 0;
  std::int64_t buffer_slots = checked.first_buffer_slots;
  for (const auto run : runs) {
    require(run.size() > 0, "segments() yields no empty run");
    require(run.data() == run.begin() && run.end() == run.begin() + run.size(), what);
    require(static_cast<std::int64_t>(run.size()) <= buffer_slots, what);
    for (const auto& element : run) {
      require(visited < checked.values.size(), what);
      require(is_element(element, checked, visited), what);
      ++visited;
    }
    require(
        static_cast<std::int64_t>(run.size()) == buffer_slots || visited == checked.values.size(),
        "only the newest run is shorter than its buffer");
    buffer_slots *= growth_factor;
  }
  require(visited == checked.values.size(), what);
}

template <class T>
void check_front(const checked_stack<T>& checked) {
  if (!checked.values.empty()) {
    require(is_element(std::as_const(*checked.stack).front(), checked, 0), "front()");
    require(&checked.stack->front() == &std::as_const(*checked.stack).front(), "front()");
  }
}

template <class T>
void check_agreement(const checked_stack<T>& checked) {
  zent::stack<T>& stack = *checked.stack;
  require(stack.validate(), "validate()");
  check_size(checked);
  check_capacity(checked);
  check_top(checked);
  check_front(checked);
  check_indexing(checked);
  check_runs(stack.segments(), checked, "segments()");
  check_runs(std::as_const(stack).segments(), checked, "const segments()");
  check_walk(stack.cbegin(), stack.cend(), checked, true, "const iteration, begin to end");
  check_walk(stack.rbegin(), stack.rend(), checked, false, "iteration, rbegin to rend");
}

template <class T>
void check_comparisons(const checked_stack<T>& a, const checked_stack<T>& b) {
  const zent::stack<T>& x = *a.stack;
  const zent::stack<T>& y = *b.stack;
  const bool equal = a.values == b.values;
  const bool less = a.values < b.values;
  const bool greater = !equal && !less;
  require((x == y) == equal && (x != y) == !equal, "== and !=");
  require((x < y) == less && (x >= y) == !less, "< and >=");
  require((x > y) == greater && (x <= y) == !greater, "> and <=");
#if defined(__cpp_lib_three_way_comparison)
  require((x <=> y) == (a.values <=> b.values), "<=>");
#endif
}

// Reaches position k (0 <= k <= count) by iterator arithmetic from both ends
// and steps across it.
template <class T>
void check_random_access(const checked_stack<T>& checked, std::size_t k) {
  zent::stack<T>& stack = *checked.stack;
  const auto count = static_cast<std::ptrdiff_t>(checked.values.size());
  const auto position = static_cast<std::ptrdiff_t>(k);
  const auto from_begin = stack.begin() + position;
  const typename zent::stack<T>::const_iterator from_end = stack.end() - (count - position);
  require(from_end == stack.cbegin() + position, "begin() + k is end() - (count - k)");
  require(from_begin - stack.begin() == position, "iterator difference from begin()");
  require(stack.end() - from_begin == count - position, "iterator difference to end()");
  require((from_begin < stack.end()) == (position < count), "iterator order against end()");
  require(stack.begin() <= from_begin && from_begin >= stack.begin(), "iterator order");
  if (position < count) {
    require(is_element(*from_begin, checked, k), "dereference after a jump");
    require(is_element(stack.cbegin()[position], checked, k), "iterator subscript");
  }
  if (position > 0) {
    auto before = from_begin;
    --before;
    require(is_element(*before, checked, k - 1), "decrement after a jump");
    require(++before == from_begin, "increment undoes decrement");
  }
}

template <class T>
class visit_checker {
 public:
  explicit visit_checker(const checked_stack<T>& expected) : expected_(expected) {}

  void operator()(const T& element) {
    require(visited_ < expected_.values.size(), "for_each visits too many elements");
    require(is_element(element, expected_, visited_), "for_each visits the elements in order");
    ++visited_;
  }
  std::size_t visited() const { return visited_; }

 private:
  const checked_stack<T>& expected_;
  std::size_t visited_ = 0;
};

template <class Stack>
bool at_throws_out_of_range(Stack& stack, std::int32_t index) {
  try {
    static_cast<void>(stack.at(index));
  } catch (const std::out_of_range&) {
    return true;
  }
  return false;
}

// An index at or past `count` when `above`, negative otherwise; the largest
// pick stands for the extreme of the index type.
std::int32_t out_of_range_index(std::int32_t count, std::uint16_t pick, bool above) {
  if (pick == std::numeric_limits<std::uint16_t>::max()) {
    return above ? std::numeric_limits<std::int32_t>::max()
                 : std::numeric_limits<std::int32_t>::min();
  }
  return above ? count + pick : -1 - pick;
}

template <class T>
T& element_to_write(zent::stack<T>& stack, std::int32_t index, unsigned variant) {
  switch (variant) {
    case 0:
      return stack[index];
    case 1:
      return stack.at(index);
    case 2:
      return *(stack.begin() + index);
    default:
      return stack.top();
  }
}

// The operations, numbered by the low four bits of an operation byte.
enum class operation : unsigned {
  push,
  push_many,
  emplace,
  pop,
  pop_many,
  clear,
  write,
  copy_construct,
  copy_assign,
  move_construct,
  move_assign,
  swap,
  at,
  iterate,
  for_each_check,
  for_each_rewrite,
};

template <class T>
class stack_program {
 public:
  explicit stack_program(byte_reader input) : input_(input) {}

  void run() {
    while (!input_.exhausted()) {
      apply(input_.next());
      check_agreement(slots_[0]);
      check_agreement(slots_[1]);
      check_comparisons(slots_[0], slots_[1]);
    }
  }

 private:
  byte_reader input_;
  std::array<checked_stack<T>, 2> slots_;
  std::uint32_t serial_ = 0;

  void apply(std::uint8_t code) {
    checked_stack<T>& target = slots_[code >> 4 & 1u];
    checked_stack<T>& other = slots_[(code >> 4 & 1u) ^ 1u];
    checked_stack<T>& source = slots_[code >> 5 & 1u];
    const unsigned variant = code >> 6;
    switch (static_cast<operation>(code & 15u)) {
      case operation::push:
        return push(target, variant);
      case operation::push_many:
        return variant == 0 ? push_many(target) : append(target, source, variant);
      case operation::emplace:
        return emplace(target, variant);
      case operation::pop:
        return pop(target, variant);
      case operation::pop_many:
        return variant == 0 ? pop_many(target) : resize_or_shrink(target, variant);
      case operation::clear:
        return variant == 0 ? clear(target) : reserve(target, variant);
      case operation::write:
        return write(target, variant);
      case operation::copy_construct:
        return copy_construct(target, source);
      case operation::copy_assign:
        return variant == 0 ? copy_assign(target, source) : assign(target, source, variant);
      case operation::move_construct:
        return move_construct(target, other);
      case operation::move_assign:
        return move_assign(target, other);
      case operation::swap:
        return swap_stacks(target, source, variant);
      case operation::at:
        return check_at(target, variant);
      case operation::iterate:
        return iterate(target);
      case operation::for_each_check:
        return check_for_each(target, variant);
      case operation::for_each_rewrite:
        return rewrite_with_for_each(target);
    }
  }

  T next_element(std::uint8_t shape) { return element_source<T>::make(serial_++, shape); }

  void push(checked_stack<T>& checked, unsigned variant) {
    T element = next_element(input_.next());
    if (is_full(checked)) {
      return;
    }
    T expected = element;
    switch (variant) {
      case 0:
        checked.stack->push(element);
        break;
      case 1:
        checked.stack->push(std::move(element));
        break;
      case 2:
        checked.stack->push_back(element);
        break;
      default:
        checked.stack->push_back(std::move(element));
        break;
    }
    record_push(checked, std::move(expected));
  }

  // Pushes four elements per step of the count byte, to cross several
  // buffer boundaries in one operation.
  void push_many(checked_stack<T>& checked) {
    const std::size_t wanted = std::size_t{input_.next()} * 4;
    const std::size_t pushed = std::min(wanted, element_limit - checked.values.size());
    for (std::size_t i = 0; i < pushed; ++i) {
      T element = next_element(static_cast<std::uint8_t>(serial_));
      checked.stack->push(element);
      record_push(checked, std::move(element));
    }
  }

  // The variants of push_many: append_range of four new elements per step of
  // the count byte, from a vector, which it measures first, or from a
  // single-pass range; or of the source slot's stack, which may be the
  // target itself.
  void append(checked_stack<T>& target, const checked_stack<T>& source, unsigned variant) {
    const std::size_t wanted = std::size_t{input_.next()} * 4;
    std::vector<T> appended;
    if (variant == 3) {
      if (target.values.size() + source.values.size() > element_limit) {
        return;
      }
      appended = source.values;
      target.stack->append_range(*source.stack);
    } else {
      const std::size_t count = std::min(wanted, element_limit - target.values.size());
      for (std::size_t i = 0; i < count; ++i) {
        appended.push_back(next_element(static_cast<std::uint8_t>(serial_)));
      }
      if (variant == 1) {
        target.stack->append_range(appended);
      } else {
        target.stack->append_range(single_pass_range<T>(appended));
      }
    }
    record_appended(target, std::move(appended));
  }

  // The variants of pop_many: resize to four elements per step of the count
  // byte, pushing value-initialised elements or copies of a new one; or
  // shrink_to_fit, which reads the byte but needs none.
  void resize_or_shrink(checked_stack<T>& checked, unsigned variant) {
    const auto n = static_cast<std::int32_t>(std::size_t{input_.next()} * 4);
    zent::stack<T>& stack = *checked.stack;
    if (variant == 3) {
      stack.shrink_to_fit();
      checked.reserving = false;
      require(stack.capacity() == fitted_capacity(checked),
              "shrink_to_fit gives back the emptied newest buffer and no other");
      require(stack.reserved_capacity() == stack.capacity(), "shrink_to_fit gives back spares");
      return;
    }
    const T x = next_element(static_cast<std::uint8_t>(serial_));
    if (variant == 1) {
      stack.resize(n);
    } else {
      stack.resize(n, x);
    }
    if (n <= model_count(checked)) {
      checked.values.resize(static_cast<std::size_t>(n));
      checked.addresses.resize(static_cast<std::size_t>(n));
    } else {
      const std::vector<T> appended(static_cast<std::size_t>(n - model_count(checked)),
                                    variant == 1 ? T() : x);
      record_appended(checked, appended);
    }
  }

  // The variants of copy_assign: assign(first, last) over the source's
  // elements (the source may be the target); assign(n, x) with the source's
  // count and, when the target has one, its own newest element for x; and
  // assign({...}) of three new elements.
  void assign(checked_stack<T>& target, const checked_stack<T>& source, unsigned variant) {
    zent::stack<T>& stack = *target.stack;
    std::vector<T> values;
    if (variant == 1) {
      values = source.values;
      stack.assign(source.stack->begin(), source.stack->end());
    } else if (variant == 2) {
      const auto count = static_cast<std::int32_t>(source.values.size());
      if (target.values.empty()) {
        const T x = next_element(static_cast<std::uint8_t>(serial_));
        values.assign(source.values.size(), x);
        stack.assign(count, x);
      } else {
        values.assign(source.values.size(), target.values.back());
        stack.assign(count, stack.top());
      }
    } else {
      for (std::uint8_t shape = 0; shape < 3; ++shape) {
        values.push_back(next_element(shape));
      }
      stack.assign({values[0], values[1], values[2]});
    }
    record_replacement(target, std::move(values));
  }

  // Variants 0 and 1 construct from arguments with emplace and emplace_back;
  // 2 and 3 copy one of the stack's own elements, passed by reference.
  void emplace(checked_stack<T>& checked, unsigned variant) {
    const std::uint8_t shape = input_.next();
    const std::uint16_t pick = input_.next_u16();
    if (is_full(checked)) {
      return;
    }
    if (variant >= 2 && !checked.values.empty()) {
      return push_own_element(checked, pick % checked.values.size(), variant == 2);
    }
    zent::stack<T>& stack = *checked.stack;
    const auto arguments = element_source<T>::emplace_arguments(serial_++, shape);
    T& placed = std::apply(
        [&stack, variant](const auto&... argument) -> T& {
          return variant == 0 ? stack.emplace(argument...) : stack.emplace_back(argument...);
        },
        arguments);
    require(&placed == &stack.top(), "emplace returns the new element");
    record_push(checked, std::make_from_tuple<T>(arguments));
  }

  // Growth never moves a stored element, so the argument stays valid while
  // a new buffer is added.
  void push_own_element(checked_stack<T>& checked, std::size_t i, bool by_emplace) {
    zent::stack<T>& stack = *checked.stack;
    const T& original = stack[static_cast<std::int32_t>(i)];
    if (by_emplace) {
      require(&stack.emplace(original) == &stack.top(), "emplace returns the new element");
    } else {
      stack.push(original);
    }
    record_push(checked, checked.values[i]);
  }

  void pop(checked_stack<T>& checked, unsigned variant) {
    if (checked.values.empty()) {
      return;
    }
    if (variant % 2 == 0) {
      checked.stack->pop();
    } else {
      checked.stack->pop_back();
    }
    checked.values.pop_back();
    checked.addresses.pop_back();
  }

  void pop_many(checked_stack<T>& checked) {
    const std::size_t wanted = std::size_t{input_.next()} * 4;
    const std::size_t popped = std::min(wanted, checked.values.size());
    for (std::size_t i = 0; i < popped; ++i) {
      checked.stack->pop();
      checked.values.pop_back();
      checked.addresses.pop_back();
    }
  }

  void clear(checked_stack<T>& checked) {
    checked.stack->clear();
    checked.values.clear();
    checked.addresses.clear();
  }

  // The variants of clear: reserve for the count itself, which changes
  // nothing, for 100 more, or for the element limit. capacity() counts the
  // spares, and reaches n; a moved-from stack, which has no buffer, takes
  // its first one.
  void reserve(checked_stack<T>& checked, unsigned variant) {
    zent::stack<T>& stack = *checked.stack;
    const std::int32_t count = model_count(checked);
    const std::int32_t n = variant == 1   ? count
                           : variant == 2 ? count + 100
                                          : static_cast<std::int32_t>(element_limit);
    const std::int32_t reserved = stack.reserved_capacity();
    stack.reserve(n);
    checked.reserving = true;
    if (checked.first_buffer_slots == 0 && n > 0) {
      checked.first_buffer_slots = initial_slots;
    }
    require(stack.capacity() >= n, "reserve(n) makes capacity() at least n");
    require(stack.reserved_capacity() >= std::max(n, reserved), "reserve(n) keeps room for n");
    require(stack.reserved_capacity() == stack.capacity(), "capacity() counts the spares");
  }

  // Assigns a new value through operator[], at(), an iterator or top().
  void write(checked_stack<T>& checked, unsigned variant) {
    const std::uint8_t shape = input_.next();
    const std::uint16_t pick = input_.next_u16();
    if (checked.values.empty()) {
      return;
    }
    const std::size_t count = checked.values.size();
    const std::size_t i = variant == 3 ? count - 1 : pick % count;
    const T value = next_element(shape);
    element_to_write(*checked.stack, static_cast<std::int32_t>(i), variant) = value;
    checked.values[i] = value;
  }

  // The stack being replaced lives until the copy is recorded, so that the
  // addresses the copy is compared with still belong to live elements.
  void copy_construct(checked_stack<T>& target, const checked_stack<T>& source) {
    const auto replaced =
        std::exchange(target.stack, std::make_unique<zent::stack<T>>(*source.stack));
    record_copy(target, source);
  }

  // Assigning a stack to itself must leave it, addresses included, as it was.
  void copy_assign(checked_stack<T>& target, const checked_stack<T>& source) {
    *target.stack = *source.stack;
    if (&target != &source) {
      record_copy(target, source);
    }
  }

  void move_construct(checked_stack<T>& target, checked_stack<T>& source) {
    target.stack = std::make_unique<zent::stack<T>>(std::move(*source.stack));
    transfer_model(target, source);
  }

  void move_assign(checked_stack<T>& target, checked_stack<T>& source) {
    *target.stack = std::move(*source.stack);
    transfer_model(target, source);
  }

  // Swaps by the member, by the friend found through argument-dependent
  // lookup, or by the generic std::swap, which moves three times. An
  // iterator taken before the swap must then point into the other stack.
  void swap_stacks(checked_stack<T>& a, checked_stack<T>& b, unsigned variant) {
    const std::uint16_t pick = input_.next_u16();
    const std::size_t k = a.values.empty() ? 0 : pick % a.values.size();
    const auto followed = a.stack->begin() + static_cast<std::ptrdiff_t>(k);
    if (variant == 0) {
      a.stack->swap(*b.stack);
    } else if (variant == 1) {
      using std::swap;
      swap(*a.stack, *b.stack);
    } else {
      std::swap(*a.stack, *b.stack);
    }
    swap_models(a, b);
    require(followed - b.stack->begin() == static_cast<std::ptrdiff_t>(k),
            "an iterator keeps its position through swap");
    require(k < b.values.size() ? is_element(*followed, b, k) : followed == b.stack->end(),
            "an iterator follows its element through swap");
  }

  // Variants 0 and 1 read inside the elements through the const and the
  // non-const at(); 2 and 3 reach above and below them, where at() throws.
  void check_at(checked_stack<T>& checked, unsigned variant) {
    const std::uint16_t pick = input_.next_u16();
    zent::stack<T>& stack = *checked.stack;
    if (variant >= 2) {
      const std::int32_t index = out_of_range_index(model_count(checked), pick, variant == 2);
      require(at_throws_out_of_range(stack, index), "at() outside throws std::out_of_range");
      require(at_throws_out_of_range(std::as_const(stack), index),
              "const at() outside throws std::out_of_range");
    } else if (!checked.values.empty()) {
      const std::size_t i = pick % checked.values.size();
      const auto index = static_cast<std::int32_t>(i);
      const T& found = variant == 0 ? std::as_const(stack).at(index) : stack.at(index);
      require(is_element(found, checked, i), "at() inside the elements");
    }
  }

  // The walks not made after every operation: non-const forward and const
  // backward, then a jump to one position.
  void iterate(checked_stack<T>& checked) {
    const std::uint16_t pick = input_.next_u16();
    zent::stack<T>& stack = *checked.stack;
    check_walk(stack.begin(), stack.end(), checked, true, "iteration, begin to end");
    check_walk(stack.crbegin(), stack.crend(), checked, false, "const iteration, rbegin to rend");
    check_random_access(checked, pick % (checked.values.size() + 1));
  }

  // The checker is passed as an lvalue, so the count it keeps is its own.
  void check_for_each(checked_stack<T>& checked, unsigned variant) {
    visit_checker<T> checker(checked);
    if (variant % 2 == 0) {
      checked.stack->for_each(checker);
    } else {
      std::as_const(*checked.stack).for_each(checker);
    }
    require(checker.visited() == checked.values.size(), "for_each visits every element");
  }

  // Assigns a new value to every element through the references for_each
  // hands out, numbering them in visiting order.
  void rewrite_with_for_each(checked_stack<T>& checked) {
    const std::uint8_t shape = input_.next();
    std::size_t visited = 0;
    checked.stack->for_each([this, &checked, &visited, shape](T& element) {
      require(visited < checked.values.size(), "for_each visits too many elements");
      const std::uint32_t serial = serial_++;
      element = element_source<T>::make(serial, shape);
      checked.values[visited++] = element_source<T>::make(serial, shape);
    });
    require(visited == checked.values.size(), "for_each visits every element");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  stack_program<int>(byte_reader(data, size)).run();
  stack_program<std::string>(byte_reader(data, size)).run();
  return 0;
}
