// The writer as Windows users meet it: folder names in UTF-8 whatever the
// code page, names Windows cannot hold, drive and UNC forms, and a name held
// open by another program.
#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <windows.h>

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

// A file held open without sharing by another program still takes its name:
// the text goes to the next one, and the held file is not touched.
TEST_F(TempFolderTest, ANameHeldOpenByAnotherProgramIsPassedOver) {
  fs::create_directory("out");
  writeFile("out/" + kName, "held");
  const HANDLE held = ::CreateFileW((root_ / L"out" / u8(kName)).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const TimestampedTextResult result = writeTimestampedTextWith(fixedClock(kWhen), "out", "new");
  ::CloseHandle(held);
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_EQ(result.path, "./out/" + kName2);
  EXPECT_EQ(readFile("out/" + kName), "held");
  EXPECT_EQ(readFile("out/" + kName2), "new");
}

}  // namespace
