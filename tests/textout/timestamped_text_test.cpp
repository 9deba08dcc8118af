#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using textout::detail::kMaxNameAttempts;
using textout::detail::LocalClock;
using textout::detail::localTimeOf;
using textout::detail::timestampedFileName;
using textout::detail::writeTimestampedTextWith;

namespace {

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

LocalClock fixedClock(const std::tm& when) {
  return [when](std::tm& out) {
    out = when;
    return std::error_code{};
  };
}

// The time every writer test runs at, and the names it gives.
const std::tm kWhen = localDateTime(2026, 3, 3, 9, 5, 7);
const std::string kName = "2026年3月3日9時5分7秒.txt";
const std::string kName2 = "2026年3月3日9時5分7秒_2.txt";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Everything below a folder: each entry's relative path and what it is (a
// folder, a file and its bytes, or a link and its target), so that a test sees
// that a call changed exactly what it should and nothing else.
using Tree = std::map<std::string, std::string>;

Tree treeOf(const fs::path& root) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string key = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[key] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[key] = "folder";
    } else {
      tree[key] = "file: " + readFile(entry.path());
    }
  }
  return tree;
}

// Runs each test in a fresh temporary folder, which is also the working
// folder so that relative folder names land inside it.
class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = fs::absolute(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp").string() +
                          "/textout-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root_ = pattern;
    oldCwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(oldCwd_, 0) << std::strerror(errno);
    ASSERT_EQ(::chdir(root_.c_str()), 0) << std::strerror(errno);
  }

  void TearDown() override {
    if (oldCwd_ >= 0) {
      EXPECT_EQ(::fchdir(oldCwd_), 0) << std::strerror(errno);
      ::close(oldCwd_);
    }
    std::error_code ignored;
    if (!root_.empty()) {
      fs::remove_all(root_, ignored);
    }
  }

  Tree tree() const { return treeOf(root_); }

  fs::path root_;
  int oldCwd_ = -1;
};

