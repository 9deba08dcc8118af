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

// A link or a move to the final name, or, where the file system has
// neither, its exclusive create.
bool isNaming(const Event& event) {
  return event.call == "linkat" || event.call == "renameat2" || event.call == "create";
}

// The call that gave the text its name.
std::vector<Event>::const_iterator naming(const std::vector<Event>& events) {
  return std::find_if(events.begin(), events.end(),
                      [](const Event& event) { return isNaming(event) && event.done; });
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

  // The call's flushes and its naming, as "fsync text", "name",
  // "fsync folder", "fsync parent", "fsync temporary" (the text's first file,
  // where it was copied to its name: the first flushed) or "fsync <inode>",
  // in order.
  std::vector<std::string> order(const std::vector<Event>& events, const fs::path& text) const {
    std::vector<std::string> steps;
    ino_t temporary = 0;
    for (const Event& event : events) {
      if ((event.call == "fsync" || event.call == "syncfs") && steps.empty() &&
          event.inode != inodeAt(text)) {
        temporary = event.inode;
      }
      if (isNaming(event) && event.done) {
        steps.push_back(event.to == text.filename().string() ? "name" : "name " + event.to);
      } else if (isNaming(event) || event.call == "unlinkat") {
        continue;  // refused on the way to the one that named it, or a clean-up
      } else if (event.inode == inodeAt(text)) {
        steps.push_back(event.call + " text");
      } else if (event.inode == inodeAt(text.parent_path())) {
        steps.push_back(event.call + " folder");
      } else if (event.inode == inodeAt(root_)) {
        steps.push_back(event.call + " parent");
      } else if (event.inode == temporary) {
        steps.push_back(event.call + " temporary");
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
    if (GetParam() == StorePath::temporaryNameCopied) {
      // The text, under its temporary name; the final name made; the copy
      // at it, and the folder, before the temporary name goes; the folder
      // again for that.
      expected = {"fsync temporary", "name", "fsync text", "fsync folder", "fsync folder"};
    }
    if (!folderExists) {
      expected.push_back("fsync parent");
    }
    EXPECT_EQ(order(events, text), expected);

    const auto named = naming(events);
    ASSERT_NE(named, events.end());
    switch (GetParam()) {
      case StorePath::unnamedFile:
        EXPECT_EQ(named->call, "linkat");
        EXPECT_TRUE(named->fromText);
        EXPECT_EQ(named->from, "");
        EXPECT_EQ(named->flags, AT_EMPTY_PATH);
        break;
      case StorePath::unnamedFileThroughProc:
        EXPECT_EQ(named->call, "linkat");
        EXPECT_EQ(named->fromAt, AT_FDCWD);
        EXPECT_EQ(named->from, "/proc/self/fd/" + std::to_string(current.textFd));
        EXPECT_EQ(named->flags, AT_SYMLINK_FOLLOW);
        break;
      case StorePath::temporaryName:
        EXPECT_EQ(named->call, "linkat");
        EXPECT_TRUE(isTemporaryName(named->from)) << named->from;
        EXPECT_EQ(named->flags, 0);
        break;
      case StorePath::temporaryNameMoved:
        EXPECT_EQ(named->call, "renameat2");
        EXPECT_TRUE(isTemporaryName(named->from)) << named->from;
        EXPECT_EQ(named->flags, static_cast<int>(RENAME_NOREPLACE));
        break;
      case StorePath::temporaryNameCopied:
        // Created exclusively, after the move that may not replace was
        // refused: nothing is ever moved onto a name.
        EXPECT_EQ(named->call, "create");
        EXPECT_EQ(named->flags & (O_CREAT | O_EXCL), O_CREAT | O_EXCL);
        EXPECT_EQ(std::count_if(
                      events.begin(), events.end(),
                      [](const Event& event) { return event.call == "renameat2" && event.done; }),
                  0);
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
// never with sync(), whose is not. The flush never reads the text: with a
// umask of 0466 the text is one its writer may not read.
TEST_P(WriterSystemCalls, AFolderHeldOnlyAsAPathIsFlushedThroughTheText) {
  constexpr uid_t kNobody = 65534;
  for (const mode_t mask : {mode_t{022}, mode_t{0466}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const std::string dropbox = "dropbox-" + std::to_string(mask);
    fs::create_directory(dropbox);
    fs::permissions(dropbox, fs::perms::owner_write | fs::perms::owner_exec |
                                 fs::perms::group_write | fs::perms::group_exec |
                                 fs::perms::others_write | fs::perms::others_exec);
    const fs::path text = root_ / u8(dropbox + "/" + kName);
    const ChildOutcome child = runInChild([&] {
      // Root reads any folder; nobody may only write into this one.
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        // Where root may not change its user (no CAP_SETUID or CAP_SETGID).
        return skipBecause(std::string("root cannot drop its privileges here: ") +
                           std::strerror(errno));
      }
      ::umask(mask);
      const ScopedStorePath path(GetParam());
      const Armed armed{Settings{}};
      const TimestampedTextResult result =
          writeTimestampedTextWith(fixedClock(kWhen), dropbox.c_str(), "text");
      if (!result) {
        return "error " + result.error.message();
      }
      std::string steps;
      for (const std::string& step : order(current.events, text)) {
        steps += step + "\n";
      }
      return steps;
    });
    fs::permissions(dropbox, fs::perms::owner_all, fs::perm_options::add);
    ASSERT_EQ(child.status, 0);
    if (const std::optional<std::string> reason = skipReason(child.output)) {
      GTEST_SKIP() << *reason;
    }
    EXPECT_EQ(child.output, GetParam() == StorePath::temporaryNameCopied
                                ? "fsync temporary\nname\nfsync text\nsyncfs temporary\n"
                                  "syncfs temporary\n"
                                : "fsync text\nname\nsyncfs text\n");
    EXPECT_EQ(readFile(text), "text");
  }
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

// Where the kernel or the file system lacks a way of storing, it refuses
// with one of a few errors, and the Linux layer takes the next way; any
// other error is the call's failure, and nothing is left.
TEST_F(TempFolderTest, AMissingFeatureIsWorkedAroundAndOtherRefusalsReported) {
  struct Row {
    std::string name;
    stand_ins::Refusals refusals;
    std::optional<std::errc> error;  // nullopt: worked around
    std::string namedBy;             // ... by this call (see namedBy below)
  };
  const auto refusing = [](int unnamedFile, int emptyPathLink, int hardLink, int exclusiveRename,
                           int procLink = 0) {
    stand_ins::Refusals refusals;
    refusals.unnamedFile = unnamedFile;
    refusals.emptyPathLink = emptyPathLink;
    refusals.hardLink = hardLink;
    refusals.exclusiveRename = exclusiveRename;
    refusals.procLink = procLink;
    return refusals;
  };
  const std::vector<Row> rows = {
      {"NothingRefused", refusing(0, 0, 0, 0), std::nullopt, "descriptor"},
      {"NoUnnamedFiles", refusing(EOPNOTSUPP, 0, 0, 0), std::nullopt, "hard link"},
      // Kernels that predate O_TMPFILE read it as O_DIRECTORY.
      {"TmpfileTakenForADirectory", refusing(EISDIR, 0, 0, 0), std::nullopt, "hard link"},
      {"TmpfileRejected", refusing(EINVAL, 0, 0, 0), std::nullopt, "hard link"},
      {"UnnamedFileRefused", refusing(EACCES, 0, 0, 0), std::errc::permission_denied, ""},
      {"EmptyPathNotGranted", refusing(0, ENOENT, 0, 0), std::nullopt, "/proc"},
      {"EmptyPathNotPermitted", refusing(0, EPERM, 0, 0), std::nullopt, "/proc"},
      {"EmptyPathFails", refusing(0, EIO, 0, 0), std::errc::io_error, ""},
      // No /proc (a chroot, a sandbox) where the descriptor is not linked
      // either: a temporary name, chosen before a byte is written.
      {"NoProcEither", refusing(0, ENOENT, 0, 0, ENOENT), std::nullopt, "hard link"},
      {"NoProcNorHardLinks", refusing(0, EPERM, EPERM, 0, ENOENT), std::nullopt, "move"},
      {"NoHardLinksSupported", refusing(EOPNOTSUPP, 0, EOPNOTSUPP, 0), std::nullopt, "move"},
      {"NoHardLinksPermitted", refusing(EOPNOTSUPP, 0, EPERM, 0), std::nullopt, "move"},
      {"HardLinkFails", refusing(EOPNOTSUPP, 0, EIO, 0), std::errc::io_error, ""},
      // FUSE file systems without rename2 (FAT, exFAT).
      {"NoExclusiveRename", refusing(EOPNOTSUPP, 0, EPERM, EINVAL), std::nullopt, "copy"},
      {"NoRenameat2", refusing(EOPNOTSUPP, 0, EPERM, ENOSYS), std::nullopt, "copy"},
      {"ExclusiveRenameFails", refusing(EOPNOTSUPP, 0, EPERM, EIO), std::errc::io_error, ""},
  };
  // How the text got its name, from the call that gave it.
  const auto namedBy = [](const std::vector<Event>& events) -> std::string {
    const auto named = naming(events);
    if (named == events.end()) {
      return "";
    }
    if (named->call == "create") {
      return "copy";
    }
    if (named->call == "renameat2") {
      return "move";
    }
    if (named->from.empty()) {
      return "descriptor";
    }
    return named->from.rfind("/proc/", 0) == 0 ? "/proc" : "hard link";
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    stand_ins::refused = row.refusals;
    TimestampedTextResult result;
    std::vector<Event> events;
    {
      const Armed armed{Settings{}};
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
      events = current.events;
    }
    stand_ins::refused = stand_ins::Refusals{};
    if (row.error) {
      EXPECT_EQ(result.error, *row.error) << result.error.message();
      EXPECT_EQ(tree(), (Tree{{"out", "folder"}}));
    } else {
      ASSERT_TRUE(result) << result.error.message();
      EXPECT_EQ(namedBy(events), row.namedBy);
      EXPECT_EQ(tree(), (Tree{{"out", "folder"}, {"out/" + kName, "file: text"}}));
    }
  }
}

// What the naming leaves when a removal fails, with every removal of one
// kind refused: the call fails, and the result names what is left, each
// name in its own field.
TEST_F(TempFolderTest, ANamingThatCannotCleanUpSaysWhatIsLeft) {
  struct Row {
    std::string name;
    StorePath storePath;
    stand_ins::FailingUnlinks failingUnlinks;
    int failingFsync;
    std::errc error;
    bool finalLeft;      // the text is at the final name
    bool temporaryLeft;  // the text is still at its temporary name
  };
  using stand_ins::FailingUnlinks;
  const std::vector<Row> rows = {
      // Linked: the temporary name cannot be removed, nor the final name
      // taken back.
      {"BothNamesStay", StorePath::temporaryName, FailingUnlinks::all, 0,
       std::errc::permission_denied, true, true},
      {"TheTemporaryStays", StorePath::temporaryName, FailingUnlinks::temporaryNames, 0,
       std::errc::permission_denied, false, true},
      // The copy's flush fails (the second fsync, after the text's): the
      // copy is removed, or stays when it cannot be.
      {"TheCopyIsRemoved", StorePath::temporaryNameCopied, FailingUnlinks::none, 2,
       std::errc::io_error, false, false},
      {"TheCopyStays", StorePath::temporaryNameCopied, FailingUnlinks::otherNames, 2,
       std::errc::io_error, true, false},
      {"TheCopyAndTheTemporaryStay", StorePath::temporaryNameCopied, FailingUnlinks::all, 2,
       std::errc::io_error, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    const ScopedStorePath path(row.storePath);
    Settings settings;
    settings.failingUnlinks = row.failingUnlinks;
    settings.failingFsync = row.failingFsync;
    TimestampedTextResult result;
    {
      const Armed armed(settings);
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
    }
    EXPECT_EQ(result.error, row.error) << result.error.message();
    // The names left, as the folder shows them and as the result says.
    std::string temporary;
    for (const fs::directory_entry& entry : fs::directory_iterator("out")) {
      if (isTemporaryName(entry.path().filename().string())) {
        temporary = "./out/" + entry.path().filename().string();
      }
    }
    EXPECT_EQ(!temporary.empty(), row.temporaryLeft);
    const std::string final = "./out/" + kName;
    EXPECT_EQ(fs::exists(u8(final)), row.finalLeft);
    EXPECT_EQ(result.path, final);
    EXPECT_EQ(result.pathLeft, row.finalLeft);
    EXPECT_EQ(result.temporaryPath, temporary);
    // The text is whole wherever it is.
    if (!temporary.empty()) {
      EXPECT_EQ(readFile(temporary), "text");
    }
    if (row.finalLeft) {
      EXPECT_EQ(readFile(final), "text");
    }
  }
}

// A name the call gave is taken back after the folder's flush failed; by
// then a consumer has moved the text away and another process has stored
// its own text at the freed name, and reported it stored. The call takes
// back only its own file: the other text stays, and the call's own text is
// whole where the consumer put it.
TEST_P(WriterSystemCalls, AFailedCallTakesBackOnlyItsOwnName) {
  const ScopedStorePath path(GetParam());
  std::error_code ignored;
  fs::remove_all("out", ignored);
  fs::remove_all("away", ignored);
  textout::detail::forgetUsedSuffixes();
  fs::create_directory("out");
  fs::create_directory("away");
  // The folder's flush: the third fsync where the text is copied to its
  // name (its temporary, the copy, then the folder), else the second.
  const int folderFlush = GetParam() == StorePath::temporaryNameCopied ? 3 : 2;
  Settings settings;
  settings.failingFsync = folderFlush;
  int fsyncs = 0;
  std::string other;
  settings.before = [&](const std::string& call, const std::string&) {
    if (call != "fsync" || ++fsyncs != folderFlush) {
      return;
    }
    fs::rename(u8("out/" + kName), u8("away/" + kName));
    const ChildOutcome child = runInChild([] {
      current.armed = false;
      const TimestampedTextResult result =
          writeTimestampedTextWith(fixedClock(kWhen), "out", "the other's text");
      return result ? "ok " + result.path : "error " + result.error.message();
    });
    other = child.output;
  };
  TimestampedTextResult result;
  {
    const Armed armed(settings);
    result = writeTimestampedTextWith(fixedClock(kWhen), "out", "own text");
  }
  EXPECT_EQ(result.error, std::errc::io_error) << result.error.message();
  EXPECT_EQ(other, "ok ./out/" + kName);
  EXPECT_EQ(tree(), (Tree{{"away", "folder"},
                          {"away/" + kName, "file: own text"},
                          {"out", "folder"},
                          {"out/" + kName, "file: the other's text"}}));
}

// Another program renames a file of its own onto the text's name in the
// middle of the call, replacing whatever is there (mv -f): its file is
// never replaced in turn, and the call's text is not lost. Where the text
// is copied to its name, the copy it replaced sends the text on to the
// next name; on the other ways the name was the text's own when the other
// program came.
TEST_P(WriterSystemCalls, AFileRenamedOntoTheNameMidCallIsNeverReplaced) {
  const ScopedStorePath path(GetParam());
  std::error_code ignored;
  fs::remove_all("out", ignored);
  textout::detail::forgetUsedSuffixes();
  fs::create_directory("out");
  writeFile("theirs", "another program's file");
  Settings settings;
  bool renamed = false;
  // Once something is at the final name and the call is about to flush or
  // remove a name: the moment a rename onto the name meets the call's work.
  settings.before = [&](const std::string& call, const std::string&) {
    if (!renamed && (call == "fsync" || call == "unlinkat") && fs::exists(u8("out/" + kName))) {
      renamed = true;
      fs::rename("theirs", u8("out/" + kName));
    }
  };
  TimestampedTextResult result;
  {
    const Armed armed(settings);
    result = writeTimestampedTextWith(fixedClock(kWhen), "out", "own text");
  }
  ASSERT_TRUE(renamed);
  EXPECT_EQ(readFile("out/" + kName), "another program's file");
  if (GetParam() == StorePath::temporaryNameCopied) {
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(result.path, "./out/" + kName2);
    EXPECT_EQ(tree(), (Tree{{"out", "folder"},
                            {"out/" + kName, "file: another program's file"},
                            {"out/" + kName2, "file: own text"}}));
  }
}

// The two-argument call is the durable one: it flushes the text before
// naming it, and the folder after. A call with durable off flushes nothing.
TEST_F(TempFolderTest, TheTwoArgumentCallIsDurable) {
  fs::create_directory("out");
  for (const bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "two arguments" : "durable off");
    TimestampedTextResult result;
    std::vector<Event> events;
    {
      const Armed armed{Settings{}};
      result = durable ? writeTimestampedText("out", "text")
                       : writeTimestampedText("out", "text", quick());
      events = current.events;
    }
    ASSERT_TRUE(result) << result.error.message();
    std::vector<std::string> calls;
    for (const Event& event : events) {
      if (event.call == "fsync" || event.call == "syncfs" || (isNaming(event) && event.done)) {
        calls.push_back(event.call == "fsync" && event.inode == inodeAt(u8(result.path))
                            ? "fsync text"
                        : event.call == "fsync" ? "fsync folder"
                        : isNaming(event)       ? "name"
                                                : event.call);
      }
    }
    const std::vector<std::string> expected =
        durable ? std::vector<std::string>{"fsync text", "name", "fsync folder"}
                : std::vector<std::string>{"name"};
    EXPECT_EQ(calls, expected);
  }
}

}  // namespace
