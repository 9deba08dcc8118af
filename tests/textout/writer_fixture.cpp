// SPDX-License-Identifier: MIT
#include "writer_fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#ifndef _WIN32
#include <cerrno>

#include "system_call_stand_ins.h"
#endif

namespace writer_test {

// std::tm counts years from 1900 and months from 0, so 2026 and 3 are stored as 126 and 2. The
// weekday, the day of the year and the daylight saving flag stay 0, and nothing is normalised.
std::tm localDateTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The closure holds its own copy of the time, so the clock may outlive the argument. It gives the
// same time at every call and never fails.
textout::detail::LocalClock fixedClock(const std::tm& when) {
  return [when](std::tm& out) {
    out = when;
    return std::error_code{};
  };
}

const std::tm kWhen = localDateTime(2026, 3, 3, 9, 5, 7);
const std::string kName = "2026年3月3日9時5分7秒.txt";
const std::string kName2 = "2026年3月3日9時5分7秒_2.txt";

fs::path u8(const std::string& utf8) { return fs::u8path(utf8); }

// Binary mode keeps line ends as they are stored. A file that cannot be opened reads as an empty
// string, so this alone does not tell a missing file from an empty one.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string readFile(const std::string& utf8Path) { return readFile(u8(utf8Path)); }

void writeFile(const fs::path& path, const std::string& bytes) {
  // Replaces whatever the file held. The temporary stream is flushed and closed at the end of this
  // statement, so the bytes can be read back at once; a failed write is not reported.
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeFile(const std::string& utf8Path, const std::string& bytes) {
  writeFile(u8(utf8Path), bytes);
}

// Keys are relative to the root with forward slashes on every platform. The iterator lists a link
// to a folder but does not go into it.
Tree treeOf(const fs::path& root) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string key = entry.path().lexically_relative(root).generic_u8string();
    // Has to be asked first: is_directory follows links, so a link to a folder would otherwise be
    // recorded as a folder.
    if (entry.is_symlink()) {
      tree[key] = "link to " + fs::read_symlink(entry.path()).generic_u8string();
    } else if (entry.is_directory()) {
      tree[key] = "folder";
    } else {
      tree[key] = "file: " + readFile(entry.path());
    }
  }
  return tree;
}

std::string storePathName(StorePath path) {
  switch (path) {
    case StorePath::unnamedFile:
      return "UnnamedFile";
    case StorePath::unnamedFileThroughProc:
      return "UnnamedFileThroughProc";
    case StorePath::temporaryName:
      return "TemporaryName";
    case StorePath::temporaryNameMoved:
      return "TemporaryNameMoved";
    case StorePath::temporaryNameCopied:
      return "TemporaryNameCopied";
  }
  return "?";
}

std::error_code errorOf(std::errc error) { return std::make_error_code(error); }

#ifdef _WIN32
ScopedStorePath::ScopedStorePath(StorePath /*path*/) {}  // the one way there is
ScopedStorePath::~ScopedStorePath() = default;
#else
ScopedStorePath::ScopedStorePath(StorePath path) {
  // Starts with nothing refused, and each further way adds to the refusals of the one before. For
  // temporaryNameCopied, unnamed files, hard links and the exclusive rename are all refused, while
  // emptyPathLink stays 0.
  stand_ins::Refusals refusals;
  const bool temporary = path == StorePath::temporaryName ||
                         path == StorePath::temporaryNameMoved ||
                         path == StorePath::temporaryNameCopied;
  // How a file system without unnamed files answers O_TMPFILE.
  refusals.unnamedFile = temporary ? EOPNOTSUPP : 0;
  // How kernels before 6.10 answer AT_EMPTY_PATH without
  // CAP_DAC_READ_SEARCH.
  refusals.emptyPathLink = path == StorePath::unnamedFileThroughProc ? ENOENT : 0;
  // How FAT answers a hard link, and FAT through FUSE a rename that must
  // not replace.
  refusals.hardLink =
      path == StorePath::temporaryNameMoved || path == StorePath::temporaryNameCopied ? EPERM : 0;
  refusals.exclusiveRename = path == StorePath::temporaryNameCopied ? EINVAL : 0;
  stand_ins::refused = refusals;
}

ScopedStorePath::~ScopedStorePath() { stand_ins::refused = stand_ins::Refusals{}; }
#endif

void TempFolderTest::SetUp() {
  static std::atomic<unsigned> counter{0};
  // The clock reading tells apart runs of the program, and the counter tells apart tests within
  // one run.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  root_ = fs::temp_directory_path() /
          ("textout-test-" + std::to_string(stamp) + "-" + std::to_string(++counter));
  // create_directory returns false for a folder that is already there, so a test stops here rather
  // than run among leftovers.
  ASSERT_TRUE(fs::create_directory(root_)) << root_;
  // Only possible once the folder exists. It resolves links in the temporary path, so that root_
  // has the same form as the working folder the system reports.
  root_ = fs::canonical(root_);
  oldCwd_ = fs::current_path();
  fs::current_path(root_);
  textout::detail::forgetUsedSuffixes();
}

void TempFolderTest::TearDown() {
  std::error_code ignored;
  // Leave the folder before removing it, since Windows does not delete a process's working folder.
  // Errors are ignored throughout, so cleaning up neither throws nor fails a test.
  fs::current_path(oldCwd_, ignored);
  if (!root_.empty()) {
    // A test may have taken away the owner's rights to the folder, and without them remove_all
    // could not empty it.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
}

TimestampedTextOptions quick() {
  TimestampedTextOptions options;
  options.durable = false;
  return options;
}

}  // namespace writer_test
