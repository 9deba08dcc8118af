// SPDX-License-Identifier: MIT
// The writer as Linux users meet it: killed mid-call, watched by a reader
// while it writes, run out of disk, limited in file size, run without
// privileges, under a changed time zone and umask, and with its folder's
// link pointed elsewhere mid-call.
#include "textout/timestamped_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "checkable_text.h"
#include "child_process.h"
#include "textout/writer_internals.h"
#include "writer_fixture.h"

namespace {

using namespace writer_test;
using textout::detail::timestampedFileName;
using textout::detail::writeTimestampedTextWith;

// "ok <path>" or "error <message>": a result as a child reports it.
std::string describe(const TimestampedTextResult& result) {
  return result ? "ok " + result.path : "error " + result.error.message();
}

std::string listing(const Tree& tree) {
  std::string text;
  for (const auto& [name, what] : tree) {
    text += name + (what == "folder" ? " (folder)" : "") + "\n";
  }
  return text;
}

// A write the file system refuses part-way: the file-size limit lets the
// first 4096 bytes in and then fails with EFBIG, which even root meets.
TEST_F(TempFolderTest, AFileSizeLimitLeavesNoPartialFile) {
  const std::string text(10000, 'x');
  for (const StorePath storePath : kStorePaths) {
    SCOPED_TRACE(storePathName(storePath));
    const ScopedStorePath path(storePath);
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
    // The folder the call made stays; nothing is in it.
    EXPECT_EQ(tree(), (Tree{{"out", "folder"}}));
    fs::remove("out");
  }
}

// The file gets mode 0666 less the umask, whichever way it was stored, and
// a folder the call makes 0777 less the umask.
TEST_F(TempFolderTest, TheModesAreReadWriteForAllLessTheUmask) {
  struct Row {
    mode_t umask;
    mode_t file;
    mode_t folder;
  };
  for (const StorePath storePath : kStorePaths) {
    const ScopedStorePath path(storePath);
    for (const Row row : {Row{0, 0666, 0777}, Row{022, 0644, 0755}, Row{077, 0600, 0700}}) {
      SCOPED_TRACE(storePathName(storePath) + " umask " + std::to_string(row.umask));
      std::error_code ignored;
      fs::remove_all("out", ignored);
      const mode_t old = ::umask(row.umask);
      const TimestampedTextResult result = writeTimestampedText("out", "text");
      ::umask(old);
      ASSERT_TRUE(result) << result.error.message();
      struct stat st {};
      ASSERT_EQ(::stat(result.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, row.file);
      ASSERT_EQ(::stat("out", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, row.folder);
    }
  }
}

// The real clock, under a time zone changed while the process runs: each
// call names its file after the local time of the zone in force then. The
// zones are POSIX strings, so no zone database is needed, and the expected
// local times are computed here from UTC without one.
TEST_F(TempFolderTest, NamesTheFileAfterTheTimeZoneInForceAtTheCall) {
  const char* oldTz = std::getenv("TZ");
  const std::optional<std::string> savedTz =
      oldTz ? std::optional<std::string>(oldTz) : std::nullopt;
  struct Zone {
    const char* tz;
    int offsetHours;
  };
  for (const Zone zone : {Zone{"UTC0", 0}, Zone{"JST-9", 9}, Zone{"EST5", -5}}) {
    SCOPED_TRACE(zone.tz);
    ASSERT_EQ(::setenv("TZ", zone.tz, 1), 0);
    const std::time_t before = std::time(nullptr);
    const TimestampedTextResult result = writeTimestampedText("out", zone.tz);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(result) << result.error.message();
    std::set<std::string> candidates;
    for (std::time_t t = before; t <= after; ++t) {
      const std::time_t shifted = t + std::time_t{zone.offsetHours} * 60 * 60;
      std::tm local{};
      ASSERT_NE(::gmtime_r(&shifted, &local), nullptr);
      candidates.insert("./out/" + timestampedFileName(local, 1));
    }
    EXPECT_EQ(candidates.count(result.path), 1u) << result.path;
    EXPECT_EQ(readFile(result.path), zone.tz);
  }
  if (savedTz) {
    ::setenv("TZ", savedTz->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The folder is opened once: pointing its link at another folder in the
// middle of the call changes nothing about where the text goes, and a
// clean-up after a failure cannot reach the other folder's files.
TEST_F(TempFolderTest, TheFolderIsResolvedOnceForTheWholeCall) {
  for (const bool failAfterTheSwap : {false, true}) {
    for (const StorePath storePath : kStorePaths) {
      SCOPED_TRACE(storePathName(storePath) + (failAfterTheSwap ? " failing" : ""));
      // A folder made again may get the inode of the one removed before it.
      textout::detail::forgetUsedSuffixes();
      std::error_code ignored;
      for (const char* name : {"first", "second", "via"}) {
        fs::remove_all(name, ignored);
      }
      fs::create_directory("first");
      fs::create_directory("second");
      writeFile("second/" + kName, "another writer's text");
      fs::create_directory_symlink("first", "via");
      const ScopedStorePath path(storePath);
      const WrappedOperations swapping([&](Operation operation, const std::string&) {
        if (operation == Operation::writeText) {
          fs::remove("via");
          fs::create_directory_symlink("second", "via");
        }
        if (failAfterTheSwap && operation == Operation::nameTextAfterNaming) {
          return errorOf(std::errc::io_error);
        }
        return std::error_code();
      });

      const TimestampedTextResult result =
          writeTimestampedTextWith(fixedClock(kWhen), swapping.table(), "via", "mine");

      EXPECT_EQ(static_cast<bool>(result), !failAfterTheSwap) << result.error.message();
      EXPECT_EQ(treeOf("second"), (Tree{{kName, "file: another writer's text"}}));
      const Tree first = failAfterTheSwap ? Tree{} : Tree{{kName, "file: mine"}};
      EXPECT_EQ(treeOf("first"), first);
    }
  }
}

// Root can link an open file with AT_EMPTY_PATH; an ordinary user cannot.
// The writer must store texts for an ordinary user too, including in a
// folder that user may write but not read. Run as root, the test drops to
// nobody; where root may not change its user (no CAP_SETUID or CAP_SETGID,
// or nobody unmapped in a user namespace) it skips.
TEST_F(TempFolderTest, StoresTextsWithoutPrivileges) {
  constexpr uid_t kNobody = 65534;
  fs::permissions(root_, fs::perms::all);
  writeFile("root-only", "");
  fs::permissions("root-only", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory("dropbox");
  fs::permissions("dropbox", fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec |
                                 fs::perms::others_write | fs::perms::others_exec);
  for (const StorePath storePath : kStorePaths) {
    SCOPED_TRACE(storePathName(storePath));
    const ChildOutcome child = runInChild([&] {
      if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
          return skipBecause(std::string("root cannot drop its privileges here: ") +
                             std::strerror(errno));
        }
        // Prove the privileges are gone: root's file is closed to us now.
        if (::open("root-only", O_RDONLY) >= 0 || errno != EACCES) {
          return std::string("still privileged");
        }
      }
      const ScopedStorePath path(storePath);
      std::string report;
      for (const char* folder : {"mine", "dropbox"}) {
        report += describe(writeTimestampedText(folder, folder)) + "\n";
      }
      return report;
    });
    ASSERT_EQ(child.status, 0);
    if (const std::optional<std::string> reason = skipReason(child.output)) {
      GTEST_SKIP() << *reason;
    }
    std::istringstream lines(child.output);
    for (const std::string folder : {"mine", "dropbox"}) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line)) << child.output;
      const std::string prefix = "ok ./" + folder + "/";
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
      EXPECT_EQ(readFile(line.substr(3)), folder);
    }
  }
}

// A small tmpfs runs out of space part-way through a text: the call says
// so, and no text is left, only the (empty) folder it made. The tmpfs is made
// in a child and never attached to any folder: the child works inside it
// through its descriptor, so nothing is mounted where other processes could
// see it, no mount can propagate back to the machine's own mounts, and the
// tmpfs goes when the child ends. Making a file system needs CAP_SYS_ADMIN;
// without it (an ordinary user, or root in a default container) the test
// skips.
TEST_F(TempFolderTest, ADiskThatFillsUpLeavesNothingBehind) {
  const std::string text(1 << 20, 'x');
  for (const StorePath storePath : kStorePaths) {
    SCOPED_TRACE(storePathName(storePath));
    const ChildOutcome child = runInChild([&] {
      const int tmpfs = ::fsopen("tmpfs", FSOPEN_CLOEXEC);
      if (tmpfs < 0) {
        return skipBecause(std::string("cannot make a tmpfs (fsopen needs CAP_SYS_ADMIN): ") +
                           std::strerror(errno));
      }
      const int mounted = ::fsconfig(tmpfs, FSCONFIG_SET_STRING, "size", "256k", 0) == 0 &&
                                  ::fsconfig(tmpfs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0
                              ? ::fsmount(tmpfs, FSMOUNT_CLOEXEC, 0)
                              : -1;
      if (mounted < 0 || ::fchdir(mounted) != 0) {
        return std::string("cannot mount the tmpfs: ") + std::strerror(errno);
      }
      const ScopedStorePath path(storePath);
      const TimestampedTextResult result =
          writeTimestampedTextWith(fixedClock(kWhen), "new", text.c_str());
      return describe(result) + "\n" + listing(treeOf("."));
    });
    ASSERT_EQ(child.status, 0);
    if (const std::optional<std::string> reason = skipReason(child.output)) {
      GTEST_SKIP() << *reason;
    }
    EXPECT_EQ(child.output, "error " +
                                std::make_error_code(std::errc::no_space_on_device).message() +
                                "\nnew (folder)\n");
  }
}

// A child stores large texts one after another and is killed at a random
// moment, a few dozen times. Whatever moment the kill lands on, every file
// under a final name holds a whole text; only hidden temporary names may
// hold less. Where the text is copied to its final name, that name may hold
// it cut short, with the whole text still beside it under its temporary
// name.
TEST_F(TempFolderTest, AProcessKilledMidCallLeavesOnlyWholeTexts) {
  const unsigned seed = std::random_device{}();
  std::printf("seed %u (set TEXTOUT_CRASH_SEED to repeat)\n", seed);
  const char* fixedSeed = std::getenv("TEXTOUT_CRASH_SEED");
  std::mt19937 random(fixedSeed != nullptr ? static_cast<unsigned>(std::stoul(fixedSeed)) : seed);
  const std::vector<std::string> texts = {checkableText((2 << 20) + 1), checkableText(4 << 20),
                                          checkableText((6 << 20) + 3)};
  constexpr int kKills = 8 * static_cast<int>(std::size(kStorePaths));  // eight for each way
  int storedBeforeKill = 0;
  int leftTemporaries = 0;
  int leftCopies = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const StorePath storePath = kStorePaths[kill % std::size(kStorePaths)];
    SCOPED_TRACE("kill " + std::to_string(kill) + " " + storePathName(storePath));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const ScopedStorePath path(storePath);
      for (std::size_t i = 0;; ++i) {
        writeTimestampedTextWith(fixedClock(kWhen), "out", texts[i % texts.size()].c_str(),
                                 quick());
      }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (!fs::exists("out")) {
      continue;
    }
    std::vector<std::string> wholeTemporaries;
    std::vector<std::string> cutCopies;
    for (const fs::directory_entry& entry : fs::directory_iterator("out")) {
      const std::string name = entry.path().filename().string();
      const std::string bytes = readFile(entry.path());
      if (isTemporaryName(name)) {
        ++leftTemporaries;
        if (isWholeText(bytes)) {
          wholeTemporaries.push_back(bytes);
        }
      } else if (isWholeText(bytes)) {
        ++storedBeforeKill;
      } else if (storePath == StorePath::temporaryNameCopied) {
        cutCopies.push_back(bytes);
      } else {
        ADD_FAILURE() << name << " is cut short";
      }
    }
    // A cut copy is the start of a whole text under a temporary name.
    for (const std::string& cut : cutCopies) {
      ++leftCopies;
      EXPECT_TRUE(std::any_of(wholeTemporaries.begin(), wholeTemporaries.end(),
                              [&](const std::string& whole) { return whole.rfind(cut, 0) == 0; }))
          << "a copy cut short with no whole text beside it";
    }
    fs::remove_all("out");
  }
  std::printf("%d texts stored before the kills, %d temporary names and %d copies cut short left\n",
              storedBeforeKill, leftTemporaries, leftCopies);
  EXPECT_GT(storedBeforeKill, 0) << "no kill came late enough to test anything";
}

// A reader that opens each file the moment its name appears (inotify,
// IN_CREATE and IN_MOVED_TO) must always read the whole text. Where the text
// is copied to its final name, the name appears first: there the reader
// waits for the file to be closed (IN_CLOSE_WRITE), and then reads it whole.
TEST_F(TempFolderTest, AReaderWatchingTheFolderNeverReadsAPartialText) {
  constexpr int kTexts = 30;
  for (const StorePath storePath : kStorePaths) {
    SCOPED_TRACE(storePathName(storePath));
    const std::string folder = "watched-" + storePathName(storePath);
    fs::create_directory(folder);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    const bool copied = storePath == StorePath::temporaryNameCopied;
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(),
                                  copied ? IN_CLOSE_WRITE : IN_CREATE | IN_MOVED_TO),
              0);

    const ScopedStorePath path(storePath);
    std::atomic<int> failedWrites{0};
    std::thread writer([&] {
      for (int i = 0; i < kTexts; ++i) {
        const std::string text = checkableText((1 << 20) + static_cast<std::size_t>(i) * 65537);
        if (!writeTimestampedTextWith(fixedClock(kWhen), folder.c_str(), text.c_str(), quick())) {
          ++failedWrites;
        }
      }
    });
    std::set<std::string> read;
    std::vector<std::string> partial;
    alignas(inotify_event) char buffer[64 * 1024];
    // A generous limit only so that a broken writer cannot hang the suite.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (static_cast<int>(read.size()) + failedWrites < kTexts &&
           std::chrono::steady_clock::now() < giveUp) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) {
        continue;
      }
      const ssize_t length = ::read(watch, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.empty() || isTemporaryName(name)) {
          continue;
        }
        const std::string bytes = readFile(fs::path(folder) / name);
        read.insert(name);
        if (!isWholeText(bytes)) {
          partial.push_back(name);
        }
      }
    }
    writer.join();
    ::close(watch);
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(read.size(), static_cast<std::size_t>(kTexts));
    EXPECT_EQ(partial, std::vector<std::string>{});
  }
}

