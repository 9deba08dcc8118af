// SPDX-License-Identifier: MIT
// What the writer's tests share: a fixed time and its names, a temporary
// working folder, a picture of a folder tree, and the two ways a text can be
// stored (an unnamed file, or a hidden temporary name where the file system
// has no unnamed files).
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <system_error>

#include "textout/timestamped_text.h"
#include "textout/writer_internals.h"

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

// True for the temporary names the writer uses where a file system has no
// unnamed files: ".textout-" and 16 hexadecimal digits, ".tmp".
bool isTemporaryName(const std::string& name);

// How the writer gets a text into the folder before naming it: an unnamed
// file linked with AT_EMPTY_PATH or, where the kernel refuses that, through
// /proc; or a temporary name (hidden, on Linux), linked or, on a file system
// without hard links, moved.
enum class StorePath { unnamedFile, unnamedFileThroughProc, temporaryName, temporaryNameMoved };
#ifdef _WIN32
// Windows has no unnamed files.
inline constexpr StorePath kStorePaths[] = {StorePath::temporaryName};
// It names the file through its open handle, so closes it only after.
inline constexpr bool kClosesTemporaryBeforeNaming = false;
#else
inline constexpr StorePath kStorePaths[] = {
    StorePath::unnamedFile, StorePath::unnamedFileThroughProc, StorePath::temporaryName,
    StorePath::temporaryNameMoved};
// Linux names it through the temporary name, once it is closed.
inline constexpr bool kClosesTemporaryBeforeNaming = true;
#endif
std::string storePathName(StorePath path);
inline void PrintTo(StorePath path, std::ostream* os) { *os << storePathName(path); }

// Sends the writer down `path`, and lets `more` fail or watch other steps.
// Undone when the object goes.
class ScopedStorePath {
 public:
  explicit ScopedStorePath(StorePath path, textout::detail::FaultInjector more = {});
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
