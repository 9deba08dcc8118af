// SPDX-License-Identifier: MIT
// The writer as Windows users meet it: folder names in UTF-8 whatever the
// code page, names Windows cannot hold, device paths, drive roots (a folder
// made in one too), drive-relative, UNC and "\\?\" forms, paths too long for
// Windows, a name held open by another program, and a folder another program
// tries to move away during a call. Through stand-ins for the Win32 calls
// (win32_stand_ins.h): the calls on the text's handle and their order, a name
// or a folder taken or swapped at the moment the writer uses it, answers
// Windows gives where Wine gives others, and short writes.
#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textout/platform.h"
#include "textout/windows_paths.h"
#include "textout/writer_internals.h"
#include "win32_stand_ins.h"
#include "writer_fixture.h"

namespace {

using namespace writer_test;
using textout::detail::resolveWindowsFolder;
using textout::detail::WindowsFolderPath;
using textout::detail::windowsPathIn;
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

// Device names and device paths ("\\.\" reaches a volume or a device, and
// "\\.\C:\..." would even make a folder there) are refused.
TEST_F(TempFolderTest, NamesWindowsCannotHoldAreRefusedAndMakeNothing) {
  fs::create_directory("out");
  const Tree before = tree();
  std::vector<std::string> refused = {
      "CON",    "nul", "Aux", "PRN",   "COM1",    "lpt9",   "con.txt",     "NUL .log", "notes.",
      "notes ", "a<b", "a|b", "what?", "out/CON", "out/x.", "\\\\.\\COM1", "//./nul"};
  const std::string here = root_.u8string();
  refused.insert(refused.end(),
                 {"\\\\.\\" + here + "\\made", "//./" + here + "/made", "//?/" + here + "/made"});
  for (const std::string& folder : refused) {
    SCOPED_TRACE(folder);
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), folder.c_str(), "t");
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

// Drive paths with either separator, and the extended-length form, are
// used and reported as given.
TEST_F(TempFolderTest, DrivePathsAreUsedAsGiven) {
  std::string backslashed = root_.u8string() + "\\drive";
  std::string forward = root_.generic_u8string() + "/forward";
  std::string extended = "\\\\?\\" + root_.u8string() + "\\extended";
  ASSERT_EQ(backslashed[1], ':');
  for (const std::string& folder : {backslashed, forward, extended}) {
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
    const char* prefix;  // what the result puts before the file's name
  };
  const std::vector<Row> rows = {
      {"C:\\notes", "C:\\notes\\"},
      {"c:/notes", "c:/notes/"},
      {"\\\\server\\share\\notes", "\\\\server\\share\\notes\\"},
      {"//server/share/notes", "//server/share/notes/"},
      {"\\notes", "\\notes\\"},
      {"notes", "./notes/"},
      {"notes\\day", "./notes\\day\\"},
      {"C:\\notes\\", "C:\\notes\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    WindowsFolderPath where;
    ASSERT_FALSE(resolveWindowsFolder(row.folder, where));
    EXPECT_EQ(textout::detail::windowsResultPrefix(row.folder, where), row.prefix);
  }
}

// The path each form gives the Win32 calls, as a string: Wine finds a file
// at "\\?\E:\\name" too, but Windows takes a "\\?\" path as it stands, so
// only one separator may stand after a drive's root.
TEST_F(TempFolderTest, EachFolderFormGivesTheSystemOnePath) {
  const std::wstring here = root_.wstring();  // "C:\users\...\textout-test-..."
  ASSERT_EQ(here[1], L':');
  const std::string drive = root_.u8string().substr(0, 2);  // the working folder's drive
  struct Row {
    std::string folder;
    std::wstring file;     // the text's path as the system calls get it
    std::string resolved;  // for a drive-relative form, what it meant
  };
  const std::vector<Row> rows = {
      {"E:\\", L"\\\\?\\E:\\name.txt", ""},
      {"E:/", L"\\\\?\\E:\\name.txt", ""},
      {"E:\\notes\\", L"\\\\?\\E:\\notes\\name.txt", ""},
      {"E:/notes/day", L"\\\\?\\E:\\notes\\day\\name.txt", ""},
      {"\\\\server\\share\\notes", L"\\\\?\\UNC\\server\\share\\notes\\name.txt", ""},
      {"//server/share/", L"\\\\?\\UNC\\server\\share\\name.txt", ""},
      // Passed on unchanged: no ".." is folded, no "/" turned round.
      {"\\\\?\\E:\\", L"\\\\?\\E:\\name.txt", ""},
      {"\\\\?\\E:\\a\\..\\b", L"\\\\?\\E:\\a\\..\\b\\name.txt", ""},
      {"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\name.txt", ""},
      // The drive's current folder, which is the working folder on its drive.
      {drive, L"\\\\?\\" + here + L"\\name.txt", root_.u8string()},
      {drive + "notes", L"\\\\?\\" + here + L"\\notes\\name.txt", root_.u8string() + "\\notes"},
      {"notes", L"\\\\?\\" + here + L"\\notes\\name.txt", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    WindowsFolderPath path;
    ASSERT_FALSE(resolveWindowsFolder(row.folder, path));
    EXPECT_EQ(windowsPathIn(path.system, L"name.txt"), row.file);
    EXPECT_EQ(path.resolved, row.resolved);
  }
  for (const char* device : {"\\\\.\\COM1", "\\\\.\\E:\\notes", "//./E:/notes", "//?/E:/notes"}) {
    SCOPED_TRACE(device);
    WindowsFolderPath path;
    EXPECT_EQ(resolveWindowsFolder(device, path), std::errc::invalid_argument);
  }
}

// Started again as a helper, this program does one thing another program
// would do, says on its output how it went, and waits until its input
// closes:
// - TEXTOUT_TEST_HOLD names a file: it opens it without sharing ("held");
// - TEXTOUT_TEST_RENAME names a folder: it tries to move it to the same
//   name with "-moved" added ("renamed", or "refused" and the error).
// Checked before any test runs.
const bool kRanAsHelper = [] {
  std::string said;
  if (const wchar_t* path = ::_wgetenv(L"TEXTOUT_TEST_HOLD")) {
    const HANDLE held = ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    said = held != INVALID_HANDLE_VALUE ? "held\n" : "failed\n";
  } else if (const wchar_t* folder = ::_wgetenv(L"TEXTOUT_TEST_RENAME")) {
    const std::wstring moved = std::wstring(folder) + L"-moved";
    said = ::MoveFileExW(folder, moved.c_str(), 0)
               ? "renamed\n"
               : "refused " + std::to_string(::GetLastError()) + "\n";
  } else {
    return false;
  }
  DWORD ignored = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), said.data(), static_cast<DWORD>(said.size()),
              &ignored, nullptr);
  char byte = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &ignored, nullptr) && ignored > 0) {
  }
  ::ExitProcess(0);
}();