// Texts of one second stored by two processes of two threads each into
// `folder`, while a consumer moves every new name into `away` the moment it
// appears (inotify, IN_CREATE and IN_MOVED_TO). Says what went wrong: a
// call that failed, or a text a call reported stored that is not whole in
// either folder afterwards; empty when nothing did. Each text is told apart
// by its length.
std::string storeBesideAConsumer(const std::string& folder, const std::string& away) {
  constexpr int kProcesses = 2;
  constexpr int kThreads = 2;
  constexpr int kTextsEach = 60;
  int start[2];
  if (::pipe(start) != 0) {
    return "no pipe";
  }
  // The writers are made before the consumer's thread, so that each is a
  // copy of a process with one thread.
  std::vector<pid_t> writers;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      char go = 0;
      ::close(start[1]);
      if (::read(start[0], &go, 1) != 1) {
        ::_exit(2);
      }
      std::vector<std::thread> threads;
      std::atomic<int> failed{0};
      std::string stored[kThreads];
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kTextsEach; ++i) {
            const std::size_t length =
                20000 + static_cast<std::size_t>(((p * kThreads + t) * kTextsEach + i) * 13);
            const std::string text = checkableText(length);
            if (writeTimestampedTextWith(fixedClock(kWhen), folder.c_str(), text.c_str(),
                                         quick())) {
              stored[t] += std::to_string(length) + "\n";
            } else {
              ++failed;
            }
          }
        });
      }
      for (std::thread& thread : threads) {
        thread.join();
      }
      writeFile("stored-" + std::to_string(p), stored[0] + stored[1]);
      ::_exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  ::close(start[0]);
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  std::atomic<bool> writing{true};
  int moved = 0;
  std::thread consumer([&] {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) {
        if (!writing) {
          return;
        }
        continue;
      }
      const ssize_t length = ::read(watch, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.empty() || isTemporaryName(name)) {
          continue;
        }
        const std::string to = away + "/" + std::to_string(moved);
        if (::rename((folder + "/" + name).c_str(), to.c_str()) == 0) {
          ++moved;
        }
      }
    }
  });
  ::write(start[1], "go", kProcesses);
  ::close(start[1]);
  std::string report;
  for (const pid_t pid : writers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      report += "a writer failed (status " + std::to_string(status) + ")\n";
    }
  }
  writing = false;
  consumer.join();
  ::close(watch);
  std::multiset<std::size_t> whole;
  for (const std::string& place : {folder, away}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(place)) {
      const std::string bytes = readFile(entry.path());
      if (isWholeText(bytes)) {
        whole.insert(bytes.size());
      } else if (!isTemporaryName(entry.path().filename().string())) {
        report += entry.path().string() + " is not a whole text\n";
      }
    }
  }
  int lost = 0;
  for (int p = 0; p < kProcesses; ++p) {
    std::istringstream lengths(readFile("stored-" + std::to_string(p)));
    for (std::size_t length = 0; lengths >> length;) {
      lost += whole.count(length) == 0 ? 1 : 0;
    }
  }
  if (lost > 0) {
    report += std::to_string(lost) + " texts reported stored are lost\n";
  }
  if (moved == 0) {
    report += "the consumer moved nothing\n";
  }
  return report;
}

