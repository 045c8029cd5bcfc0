/*
 * Scans smaps line by line, tracking whether the latest address range covers the wanted address,
 * and returns the flags line under the range that does.
 */
#include "mappings.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace zent_tests {

std::optional<std::string> mapping_flags_at(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) {
    return std::nullopt;
  }
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t stop = 0;
    char dash = 0;
    std::istringstream header(line);
    // Attribute lines fail this parse, as "Size:" does at its first letter, and leave inside
    // unchanged.
    if (header >> std::hex >> start >> dash >> stop && dash == '-') {
      inside = start <= wanted && wanted < stop;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // The added space lets is_advised find " hg " even as the last flag.
      return line + " ";
    }
  }
  return std::string();
}

bool is_advised(const std::string& flags) { return flags.find(" hg ") != std::string::npos; }

}  // namespace zent_tests