// This program started again as a helper, with `variable` set to `value`;
// it runs until the object goes.
class AnotherProgram {
 public:
  AnotherProgram(const wchar_t* variable, const fs::path& value) {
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
    ::SetEnvironmentVariableW(variable, value.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
    started_ = ::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &child_) != 0;
    ::SetEnvironmentVariableW(variable, nullptr);
    ::CloseHandle(childIn);
    ::CloseHandle(childOut);
    char said[64] = {};
    DWORD read = 0;
    if (started_) {
      ::ReadFile(fromChild_, said, sizeof said - 1, &read, nullptr);
    }
    said_ = std::string(said, read);
  }

  ~AnotherProgram() {
    ::CloseHandle(toChild_);  // the helper lets go and ends
    if (started_) {
      ::WaitForSingleObject(child_.hProcess, INFINITE);
      ::CloseHandle(child_.hProcess);
      ::CloseHandle(child_.hThread);
    }
    ::CloseHandle(fromChild_);
  }

  AnotherProgram(const AnotherProgram&) = delete;
  AnotherProgram& operator=(const AnotherProgram&) = delete;

  // What the helper said it did, with its line end.
  const std::string& said() const { return said_; }

 private:
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
  PROCESS_INFORMATION child_{};
  bool started_ = false;
  std::string said_;
};