// Writers in two processes store texts of one second while a consumer moves
// each new name away on sight, and another writer may take the freed name
// at once: no text reported stored is lost and none is cut, whichever way
// the texts are stored.
TEST_F(TempFolderTest, AConsumerMovingNamesAwayLosesNoText) {
  for (const StorePath storePath : kStorePaths) {
    SCOPED_TRACE(storePathName(storePath));
    const ScopedStorePath path(storePath);
    const std::string folder = "out-" + storePathName(storePath);
    const std::string away = "away-" + storePathName(storePath);
    fs::create_directory(folder);
    fs::create_directory(away);
    EXPECT_EQ(storeBesideAConsumer(folder, away), "");
  }
}

// Where neither the descriptor nor /proc can link an unnamed file (an
// unprivileged process on a kernel before 6.10, refused here through the
// stand-ins, in a chroot or sandbox without /proc), the text is stored
// under a temporary name instead. /proc is taken away in a mount namespace
// of the child's own, which needs CAP_SYS_ADMIN; without it the test skips.
TEST_F(TempFolderTest, StoresTextsWithoutProc) {
  const ChildOutcome child = runInChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return skipBecause(std::string("no mount namespace of its own (needs CAP_SYS_ADMIN): ") +
                         std::strerror(errno));
    }
    if (::umount2("/proc", MNT_DETACH) != 0) {
      return std::string("cannot unmount /proc: ") + std::strerror(errno);
    }
    if (::access("/proc/self/fd", F_OK) == 0) {
      return std::string("/proc is still there");
    }
    const ScopedStorePath path(StorePath::unnamedFileThroughProc);
    std::string report;
    for (const TimestampedTextOptions& options : {TimestampedTextOptions{}, quick()}) {
      report +=
          describe(writeTimestampedTextWith(fixedClock(kWhen), "out", "text", options)) + "\n";
    }
    return report + listing(treeOf("out"));
  });
  ASSERT_EQ(child.status, 0);
  if (const std::optional<std::string> reason = skipReason(child.output)) {
    GTEST_SKIP() << *reason;
  }
  EXPECT_EQ(child.output,
            "ok ./out/" + kName + "\nok ./out/" + kName2 + "\n" + kName + "\n" + kName2 + "\n");
}