TEST(TimestampedFileName, SpellsTheDateWithoutLeadingZerosAndNumbersRepeats) {
  struct Row {
    std::tm when;
    int attempt;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {localDateTime(2026, 3, 3, 9, 5, 7), 1, "2026年3月3日9時5分7秒.txt"},
      {localDateTime(2025, 12, 31, 23, 59, 59), 1, "2025年12月31日23時59分59秒.txt"},
      {localDateTime(2000, 1, 1, 0, 0, 0), 1, "2000年1月1日0時0分0秒.txt"},
      // A leap second as localtime can report it.
      {localDateTime(2016, 12, 31, 23, 59, 60), 1, "2016年12月31日23時59分60秒.txt"},
      {localDateTime(2026, 3, 3, 9, 5, 7), 2, "2026年3月3日9時5分7秒_2.txt"},
      {localDateTime(2026, 3, 3, 9, 5, 7), 10, "2026年3月3日9時5分7秒_10.txt"},
      // The largest year the broken-down form holds must not wrap around.
      {[] {
         std::tm t = localDateTime(2026, 1, 1, 0, 0, 0);
         t.tm_year = INT_MAX;
         return t;
       }(),
       1, "2147485547年1月1日0時0分0秒.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(timestampedFileName(row.when, row.attempt), row.expected);
  }
}

TEST(LocalTimeOf, ReportsAYearBeyondTheBrokenDownRange) {
  std::tm out{};
  EXPECT_EQ(localTimeOf(std::numeric_limits<std::time_t>::max(), out), std::errc::value_too_large);
}

// One call of the writer at kWhen in a prepared temporary folder, and what it
// must do there.
struct PlacementCase {
  std::string name;
  std::function<void()> prepare = [] {};
  std::optional<std::string> folder;                       // nullopt: a null pointer
  bool absolute = false;                                   // pass the folder under the temp path
  std::optional<std::string> text = std::string("hello");  // nullopt: null
  // On success: the new file relative to the temp folder, and the path the
  // writer reports (for an absolute folder, relative to the temp folder).
  std::string file;
  std::string path;
  // On failure: the reason; the folder is then left exactly as prepared.
  std::optional<std::errc> error;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

std::vector<PlacementCase> placementCases() {
  const std::string longest(NAME_MAX, 'd');
  std::vector<PlacementCase> cases;
  auto ok = [&](std::string name, std::function<void()> prepare, std::string folder,
                std::string file, std::string path) {
    PlacementCase c;
    c.name = std::move(name);
    c.prepare = std::move(prepare);
    c.folder = std::move(folder);
    c.file = std::move(file);
    c.path = std::move(path);
    cases.push_back(c);
    return &cases.back();
  };
  auto fails = [&](std::string name, std::function<void()> prepare,
                   std::optional<std::string> folder, std::errc error) {
    PlacementCase c;
    c.name = std::move(name);
    c.prepare = std::move(prepare);
    c.folder = std::move(folder);
    c.error = error;
    cases.push_back(c);
    return &cases.back();
  };
  const auto nothing = [] {};
  const auto outFolder = [] { fs::create_directory("out"); };

  ok("NewRelativeFolder", nothing, "out", "out/" + kName, "./out/" + kName);
  ok("NewAbsoluteFolder", nothing, "abs", "abs/" + kName, "abs/" + kName)->absolute = true;
  ok(
      "ExistingFolderKeepsItsFiles",
      [] {
        fs::create_directory("have");
        writeFile("have/other.txt", "other");
      },
      "have", "have/" + kName, "./have/" + kName);
  ok("TrailingSlash", nothing, "out/", "out/" + kName, "./out/" + kName);
  ok(
      "LinkToAFolder",
      [] {
        fs::create_directory("real");
        fs::create_directory_symlink("real", "via");
      },
      "via", "real/" + kName, "./via/" + kName);
  // Far beyond the 128 bytes a whole path once had to fit in.
  ok("LongestFolderName", nothing, longest, longest + "/" + kName, "./" + longest + "/" + kName);
  ok("EmptyText", nothing, "out", "out/" + kName, "./out/" + kName)->text = "";
  ok("RawBytes", nothing, "out", "out/" + kName, "./out/" + kName)->text =
      "\xFF\xFE\r\nline\n\x01\x7F日本語\t";

  // The name is taken: what is there stays as it is, the text goes to _2.
  ok(
      "NameTakenByAFile",
      [] {
        fs::create_directory("out");
        writeFile("out/" + kName, "old text");
      },
      "out", "out/" + kName2, "./out/" + kName2);
  ok(
      "NameTakenByALinkToAFile",
      [] {
        fs::create_directory("out");
        writeFile("target", "original");
        fs::create_symlink("../target", "out/" + kName);
      },
      "out", "out/" + kName2, "./out/" + kName2);
  ok(
      "NameTakenByADanglingLink",
      [] {
        fs::create_directory("out");
        fs::create_symlink("../made-through-link", "out/" + kName);
      },
      "out", "out/" + kName2, "./out/" + kName2);
  ok(
      "NameTakenByAFolder",
      [] {
        fs::create_directory("out");
        fs::create_directory("out/" + kName);
      },
      "out", "out/" + kName2, "./out/" + kName2);

  fails("MissingParent", nothing, "no/such", std::errc::no_such_file_or_directory);
  fails(
      "FolderNameIsAFile", [] { writeFile("taken", "keep"); }, "taken", std::errc::not_a_directory);
  fails(
      "FolderNameIsADanglingLink", [] { fs::create_symlink("nowhere", "dangling"); }, "dangling",
      std::errc::no_such_file_or_directory);
  fails("FolderNameTooLong", nothing, std::string(NAME_MAX + 1, 'n'), std::errc::filename_too_long);
  fails("NullFolder", nothing, std::nullopt, std::errc::invalid_argument);
  fails("EmptyFolder", nothing, "", std::errc::invalid_argument);
  fails("NullText", outFolder, "out", std::errc::invalid_argument)->text = std::nullopt;
  return cases;
}

class WriterPlacement : public TempFolderTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(WriterPlacement, WritesExactlyOneNewFileOrNothing) {
  const PlacementCase& c = GetParam();
  c.prepare();
  const Tree before = tree();

  std::string folder;
  if (c.folder) {
    folder = c.absolute ? (root_ / *c.folder).string() : *c.folder;
  }
  const TimestampedTextResult result = writeTimestampedTextWith(
      fixedClock(kWhen), c.folder ? folder.c_str() : nullptr, c.text ? c.text->c_str() : nullptr);

  if (c.error) {
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, *c.error) << result.error.message();
    EXPECT_EQ(result.path, "");
    EXPECT_EQ(tree(), before);
    return;
  }
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.path, c.absolute ? (root_ / c.path).string() : c.path);
  Tree expected = before;
  const std::string parent = fs::path(c.file).parent_path().string();
  if (!expected.count(parent)) {
    expected[parent] = "folder";
  }
  expected[c.file] = "file: " + *c.text;
  EXPECT_EQ(tree(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterPlacement, testing::ValuesIn(placementCases()),
                         [](const testing::TestParamInfo<PlacementCase>& info) {
                           return info.param.name;
                         });

TEST_F(TempFolderTest, CallsWithinOneSecondKeepEveryText) {
  const LocalClock clock = fixedClock(kWhen);
  Tree expected = {{"out", "folder"}};
  for (int call = 1; call <= 5; ++call) {
    const std::string text = "text " + std::to_string(call);
    const TimestampedTextResult result = writeTimestampedTextWith(clock, "out", text.c_str());
    ASSERT_TRUE(result) << result.error.message();
    const std::string name = timestampedFileName(kWhen, call);
    EXPECT_EQ(result.path, "./out/" + name);
    expected["out/" + name] = "file: " + text;
  }
  EXPECT_EQ(tree(), expected);
}

TEST_F(TempFolderTest, GivesUpWhenEveryNameIsTaken) {
  fs::create_directory("out");
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    writeFile("out/" + timestampedFileName(kWhen, attempt), "");
  }
  const Tree before = tree();

  const TimestampedTextResult result = writeTimestampedTextWith(fixedClock(kWhen), "out", "hello");

  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, std::errc::file_exists);
  EXPECT_EQ(tree(), before);
}