// A file held open without sharing by another program still takes its name:
// the text goes to the next one, and the held file is not touched.
TEST_F(TempFolderTest, ANameHeldOpenByAnotherProgramIsPassedOver) {
  ASSERT_FALSE(kRanAsHelper);
  fs::create_directory("out");
  writeFile("out/" + kName, "held");
  TimestampedTextResult result;
  {
    const AnotherProgram holder(L"TEXTOUT_TEST_HOLD", root_ / L"out" / u8(kName));
    ASSERT_EQ(holder.said(), "held\n");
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

// Another program tries to move the folder away while a call is writing
// into it. The call holds the folder without sharing deletion, so Windows
// refuses the move, and the text is stored where the call started.
TEST_F(TempFolderTest, AFolderIsHeldAgainstAMoveDuringACall) {
  ASSERT_FALSE(kRanAsHelper);
  fs::create_directory("out");
  std::string said;
  const WrappedOperations operations([&](Operation operation, const std::string&) {
    if (operation == Operation::writeText && said.empty()) {
      said = AnotherProgram(L"TEXTOUT_TEST_RENAME", root_ / L"out").said();
    }
    return std::error_code();
  });
  const TimestampedTextResult result =
      writeTimestampedTextWith(fixedClock(kWhen), operations.table(), "out", "text");
  EXPECT_EQ(said, "refused " + std::to_string(ERROR_SHARING_VIOLATION) + "\n");
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_EQ(tree(), (Tree{{"out", "folder"}, {"out/" + kName, "file: text"}}));
}

// A drive's root and a drive's current folder, through a drive letter that
// ctest maps to a folder of the build (TEXTOUT_TEST_DRIVE, "T:"), so that
// the root is one nothing else writes into.
TEST_F(TempFolderTest, DriveRootsAndDriveRelativeFormsLandWhereWindowsPutsThem) {
  const char* letter = std::getenv("TEXTOUT_TEST_DRIVE");
  if (letter == nullptr) {
    GTEST_SKIP() << "no test drive: ctest maps one (TEXTOUT_TEST_DRIVE)";
  }
  const std::string drive = letter;  // "T:"
  const std::wstring wideDrive = u8(drive).wstring();
  const std::string current = drive + "\\current-" + root_.filename().u8string();
  ASSERT_TRUE(fs::create_directory(u8(current)));
  struct Row {
    std::string folder;
    std::string driveFolder;  // the drive's current folder for this row, if any
    std::string file;         // where the text must land
    std::string path;         // what the result must say
  };
  const std::vector<Row> rows = {
      {drive + "\\", "", drive + "\\" + kName, drive + "\\" + kName},
      {drive + "/", "", drive + "\\" + kName, drive + "/" + kName},
      // With no current folder of its own, a drive's is its root.
      {drive, "", drive + "\\" + kName, drive + "\\" + kName},
      {drive, current, current + "\\" + kName, current + "\\" + kName},
      {drive + "notes", current, current + "\\notes\\" + kName, current + "\\notes\\" + kName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder + " in " + row.driveFolder);
    // Each row's text is the first of its second, as in a new process.
    textout::detail::forgetUsedSuffixes();
    // Windows keeps each drive's current folder in a variable named "=T:".
    const std::wstring variable = L"=" + wideDrive;
    ::SetEnvironmentVariableW(variable.c_str(),
                              row.driveFolder.empty() ? nullptr : u8(row.driveFolder).c_str());
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), row.folder.c_str(), "text");
    ::SetEnvironmentVariableW(variable.c_str(), nullptr);
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(result.path, row.path);
    EXPECT_EQ(readFile(row.file), "text");
    EXPECT_TRUE(fs::remove(u8(row.file)));
  }
  std::error_code ignored;
  fs::remove_all(u8(current), ignored);
}

