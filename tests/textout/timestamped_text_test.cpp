// SPDX-License-Identifier: MIT
// The writer's behaviour that holds on every platform: names, placement,
// suffixes, the clock, and what each failing step leaves behind.
#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "failing_allocation.h"
#include "textout/writer_internals.h"
#include "writer_fixture.h"

namespace {

using namespace writer_test;
using textout::detail::checkClockTime;
using textout::detail::findFreeSuffix;
using textout::detail::kMaxSuffix;
using textout::detail::LocalClock;
using textout::detail::timestampedFileName;
using textout::detail::writeTimestampedTextWith;

TEST(TimestampedFileName, SpellsTheDateWithoutLeadingZerosAndNumbersRepeats) {
  struct Row {
    std::tm when;
    std::uint64_t suffix;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {localDateTime(2026, 3, 3, 9, 5, 7), 1, "2026年3月3日9時5分7秒.txt"},
      {localDateTime(2025, 12, 31, 23, 59, 59), 1, "2025年12月31日23時59分59秒.txt"},
      {localDateTime(2000, 1, 1, 0, 0, 0), 1, "2000年1月1日0時0分0秒.txt"},
      // A leap second as localtime can report it.
      {localDateTime(2016, 12, 31, 23, 59, 60), 1, "2016年12月31日23時59分60秒.txt"},
      {localDateTime(2026, 3, 3, 9, 5, 7), 2, "2026年3月3日9時5分7秒_2.txt"},
      {localDateTime(2026, 3, 3, 9, 5, 7), 100001, "2026年3月3日9時5分7秒_100001.txt"},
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
    EXPECT_EQ(timestampedFileName(row.when, row.suffix), row.expected);
  }
}

TEST(LocalTimeOf, ReportsAYearBeyondTheBrokenDownRange) {
  std::tm out{};
  EXPECT_EQ(
      textout::detail::systemOperations().localTime(std::numeric_limits<std::time_t>::max(), out),
      std::errc::value_too_large);
}

// A clock that hands over fields no date has is refused before anything is
// made; none of its values may reach the arithmetic of the name (where
// INT_MAX + 1 would overflow).
TEST(ClockTime, FieldsOutsideACalendarDateAreRefused) {
  struct Row {
    const char* field;
    int std::tm::*member;
    int value;
  };
  const std::vector<Row> rows = {
      {"month INT_MAX", &std::tm::tm_mon, INT_MAX},
      {"month 12", &std::tm::tm_mon, 12},
      {"month -1", &std::tm::tm_mon, -1},
      {"day 0", &std::tm::tm_mday, 0},
      {"day 32", &std::tm::tm_mday, 32},
      {"day INT_MAX", &std::tm::tm_mday, INT_MAX},
      {"hour 24", &std::tm::tm_hour, 24},
      {"hour INT_MIN", &std::tm::tm_hour, INT_MIN},
      {"minute 60", &std::tm::tm_min, 60},
      {"second 61", &std::tm::tm_sec, 61},
      {"second -1", &std::tm::tm_sec, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    std::tm when = kWhen;
    when.*row.member = row.value;
    EXPECT_EQ(checkClockTime(when), std::errc::value_too_large);
  }
  // The edges that are dates.
  EXPECT_FALSE(checkClockTime(localDateTime(2026, 12, 31, 23, 59, 60)));
  EXPECT_FALSE(checkClockTime(localDateTime(2026, 1, 1, 0, 0, 0)));
}

// Taken suffixes from `from` on form a run of `run`; the search must find
// the run's end in a number of probes that grows with log(run), not run.
TEST(FindFreeSuffix, FindsTheEndOfARunInLogarithmicProbes) {
  for (const std::uint64_t run : {0ULL, 1ULL, 2ULL, 3ULL, 4ULL, 5ULL, 8ULL, 9ULL, 1000ULL,
                                  100000ULL, 1000000ULL, 123456789ULL}) {
    for (const std::uint64_t from : {1ULL, 7ULL}) {
      SCOPED_TRACE("run " + std::to_string(run) + " from " + std::to_string(from));
      int probes = 0;
      std::uint64_t suffix = 0;
      const std::error_code error = findFreeSuffix(
          from,
          [&](std::uint64_t candidate, bool& taken) {
            ++probes;
            taken = candidate < from + run;
            return std::error_code();
          },
          suffix);
      ASSERT_FALSE(error) << error.message();
      EXPECT_EQ(suffix, from + run);
      const double bound = 2 * std::ceil(std::log2(static_cast<double>(run) + 1)) + 2;
      EXPECT_LE(probes, bound);
    }
  }
}

TEST(FindFreeSuffix, ReportsAProbeFailureAndTheEndOfTheRange) {
  std::uint64_t suffix = 0;
  EXPECT_EQ(
      findFreeSuffix(
          1, [](std::uint64_t, bool&) { return errorOf(std::errc::permission_denied); }, suffix),
      std::errc::permission_denied);
  // kMaxSuffix is the last suffix given: found when it is free, whether the
  // search starts there or gallops past it, and only then is the range over.
  struct Row {
    std::string name;
    std::uint64_t from;
    std::uint64_t firstFree;  // every suffix from `from` below it is taken
    std::error_code error;
    std::uint64_t found;
  };
  const std::vector<Row> rows = {
      {"StartsAtTheLast", kMaxSuffix, kMaxSuffix, {}, kMaxSuffix},
      {"GallopsPastTheLast", kMaxSuffix - 3, kMaxSuffix, {}, kMaxSuffix},
      {"AllTaken", kMaxSuffix - 3, kMaxSuffix + 1, errorOf(std::errc::file_exists), 0},
      {"StartsBeyond", kMaxSuffix + 1, kMaxSuffix + 1, errorOf(std::errc::file_exists), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    suffix = 0;
    std::set<std::uint64_t> probed;
    const std::error_code error = findFreeSuffix(
        row.from,
        [&](std::uint64_t candidate, bool& taken) {
          probed.insert(candidate);
          taken = candidate < row.firstFree;
          return std::error_code();
        },
        suffix);
    EXPECT_EQ(error, row.error) << error.message();
    EXPECT_EQ(suffix, row.found);
    EXPECT_TRUE(probed.empty() || *probed.rbegin() <= kMaxSuffix) << *probed.rbegin();
  }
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
  // The longest name a folder may have: NAME_MAX bytes on Linux, as many
  // UTF-16 units on Windows.
  constexpr int kLongestName = 255;
#ifdef _WIN32
  // The test's own std::filesystem cannot reach past MAX_PATH (260) in all,
  // so the long name here is only half the longest.
  const std::string longest(120, 'd');
#else
  const std::string longest(kLongestName, 'd');
#endif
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
  ok("NestedNewFolder", outFolder, "out/in", "out/in/" + kName, "./out/in/" + kName);
  // The longest name the system allows: the writer adds no limit of its own.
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
      "NameTakenByAFolder",
      [] {
        fs::create_directory("out");
        fs::create_directory(u8("out/" + kName));
      },
      "out", "out/" + kName2, "./out/" + kName2);
#ifndef _WIN32
  ok(
      "LinkToAFolder",
      [] {
        fs::create_directory("real");
        fs::create_directory_symlink("real", "via");
      },
      "via", "real/" + kName, "./via/" + kName);
  ok(
      "NameTakenByALinkToAFile",
      [] {
        fs::create_directory("out");
        writeFile("target", "original");
        fs::create_symlink("../target", u8("out/" + kName));
      },
      "out", "out/" + kName2, "./out/" + kName2);
  ok(
      "NameTakenByADanglingLink",
      [] {
        fs::create_directory("out");
        fs::create_symlink("../made-through-link", u8("out/" + kName));
      },
      "out", "out/" + kName2, "./out/" + kName2);
  // A probe that followed links would stop at the loop with ELOOP.
  ok(
      "NextNameTakenByALinkLoop",
      [] {
        fs::create_directory("out");
        writeFile("out/" + kName, "old text");
        fs::create_symlink(kName2, u8("out/" + kName2));
      },
      "out", "out/" + timestampedFileName(kWhen, 3), "./out/" + timestampedFileName(kWhen, 3));
  fails(
      "FolderNameIsADanglingLink", [] { fs::create_symlink("nowhere", "dangling"); }, "dangling",
      std::errc::no_such_file_or_directory);
#endif

  fails("MissingParent", nothing, "no/such", std::errc::no_such_file_or_directory);
  fails(
      "FolderNameIsAFile", [] { writeFile("taken", "keep"); }, "taken", std::errc::not_a_directory);
  fails("FolderNameTooLong", nothing, std::string(kLongestName + 1, 'n'),
        std::errc::filename_too_long);
  fails("NullFolder", nothing, std::nullopt, std::errc::invalid_argument);
  fails("EmptyFolder", nothing, "", std::errc::invalid_argument);
  fails("NullText", outFolder, "out", std::errc::invalid_argument)->text = std::nullopt;
  return cases;
}

class WriterPlacement : public TempFolderTest,
                        public testing::WithParamInterface<std::tuple<PlacementCase, StorePath>> {};

TEST_P(WriterPlacement, WritesExactlyOneNewFileOrNothing) {
  const auto& [c, storePath] = GetParam();
  const ScopedStorePath path(storePath);
  c.prepare();
  const Tree before = tree();

  std::string folder;
  if (c.folder) {
    folder = c.absolute ? (root_ / *c.folder).u8string() : *c.folder;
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
  if (c.absolute) {
    // As given, with the platform's separators: compare as paths.
    EXPECT_EQ(u8(result.path), root_ / u8(c.path)) << result.path;
  } else {
    EXPECT_EQ(result.path, c.path);
  }
  Tree expected = before;
  const std::string parent = u8(c.file).parent_path().generic_u8string();
  if (!expected.count(parent)) {
    expected[parent] = "folder";
  }
  expected[c.file] = "file: " + *c.text;
  EXPECT_EQ(tree(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterPlacement,
    testing::Combine(testing::ValuesIn(placementCases()), testing::ValuesIn(kStorePaths)),
    [](const testing::TestParamInfo<std::tuple<PlacementCase, StorePath>>& info) {
      return std::get<0>(info.param).name + "_" + storePathName(std::get<1>(info.param));
    });

class WriterSuffixes : public TempFolderTest, public testing::WithParamInterface<StorePath> {};

// Within one process the texts of one second get increasing suffixes with no
// limit on their number: 2,500, past where a suffix gains a fourth digit,
// and none is lost.
TEST_P(WriterSuffixes, TextsOfOneSecondAreAllKeptInTheOrderStored) {
  const ScopedStorePath path(GetParam());
  const LocalClock clock = fixedClock(kWhen);
  constexpr int kTexts = 2500;
  Tree expected = {{"out", "folder"}};
  for (int call = 1; call <= kTexts; ++call) {
    const std::string text = "text " + std::to_string(call);
    const TimestampedTextResult result =
        writeTimestampedTextWith(clock, "out", text.c_str(), quick());
    ASSERT_TRUE(result) << call << ": " << result.error.message();
    const std::string name = timestampedFileName(kWhen, static_cast<std::uint64_t>(call));
    ASSERT_EQ(result.path, "./out/" + name);
    expected["out/" + name] = "file: " + text;
  }
  EXPECT_EQ(tree(), expected);
}

// A process that finds names of its second already taken (by an earlier
// process, or another writer) goes past them without trying each one, and
// without replacing any. Holes left by removed files may be filled.
TEST_P(WriterSuffixes, FindsAFreeNameAmongManyTakenInFewProbes) {
  struct Row {
    std::string name;
    std::vector<std::uint64_t> taken;
    std::set<std::uint64_t> acceptable;
    int maxProbes;
  };
  std::vector<std::uint64_t> thousand;
  for (std::uint64_t s = 1; s <= 1000; ++s) {
    thousand.push_back(s);
  }
  std::vector<std::uint64_t> withHole = thousand;
  withHole.erase(withHole.begin() + 499);  // _500 was removed
  const std::vector<Row> rows = {
      {"NoneTaken", {}, {1}, 0},
      {"FirstTaken", {1}, {2}, 1},
      {"ThousandTaken", thousand, {1001}, 22},
      {"ThousandWithAHole", withHole, {500, 1001}, 22},
      {"OnlyASuffixTaken", {2}, {1}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    textout::detail::forgetUsedSuffixes();
    const std::string folder = "out-" + row.name;
    fs::create_directory(folder);
    for (const std::uint64_t suffix : row.taken) {
      writeFile(folder + "/" + timestampedFileName(kWhen, suffix), "taken");
    }
    int probes = 0;
    const ScopedStorePath path(GetParam());
    const WrappedOperations counting([&](Operation operation, const std::string&) {
      probes += operation == Operation::isTaken ? 1 : 0;
      return std::error_code();
    });
    const TimestampedTextResult result = writeTimestampedTextWith(
        fixedClock(kWhen), counting.table(), folder.c_str(), "new", quick());
    ASSERT_TRUE(result) << result.error.message();
    std::set<std::string> acceptablePaths;
    for (const std::uint64_t suffix : row.acceptable) {
      acceptablePaths.insert("./" + folder + "/" + timestampedFileName(kWhen, suffix));
    }
    EXPECT_EQ(acceptablePaths.count(result.path), 1u) << result.path;
    EXPECT_EQ(readFile(result.path), "new");
    EXPECT_LE(probes, row.maxProbes);
    for (const std::uint64_t suffix : row.taken) {
      EXPECT_EQ(readFile(folder + "/" + timestampedFileName(kWhen, suffix)), "taken");
    }
  }
}

// A new second starts again from the name without a suffix.
TEST_P(WriterSuffixes, ANewSecondStartsWithoutASuffix) {
  const ScopedStorePath path(GetParam());
  std::tm next = kWhen;
  next.tm_sec += 1;
  ASSERT_TRUE(writeTimestampedTextWith(fixedClock(kWhen), "out", "a", quick()));
  ASSERT_TRUE(writeTimestampedTextWith(fixedClock(kWhen), "out", "b", quick()));
  const TimestampedTextResult result =
      writeTimestampedTextWith(fixedClock(next), "out", "c", quick());
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_EQ(result.path, "./out/" + timestampedFileName(next, 1));
}

// A folder removed and made again within the second holds none of the
// process's texts, whatever number the file system gives it (ext4 hands a
// removed folder's number to the next one): its first text takes the plain
// name, whether the writer or another program made it.
TEST_P(WriterSuffixes, AFolderMadeAnewStartsAtThePlainName) {
  const ScopedStorePath path(GetParam());
#ifdef _WIN32
  // Windows knows a folder by its file ID, which NTFS makes new for a folder
  // made again; Wine's is the Linux file's number, which ext4 hands out
  // again. Only the writer's own making is told apart everywhere.
  for (const bool madeByTheWriter : {true}) {
#else
  for (const bool madeByTheWriter : {true, false}) {
#endif
    SCOPED_TRACE(madeByTheWriter ? "made by the writer" : "made by another program");
    ASSERT_TRUE(writeTimestampedTextWith(fixedClock(kWhen), "out", "a", quick()));
    ASSERT_TRUE(writeTimestampedTextWith(fixedClock(kWhen), "out", "b", quick()));
    fs::remove_all("out");
    if (!madeByTheWriter) {
      fs::create_directory("out");
    }
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), "out", "c", quick());
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(result.path, "./out/" + kName);
    fs::remove_all("out");
  }
}

// The process remembers the suffix it gave last in each folder and second:
// the third text of a second is named at the first try, with no look at the
// names before it.
TEST_P(WriterSuffixes, TheThirdTextOfASecondTakesOneNamingAndNoProbe) {
  const ScopedStorePath path(GetParam());
  int namings = 0;
  int probes = 0;
  const WrappedOperations counting([&](Operation operation, const std::string&) {
    namings += operation == Operation::nameText ? 1 : 0;
    probes += operation == Operation::isTaken ? 1 : 0;
    return std::error_code();
  });
  for (const char* text : {"first", "second"}) {
    ASSERT_TRUE(
        writeTimestampedTextWith(fixedClock(kWhen), counting.table(), "out", text, quick()));
  }
  namings = 0;
  probes = 0;
  const TimestampedTextResult result =
      writeTimestampedTextWith(fixedClock(kWhen), counting.table(), "out", "third", quick());
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_EQ(result.path, "./out/" + timestampedFileName(kWhen, 3));
  EXPECT_EQ(namings, 1);
  EXPECT_EQ(probes, 0);
}

// Two calls of one second record their suffixes out of order: the one that
// named its text first records it last. The memory keeps the higher, so the
// next text is named at the first try.
TEST_F(TempFolderTest, ASuffixRecordedOutOfOrderDoesNotLowerTheMemory) {
  const std::thread::id first = std::this_thread::get_id();
  bool overtaken = false;
  int namings = 0;
  const WrappedOperations wrapped([&](Operation operation, const std::string&) {
    namings += operation == Operation::nameText ? 1 : 0;
    if (operation == Operation::nameTextAfterNaming && !overtaken &&
        std::this_thread::get_id() == first) {
      overtaken = true;
      // Another call names and records its text before this one records.
      std::thread second([&] {
        EXPECT_EQ(
            writeTimestampedTextWith(fixedClock(kWhen), wrapped.table(), "out", "b", quick()).path,
            "./out/" + kName2);
      });
      second.join();
    }
    return std::error_code();
  });
  ASSERT_TRUE(writeTimestampedTextWith(fixedClock(kWhen), wrapped.table(), "out", "a", quick()));
  namings = 0;
  const TimestampedTextResult result =
      writeTimestampedTextWith(fixedClock(kWhen), wrapped.table(), "out", "c", quick());
  ASSERT_TRUE(result) << result.error.message();
  EXPECT_EQ(result.path, "./out/" + timestampedFileName(kWhen, 3));
  EXPECT_EQ(namings, 1);
}

// The memory of suffixes holds every folder written in the current second,
// however many: texts stored round-robin into each folder are named at the
// first try, without a look at the names before them.
TEST_F(TempFolderTest, EveryFolderOfTheSecondIsRememberedHoweverMany) {
  for (const int folders : {1, 64, 65, 500}) {
    SCOPED_TRACE(std::to_string(folders) + " folders");
    textout::detail::forgetUsedSuffixes();
    std::vector<std::string> names;
    for (int i = 0; i < folders; ++i) {
      names.push_back(std::to_string(folders) + "-" + std::to_string(i));
    }
    int probes = 0;
    int namings = 0;
    const WrappedOperations counting([&](Operation operation, const std::string&) {
      probes += operation == Operation::isTaken ? 1 : 0;
      namings += operation == Operation::nameText ? 1 : 0;
      return std::error_code();
    });
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
      for (const std::string& folder : names) {
        const TimestampedTextResult result = writeTimestampedTextWith(
            fixedClock(kWhen), counting.table(), folder.c_str(), "text", quick());
        ASSERT_TRUE(result) << result.error.message();
        ASSERT_EQ(result.path, "./" + folder + "/" +
                                   timestampedFileName(kWhen, static_cast<std::uint64_t>(round)));
      }
    }
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(namings, kRounds * folders);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, WriterSuffixes, testing::ValuesIn(kStorePaths),
                         [](const testing::TestParamInfo<StorePath>& info) {
                           return storePathName(info.param);
                         });

// One operation fails: the call reports its error and the name it was
// trying to give, or had given, the text (none before it chose one), and
// leaves no final name, no temporary name and nothing else of its making but
// a folder it created: that folder stays, since another writer may be using
// it by then.
enum class Reported { noName, nameTried, nameGiven };

struct OperationFailure {
  Operation operation;
  Reported reported;
  bool onlyWhenNameTaken = false;  // taken only where the first name is taken
};

void PrintTo(const OperationFailure& failure, std::ostream* os) {
  *os << operationName(failure.operation);
}

// Every operation a call that goes well takes. (removeName is taken only
// after a failure: the clean-up test below fails it.)
const OperationFailure kOperationFailures[] = {
    {Operation::holdFolder, Reported::noName},
    {Operation::createText, Reported::noName},
    {Operation::writeText, Reported::noName},
    {Operation::flushText, Reported::noName},
    {Operation::isTaken, Reported::nameTried, true},
    {Operation::nameText, Reported::nameTried},
    {Operation::nameTextAfterNaming, Reported::nameGiven},
    {Operation::closeText, Reported::nameGiven},
};

class WriterOperationFailure
    : public TempFolderTest,
      public testing::WithParamInterface<std::tuple<OperationFailure, StorePath, bool>> {};

TEST_P(WriterOperationFailure, IsReportedAndLeavesNothingBehind) {
  const auto& [failure, storePath, folderExists] = GetParam();
  // Lambdas cannot capture structured bindings before C++20.
  const Operation failing = failure.operation;
  if (folderExists) {
    fs::create_directory("out");
    writeFile("out/" + kName, "an earlier text");  // the text must go to _2
  }
  Tree expected = tree();
  if (failing != Operation::holdFolder) {
    expected["out"] = "folder";
  }
  const std::error_code injected = errorOf(std::errc::io_error);
  int failures = 0;
  const ScopedStorePath path(storePath);
  const WrappedOperations wrapped([&](Operation operation, const std::string&) {
    if (operation == failing && failures == 0) {
      ++failures;
      return injected;
    }
    return std::error_code();
  });

  const TimestampedTextResult result =
      writeTimestampedTextWith(fixedClock(kWhen), wrapped.table(), "out", "text");

  EXPECT_EQ(failures, 1) << "the operation was never taken";
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, injected) << result.error.message();
  const std::string reported = failure.reported == Reported::noName      ? ""
                               : failure.reported == Reported::nameTried ? "./out/" + kName
                               : folderExists                            ? "./out/" + kName2
                                                                         : "./out/" + kName;
  EXPECT_EQ(result.path, reported);
  EXPECT_EQ(tree(), expected);
}

// Every operation, each way of storing, into a new folder and an existing
// one (where the first name is taken, so that names are looked for).
std::vector<std::tuple<OperationFailure, StorePath, bool>> operationFailureCases() {
  std::vector<std::tuple<OperationFailure, StorePath, bool>> cases;
  for (const OperationFailure& failure : kOperationFailures) {
    for (const StorePath path : kStorePaths) {
      for (const bool folderExists : {false, true}) {
        if (folderExists || !failure.onlyWhenNameTaken) {
          cases.emplace_back(failure, path, folderExists);
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WriterOperationFailure, testing::ValuesIn(operationFailureCases()),
    [](const testing::TestParamInfo<std::tuple<OperationFailure, StorePath, bool>>& info) {
      return operationName(std::get<0>(info.param).operation) + "_" +
             storePathName(std::get<1>(info.param)) +
             (std::get<2>(info.param) ? "_ExistingFolder" : "_NewFolder");
    });

// A clean-up that fails after an operation failed: the operation's error is
// the one reported, and the result names what is left.
TEST_F(TempFolderTest, ACleanUpThatFailsKeepsTheErrorAndSaysWhatIsLeft) {
  struct Row {
    std::string name;
    StorePath storePath;
    Operation operation;  // fails with io_error
    std::string left;     // the reported path that stays: "./out/" and this
  };
  const std::vector<Row> rows = {
      // The temporary name cannot be removed after the write failed.
      {"TemporaryStays", StorePath::temporaryName, Operation::writeText, ".textout-"},
      // The final name cannot be taken back after the folder's flush failed,
      // or the close: the text stays under it, whole.
      {"NameStaysAfterTheNamesFlush", kStorePaths[0], Operation::nameTextAfterNaming, kName},
      {"NameStaysAfterTheClose", kStorePaths[0], Operation::closeText, kName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The folder made again may have the inode of the one removed.
    textout::detail::forgetUsedSuffixes();
    bool failed = false;
    const ScopedStorePath path(row.storePath);
    // Only the name that holds the text refuses to go: where naming moved
    // the temporary name away (Windows), there is none left to refuse.
    const std::string refused = row.left == kName ? "final" : "temporary";
    const WrappedOperations wrapped([&](Operation operation, const std::string& name) {
      if (operation == row.operation && !failed) {
        failed = true;
        return errorOf(std::errc::io_error);
      }
      return operation == Operation::removeName && name == refused
                 ? errorOf(std::errc::permission_denied)
                 : std::error_code();
    });
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), wrapped.table(), "out", "text");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, std::errc::io_error) << result.error.message();
    // Each name left in its own field: the final name with pathLeft, the
    // temporary one in temporaryPath.
    EXPECT_EQ(result.pathLeft, row.left == kName);
    EXPECT_EQ(result.temporaryPath.empty(), row.left == kName) << result.temporaryPath;
    const std::string& left = result.pathLeft ? result.path : result.temporaryPath;
    EXPECT_EQ(left.rfind("./out/" + row.left, 0), 0u) << left;
    EXPECT_EQ(readFile(left), row.operation == Operation::writeText ? "" : "text");
    EXPECT_EQ(fs::exists(u8("out/" + kName)), row.left == kName);
    std::error_code ignored;
    fs::remove_all("out", ignored);
  }
}

// The first failure is the one reported, whatever fails after it: the
// close after a naming that failed, or a clean-up; and a name whose removal
// finds it gone already is not reported as left.
TEST_F(TempFolderTest, TheFirstFailureIsReportedAndANameGoneIsNotLeft) {
  struct Row {
    std::string name;
    Operation first;  // fails with io_error
    Operation then;   // fails afterwards with `thenError`
    std::errc thenError;
    std::string path;  // reported
  };
  const std::vector<Row> rows = {
      {"TheCloseAfterTheNaming", Operation::nameTextAfterNaming, Operation::closeText,
       std::errc::permission_denied, "./out/" + kName},
      {"TheTemporaryGoneAlready", Operation::writeText, Operation::removeName,
       std::errc::no_such_file_or_directory, ""},
      {"TheFinalNameGoneAlready", Operation::nameTextAfterNaming, Operation::removeName,
       std::errc::no_such_file_or_directory, "./out/" + kName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    textout::detail::forgetUsedSuffixes();
    bool failed = false;
    const ScopedStorePath path(StorePath::temporaryName);
    const WrappedOperations wrapped([&](Operation operation, const std::string&) {
      if (operation == row.first && !failed) {
        failed = true;
        return errorOf(std::errc::io_error);
      }
      return failed && operation == row.then ? errorOf(row.thenError) : std::error_code();
    });
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), wrapped.table(), "out", "text");
    EXPECT_EQ(result.error, std::errc::io_error) << result.error.message();
    EXPECT_EQ(result.path, row.path);
    std::error_code ignored;
    fs::remove_all("out", ignored);
  }
}

// Writer A makes the folder and then fails while writer B, which found the
// folder A made, is writing its text there. A must leave the folder: B's
// text, which has no name yet, does not show that B is inside.
TEST_F(TempFolderTest, AFailedCallLeavesTheFolderItMadeToAnotherWriterInIt) {
  for (const StorePath storePath : kStorePaths) {
    SCOPED_TRACE(storePathName(storePath));
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    // The stages the two calls reach, in this order.
    enum Stage { kStarted, kAWriting, kBNaming, kAFailed };
    Stage stage = kStarted;
    std::mutex mutex;
    std::condition_variable changed;
    const auto reach = [&](Stage next) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stage = next;
      }
      changed.notify_all();
    };
    const auto await = [&](Stage awaited) {
      std::unique_lock<std::mutex> lock(mutex);
      // A bound only so that a broken writer cannot hang the suite.
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return stage >= awaited; });
    };
    const std::thread::id writerA = std::this_thread::get_id();
    const ScopedStorePath path(storePath);
    const WrappedOperations ordered([&](Operation operation, const std::string&) {
      if (std::this_thread::get_id() == writerA) {
        if (operation == Operation::writeText) {
          reach(kAWriting);
          await(kBNaming);
          return errorOf(std::errc::io_error);
        }
      } else if (operation == Operation::nameText) {
        reach(kBNaming);
        await(kAFailed);
      }
      return std::error_code();
    });
    TimestampedTextResult resultB;
    std::thread writerB([&] {
      await(kAWriting);
      resultB = writeTimestampedTextWith(fixedClock(kWhen), ordered.table(), "out", "B's text");
    });
    const TimestampedTextResult resultA =
        writeTimestampedTextWith(fixedClock(kWhen), ordered.table(), "out", "A's text");
    reach(kAFailed);
    writerB.join();

    EXPECT_EQ(resultA.error, std::errc::io_error) << resultA.error.message();
    ASSERT_TRUE(resultB) << resultB.error.message();
    EXPECT_EQ(tree(), (Tree{{"out", "folder"}, {"out/" + kName, "file: B's text"}}));
  }
}

// In the manner of SQLite's malloc tests: the Nth allocation of one call
// fails, for N = 1, 2, ... until the call succeeds. Every call either stores
// the whole text once and says so, or says it ran out of memory and leaves
// no name of its making: none may fail once the text has its name.
class WriterAllocationFailure : public TempFolderTest,
                                public testing::WithParamInterface<std::tuple<StorePath, bool>> {};

TEST_P(WriterAllocationFailure, EveryCallStoresTheWholeTextOnceOrSaysWhy) {
  const auto& [storePath, folderExists] = GetParam();
  if (folderExists) {
    fs::create_directory("out");
    writeFile("out/" + kName, "an earlier text");  // the text must go to _2
  }
  const Tree before = tree();
  const ScopedStorePath path(storePath);
  const LocalClock clock = fixedClock(kWhen);
  constexpr long kEnough = 1000;  // far more than one call allocates
  for (long nth = 1; nth < kEnough; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    TimestampedTextResult result;
    bool reached = false;
    {
      const FailingAllocation failing(nth);
      result = writeTimestampedTextWith(clock, "out", "text");
      reached = failing.reached();
    }
    Tree expected = before;
    expected["out"] = "folder";  // made by this call or an earlier one, or there before
    if (result) {
      EXPECT_FALSE(reached) << "the call says ok after an allocation failed";
      expected["out/" + (folderExists ? kName2 : kName)] = "file: text";
      EXPECT_EQ(result.path, "./out/" + (folderExists ? kName2 : kName));
      EXPECT_EQ(tree(), expected);
      return;
    }
    EXPECT_TRUE(reached) << result.error.message();
    EXPECT_EQ(result.error, std::errc::not_enough_memory) << result.error.message();
    Tree after = tree();
    after["out"] = "folder";
    ASSERT_EQ(after, expected);
  }
  ADD_FAILURE() << "no call succeeded";
}

INSTANTIATE_TEST_SUITE_P(Calls, WriterAllocationFailure,
                         testing::Combine(testing::ValuesIn(kStorePaths), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<StorePath, bool>>& info) {
                           return storePathName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_ExistingFolder" : "_NewFolder");
                         });

// A durable call flushes the text before naming it, the default options
// are durable, and a call told not to be does not. (The names' flush is the
// naming's own: the system calls' tests look at it.)
TEST_F(TempFolderTest, OnlyTheDurableCallFlushes) {
  TimestampedTextOptions notDurable;
  notDurable.durable = false;
  for (const auto& [name, options, flushing] :
       {std::make_tuple("default", TimestampedTextOptions{}, true),
        std::make_tuple("not durable", notDurable, false)}) {
    SCOPED_TRACE(name);
    std::set<Operation> flushes;
    const WrappedOperations recording([&](Operation operation, const std::string&) {
      if (operation == Operation::flushText) {
        flushes.insert(operation);
      }
      return std::error_code();
    });
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), recording.table(), "out", "text", options);
    ASSERT_TRUE(result) << result.error.message();
    const std::set<Operation> expected =
        flushing ? std::set<Operation>{Operation::flushText} : std::set<Operation>{};
    EXPECT_EQ(flushes, expected);
    std::error_code ignored;
    fs::remove_all("out", ignored);
  }
}

TEST_F(TempFolderTest, ClockFailureIsReportedAndCreatesNothing) {
  const std::error_code clockError = errorOf(std::errc::value_too_large);
  const TimestampedTextResult result =
      writeTimestampedTextWith([&](std::tm&) { return clockError; }, "out", "hello");

  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, clockError);
  EXPECT_EQ(tree(), Tree{});
}

TEST_F(TempFolderTest, ClockTimeOutOfRangeIsRefusedAndCreatesNothing) {
  std::tm when = kWhen;
  when.tm_mon = INT_MAX;
  const TimestampedTextResult result = writeTimestampedTextWith(fixedClock(when), "out", "hello");

  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, std::errc::value_too_large);
  EXPECT_EQ(tree(), Tree{});
}

}  // namespace
