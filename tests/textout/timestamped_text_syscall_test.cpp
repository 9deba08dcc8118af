// The writer's real system calls on Linux, below the fault seam: this
// program stands in for fsync, syncfs, write, close, linkat, renameat2 and
// getrandom (its definitions come before the C library's), records what the
// writer asks of them, and can make them misbehave the way a kernel may. The
// calls themselves are made with syscall(2).
#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "checkable_text.h"
#include "textout/writer_internals.h"
#include "writer_fixture.h"

namespace {

using namespace writer_test;
using textout::detail::writeTimestampedTextWith;

// One call that gives a name or flushes, as the kernel got it.
struct Event {
  std::string call;       // "fsync", "syncfs", "linkat", "renameat2"
  ino_t inode = 0;        // fsync, syncfs: what the descriptor is
  std::string from;       // linkat, renameat2: the old path ("" for AT_EMPTY_PATH)
  std::string to;         // ... and the new name
  int fromAt = 0;         // ... the old path's folder descriptor
  int flags = 0;          // ... and the flags
  bool fromText = false;  // linkat: the old descriptor is the text's
};

// What the stand-ins do while a test has them armed; unarmed they only pass
// each call on.
struct Interposer {
  bool armed = false;
  std::vector<Event> events;
  int textFd = -1;            // the first descriptor written to: the text's
  int interruptedWrites = 0;  // this many writes fail with EINTR first
  std::size_t writeCap = 0;   // no write takes more than this (0: no cap)
  bool textCloseFails = false;
  int failingFsync = 0;  // the Nth fsync fails with EIO (0: none)
  int fsyncs = 0;
  bool pinRandom = false;  // the first getrandom gives kPinned
};

Interposer interposer;

constexpr std::uint64_t kPinned = 0x0123456789abcdefULL;

ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Arms the stand-ins for one scope, starting from a clean record.
class Armed {
 public:
  explicit Armed(const Interposer& settings) {
    interposer = settings;
    interposer.armed = true;
  }
  ~Armed() { interposer.armed = false; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t size) {
  if (interposer.armed) {
    if (interposer.textFd < 0) {
      interposer.textFd = fd;
    }
    if (interposer.interruptedWrites > 0) {
      --interposer.interruptedWrites;
      return fail(EINTR);
    }
    if (interposer.writeCap > 0) {
      size = std::min(size, interposer.writeCap);
    }
  }
  return ::syscall(SYS_write, fd, bytes, size);
}

int close(int fd) {
  const int result = static_cast<int>(::syscall(SYS_close, fd));
  if (interposer.armed && interposer.textCloseFails && fd == interposer.textFd && result == 0) {
    return fail(EIO);
  }
  return result;
}

int fsync(int fd) {
  if (interposer.armed) {
    interposer.events.push_back(Event{"fsync", inodeOf(fd), "", "", 0, 0, false});
    if (++interposer.fsyncs == interposer.failingFsync) {
      return fail(EIO);
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

int syncfs(int fd) noexcept {
  if (interposer.armed) {
    interposer.events.push_back(Event{"syncfs", inodeOf(fd), "", "", 0, 0, false});
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

int linkat(int fromAt, const char* from, int toAt, const char* to, int flags) noexcept {
  if (interposer.armed) {
    interposer.events.push_back(
        Event{"linkat", 0, from, to, fromAt, flags, fromAt == interposer.textFd});
  }
  return static_cast<int>(::syscall(SYS_linkat, fromAt, from, toAt, to, flags));
}

int renameat2(int fromAt, const char* from, int toAt, const char* to, unsigned flags) noexcept {
  if (interposer.armed) {
    interposer.events.push_back(
        Event{"renameat2", 0, from, to, fromAt, static_cast<int>(flags), false});
  }
  return static_cast<int>(::syscall(SYS_renameat2, fromAt, from, toAt, to, flags));
}

ssize_t getrandom(void* buffer, size_t size, unsigned flags) {
  if (interposer.armed && interposer.pinRandom && size == sizeof kPinned) {
    interposer.pinRandom = false;
    std::memcpy(buffer, &kPinned, sizeof kPinned);
    return static_cast<ssize_t>(size);
  }
  return ::syscall(SYS_getrandom, buffer, size, flags);
}

}  // extern "C"

namespace {

ino_t inodeAt(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class WriterSystemCalls : public TempFolderTest, public testing::WithParamInterface<StorePath> {
 protected:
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
      const Armed armed{Interposer{}};
      result = writeTimestampedTextWith(fixedClock(kWhen), folder.c_str(), "text");
      events = interposer.events;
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
        EXPECT_EQ(naming->from, "/proc/self/fd/" + std::to_string(interposer.textFd));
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

// Any of the flushes failing fails the call, and the name is taken back.
TEST_P(WriterSystemCalls, AFailingFlushFailsTheCallAndLeavesNoName) {
  const ScopedStorePath path(GetParam());
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE("flush " + std::to_string(failing));
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    Interposer settings;
    settings.failingFsync = failing;
    TimestampedTextResult result;
    {
      const Armed armed(settings);
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
    }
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
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    Interposer settings;
    settings.interruptedWrites = row.interrupted;
    settings.writeCap = row.cap;
    TimestampedTextResult result;
    {
      const Armed armed(settings);
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", text.c_str(), quick());
    }
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(tree(), (Tree{{"out", "folder"}, {"out/" + kName, "file: " + text}}));
  }
}

// close is where a network file system reports a write that did not
// arrive: a failing close fails the call, and nothing is left.
TEST_P(WriterSystemCalls, AFailingCloseFailsTheCallAndLeavesNothing) {
  const ScopedStorePath path(GetParam());
  fs::create_directory("out");
  Interposer settings;
  settings.textCloseFails = true;
  TimestampedTextResult result;
  {
    const Armed armed(settings);
    result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
  }
  EXPECT_EQ(result.error, std::errc::io_error) << result.error.message();
  EXPECT_EQ(tree(), (Tree{{"out", "folder"}}));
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
    Interposer settings;
    settings.pinRandom = true;
    TimestampedTextResult result;
    {
      const Armed armed(settings);
      result = writeTimestampedTextWith(fixedClock(kWhen), "out", "text");
      EXPECT_FALSE(interposer.pinRandom) << "the pinned bits were never drawn";
    }
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(tree(), (Tree{{"out", "folder"},
                            {"out/" + pinned, "file: another writer's text"},
                            {"out/" + kName, "file: text"}}));
  }
}

}  // namespace
