// SPDX-License-Identifier: MIT
// This file must not see the C library's declarations of the functions it
// defines (fcntl.h, unistd.h, sys/random.h), whose parameter names are
// reserved: it declares syscall itself and takes the flags' values from the
// kernel's headers.
#include "system_call_stand_ins.h"

#include <linux/fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "temporary_name.h"

extern "C" long syscall(long, ...);  // NOLINT(readability-redundant-declaration)

namespace stand_ins {

Refusals refused;
Settings current;

namespace {

ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Records a call that gives or takes a name while armed, and passes on its
// result. Unarmed it allocates nothing, since the writer's own allocations
// are made to fail in some tests.
template <typename MakeEvent>
int recorded(long result, MakeEvent makeEvent) {
  if (current.armed) {
    const int savedErrno = errno;
    Event event = makeEvent();
    event.done = result == 0;
    current.events.push_back(std::move(event));
    errno = savedErrno;
  }
  return static_cast<int>(result);
}

}  // namespace
}  // namespace stand_ins

using stand_ins::current;
using stand_ins::Event;
using stand_ins::FailingUnlinks;
using stand_ins::refused;

extern "C" {

int openat(int at, const char* path, int flags, ...) {
  unsigned mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, unsigned);
    va_end(arguments);
  }
  if (refused.unnamedFile != 0 && (flags & __O_TMPFILE) == __O_TMPFILE) {
    return stand_ins::fail(refused.unnamedFile);
  }
  return static_cast<int>(::syscall(SYS_openat, at, path, flags, mode));
}

ssize_t write(int fd, const void* bytes, size_t size) {
  if (current.armed) {
    if (current.textFd < 0) {
      current.textFd = fd;
    }
    if (current.interruptedWrites > 0) {
      --current.interruptedWrites;
      return stand_ins::fail(EINTR);
    }
    if (current.writeCap > 0) {
      size = std::min(size, current.writeCap);
    }
  }
  return ::syscall(SYS_write, fd, bytes, size);
}

int close(int fd) {
  const int result = static_cast<int>(::syscall(SYS_close, fd));
  if (current.armed && current.textCloseFails && fd == current.textFd && result == 0) {
    return stand_ins::fail(EIO);
  }
  return result;
}

int fsync(int fd) {
  if (current.armed) {
    current.events.push_back(Event{"fsync", stand_ins::inodeOf(fd), "", "", 0, 0, false, true});
    if (++current.fsyncs == current.failingFsync) {
      return stand_ins::fail(EIO);
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

int syncfs(int fd) {
  if (current.armed) {
    current.events.push_back(Event{"syncfs", stand_ins::inodeOf(fd), "", "", 0, 0, false, true});
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

int linkat(int fromAt, const char* from, int toAt, const char* to, int flags) {
  const bool emptyPath = (flags & AT_EMPTY_PATH) != 0;
  // A hard link is one name of a file to another: not through a descriptor
  // or /proc.
  const bool hardLink = !emptyPath && (flags & AT_SYMLINK_FOLLOW) == 0;
  const int refusal = emptyPath ? refused.emptyPathLink : hardLink ? refused.hardLink : 0;
  const long result = refusal != 0 ? stand_ins::fail(refusal)
                                   : ::syscall(SYS_linkat, fromAt, from, toAt, to, flags);
  return stand_ins::recorded(result, [&] {
    return Event{"linkat", 0, from, to, fromAt, flags, fromAt == current.textFd, false};
  });
}

// By their symbols: <string> brings in stdio.h's declarations, whose
// parameter names are reserved.
int renameAt(int fromAt, const char* from, int toAt, const char* to) __asm__("renameat");
int renameAt(int fromAt, const char* from, int toAt, const char* to) {
  const long result = current.armed && current.renameatError != 0
                          ? stand_ins::fail(current.renameatError)
                          : ::syscall(SYS_renameat2, fromAt, from, toAt, to, 0);
  return stand_ins::recorded(
      result, [&] { return Event{"renameat", 0, from, to, fromAt, 0, false, false}; });
}

int renameAt2(int fromAt, const char* from, int toAt, const char* to,
              unsigned flags) __asm__("renameat2");
int renameAt2(int fromAt, const char* from, int toAt, const char* to, unsigned flags) {
  const long result = (flags & RENAME_NOREPLACE) != 0 && refused.exclusiveRename != 0
                          ? stand_ins::fail(refused.exclusiveRename)
                          : ::syscall(SYS_renameat2, fromAt, from, toAt, to, flags);
  return stand_ins::recorded(result, [&] {
    return Event{"renameat2", 0, from, to, fromAt, static_cast<int>(flags), false, false};
  });
}

int unlinkat(int at, const char* name, int flags) {
  bool fails = false;
  if (current.armed) {
    const bool temporary = writer_test::isTemporaryName(name);
    const FailingUnlinks failing = current.failingUnlinks;
    fails = failing == FailingUnlinks::all ||
            (failing == FailingUnlinks::temporaryNames && temporary) ||
            (failing == FailingUnlinks::otherNames && !temporary);
  }
  const long result = fails ? stand_ins::fail(EACCES) : ::syscall(SYS_unlinkat, at, name, flags);
  return stand_ins::recorded(
      result, [&] { return Event{"unlinkat", 0, "", name, at, flags, false, false}; });
}

ssize_t getrandom(void* buffer, size_t size, unsigned flags) {
  if (current.armed && current.pinRandom && size == sizeof stand_ins::kPinned) {
    current.pinRandom = false;
    std::memcpy(buffer, &stand_ins::kPinned, sizeof stand_ins::kPinned);
    return static_cast<ssize_t>(size);
  }
  return ::syscall(SYS_getrandom, buffer, size, flags);
}

}  // extern "C"
