// Stores its second argument in the folder named by its first and prints
// where; on failure prints why and ends with status 1.
#include <textout/timestamped_text.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: consumer FOLDER TEXT\n";
    return 2;
  }
  const TimestampedTextResult result = writeTimestampedText(argv[1], argv[2]);
  if (!result) {
    std::cerr << result.error.message() << '\n';
    return 1;
  }
  std::cout << result.path << '\n';
  return 0;
}
