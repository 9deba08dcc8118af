// SPDX-License-Identifier: MIT
#include "system_call_stand_ins.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "temporary_name.h"
#include "textout/posix_calls.h"

namespace stand_ins {

Refusals refused;
Settings current;

namespace {

// The C library's functions, which the stand-ins pass each call on to.
const textout::detail::PosixCalls real = textout::detail::posix;

ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Fails as a C library call does, with -1 and the reason in errno, so the caller cannot tell it
// from a real failure.
int fail(int error) {
  errno = error;
  return -1;
}

void runBefore(const char* call, const char* name) {
  if (current.armed && current.before) {
    // The test's code may make system calls of its own, which must not leave their errno to the
    // call that follows.
    const int savedErrno = errno;
    current.before(call, name);
    errno = savedErrno;
  }
}

// Records a call that gives or takes a name while armed, and passes on its
// result. Unarmed it allocates nothing, since the writer's own allocations
// are made to fail in some tests.
template <typename MakeEvent>
int recorded(int result, MakeEvent makeEvent) {
  if (current.armed) {
    // Building and storing the event may change errno, which the caller still has to read if the
    // call failed.
    const int savedErrno = errno;
    Event event = makeEvent();
    event.done = result == 0;
    current.events.push_back(std::move(event));
    errno = savedErrno;
  }
  return result;
}

int openAt(int at, const char* path, int flags, mode_t mode) {
  // O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared: a plain open of a folder
  // must not be refused. The test stands before the one for O_CREAT because an unnamed file is
  // opened without that flag.
  if (refused.unnamedFile != 0 && (flags & O_TMPFILE) == O_TMPFILE) {
    return fail(refused.unnamedFile);
  }
  if ((flags & O_CREAT) == 0) {
    return real.openat(at, path, flags, mode);
  }
  runBefore("openat", path);
  const int fd = real.openat(at, path, flags, mode);
  // A final name made by an exclusive create is a naming.
  if (current.armed && !writer_test::isTemporaryName(path)) {
    // recorded takes 0 for success, but openat succeeds with a descriptor: passed on as it is,
    // descriptor 5 would be recorded as not done.
    recorded(fd >= 0 ? 0 : -1,
             [&] { return Event{"create", 0, "", path, at, flags, false, false}; });
  }
  return fd;
}

ssize_t write(int fd, const void* bytes, std::size_t size) {
  if (current.armed) {
    // Set before any interruption, so even a write that fails with EINTR marks the text's
    // descriptor. close and linkAt compare theirs with it.
    if (current.textFd < 0) {
      current.textFd = fd;
    }
    if (current.interruptedWrites > 0) {
      --current.interruptedWrites;
      return fail(EINTR);
    }
    if (current.writeCap > 0) {
      // With a cap of 3, a write of 10 bytes is passed on as 3, and the caller has to come back
      // for the rest.
      size = std::min(size, current.writeCap);
    }
  }
  return real.write(fd, bytes, size);
}

int close(int fd) {
  // Closes for real first, so the descriptor is released even when EIO is reported.
  const int result = real.close(fd);
  if (current.armed && current.textCloseFails && fd == current.textFd && result == 0) {
    return fail(EIO);
  }
  return result;
}

int fsync(int fd) {
  if (current.armed) {
    runBefore("fsync", "");
    current.events.push_back(Event{"fsync", inodeOf(fd), "", "", 0, 0, false, true});
    // Counts from 1, so a failingFsync of 0 matches no call. With 2, the first flush goes through,
    // the second fails without reaching the kernel, and the third goes through.
    if (++current.fsyncs == current.failingFsync) {
      return fail(EIO);
    }
  }
  return real.fsync(fd);
}

int syncfs(int fd) {
  if (current.armed) {
    current.events.push_back(Event{"syncfs", inodeOf(fd), "", "", 0, 0, false, true});
  }
  return real.syncfs(fd);
}

int linkAt(int fromAt, const char* from, int toAt, const char* to, int flags) {
  const bool emptyPath = (flags & AT_EMPTY_PATH) != 0;
  const bool throughProc = (flags & AT_SYMLINK_FOLLOW) != 0 && std::strncmp(from, "/proc/", 6) == 0;
  // A hard link is one name of a file to another: not through a descriptor
  // or /proc.
  const bool hardLink = !emptyPath && (flags & AT_SYMLINK_FOLLOW) == 0;
  // At most one refusal applies to a link, chosen by how it names the old file; 0 lets the call
  // through.
  const int refusal = emptyPath     ? refused.emptyPathLink
                      : throughProc ? refused.procLink
                      : hardLink    ? refused.hardLink
                                    : 0;
  runBefore("linkat", to);
  const int result = refusal != 0 ? fail(refusal) : real.linkat(fromAt, from, toAt, to, flags);
  // With AT_EMPTY_PATH the old descriptor is the file itself, not a folder, so comparing it with
  // textFd tells whether the text was linked directly.
  return recorded(result, [&] {
    return Event{"linkat", 0, from, to, fromAt, flags, fromAt == current.textFd, false};
  });
}

int renameAt2(int fromAt, const char* from, int toAt, const char* to, unsigned flags) {
  runBefore("renameat2", to);
  // Only a rename that must not replace is refused; one without the flag still reaches the kernel.
  const int result = (flags & RENAME_NOREPLACE) != 0 && refused.exclusiveRename != 0
                         ? fail(refused.exclusiveRename)
                         : real.renameat2(fromAt, from, toAt, to, flags);
  return recorded(result, [&] {
    return Event{"renameat2", 0, from, to, fromAt, static_cast<int>(flags), false, false};
  });
}

int unlinkAt(int at, const char* name, int flags) {
  // Decided before the test's code runs, so a change that code makes to failingUnlinks counts from
  // the next removal.
  bool fails = false;
  if (current.armed) {
    const bool temporary = writer_test::isTemporaryName(name);
    const FailingUnlinks failing = current.failingUnlinks;
    fails = failing == FailingUnlinks::all ||
            (failing == FailingUnlinks::temporaryNames && temporary) ||
            (failing == FailingUnlinks::otherNames && !temporary);
  }
  runBefore("unlinkat", name);
  const int result = fails ? fail(EACCES) : real.unlinkat(at, name, flags);
  return recorded(result, [&] { return Event{"unlinkat", 0, "", name, at, flags, false, false}; });
}

ssize_t getRandom(void* buffer, std::size_t size, unsigned flags) {
  // Pins one request only: the next gets real random bytes, so a name made from it can differ from
  // the pinned one.
  if (current.armed && current.pinRandom && size == sizeof kPinned) {
    current.pinRandom = false;
    std::memcpy(buffer, &kPinned, sizeof kPinned);
    return static_cast<ssize_t>(size);
  }
  return real.getrandom(buffer, size, flags);
}

// In the layer's table before any test runs, for the program's whole life.
const bool installed = [] {
  textout::detail::PosixCalls& table = textout::detail::posix;
  table.openat = openAt;
  table.write = write;
  table.close = close;
  table.fsync = fsync;
  table.syncfs = syncfs;
  table.linkat = linkAt;
  table.renameat2 = renameAt2;
  table.unlinkat = unlinkAt;
  table.getrandom = getRandom;
  return true;
}();

}  // namespace
}  // namespace stand_ins
