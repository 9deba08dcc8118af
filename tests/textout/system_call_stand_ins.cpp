// SPDX-License-Identifier: MIT
// This file must not see the C library's declarations of the functions it
// defines (unistd.h, sys/random.h), whose parameter names are reserved: it
// declares syscall itself.
#include "system_call_stand_ins.h"

#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" long syscall(long, ...);  // NOLINT(readability-redundant-declaration)

namespace stand_ins {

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

}  // namespace
}  // namespace stand_ins

using stand_ins::current;
using stand_ins::Event;

extern "C" {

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
    current.events.push_back(Event{"fsync", stand_ins::inodeOf(fd), "", "", 0, 0, false});
    if (++current.fsyncs == current.failingFsync) {
      return stand_ins::fail(EIO);
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

int syncfs(int fd) {
  if (current.armed) {
    current.events.push_back(Event{"syncfs", stand_ins::inodeOf(fd), "", "", 0, 0, false});
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

int linkat(int fromAt, const char* from, int toAt, const char* to, int flags) {
  if (current.armed) {
    current.events.push_back(Event{"linkat", 0, from, to, fromAt, flags, fromAt == current.textFd});
  }
  return static_cast<int>(::syscall(SYS_linkat, fromAt, from, toAt, to, flags));
}

// By its symbol: <string> brings in stdio.h's declaration, whose parameter
// names are reserved.
int renameAt2(int fromAt, const char* from, int toAt, const char* to,
              unsigned flags) __asm__("renameat2");
int renameAt2(int fromAt, const char* from, int toAt, const char* to, unsigned flags) {
  if (current.armed) {
    current.events.push_back(
        Event{"renameat2", 0, from, to, fromAt, static_cast<int>(flags), false});
  }
  return static_cast<int>(::syscall(SYS_renameat2, fromAt, from, toAt, to, flags));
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
