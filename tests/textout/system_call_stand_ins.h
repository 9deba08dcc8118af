// SPDX-License-Identifier: MIT
// Stand-ins for the system calls the writer's Linux layer makes through its
// table (textout/posix_calls.h), put in that table for the whole life of a
// program linked with system_call_stand_ins.cpp. They can refuse the
// features the Linux layer falls back from, the way kernels and file systems
// without them do, so that each of its ways of storing a text is taken for
// real; and, armed, they record what is asked of them, run a test's code
// just before a call (to change the folder at that moment as another
// program could), and misbehave the way a kernel may. Unarmed and refusing
// nothing, they only pass each call on to the C library's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stand_ins {

// Features refused, each with the errno to refuse it with (0: granted).
// Only read while a call runs, so any number of threads may call.
struct Refusals {
  int unnamedFile = 0;      // openat with O_TMPFILE
  int emptyPathLink = 0;    // linkat with AT_EMPTY_PATH
  int hardLink = 0;         // linkat of one name to another
  int exclusiveRename = 0;  // renameat2 with RENAME_NOREPLACE
  int procLink = 0;         // linkat through a path in /proc (no /proc mounted)
};
extern Refusals refused;

// One call that gives or takes a name or flushes, as the kernel got it.
struct Event {
  std::string call;       // "fsync", "syncfs", "linkat", "renameat2", "unlinkat", "create"
  ino_t inode = 0;        // fsync, syncfs: what the descriptor is
  std::string from;       // linkat, renameat2: the old path ("" for AT_EMPTY_PATH)
  std::string to;         // ... and the new name; unlinkat, create: the name
  int fromAt = 0;         // ... the old path's folder descriptor
  int flags = 0;          // ... and the flags
  bool fromText = false;  // linkat: the old descriptor is the text's
  bool done = false;      // whether the call succeeded
};

// Which removals fail, with EACCES.
enum class FailingUnlinks { none, all, temporaryNames, otherNames };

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
  FailingUnlinks failingUnlinks = FailingUnlinks::none;
  // Run just before each openat that creates, fsync, linkat, renameat2 and
  // unlinkat, with the call and the name it is given ("" for fsync).
  std::function<void(const std::string& call, const std::string& name)> before;
};

inline constexpr std::uint64_t kPinned = 0x0123456789abcdefULL;

// The stand-ins' state while armed; one thread at a time.
extern Settings current;

// Arms the stand-ins with `settings` for one scope.
class Armed {
 public:
  explicit Armed(const Settings& settings) {
    current = settings;
    current.armed = true;
  }
  ~Armed() {
    current.armed = false;
    current.before = nullptr;
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace stand_ins
