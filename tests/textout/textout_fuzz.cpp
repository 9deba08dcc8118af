// SPDX-License-Identifier: MIT
// Feeds the time-stamped text writer arbitrary folder names and texts and
// checks what it promises: a reported success means the file holds exactly the
// text, a failure leaves no file behind (only an empty folder it made), and
// nothing ever lands outside the folder it was told to use.
//
// Input layout: the first byte is the folder name's length, the next that many
// bytes are the folder name, the rest is the text. Embedded NUL bytes end
// either string early, as they would for any C caller.

#include "textout/timestamped_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace {

std::string workFolder;

void removeWorkFolder() { ::rmdir(workFolder.c_str()); }

// Nothing may be left in the working folder between runs: that keeps the
// fuzzer's footprint bounded and shows no stray file was made.
bool workFolderIsEmpty() {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      empty = false;
  }
  ::closedir(dir);
  return empty;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "textout_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every run happens in a private folder, so a relative name cannot touch
  // anything else.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/textout-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    std::perror("textout_fuzz: temporary folder");
    std::exit(1);
  }
  workFolder = pattern;
  std::atexit(removeWorkFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t folderLength = std::min<std::size_t>(data[0], size - 1);
  const std::string folderBytes(reinterpret_cast<const char*>(data + 1), folderLength);
  const std::string textBytes(reinterpret_cast<const char*>(data + 1 + folderLength),
                              size - 1 - folderLength);
  const char* folder = folderBytes.c_str();
  const char* text = textBytes.c_str();

  // Stay inside the working folder: no absolute names, no subfolders (whose
  // parents would be missing anyway) and no way up.
  if (std::strchr(folder, '/') != nullptr || std::strcmp(folder, "..") == 0) return -1;

  // Flushing to the disk would only slow the fuzzer down; what is checked
  // here does not depend on it.
  TimestampedTextOptions options;
  options.durable = false;
  const TimestampedTextResult result = writeTimestampedText(folder, text, options);

  if (result.ok != static_cast<bool>(result) || result.ok == !!result.error)
    fail("ok and error disagree", result.path);
  if (result.ok) {
    const std::string expectedPrefix = std::string("./") + folder + "/";
    if (result.path.compare(0, expectedPrefix.size(), expectedPrefix) != 0)
      fail("file outside its folder", result.path);
    std::ifstream in(result.path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    if (written != text) fail("file does not hold the text", result.path);
    if (::unlink(result.path.c_str()) != 0) fail("cannot remove", result.path);
  } else if (!result.path.empty() && ::access(result.path.c_str(), F_OK) == 0) {
    fail("failure left a file", result.path);
  }
  // A call leaves the folder it made, failed or not (another writer may be
  // using it); after a failure it must be empty. Remove it for the next run:
  // anything else in it stays and is caught below.
  ::rmdir(folder);
  if (!workFolderIsEmpty()) fail("stray entries left", folder);
  return 0;
}
