// SPDX-License-Identifier: MIT
// textout-store: stores checkable texts with the writer and checks folders
// of them, for checks that run outside the test suite (the power-cut check
// in scripts/power-cut).
//
//   textout-store write <folder> <bytes> [--not-durable]
//       stores one text of <bytes> bytes and prints its path
//   textout-store verify <folder>
//       prints "<whole> whole, <cut> cut, <temporary> temporary" for the
//       files in <folder>, and each cut file's name; exits 1 if any is cut
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "checkable_text.h"
#include "temporary_name.h"
#include "textout/timestamped_text.h"

namespace {

int usage() {
  std::fputs(
      "usage: textout-store write <folder> <bytes> [--not-durable]\n"
      "       textout-store verify <folder>\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "write") == 0) {
    TimestampedTextOptions options;
    options.durable = !(argc == 5 && std::strcmp(argv[4], "--not-durable") == 0);
    const std::string text = writer_test::checkableText(std::strtoul(argv[3], nullptr, 10));
    const TimestampedTextResult result = writeTimestampedText(argv[2], text.c_str(), options);
    if (!result) {
      std::fprintf(stderr, "textout-store: %s\n", result.error.message().c_str());
      return 1;
    }
    std::printf("%s\n", result.path.c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) {
    int whole = 0;
    int cut = 0;
    int temporary = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
      const std::string name = entry.path().filename().string();
      if (writer_test::isTemporaryName(name)) {
        ++temporary;
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      if (writer_test::isWholeText(std::string(std::istreambuf_iterator<char>(in), {}))) {
        ++whole;
      } else {
        ++cut;
        std::printf("cut: %s\n", name.c_str());
      }
    }
    std::printf("%d whole, %d cut, %d temporary\n", whole, cut, temporary);
    return cut == 0 ? 0 : 1;
  }
  return usage();
}
