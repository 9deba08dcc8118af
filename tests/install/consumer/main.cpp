// SPDX-License-Identifier: MIT
// Stores its second argument in the folder named by its first, through the
// C++ layer, and prints where; on failure prints why and ends with status
// 1, or with status 3 when the folder's parent is missing, told apart the
// way the writer's C++ users are told to, against std::errc.
#include <textout/textout.hpp>

#include <iostream>
#include <system_error>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: consumer FOLDER TEXT\n";
    return 2;
  }
  const textout::Result result = textout::write(argv[1], argv[2]);
  if (!result) {
    std::cerr << result.error().message() << '\n';
    return result.error() == std::errc::no_such_file_or_directory ? 3 : 1;
  }
  std::cout << result.path() << '\n';
  return 0;
}
