// SPDX-License-Identifier: MIT
// Tells the writer's hidden temporary names (".textout-", 16 lowercase
// hexadecimal digits, ".tmp") from stored texts, for the tests and the
// tools that check what a crash left in a folder.
#pragma once

#include <cstring>
#include <string>

namespace writer_test {

inline bool isTemporaryName(const std::string& name) {
  constexpr const char* kPrefix = ".textout-";
  constexpr const char* kSuffix = ".tmp";
  constexpr std::size_t kDigits = 16;
  const std::size_t prefix = std::strlen(kPrefix);
  const std::size_t suffix = std::strlen(kSuffix);
  return name.size() == prefix + kDigits + suffix && name.compare(0, prefix, kPrefix) == 0 &&
         name.compare(prefix + kDigits, suffix, kSuffix) == 0 &&
         name.find_first_not_of("0123456789abcdef", prefix) == prefix + kDigits;
}

}  // namespace writer_test