// When a later step failed and the call takes its text's name back, another
// program may have put a file of its own at that name, once the call has let
// go of its text. Only the file the call wrote is ever removed: the other
// one stays, whole. (While the call still holds its text, which it does when
// it takes back the temporary name, Windows refuses the other program.)
TEST_F(TempFolderTest, OnlyTheFileTheCallWroteIsEverRemoved) {
  struct Row {
    std::string name;
    Operation failing;  // fails with io_error
  };
  const std::vector<Row> rows = {
      {"FinalName", Operation::nameTextAfterNaming},
      {"TemporaryName", Operation::writeText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    textout::detail::forgetUsedSuffixes();
    fs::create_directory("out");
    const WrappedOperations operations([&](Operation operation, const std::string&) {
      if (operation == row.failing) {
        return errorOf(std::errc::io_error);
      }
      if (operation == Operation::removeName) {
        // Just before the name is taken back, the only file in the folder is
        // the call's. The other file is made before the call's is gone, so
        // that it cannot get its file ID.
        const fs::path own = fs::directory_iterator("out")->path();
        writeFile("out/other", "another program's");
        std::error_code refused;
        if (fs::remove(own, refused)) {
          fs::rename("out/other", own);
        }
      }
      return std::error_code();
    });
    const TimestampedTextResult result = writeTimestampedTextWith(
        fixedClock(kWhen), operations.table(), "out", "text", TimestampedTextOptions{});
    EXPECT_EQ(result.error, std::errc::io_error) << result.error.message();
    const Tree left = tree();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.rbegin()->second, "file: another program's");
    fs::remove_all("out");
  }
}

// A missing folder directly in a drive's root, in each form that names it:
// the folder is made there and the text stored in it. On the working
// folder's drive and on drive T:, which ctest maps (TEXTOUT_TEST_DRIVE).
TEST_F(TempFolderTest, AMissingFolderIsMadeInADrivesRoot) {
  std::vector<std::string> drives = {root_.u8string().substr(0, 2)};
  if (const char* letter = std::getenv("TEXTOUT_TEST_DRIVE")) {
    drives.emplace_back(letter);
  }
  const std::string name = "made-" + root_.filename().u8string();
  for (const std::string& drive : drives) {
    struct Row {
      std::string folder;
      std::string workingFolder;  // where the call is made from
      std::string separator;      // between the folder and the name, as reported
    };
    const std::vector<Row> rows = {
        {drive + "\\" + name, root_.u8string(), "\\"},
        {drive + "/" + name, root_.u8string(), "/"},
        {"\\\\?\\" + drive + "\\" + name, root_.u8string(), "\\"},
        {"\\" + name, drive + "\\", "\\"},  // the root of the working folder's drive
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.folder + " from " + row.workingFolder);
      textout::detail::forgetUsedSuffixes();
      const fs::path made = u8(drive + "\\" + name);
      ASSERT_FALSE(fs::exists(made));
      fs::current_path(u8(row.workingFolder));
      const TimestampedTextResult result =
          writeTimestampedTextWith(fixedClock(kWhen), row.folder.c_str(), "text");
      fs::current_path(root_);
      EXPECT_TRUE(result) << result.error.message();
      EXPECT_EQ(result.path, row.folder + row.separator + kName);
      EXPECT_EQ(treeOf(made), (Tree{{kName, "file: text"}}));
      std::error_code ignored;
      fs::remove_all(made, ignored);
    }
  }
}

// Windows takes a path of up to 32,767 UTF-16 units, and every path the
// writer gives it is made absolute first. A folder whose full path leaves no
// room for a text's name there is refused before anything is made, in
// whichever form it is given.
TEST_F(TempFolderTest, AFolderPathWindowsCannotTakeIsRefusedAndMakesNothing) {
  std::string relative;
  while (relative.size() < 32767) {
    relative += std::string(200, 'n') + "\\";
  }
  struct Row {
    std::string name;
    std::string folder;
  };
  const std::vector<Row> rows = {
      {"Relative", relative},
      {"Extended", "\\\\?\\" + root_.u8string() + "\\" + relative},
      // Room for a name as given; none once the working folder is put in
      // front of it.
      {"LongOnlyWhenMadeAbsolute", relative.substr(0, 32767 - 100)},
  };
  const Tree before = tree();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), row.folder.c_str(), "text");
    EXPECT_EQ(result.error, std::errc::filename_too_long) << result.error.message();
    EXPECT_EQ(tree(), before);
  }
}

using win32_stand_ins::Call;

