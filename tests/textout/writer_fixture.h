// SPDX-License-Identifier: MIT
// What the writer's tests share: a fixed time and its names, a temporary
// working folder, a picture of a folder tree, and the two ways a text can be
// stored.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <system_error>

#include "temporary_name.h"
#include "textout/timestamped_text.h"
#include "textout/writer_internals.h"
#include "wrapped_operations.h"

namespace writer_test {

namespace fs = std::filesystem;

std::tm localDateTime(int year, int month, int day, int hour, int minute, int second);
textout::detail::LocalClock fixedClock(const std::tm& when);

// The time most writer tests run at, and the names it gives.
extern const std::tm kWhen;
extern const std::string kName;
extern const std::string kName2;

// A path from UTF-8 text, as the writer takes and reports paths. (On
// Windows, a plain std::string would be read in the ANSI code page.)
fs::path u8(const std::string& utf8);

std::string readFile(const fs::path& path);
std::string readFile(const std::string& utf8Path);
void writeFile(const fs::path& path, const std::string& bytes);
void writeFile(const std::string& utf8Path, const std::string& bytes);
inline std::string readFile(const char* utf8Path) { return readFile(std::string(utf8Path)); }
inline void writeFile(const char* utf8Path, const std::string& bytes) {
  writeFile(std::string(utf8Path), bytes);
}

// Everything below a folder: each entry's relative path and what it is (a
// folder, a file and its bytes, or a link and its target), so that a test
// sees that a call changed exactly what it should and nothing else.
using Tree = std::map<std::string, std::string>;
Tree treeOf(const fs::path& root);

// How the writer gets a text into the folder before naming it: an unnamed
// file linked with AT_EMPTY_PATH or, where the kernel refuses that, through
// /proc; or a temporary name (hidden, on Linux), linked, or on a file system
// without hard links moved, or where it has no rename that refuses a taken
// name either, copied into the final name, created exclusively.
enum class StorePath {
  unnamedFile,
  unnamedFileThroughProc,
  temporaryName,
  temporaryNameMoved,
  temporaryNameCopied
};
#ifdef _WIN32
// Windows has no unnamed files, and names a text through its handle.
inline constexpr StorePath kStorePaths[] = {StorePath::temporaryName};
#else
inline constexpr StorePath kStorePaths[] = {
    StorePath::unnamedFile, StorePath::unnamedFileThroughProc, StorePath::temporaryName,
    StorePath::temporaryNameMoved, StorePath::temporaryNameCopied};
#endif
std::string storePathName(StorePath path);
inline void PrintTo(StorePath path, std::ostream* os) { *os << storePathName(path); }

// Sends the writer down `path` for the life of the object, by having the
// system refuse what the other ways need, as systems without it do (on
// Linux, through the stand-ins of system_call_stand_ins.h).
class ScopedStorePath {
 public:
  explicit ScopedStorePath(StorePath path);
  ~ScopedStorePath();
  ScopedStorePath(const ScopedStorePath&) = delete;
  ScopedStorePath& operator=(const ScopedStorePath&) = delete;
};

std::error_code errorOf(std::errc error);

// Runs each test in a fresh temporary folder, which is also the working
// folder so that relative folder names land inside it, with the writer's
// memory of used suffixes cleared, as in a new process.
class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Tree tree() const { return treeOf(root_); }

  fs::path root_;
  fs::path oldCwd_;
};

// Non-durable writes, for tests that store many texts and do not look at
// the flushes.
TimestampedTextOptions quick();

}  // namespace writer_test
