// SPDX-License-Identifier: MIT
// Texts that say how long they are and what every byte must be, so that a
// reader can tell a whole text from a cut one without knowing which was
// written: "<length>\n" and then a pattern seeded by the length.
#pragma once

#include <cstddef>
#include <string>

namespace writer_test {

inline std::string checkableText(std::size_t length) {
  std::string text = std::to_string(length) + "\n";
  text.reserve(length);
  for (std::size_t i = text.size(); i < length; ++i) {
    text += static_cast<char>('a' + (i * 7 + length) % 26);
  }
  return text;
}

inline bool isWholeText(const std::string& bytes) {
  const std::size_t newline = bytes.find('\n');
  if (newline == std::string::npos || newline == 0 || newline > 20 ||
      bytes.find_first_not_of("0123456789") != newline) {
    return false;
  }
  return bytes == checkableText(std::stoul(bytes.substr(0, newline)));
}

}  // namespace writer_test
