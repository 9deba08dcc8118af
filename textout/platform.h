// SPDX-License-Identifier: MIT
// The writer's operating-system layer: one table of operations that every
// platform means the same way, in the manner of SQLite's VFS. Each platform
// fills the table in a file of its own (platform_posix.cpp,
// platform_windows.cpp) and chooses its own means inside each operation:
// which kind of file a text is written into, how it is named without
// replacing anything, what to fall back on where a file system lacks a
// feature, how long a path it takes. The shared code (timestamped_text.cpp)
// keeps the clock, the name and its suffix, the order of the operations, the
// clean-up and what the result says, and calls the system only through the
// table, so tests can put a table of their own in front of the real one.
//
// Errors: an operation returns an empty error_code on success, or the
// system's error, comparable with std::errc the way the same failure is on
// every platform (file_exists for a taken name, no_such_file_or_directory
// for a missing one, filename_too_long for a path the system cannot take,
// not_enough_memory when it could not allocate). None throws. Every
// operation may be called from several threads at once, on different
// folders and files.
//
// Once a text has its final name, the operations the call still takes
// (closeText, removeName, and releasing what is held) allocate nothing, and
// nameText allocates nothing after giving the name, so that no named text
// fails for want of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>

namespace textout::detail {

// Identifies a folder across calls, whatever name it was reached by: its
// device and file number, and when it was made where the system says, so
// that a folder removed and made again under a reused number is a new one.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t birth = 0;  // 0 where the file system keeps no such time
  bool operator==(const FolderIdentity& other) const noexcept {
    return device == other.device && file == other.file && birth == other.birth;
  }
  bool operator!=(const FolderIdentity& other) const noexcept { return !(*this == other); }
};

// A folder held for the whole call, and a text being stored in it. Each
// platform defines them and how they are let go of (closing what is still
// open, quietly; names in the folder stay as they are).
struct SystemFolder;
struct SystemFile;
void release(SystemFolder* folder) noexcept;
void release(SystemFile* text) noexcept;

struct Release {
  template <typename Held>
  void operator()(Held* held) const noexcept {
    release(held);
  }
};
// What an operation hands over for the rest of the call. Null is fine.
template <typename T>
using Held = std::unique_ptr<T, Release>;

// What holding a folder tells the shared code.
struct HeldFolderFacts {
  // How the result names a file of the folder: the prefix the file's name
  // is appended to, ending in a separator ("./notes/", "/var/notes/",
  // "C:\work\notes\").
  std::string prefix;
  FolderIdentity identity;
  bool made = false;  // this call made the folder: nothing of this process is in it
};

// The names a text has in its folder, by what they are for.
enum class NameRole {
  temporary,  // where it was written, where it has one
  final,      // the name nameText was last asked to give it
};

struct Operations {
  // Holds the folder `folder` (as the caller gave it) for the rest of the
  // call, making it first when it is missing (its parent must exist; a
  // folder made meanwhile by someone else is fine), and says how the
  // result names its files and what it is. The name is resolved once: every
  // later operation on the folder goes through what is held. A folder whose
  // file `firstName` would have a path longer than the system takes is
  // refused with filename_too_long before anything is made, since no one
  // could open it. no_such_file_or_directory when the parent is missing;
  // not_a_directory when something else is at the name. On failure `held`
  // stays null; a folder this call made stays, as another writer may be in
  // it by then.
  std::error_code (*holdFolder)(const char* folder, const std::string& firstName,
                                Held<SystemFolder>& held, HeldFolderFacts& facts) noexcept;

  // Creates, in the folder, the file the text is written into: one no
  // reader can find by a name before nameText gives it one. Where it has a
  // temporary name in the folder meanwhile, `temporary` is set to it
  // (empty otherwise), for the result to report if it is left. The name is
  // made exclusively: nothing already there is ever touched. When it fails
  // after making the file, the file is handed back all the same, for the
  // caller's clean-up.
  std::error_code (*createText)(SystemFolder& folder, Held<SystemFile>& text,
                                std::string& temporary) noexcept;

  // Writes all of `size` bytes, however many system calls it takes.
  std::error_code (*writeText)(SystemFile& text, const char* bytes, std::size_t size) noexcept;

  // Makes the text's bytes last on the device, with a flush whose failure
  // is seen.
  std::error_code (*flushText)(SystemFile& text) noexcept;

  // Gives the text `name` in its folder and never replaces anything:
  // file_exists when the name is taken, and then nothing changed;
  // filename_too_long when the name's path would be longer than the system
  // takes. When `durable`, also makes the new name last on the device where
  // the system has a means to (with the folder's own name in its parent,
  // when this call made the folder). On success the text has `name` and no
  // temporary name. On failure nothing is at `name` of this operation's
  // making unless it sets `leftAtName`: the text was named but its
  // temporary name could not be taken away, or the names' flush failed, or
  // something it put at the name on the way could not be removed. The
  // caller then takes the final name back with removeName.
  std::error_code (*nameText)(SystemFile& text, const std::string& name, bool durable,
                              bool& leftAtName) noexcept;

  // Closes the text, with what the system says on closing (a network file
  // system reports a write that never arrived there). Afterwards the text
  // is closed whatever the outcome, but still known for removeName.
  std::error_code (*closeText)(SystemFile& text) noexcept;

  // Takes back the name of `role` this call gave the text: only the file
  // the call made, checked against its own open file, never something else
  // found at the name by then. no_such_file_or_directory when the name is
  // gone already, or leads to another file, or the text never had it.
  std::error_code (*removeName)(SystemFile& text, NameRole role) noexcept;

  // Whether anything at all is at `name` in the folder: a file, a folder, a
  // link (dangling, or looping, too: a link is never followed).
  std::error_code (*isTaken)(SystemFolder& folder, const std::string& name, bool& taken) noexcept;

  // Breaks `t` down into local time under the process's current time-zone
  // rules; value_too_large when the year does not fit the broken-down form.
  std::error_code (*localTime)(std::time_t t, std::tm& out) noexcept;
};

// The running system's table.
const Operations& systemOperations() noexcept;

// The temporary name made from 64 random bits, the same on every platform:
// ".textout-", 16 lowercase hexadecimal digits, ".tmp". The leading dot
// keeps it out of ordinary listings on Linux; the fixed prefix and suffix
// let a cleaner recognise one a crash left behind. Throws std::bad_alloc if
// memory runs out.
inline std::string temporaryName(std::uint64_t random) {
  constexpr const char* kHexDigits = "0123456789abcdef";
  std::string name = ".textout-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHexDigits[(random >> shift) & 0xF];
  }
  name += ".tmp";
  return name;
}

}  // namespace textout::detail
