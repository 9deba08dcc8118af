// The writer as Windows users meet it: folder names in UTF-8 whatever the
// code page, names Windows cannot hold, drive and UNC forms, and a name held
// open by another program.
#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textout/platform.h"
#include "textout/writer_internals.h"
#include "writer_fixture.h"

namespace {

using namespace writer_test;
using textout::detail::isAbsoluteFolder;
using textout::detail::separatorAfter;
using textout::detail::writeTimestampedTextWith;

// The folder is UTF-8; the folder made must carry the same characters, and
// so must the file's name, read back through the wide interface.
TEST_F(TempFolderTest, FolderNamesAreUtf8WhateverTheCodePage) {
  const TimestampedTextResult result = writeTimestampedTextWith(fixedClock(kWhen), "日記", "text");
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_EQ(result.path, "./日記/" + kName);
  EXPECT_TRUE(fs::exists(root_ / fs::path(L"日記") / u8(kName)));
  EXPECT_EQ(readFile(root_ / fs::path(L"日記") / u8(kName)), "text");
}

TEST_F(TempFolderTest, NamesWindowsCannotHoldAreRefusedAndMakeNothing) {
  fs::create_directory("out");
  const Tree before = tree();
  for (const char* folder : {"CON", "nul", "Aux", "PRN", "COM1", "lpt9", "con.txt", "NUL .log",
                             "notes.", "notes ", "a<b", "a|b", "what?", "out/CON", "out/x."}) {
    SCOPED_TRACE(folder);
    const TimestampedTextResult result = writeTimestampedTextWith(fixedClock(kWhen), folder, "t");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, std::errc::invalid_argument) << result.error.message();
  }
  EXPECT_EQ(tree(), before);
  // Names that only look like them are fine.
  for (const char* folder : {"CONSOLE", "COM10", "nullable", ".hidden", "out/LPT"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(writeTimestampedTextWith(fixedClock(kWhen), folder, "t"));
  }
}

// Drive paths with either separator are used and reported as given.
TEST_F(TempFolderTest, DrivePathsAreUsedAsGiven) {
  std::string backslashed = root_.u8string() + "\\drive";
  std::string forward = root_.generic_u8string() + "/forward";
  ASSERT_EQ(backslashed[1], ':');
  for (const std::string& folder : {backslashed, forward}) {
    SCOPED_TRACE(folder);
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), folder.c_str(), "text");
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(result.path.rfind(folder, 0), 0u) << result.path;
    EXPECT_EQ(readFile(result.path), "text");
  }
}

TEST(FolderForms, AbsoluteFormsAreReportedAsGivenAndRelativeOnesFromHere) {
  struct Row {
    const char* folder;
    bool absolute;
    const char* separator;
  };
  const std::vector<Row> rows = {
      {"C:\\notes", true, "\\"},
      {"c:/notes", true, "/"},
      {"\\\\server\\share\\notes", true, "\\"},
      {"//server/share/notes", true, "/"},
      {"\\notes", true, "\\"},
      {"notes", false, "/"},
      {"notes\\day", false, "\\"},
      {"C:\\notes\\", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(isAbsoluteFolder(row.folder), row.absolute);
    EXPECT_STREQ(separatorAfter(row.folder), row.separator);
  }
}

// Started again as a holder (TEXTOUT_TEST_HOLD names a file), this program
// opens that file without sharing, says "held" on its output and keeps it
// open until its input closes. Checked before any test runs.
const bool kRanAsHolder = [] {
  const wchar_t* path = ::_wgetenv(L"TEXTOUT_TEST_HOLD");
  if (path == nullptr) {
    return false;
  }
  const HANDLE held =
      ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD ignored = 0;
  const char* said = held != INVALID_HANDLE_VALUE ? "held\n" : "failed\n";
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), said, static_cast<DWORD>(std::strlen(said)),
              &ignored, nullptr);
  char byte = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &ignored, nullptr) && ignored > 0) {
  }
  ::ExitProcess(0);
}();

// Another program holding `path` open without sharing, for as long as the
// object lives.
class HeldByAnotherProgram {
 public:
  explicit HeldByAnotherProgram(const fs::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    if (!::CreatePipe(&childIn, &toChild_, &inherit, 0) ||
        !::CreatePipe(&fromChild_, &childOut, &inherit, 0)) {
      return;
    }
    ::SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::SetEnvironmentVariableW(L"TEXTOUT_TEST_HOLD", path.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
    started_ = ::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &child_) != 0;
    ::SetEnvironmentVariableW(L"TEXTOUT_TEST_HOLD", nullptr);
    ::CloseHandle(childIn);
    ::CloseHandle(childOut);
    char said[16] = {};
    DWORD read = 0;
    if (started_) {
      ::ReadFile(fromChild_, said, sizeof said - 1, &read, nullptr);
    }
    held_ = std::string(said, read) == "held\n";
  }

  ~HeldByAnotherProgram() {
    ::CloseHandle(toChild_);  // the holder lets go and ends
    if (started_) {
      ::WaitForSingleObject(child_.hProcess, INFINITE);
      ::CloseHandle(child_.hProcess);
      ::CloseHandle(child_.hThread);
    }
    ::CloseHandle(fromChild_);
  }

  bool held() const { return held_; }

 private:
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
  PROCESS_INFORMATION child_{};
  bool started_ = false;
  bool held_ = false;
};

// A file held open without sharing by another program still takes its name:
// the text goes to the next one, and the held file is not touched.
TEST_F(TempFolderTest, ANameHeldOpenByAnotherProgramIsPassedOver) {
  ASSERT_FALSE(kRanAsHolder);
  fs::create_directory("out");
  writeFile("out/" + kName, "held");
  TimestampedTextResult result;
  {
    const HeldByAnotherProgram holder(root_ / L"out" / u8(kName));
    ASSERT_TRUE(holder.held());
    // The holder's hold is real: this program cannot open the file now.
    const HANDLE probe = ::CreateFileW((root_ / L"out" / u8(kName)).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(probe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    result = writeTimestampedTextWith(fixedClock(kWhen), "out", "new");
  }
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_EQ(result.path, "./out/" + kName2);
  EXPECT_EQ(readFile("out/" + kName), "held");
  EXPECT_EQ(readFile("out/" + kName2), "new");
}

}  // namespace
