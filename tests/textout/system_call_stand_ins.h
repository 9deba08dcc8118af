// SPDX-License-Identifier: MIT
// Stand-ins for the C library's fsync, syncfs, write, close, linkat,
// renameat2 and getrandom, defined in system_call_stand_ins.cpp: a program
// linked with them gets them instead of the C library's, its static
// libraries included. They record what is asked of them and can misbehave
// the way a kernel may; the calls themselves are made with syscall(2).
// Unarmed, they only pass each call on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stand_ins {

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

// What the stand-ins do while armed, and what they saw.
struct Settings {
  bool armed = false;
  std::vector<Event> events;
  int textFd = -1;            // the first descriptor written to: the text's
  int interruptedWrites = 0;  // this many writes fail with EINTR first
  std::size_t writeCap = 0;   // no write takes more than this (0: no cap)
  bool textCloseFails = false;
  int failingFsync = 0;  // the Nth fsync fails with EIO (0: none)
  int fsyncs = 0;
  bool pinRandom = false;  // the first getrandom of 8 bytes gives kPinned
};

inline constexpr std::uint64_t kPinned = 0x0123456789abcdefULL;

// The stand-ins' state; one thread at a time.
extern Settings current;

// Arms the stand-ins with `settings` for one scope.
class Armed {
 public:
  explicit Armed(const Settings& settings) {
    current = settings;
    current.armed = true;
  }
  ~Armed() { current.armed = false; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace stand_ins