// Wine's ntdll says its version; Windows's has no such entry point.
bool runsUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What one call asked of Windows for its text, on the text's own handle from
// its creation to its close: the creation's disposition, and whether the
// naming may replace what is at the name. Reading calls are left out.
std::vector<std::string> textCalls(const std::vector<Call>& calls) {
  std::vector<std::string> seen;
  HANDLE text = INVALID_HANDLE_VALUE;
  for (const Call& call : calls) {
    if (text == INVALID_HANDLE_VALUE) {
      if (call.name == "CreateFileW" && call.ok &&
          writer_test::isTemporaryName(fs::path(call.path).filename().u8string())) {
        text = call.handle;
        seen.push_back(call.detail == CREATE_NEW ? "CreateFileW CREATE_NEW"
                                                 : "CreateFileW " + std::to_string(call.detail));
      }
      continue;
    }
    if (call.handle != text || call.name == "GetFileInformationByHandle") {
      continue;
    }
    seen.push_back(call.name == "rename" && call.detail != 0 ? "rename replacing" : call.name);
    if (call.name == "CloseHandle") {
      break;
    }
  }
  return seen;
}

// The temporary name's bits come from the system's random source, through
// the layer's table: bits pinned there name the file the text is created as.
TEST_F(TempFolderTest, TheTemporaryNameIsDrawnFromTheSystemsRandomSource) {
  constexpr unsigned long long kPinned = 0x0123456789abcdefULL;
  win32_stand_ins::Settings settings;
  settings.pinnedRandom = kPinned;
  std::vector<Call> calls;
  {
    const win32_stand_ins::Installed installed(std::move(settings));
    ASSERT_TRUE(writeTimestampedTextWith(fixedClock(kWhen), "out", "text"));
    calls = win32_stand_ins::current.calls;
  }
  const auto created = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return call.name == "CreateFileW" && call.detail == CREATE_NEW;
  });
  ASSERT_NE(created, calls.end());
  EXPECT_EQ(fs::path(created->path).filename().u8string(), textout::detail::temporaryName(kPinned));
}

// The text is created exclusively, written, flushed (when durable) before it
// has a name, named through its own handle without replacing anything, and
// closed. Windows has no flush for a folder's entries, so nothing more is
// flushed for them, in a folder made by the call either.
TEST_F(TempFolderTest, TheTextIsFlushedBeforeItIsNamedThroughItsOwnHandle) {
  struct Row {
    std::string name;
    bool durable;
    bool folderExists;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"Durable",
       true,
       true,
       {"CreateFileW CREATE_NEW", "WriteFile", "FlushFileBuffers", "rename", "CloseHandle"}},
      {"DurableNewFolder",
       true,
       false,
       {"CreateFileW CREATE_NEW", "WriteFile", "FlushFileBuffers", "rename", "CloseHandle"}},
      {"NotDurable", false, true, {"CreateFileW CREATE_NEW", "WriteFile", "rename", "CloseHandle"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.folderExists) {
      fs::create_directory("out");
    }
    TimestampedTextOptions options;
    options.durable = row.durable;
    std::vector<Call> calls;
    {
      const win32_stand_ins::Installed installed({});
      const TimestampedTextResult result =
          writeTimestampedTextWith(fixedClock(kWhen), "out", "text", options);
      ASSERT_TRUE(result) << result.error.message();
      calls = win32_stand_ins::current.calls;
    }
    EXPECT_EQ(textCalls(calls), row.calls);
    EXPECT_EQ(tree(), (Tree{{"out", "folder"}, {"out/" + kName, "file: text"}}));
    fs::remove_all("out");
    textout::detail::forgetUsedSuffixes();
  }
}

