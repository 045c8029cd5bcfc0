// What the kernel says of the memory that holds an address: the flags of
// its mapping, read from /proc/self/smaps, where Linux has them.
#ifndef ZENT_TESTS_SUPPORT_MAPPINGS_HPP
#define ZENT_TESTS_SUPPORT_MAPPINGS_HPP

#include <optional>
#include <string>

namespace zent_tests {

// The VmFlags line of the mapping that holds `address`, with a space after
// it; an empty string when no mapping holds it, and nothing when
// /proc/self/smaps cannot be read.
std::optional<std::string> mapping_flags_at(const void* address);

// Whether mapping flags carry the advice to take huge pages.
bool is_advised(const std::string& flags);

}  // namespace zent_tests

#endif  // ZENT_TESTS_SUPPORT_MAPPINGS_HPP