// exFAT through FUSE (exfat-fuse) has no unnamed files and no hard links,
// and answers EINVAL to a rename that must not replace: the writer has to
// create each final name exclusively and copy the text into it. On a real
// image, 300 durable texts of one second are each stored whole, the file
// already at the first name stays as it was, and a consumer moving each new
// name away beside writers in two processes loses no text. The image is mounted in a child with a
// mount namespace of its own, so the mount goes with the child whatever
// happens. Loop devices and mounts need CAP_SYS_ADMIN, and FUSE /dev/fuse;
// where either is missing the test skips.
TEST_F(TempFolderTest, StoresTextsOnExfatThroughFuse) {
  constexpr int kTexts = 300;
  const ChildOutcome child = runInChild([&] {
    if (std::system("command -v mkfs.exfat mount.exfat-fuse losetup >/dev/null") != 0) {
      return skipBecause("mkfs.exfat (exfatprogs) or mount.exfat-fuse (exfat-fuse) is missing");
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return skipBecause(std::string("no mount namespace of its own (needs CAP_SYS_ADMIN): ") +
                         std::strerror(errno));
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      return skipBecause(std::string("FUSE cannot be had: /dev/fuse: ") + std::strerror(errno));
    }
    // The FUSE daemon outlives this child: it must not hold the pipe to the
    // test open.
    for (int fd = 3; fd < 1024; ++fd) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // A loop device detached while mounted goes when the mount does.
    const std::string mount =
        "truncate -s 64M exfat.img && mkfs.exfat exfat.img >/dev/null && mkdir mnt && "
        "loop=$(losetup -f --show exfat.img) && { mount.exfat-fuse -o quiet \"$loop\" mnt; "
        "status=$?; losetup -d \"$loop\"; exit $status; } >mount.log 2>&1";
    if (std::system(mount.c_str()) != 0) {
      return skipBecause(
          "cannot mount an exFAT image through FUSE here (loop devices and mounts "
          "need CAP_SYS_ADMIN): " +
          readFile("mount.log"));
    }
    fs::create_directory("mnt/out");
    writeFile("mnt/out/" + kName, "an earlier text");
    std::string report;
    for (int i = 0; i < kTexts; ++i) {
      const std::string text = checkableText(1000 + static_cast<std::size_t>(i) * 37);
      const TimestampedTextResult result =
          writeTimestampedTextWith(fixedClock(kWhen), "mnt/out", text.c_str());
      const std::string expected =
          "./mnt/out/" + timestampedFileName(kWhen, static_cast<std::uint64_t>(i) + 2);
      if (!result || result.path != expected || readFile(result.path) != text) {
        report += std::to_string(i) + ": " + describe(result) + "\n";
      }
    }
    report += "earlier text: " + readFile("mnt/out/" + kName) + "\n";
    report += std::to_string(treeOf("mnt/out").size()) + " files\n";
    fs::create_directory("mnt/raced");
    fs::create_directory("mnt/away");
    report += storeBesideAConsumer("mnt/raced", "mnt/away");
    // Unmounted, the daemon ends, and with it the loop device.
    if (::umount2("mnt", 0) != 0) {
      report += std::string("cannot unmount: ") + std::strerror(errno) + "\n";
    }
    return report;
  });
  ASSERT_EQ(child.status, 0);
  if (const std::optional<std::string> reason = skipReason(child.output)) {
    GTEST_SKIP() << *reason;
  }
  EXPECT_EQ(child.output,
            "earlier text: an earlier text\n" + std::to_string(kTexts + 1) + " files\n");
}