TEST_F(TempFolderTest, ClockFailureIsReportedAndCreatesNothing) {
  const std::error_code clockError = std::make_error_code(std::errc::value_too_large);
  const TimestampedTextResult result =
      writeTimestampedTextWith([&](std::tm&) { return clockError; }, "out", "hello");

  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, clockError);
  EXPECT_EQ(tree(), Tree{});
}

// A write the file system refuses part-way: the file-size limit lets the
// first 4096 bytes in and then fails with EFBIG, which even root meets.
TEST_F(TempFolderTest, FailedWriteLeavesNoPartialFile) {
  const std::string text(10000, 'x');
  rlimit oldLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
  rlimit small = oldLimit;
  small.rlim_cur = 4096;
  // Without this the limit would kill the process instead of failing write.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0) << std::strerror(errno);

  const TimestampedTextResult result =
      writeTimestampedTextWith(fixedClock(kWhen), "out", text.c_str());

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &oldLimit), 0) << std::strerror(errno);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, std::errc::file_too_large) << result.error.message();
  EXPECT_EQ(tree(), (Tree{{"out", "folder"}}));
}

// The real clock, under a time zone set by the process: the name must be the
// local time at some second during the call. JST-9 is a POSIX zone string, so
// no zone database is needed, and UTC+9 is computed here without it.
TEST_F(TempFolderTest, NamesTheFileAfterTheProcessLocalTime) {
  const char* oldTz = std::getenv("TZ");
  const std::optional<std::string> savedTz =
      oldTz ? std::optional<std::string>(oldTz) : std::nullopt;
  ASSERT_EQ(::setenv("TZ", "JST-9", 1), 0);

  const std::time_t before = std::time(nullptr);
  const TimestampedTextResult result = writeTimestampedText("out", "now");
  const std::time_t after = std::time(nullptr);

  if (savedTz) {
    ::setenv("TZ", savedTz->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  ASSERT_TRUE(result) << result.error.message();
  std::set<std::string> candidates;
  for (std::time_t t = before; t <= after; ++t) {
    const std::time_t shifted = t + std::time_t{9} * 60 * 60;
    std::tm utcPlus9{};
    ASSERT_NE(::gmtime_r(&shifted, &utcPlus9), nullptr);
    candidates.insert("./out/" + timestampedFileName(utcPlus9, 1));
  }
  EXPECT_EQ(candidates.count(result.path), 1u) << result.path;
  EXPECT_EQ(readFile(result.path), "now");
}

}  // namespace
