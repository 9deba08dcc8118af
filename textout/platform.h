// SPDX-License-Identifier: MIT
// The writer's operating-system layer: one table of operations that every
// platform means the same way, in the manner of SQLite's VFS. Each platform
// fills the table in a file of its own (platform_posix.cpp,
// platform_windows.cpp) and chooses its own means inside each operation:
// which kind of file a text is written into, how it is named without
// replacing anything, what to fall back on where a file system lacks a
// feature. The shared code (timestamped_text.cpp) keeps the clock, the name
// and its suffix, the order of the operations, the clean-up and what the
// result says, and calls the system only through the table, so tests can put
// a table of their own in front of the real one.
//
// Errors: an operation returns an empty error_code on success, or the
// system's error, comparable with std::errc the way the same failure is on
// every platform (file_exists for a taken name, no_such_file_or_directory
// for a missing one, not_enough_memory when it could not allocate). None
// throws. Every operation may be called from several threads at once, on
// different folders and files.
//
// Once a text has its final name, the operations the call still takes
// (flushNames, closeText, removeName, releaseText, releaseFolder) allocate
// nothing, and nameText allocates nothing after giving the name, so that no
// named text fails for want of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <system_error>

namespace textout::detail {

// Identifies a folder across calls, whatever name it was reached by.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FolderIdentity& other) const noexcept {
    return device == other.device && file == other.file;
  }
  bool operator!=(const FolderIdentity& other) const noexcept { return !(*this == other); }
  bool operator<(const FolderIdentity& other) const noexcept {
    return device != other.device ? device < other.device : file < other.file;
  }
};

// A folder held for the whole call, and a text being stored in it. Each
// platform defines them; the shared code only passes them back.
struct SystemFolder;
struct SystemFile;

struct Operations {
  // How the result names a file of `folder` (the argument as the caller
  // gave it): the prefix the file's name is appended to, ending in a
  // separator ("./notes/", "/var/notes/", "C:\work\notes\"). Makes nothing.
  std::error_code (*folderPath)(const char* folder, std::string& prefix) noexcept;

  // Holds the folder `folder` for the rest of the call, making it first
  // when it is missing (its parent must exist; a folder made meanwhile by
  // someone else is fine), and says its identity. Every later operation on
  // the folder goes through what is held, never through the name again.
  // no_such_file_or_directory when the parent is missing; not_a_directory
  // when something else is at the name. On failure `held` stays null; a
  // folder this call made stays, as another writer may be in it by then.
  std::error_code (*holdFolder)(const char* folder, SystemFolder*& held,
                                FolderIdentity& identity) noexcept;

  // Creates, in the folder, the file the text is written into: one no
  // reader can find by a name before nameText gives it one. Where it has a
  // temporary name in the folder meanwhile, `temporary` is set to it
  // (empty otherwise), so that the caller can take it back and report it.
  // The name is made exclusively: nothing already there is ever touched.
  // When it fails after making the file, the file is handed back all the
  // same, for the caller's clean-up.
  std::error_code (*createText)(SystemFolder& folder, SystemFile*& text,
                                std::string& temporary) noexcept;

  // Writes all of `size` bytes, however many system calls it takes.
  std::error_code (*writeText)(SystemFile& text, const char* bytes, std::size_t size) noexcept;

  // Makes the text's bytes last on the device, with a flush whose failure
  // is seen.
  std::error_code (*flushText)(SystemFile& text) noexcept;

  // Gives the text `name` in its folder, whole, and never replaces
  // anything: file_exists when the name is taken, and then nothing changed.
  // On success the text has `name` and no other name of this call's making
  // (its temporary name is gone). On failure nothing is at `name` of this
  // operation's making unless it sets `leftAtName`: the text was named but
  // its temporary name could not be taken away, or something the operation
  // put at the name on the way could not be removed. The caller then takes
  // `name` back with removeName and, if that fails, reports it. The
  // temporary name, if any, is the caller's to take back after a failure.
  std::error_code (*nameText)(SystemFile& text, const std::string& name, bool& leftAtName) noexcept;

  // Makes the folder's names last on the device, the text's new name among
  // them, and the folder's own name in its parent when this call made the
  // folder. The text may be open or closed by now; the flush never needs to
  // read the text, and a folder that cannot be flushed on its own is
  // flushed through something that can, or the call fails.
  std::error_code (*flushNames)(SystemFolder& folder, SystemFile& text) noexcept;

  // Closes the text, with what the system says on closing (a network file
  // system reports a write that never arrived there). Afterwards the text
  // is closed whatever the outcome, but still held for removeName.
  std::error_code (*closeText)(SystemFile& text) noexcept;

  // Takes back a name this call gave the text: its temporary name, or the
  // last name nameText was asked for. Where the system can tell (Windows,
  // through the file's identity), only what this call made is removed,
  // never something else found at the name by then.
  // no_such_file_or_directory when the name is gone already.
  std::error_code (*removeName)(SystemFile& text, const std::string& name) noexcept;

  // Whether anything at all is at `name` in the folder: a file, a folder, a
  // link (dangling, or looping, too: a link is never followed).
  std::error_code (*isTaken)(SystemFolder& folder, const std::string& name, bool& taken) noexcept;

  // Let go of what is held (closing it quietly if still open) and free it.
  // Names in the folder stay as they are. Null is fine.
  void (*releaseFolder)(SystemFolder* folder) noexcept;
  void (*releaseText)(SystemFile* text) noexcept;

  // Breaks `t` down into local time under the process's current time-zone
  // rules; value_too_large when the year does not fit the broken-down form.
  std::error_code (*localTime)(std::time_t t, std::tm& out) noexcept;

  // The longest path, in bytes with its terminating NUL, that the system
  // takes: a result path longer than this is refused with
  // filename_too_long before anything is made, since no one could open it.
  std::size_t pathLimit;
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
