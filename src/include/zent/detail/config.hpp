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

// ZENT_NO_PREFAULT and ZENT_HUGE_PAGES change what the stack does with its
// pages, and so the definitions of its members, never its layout. Every
// stack built under a setting other than the default, with its iterators
// and its paging policy, lives in an inline namespace named after the
// setting, so that units built with different settings may share a program
// but not a stack: a function that takes one, or its iterator, from a unit
// of another setting fails to link instead of mixing two definitions of
// one member. The namespace reaches the names of such functions only
// through their parameters; with g++ and clang++ an ABI tag on it also
// marks every function that returns one and every variable that holds one
// (`-Wabi-tag` warns of the user's classes that hold one, which it cannot
// mark), so that these fail to link as well.
#if defined(__GNUC__) && !defined(_MSC_VER)
#define ZENT_CONFIGURATION_NAMESPACE(name) \
  inline namespace name __attribute__((abi_tag("zent_" #name)))
#else
#define ZENT_CONFIGURATION_NAMESPACE(name) inline namespace name
#endif
#if defined(ZENT_NO_PREFAULT) && defined(ZENT_HUGE_PAGES)
#define ZENT_BEGIN_CONFIGURATION ZENT_CONFIGURATION_NAMESPACE(huge_pages_no_prefault) {
#define ZENT_END_CONFIGURATION }
#elif defined(ZENT_NO_PREFAULT)
#define ZENT_BEGIN_CONFIGURATION ZENT_CONFIGURATION_NAMESPACE(no_prefault) {
#define ZENT_END_CONFIGURATION }
#elif defined(ZENT_HUGE_PAGES)
#define ZENT_BEGIN_CONFIGURATION ZENT_CONFIGURATION_NAMESPACE(huge_pages) {
#define ZENT_END_CONFIGURATION }
#else
#define ZENT_BEGIN_CONFIGURATION
#define ZENT_END_CONFIGURATION
#endif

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

// Throws std::out_of_range for an index that a stack of `count` elements
// does not have, naming both, as in "zent::stack::at: index 7 is out of
// range for a stack of 3 elements".
[[noreturn]] ZENT_COLD inline void throw_index_out_of_range(long long index, long long count) {
  char what[128];
  std::snprintf(what, sizeof what,
                "zent::stack::at: index %lld is out of range for a stack of %lld elements", index,
                count);
  throw std::out_of_range(what);
}

}  // namespace zent::detail

#endif  // ZENT_DETAIL_CONFIG_HPP
