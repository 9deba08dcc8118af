// SPDX-License-Identifier: MIT
// The writer's real system calls on Linux, below the fault seam, through the
// stand-ins this program has for the C library's (system_call_stand_ins.h):
// what the writer asks of the kernel, and what it makes of a kernel that
// interrupts, cuts short or fails a call.
#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checkable_text.h"
#include "child_process.h"
#include "system_call_stand_ins.h"
#include "textout/writer_internals.h"
#include "writer_fixture.h"

namespace {

using namespace writer_test;
using textout::detail::writeTimestampedTextWith;

using stand_ins::Armed;
using stand_ins::current;
using stand_ins::Event;
using stand_ins::kPinned;
using stand_ins::Settings;

ino_t inodeAt(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class WriterSystemCalls : public TempFolderTest, public testing::WithParamInterface<StorePath> {
 protected:
  // Stores `text` into a new folder "out" with the stand-ins armed as
  // `settings` say.
  static TimestampedTextResult storeArmed(const Settings& settings, const std::string& text,
                                          const TimestampedTextOptions& options = {}) {
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    const Armed armed(settings);
    return writeTimestampedTextWith(fixedClock(kWhen), "out", text.c_str(), options);
  }

  // The call's flushes and its naming, as "flush text", "name",
  // "flush folder", "flush parent" or "flush <inode>", in order.
  std::vector<std::string> order(const std::vector<Event>& events, const fs::path& text) const {
    std::vector<std::string> steps;
    for (const Event& event : events) {
      if (event.call == "linkat" || event.call == "renameat2") {
        steps.push_back(event.to == text.filename().string() ? "name" : "name " + event.to);
      } else if (event.inode == inodeAt(text)) {
        steps.push_back(event.call + " text");
      } else if (event.inode == inodeAt(text.parent_path())) {
        steps.push_back(event.call + " folder");
      } else if (event.inode == inodeAt(root_)) {
        steps.push_back(event.call + " parent");
      } else {
        steps.push_back(event.call + " " + std::to_string(event.inode));
      }
    }
    return steps;
  }
};

// A durable call flushes the text, then names it, then flushes the folder,
// and the folder's parent when it made the folder; each way of storing
// names the text with its own call.
TEST_P(WriterSystemCalls, ADurableCallFlushesTheTextNamesItThenFlushesTheFolders) {
  const ScopedStorePath path(GetParam());
  for (const bool folderExists : {false, true}) {
    SCOPED_TRACE(folderExists ? "existing folder" : "new folder");
    const std::string folder = folderExists ? "existing" : "new";
    if (folderExists) {
      fs::create_directory(folder);
    }
    TimestampedTextResult result;
    std::vector<Event> events;
    {
      const Armed armed{Settings{}};
      result = writeTimestampedTextWith(fixedClock(kWhen), folder.c_str(), "text");
      events = current.events;
    }
    ASSERT_TRUE(result) << result.error.message();
    const fs::path text = root_ / u8(folder + "/" + kName);
    std::vector<std::string> expected = {"fsync text", "name", "fsync folder"};
    if (!folderExists) {
      expected.push_back("fsync parent");
    }
    EXPECT_EQ(order(events, text), expected);

    const auto naming = std::find_if(events.begin(), events.end(), [](const Event& event) {
      return event.call == "linkat" || event.call == "renameat2";
    });
    ASSERT_NE(naming, events.end());
    switch (GetParam()) {
      case StorePath::unnamedFile:
        EXPECT_EQ(naming->call, "linkat");
        EXPECT_TRUE(naming->fromText);
        EXPECT_EQ(naming->from, "");
        EXPECT_EQ(naming->flags, AT_EMPTY_PATH);
        break;
      case StorePath::unnamedFileThroughProc:
        EXPECT_EQ(naming->call, "linkat");
        EXPECT_EQ(naming->fromAt, AT_FDCWD);
        EXPECT_EQ(naming->from, "/proc/self/fd/" + std::to_string(current.textFd));
        EXPECT_EQ(naming->flags, AT_SYMLINK_FOLLOW);
        break;
      case StorePath::temporaryName:
        EXPECT_EQ(naming->call, "linkat");
        EXPECT_TRUE(isTemporaryName(naming->from)) << naming->from;
        EXPECT_EQ(naming->flags, 0);
        break;
      case StorePath::temporaryNameMoved:
        EXPECT_EQ(naming->call, "renameat2");
        EXPECT_TRUE(isTemporaryName(naming->from)) << naming->from;
        EXPECT_EQ(naming->flags, static_cast<int>(RENAME_NOREPLACE));
        break;
    }
  }
}

// Any of the flushes failing, or the close (where a network file system
// reports a write that did not arrive), fails the call, and no name is left.
TEST_P(WriterSystemCalls, AFailingFlushOrCloseFailsTheCallAndLeavesNoName) {
  const ScopedStorePath path(GetParam());
  struct Row {
    std::string name;
    int failingFsync;
    bool closeFails;
  };
  for (const Row& row : {Row{"TextFlush", 1, false}, Row{"FolderFlush", 2, false},
                         Row{"ParentFlush", 3, false}, Row{"Close", 0, true}}) {
    SCOPED_TRACE(row.name);
    Settings settings;
    settings.failingFsync = row.failingFsync;
    settings.textCloseFails = row.closeFails;
    const TimestampedTextResult result = storeArmed(settings, "text");
    EXPECT_EQ(result.error, std::errc::io_error) << result.error.message();
    EXPECT_EQ(tree(), (Tree{{"out", "folder"}}));
  }
}

// write may be interrupted by a signal, or take fewer bytes than asked:
// the exact text is stored all the same.
TEST_P(WriterSystemCalls, InterruptedAndShortWritesStoreTheExactText) {
  const ScopedStorePath path(GetParam());
  struct Row {
    std::string name;
    int interrupted;
    std::size_t cap;
  };
  const std::string text = checkableText(10000);
  for (const Row& row : {Row{"InterruptedTwice", 2, 0}, Row{"CappedAt999", 0, 999},
                         Row{"InterruptedTwiceAndCapped", 2, 999}}) {
    SCOPED_TRACE(row.name);
    Settings settings;
    settings.interruptedWrites = row.interrupted;
    settings.writeCap = row.cap;
    const TimestampedTextResult result = storeArmed(settings, text, quick());
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(tree(), (Tree{{"out", "folder"}, {"out/" + kName, "file: " + text}}));
  }
}

// A folder that may be written but not read can only be held as a path,
// which fsync does not take: a durable call into it flushes the folder's
// file system through the text with syncfs, whose failure is seen, and
// never with sync(), whose is not.
TEST_P(WriterSystemCalls, AFolderHeldOnlyAsAPathIsFlushedThroughTheText) {
  constexpr uid_t kNobody = 65534;
  fs::create_directory("dropbox");
  fs::permissions("dropbox", fs::perms::owner_write | fs::perms::owner_exec |
                                 fs::perms::group_write | fs::perms::group_exec |
                                 fs::perms::others_write | fs::perms::others_exec);
  const fs::path text = root_ / u8("dropbox/" + kName);
  const ChildOutcome child = runInChild([&] {
    // Root reads any folder; nobody may only write into this one.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      // Where root may not change its user (no CAP_SETUID or CAP_SETGID).
      return skipBecause(std::string("root cannot drop its privileges here: ") +
                         std::strerror(errno));
    }
    const ScopedStorePath path(GetParam());
    const Armed armed{Settings{}};
    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), "dropbox", "text");
    if (!result) {
      return "error " + result.error.message();
    }
    std::string steps;
    for (const std::string& step : order(current.events, text)) {
      steps += step + "\n";
    }
    return steps;
  });
  fs::permissions("dropbox", fs::perms::owner_all, fs::perm_options::add);
  ASSERT_EQ(child.status, 0);
  if (const std::optional<std::string> reason = skipReason(child.output)) {
    GTEST_SKIP() << *reason;
  }
  EXPECT_EQ(child.output, "fsync text\nname\nsyncfs text\n");
  EXPECT_EQ(readFile(text), "text");
}

INSTANTIATE_TEST_SUITE_P(Paths, WriterSystemCalls, testing::ValuesIn(kStorePaths),
                         [](const testing::TestParamInfo<StorePath>& info) {
                           return storePathName(info.param);
                         });

// Another file at the temporary name the writer draws is never touched: the
// create is exclusive, and the writer draws another name.
TEST_F(TempFolderTest, AFileAtTheDrawnTemporaryNameStaysIntact) {
  for (const StorePath storePath : {StorePath::temporaryName, StorePath::temporaryNameMoved}) {
    SCOPED_TRACE(storePathName(storePath));
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    fs::create_directory("out");
    const std::string pinned = textout::detail::temporaryName(kPinned);
    writeFile("out/" + pinned, "another writer's text");
    const ScopedStorePath path(storePath);
    Settings settings;
    settings.pinRandom = true;
    TimestampedTextResult result;
    {
      const Armed armed(settings);
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
      EXPECT_FALSE(current.pinRandom) << "the pinned bits were never drawn";
    }
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(tree(), (Tree{{"out", "folder"},
                            {"out/" + pinned, "file: another writer's text"},
                            {"out/" + kName, "file: text"}}));
  }
}

}  // namespace