// A result path must fit the system's limit with its NUL (PATH_MAX), or no
// one could open the file it names: a folder that would make it longer is
// refused before anything is made, and a suffix that would is refused too.
TEST_F(TempFolderTest, APathBeyondTheSystemsLimitIsRefusedBeforeAnythingIsMade) {
  struct Row {
    std::string name;
    std::size_t pathLength;  // of "./<folder>/<name>", without the NUL
    bool firstNameTaken;
    bool stored;
  };
  const std::vector<Row> rows = {
      {"Shorter", PATH_MAX - 2, false, true},
      {"Longest", PATH_MAX - 1, false, true},
      {"OneTooLong", PATH_MAX, false, false},
      {"FarTooLong", PATH_MAX + 300, false, false},
      // "_2" makes the second name two bytes longer than the first.
      {"SuffixStillFits", PATH_MAX - 3, true, true},
      {"SuffixWouldNotFit", PATH_MAX - 2, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A folder made again may get the inode of the one removed before it.
    textout::detail::forgetUsedSuffixes();
    // Folders of 200 bytes down to the last, which the call makes, or which
    // holds the taken first name. Made one by one from the one above, since
    // the whole path may be too long for the system to take.
    const std::size_t folderLength = row.pathLength - std::string("./").size() - 1 - kName.size();
    std::vector<std::string> names = {row.name};
    std::size_t length = row.name.size();
    while (folderLength - length - 1 > 255) {
      names.emplace_back(200, 'p');
      length += 201;
    }
    names.emplace_back(folderLength - length - 1, 'f');
    std::string folder;
    int at = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      folder += names[i] + "/";
      ASSERT_EQ(::mkdirat(at, names[i].c_str(), 0777), 0) << std::strerror(errno);
      const int next = ::openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    const std::string& last = names.back();
    folder += last;
    ASSERT_EQ(folder.size(), folderLength);
    if (row.firstNameTaken) {
      ASSERT_EQ(::mkdirat(at, last.c_str(), 0777), 0) << std::strerror(errno);
      const std::string taken = last + "/" + kName;
      ::close(::openat(at, taken.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    }

    const TimestampedTextResult result =
        writeTimestampedTextWith(fixedClock(kWhen), folder.c_str(), "text", quick());

    // (The whole tree is too deep for std::filesystem to walk.)
    struct stat st {};
    if (row.stored) {
      ASSERT_TRUE(result) << result.error.message();
      EXPECT_EQ(result.path.size(), row.pathLength + (row.firstNameTaken ? 2 : 0));
      EXPECT_EQ(readFile(result.path), "text");  // the path opens
    } else {
      EXPECT_EQ(result.error, std::errc::filename_too_long) << result.error.message();
      // Nothing was made: no folder, or nothing in the one there was.
      const std::string madeName =
          row.firstNameTaken ? last + "/" + timestampedFileName(kWhen, 2) : last;
      EXPECT_NE(::fstatat(at, madeName.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << row.name;
    }
    ::close(at);
    ASSERT_EQ(std::system(("rm -rf " + row.name).c_str()), 0);
  }
}

}  // namespace