// Another program puts a file or a folder at the very name the writer is
// about to create or give, after the writer looked: the writer's exclusive
// create and its naming without replacing leave it alone, and the text goes
// under another name.
TEST_F(TempFolderTest, ANameTakenAtTheMomentTheWriterUsesItIsLeftAlone) {
  struct Row {
    std::string name;
    std::string call;  // just before this call, the name it uses is taken
    bool folder;       // by a folder, else by a file
    std::string stored;
  };
  const std::vector<Row> rows = {
      {"TemporaryNameByAFile", "CreateFileW", false, kName},
      {"FinalNameByAFile", "rename", false, kName2},
      {"FinalNameByAFolder", "rename", true, kName2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directory("out");
    fs::path taken;
    win32_stand_ins::Settings settings;
    settings.before = [&](const Call& call) {
      const fs::path path = call.path;
      const bool temporary = writer_test::isTemporaryName(path.filename().u8string());
      if (!taken.empty() || call.name != row.call || (row.call == "CreateFileW" && !temporary)) {
        return;
      }
      taken = path;
      if (row.folder) {
        fs::create_directory(path);
      } else {
        writeFile(path, "another program's");
      }
    };
    TimestampedTextResult result;
    {
      const win32_stand_ins::Installed installed(std::move(settings));
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
    }
    ASSERT_TRUE(result) << result.error.message();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(result.path, "./out/" + row.stored);
    EXPECT_EQ(readFile(result.path), "text");
    const std::string other = "out/" + taken.filename().u8string();
    Tree expected = {{"out", "folder"},
                     {"out/" + row.stored, "file: text"},
                     {other, row.folder ? "folder" : "file: another program's"}};
    EXPECT_EQ(tree(), expected);
    fs::remove_all("out");
    textout::detail::forgetUsedSuffixes();
  }
}

// Another program moves a folder above the one the call holds and puts a
// folder of its own where it was, at a moment that matters: the writer then
// refuses to leave anything in the new folder, which the path now reaches
// but the call never held. What it leaves in the folder it held, the
// result names (as where that folder was).
TEST_F(TempFolderTest, AFolderSwappedDuringACallGetsNothing) {
  struct Row {
    std::string name;
    bool folderExists;  // "top/p/out"; else only "top/p"
    std::string call;   // just after this call, the first time,
    std::wstring path;  // ... with this path's end (or any),
    Tree swappedIn;     // "top" goes to "top-old", and this comes in its place
  };
  const Tree newOut = {{"top", "folder"}, {"top/p", "folder"}, {"top/p/out", "folder"}};
  const std::vector<Row> rows = {
      // The folder is held, and the text is about to be created by path.
      {"BeforeTheTextIsCreated", true, "CreateFileW", L"\\top\\p\\out", newOut},
      // The text is written in the held folder and is about to be named.
      // (Wine then cannot rename the text at all, as it names files by
      // their old path; Windows follows the open file.)
      {"BeforeTheNaming", true, "WriteFile", L"", newOut},
      // The parent is held; the folder is about to be made in it.
      {"BeforeTheFolderIsMade", false, "CreateFileW", L"\\top\\p",
       Tree{{"top", "folder"}, {"top/p", "folder"}}},
      // The folder was made in the held parent and is about to be held.
      {"BeforeTheMadeFolderIsHeld", false, "CreateDirectoryW", L"\\top\\p\\out", newOut},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(row.folderExists ? "top/p/out" : "top/p");
    bool swapped = false;
    std::error_code refused;
    win32_stand_ins::Settings settings;
    settings.after = [&](const Call& call) {
      const bool endsWith =
          call.path.size() >= row.path.size() &&
          call.path.compare(call.path.size() - row.path.size(), std::wstring::npos, row.path) == 0;
      if (swapped || refused || !call.ok || call.name != row.call || !endsWith) {
        return;
      }
      fs::rename(root_ / L"top", root_ / L"top-old", refused);
      if (!refused) {
        swapped = true;
        for (const auto& [path, what] : row.swappedIn) {
          fs::create_directories(root_ / u8(path));
        }
      }
    };
    TimestampedTextResult result;
    {
      const win32_stand_ins::Installed installed(std::move(settings));
      result = writeTimestampedTextWith(fixedClock(kWhen), "top/p/out", "text");
    }
    if (refused) {
      GTEST_SKIP() << "Windows refuses to move a folder above one held open: " << refused.message();
    }
    ASSERT_TRUE(swapped);
    EXPECT_EQ(result.error, std::errc::no_such_file_or_directory) << result.error.message();
    Tree swappedIn;
    std::vector<std::string> filesLeft;
    for (const auto& [path, what] : tree()) {
      if (path.rfind("top-old", 0) != 0) {
        swappedIn.emplace(path, what);
      } else if (what != "folder") {
        filesLeft.push_back(fs::path(u8(path)).filename().u8string());
      }
    }
    EXPECT_EQ(swappedIn, row.swappedIn);
    // Wine deletes a file on its close by the path it was opened at, which
    // leads elsewhere once its folder moved; Windows follows the file.
    if (!filesLeft.empty() && !(row.name == "BeforeTheNaming" && runsUnderWine())) {
      EXPECT_EQ(filesLeft.size(), 1u);
      EXPECT_EQ(result.path, "./top/p/out/" + filesLeft.front());
    }
    fs::remove_all("top");
    fs::remove_all("top-old");
    textout::detail::forgetUsedSuffixes();
  }
}

// Answers by which Windows says that something is at a name, where Wine says
// so otherwise: the name is taken, and the text goes to the next one. Windows
// will not give the attributes of a file such as pagefile.sys (sharing
// violation) or of one in a folder the user may not list (access denied).
TEST_F(TempFolderTest, WindowsAnswersThatMeanANameIsTakenMoveTheTextOn) {
  struct Row {
    std::string name;
    std::string call;  // answered for the name `at`
    std::string at;
    DWORD error;
  };
  // The name and the next are taken, so the text goes to the third.
  const std::string third = "2026年3月3日9時5分7秒_3.txt";
  const std::vector<Row> rows = {
      {"AttributesSharingViolation", "GetFileAttributesW", kName2, ERROR_SHARING_VIOLATION},
      {"AttributesAccessDenied", "GetFileAttributesW", kName2, ERROR_ACCESS_DENIED},
      // What the layer takes a refused rename onto a folder to be: Wine
      // says ERROR_ALREADY_EXISTS.
      {"RenameOntoAFolderAccessDenied", "rename", kName, ERROR_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(u8("out/" + kName));
    writeFile("out/" + kName2, "another program's");
    win32_stand_ins::Settings settings;
    settings.refuse = [&](const Call& call) -> DWORD {
      return call.name == row.call && fs::path(call.path).filename() == u8(row.at) ? row.error : 0;
    };
    TimestampedTextResult result;
    {
      const win32_stand_ins::Installed installed(std::move(settings));
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
    }
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(result.path, "./out/" + third);
    Tree expected = {{"out", "folder"},
                     {"out/" + kName, "folder"},
                     {"out/" + kName2, "file: another program's"}};
    expected["out/" + third] = "file: text";
    EXPECT_EQ(tree(), expected);
    fs::remove_all("out");
    textout::detail::forgetUsedSuffixes();
  }
}

// Windows may write less than asked, or nothing, and say it succeeded: the
// rest is written, or the call fails and leaves nothing.
TEST_F(TempFolderTest, WritesThatComeOutShortAreSeen) {
  const std::string text = "a text of some forty bytes, in pieces.";
  struct Row {
    std::string name;
    DWORD writeCap;
    int writesOfNothing;
    std::errc error;  // what the call says; {} for ok
  };
  const std::vector<Row> rows = {
      {"ThreeBytesAtATime", 3, 0, std::errc{}},
      {"NothingWritten", 0, 1, std::errc::io_error},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directory("out");
    win32_stand_ins::Settings settings;
    settings.writeCap = row.writeCap;
    settings.writesOfNothing = row.writesOfNothing;
    TimestampedTextResult result;
    {
      const win32_stand_ins::Installed installed(std::move(settings));
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", text.c_str());
    }
    if (row.error == std::errc{}) {
      ASSERT_TRUE(result) << result.error.message();
      EXPECT_EQ(tree(), (Tree{{"out", "folder"}, {"out/" + kName, "file: " + text}}));
    } else {
      EXPECT_EQ(result.error, row.error) << result.error.message();
      EXPECT_EQ(tree(), (Tree{{"out", "folder"}}));
    }
    fs::remove_all("out");
    textout::detail::forgetUsedSuffixes();
  }
}

}  // namespace
