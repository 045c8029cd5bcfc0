// zent's configuration: the language level it needs, what the standard
// library offers, the compiler hints, and the consistency checks that stay
// active in every build. Every zent header includes this one first, so that
// a build below C++17 stops at the #error here before anything else.
//
// Distributed under the Boost Software License, Version 1.0 (see LICENSE).
#ifndef ZENT_DETAIL_CONFIG_HPP
#define ZENT_DETAIL_CONFIG_HPP

// MSVC reports __cplusplus as 199711L unless /Zc:__cplusplus is given, and
// the language level in _MSVC_LANG.
#if defined(_MSVC_LANG) ? _MSVC_LANG < 201703L : __cplusplus < 201703L
#error "zent needs C++17 or later: compile with -std=c++17 (or /std:c++17)"
#endif

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>
#if __has_include(<version>)
#include <version>
#endif

// Whether the standard library has std::pmr (libc++ 14 has only
// <experimental/memory_resource>), and so whether zent::pmr::stack exists.
#if defined(__cpp_lib_memory_resource) && __has_include(<memory_resource>)
#define ZENT_HAS_PMR 1
#else
#define ZENT_HAS_PMR 0
#endif

// Whether the compiler has operator<=> and the library <compare> with the
// comparison concepts, and so whether zent::stack has operator<=>. Read from
// the language feature, since libc++ 14 has <compare> without announcing
// __cpp_lib_three_way_comparison.
#if defined(__cpp_impl_three_way_comparison) && defined(__cpp_lib_concepts) && __has_include(<compare>)
#define ZENT_HAS_THREE_WAY_COMPARISON 1
#else
#define ZENT_HAS_THREE_WAY_COMPARISON 0
#endif

// Whether std::ranges::enable_borrowed_range exists to be specialised.
#if defined(__cpp_lib_ranges) || (defined(_LIBCPP_VERSION) && defined(__cpp_lib_concepts))
#define ZENT_HAS_RANGES 1
#else
#define ZENT_HAS_RANGES 0
#endif

// ZENT_NO_PREFAULT and ZENT_HUGE_PAGES choose what the stacks that a unit
// constructs do with the pages of their large buffers. The choice is a
// value that each stack takes at construction, through a defaulted last
// parameter of its constructors whose argument the constructing unit's
// compiler writes, and keeps; no member's definition depends on it, so that
// a stack is one type with one definition of every member under every
// setting, and stacks pass freely between units of different settings.
#if defined(ZENT_NO_PREFAULT)
#define ZENT_DETAIL_PREFAULT_WANTED false
#else
#define ZENT_DETAIL_PREFAULT_WANTED true
#endif
#if defined(ZENT_HUGE_PAGES)
#define ZENT_DETAIL_HUGE_PAGES_WANTED true
#else
#define ZENT_DETAIL_HUGE_PAGES_WANTED false
#endif
// The paging setting of the unit that expands it.
#define ZENT_UNIT_PAGING_SETTING \
  ::zent::detail::paging_setting(ZENT_DETAIL_PREFAULT_WANTED, ZENT_DETAIL_HUGE_PAGES_WANTED)

#if defined(__GNUC__) || defined(__clang__)
#define ZENT_NOINLINE __attribute__((noinline))
#define ZENT_COLD __attribute__((cold, noinline))
#define ZENT_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define ZENT_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#else
#define ZENT_NOINLINE
#define ZENT_COLD
#define ZENT_LIKELY(condition) static_cast<bool>(condition)
#define ZENT_UNLIKELY(condition) static_cast<bool>(condition)
#endif

// Checks `condition` for the public operation named `operation`, reporting
// `text` and that name when it does not hold.
#define ZENT_CHECK_IN(operation, condition, text) \
  (ZENT_LIKELY(condition) ? static_cast<void>(0)  \
                          : ::zent::detail::check_failed(text, __FILE__, __LINE__, operation))

// As ZENT_CHECK_IN, adding `why`, a sentence on what the caller did wrong.
#define ZENT_CHECK_EXPLAINED(operation, condition, text, why) \
  (ZENT_LIKELY(condition)                                     \
       ? static_cast<void>(0)                                 \
       : ::zent::detail::check_failed(text, __FILE__, __LINE__, operation, why))

namespace zent::detail {

// Reports a failed consistency check the way the C assertion handler does,
// followed by `why` on a line of its own when given, and ends the program.
[[noreturn]] ZENT_COLD inline void check_failed(const char* expression, const char* file,
                                                unsigned line, const char* operation,
                                                const char* why = nullptr) noexcept {
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, operation, expression);
  if (why != nullptr) {
    std::fprintf(stderr, "%s: %s\n", operation, why);
  }
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] ZENT_COLD inline void throw_length_error(const char* what) {
  throw std::length_error(what);
}

// What a stack does with the pages of its large buffers from the
// standard allocator: whether it populates fresh pages ahead of the pushes
// (where the platform can), and whether it advises the kernel to back them
// with huge pages. A stack's constructors take it as their last argument,
// which they default to ZENT_UNIT_PAGING_SETTING; copies take it from
// their source, and swaps and moves carry it along with the buffers.
class paging_setting {
 public:
  constexpr paging_setting(bool prefaults, bool advises_huge_pages) noexcept
      : bits_(static_cast<unsigned char>((prefaults ? prefault_bit : 0U) |
                                         (advises_huge_pages ? huge_pages_bit : 0U))) {}

  constexpr bool prefaults() const noexcept { return (bits_ & prefault_bit) != 0; }
  constexpr bool advises_huge_pages() const noexcept { return (bits_ & huge_pages_bit) != 0; }

  // The setting as the two lowest bits of a word, and back.
  static constexpr unsigned bit_mask = 3;
  constexpr unsigned bits() const noexcept { return bits_; }
  static constexpr paging_setting from_bits(unsigned bits) noexcept {
    return {(bits & prefault_bit) != 0, (bits & huge_pages_bit) != 0};
  }

  friend constexpr bool operator==(paging_setting a, paging_setting b) noexcept {
    return a.bits_ == b.bits_;
  }
  friend constexpr bool operator!=(paging_setting a, paging_setting b) noexcept {
    return a.bits_ != b.bits_;
  }

 private:
  static constexpr unsigned prefault_bit = 1;
  static constexpr unsigned huge_pages_bit = 2;
  unsigned char bits_;
};

// Writes "index N" into `out`, N being a signed or unsigned index.
template <class Index>
void format_index(char (&out)[32], Index index) noexcept {
  if constexpr (std::is_signed<Index>::value) {
    std::snprintf(out, sizeof out, "%lld", static_cast<long long>(index));
  } else {
    std::snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(index));
  }
}

[[noreturn]] ZENT_COLD inline void throw_formatted_out_of_range(const char* container,
                                                                const char* index,
                                                                const char* count) {
  char what[160];
  std::snprintf(what, sizeof what, "%s::at: index %s is out of range for a stack of %s elements",
                container, index, count);
  throw std::out_of_range(what);
}

// Throws std::out_of_range for an index that a stack of `count` elements
// does not have, naming the container and both numbers, as in
// "zent::stack::at: index 7 is out of range for a stack of 3 elements".
template <class Index, class Count>
[[noreturn]] ZENT_COLD void throw_index_out_of_range(const char* container, Index index,
                                                     Count count) {
  char index_text[32];
  char count_text[32];
  format_index(index_text, index);
  format_index(count_text, count);
  throw_formatted_out_of_range(container, index_text, count_text);
}

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONFIG_HPP
