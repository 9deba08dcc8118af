// SPDX-License-Identifier: MIT
// The writer's operating-system layer: the system primitives the writer is
// built from, each platform's in a file of its own (platform_posix.cpp,
// platform_windows.cpp). A primitive does one thing with the system and says
// how it went; it never retries a step, falls back to another one, cleans up
// after a failure or asks the fault seam. The order of the steps, the
// fallbacks, the clean-up and what a call reports are in the shared code
// (timestamped_text.cpp), the same for every platform.
//
// Errors: a primitive returns an empty error_code on success, or the
// system's error, comparable with std::errc the way the same failure is on
// every platform (file_exists for a taken name, no_such_file_or_directory
// for a missing one, and so on). A primitive that cannot allocate says
// not_enough_memory; none throws. Once a text has its final name, the
// primitives the call still takes (removeTemporary, flushFolder, closeFile,
// withdrawName) allocate nothing, so that no named text fails for want of
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "textout/writer_internals.h"

namespace textout::detail {

// Whether `folder` is reported as given ("/var/notes", "C:\notes") rather
// than from the working folder, with "./" in front ("./notes").
bool isAbsoluteFolder(const char* folder) noexcept;

// The separator to put between a folder as given and a name in it; none
// when the folder already ends with one.
const char* separatorAfter(const std::string& folder) noexcept;

// 64 bits for a temporary name, different in every call and process as far
// as the system allows; the exclusive create keeps two writers apart anyway.
std::uint64_t randomBits() noexcept;

// Identifies a folder across calls, whatever name it was reached by.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FolderIdentity& other) const noexcept {
    return device == other.device && file == other.file;
  }
  bool operator!=(const FolderIdentity& other) const noexcept { return !(*this == other); }
};

// A folder held open for the whole call, and a text file being written in
// it. Each platform defines them; the shared code only passes them back.
struct SystemFolder;
struct SystemFile;

// Lets go of what is held (closing it quietly if still open) and frees it.
// Names in the folder stay as they are.
void release(SystemFolder* folder) noexcept;
void release(SystemFile* file) noexcept;

struct SystemRelease {
  template <typename Held>
  void operator()(Held* held) const noexcept {
    release(held);
  }
};
using FolderHandle = std::unique_ptr<SystemFolder, SystemRelease>;
using FileHandle = std::unique_ptr<SystemFile, SystemRelease>;

// --- Folders ---

// Holds the existing folder at `path`, as the caller gave it (a trailing
// separator, a link to a folder are fine). no_such_file_or_directory when
// nothing is there; not_a_directory when something else is.
std::error_code openFolder(const char* path, FolderHandle& folder) noexcept;
// Holds the folder in which `path`'s last name lies, and keeps that name,
// for makeFolder and openMadeFolder.
std::error_code openParentFolder(const char* path, FolderHandle& parent) noexcept;
// Creates the kept name in `parent` as a folder (mode 0777 less the umask
// on Linux). file_exists when anything is at the name already.
std::error_code makeFolder(SystemFolder& parent) noexcept;
// Holds the folder at the kept name, reached through `parent`, so that what
// was made is what is held. no_such_file_or_directory when nothing is there
// (a dangling link, say).
std::error_code openMadeFolder(SystemFolder& parent, FolderHandle& folder) noexcept;
// The held folder's identity, for the memory of the suffixes used in it.
std::error_code identityOf(SystemFolder& folder, FolderIdentity& identity) noexcept;
// The folder as the result names it, where that is not the folder argument
// itself: a name that is relative to a drive's own current folder ("C:" or
// "C:notes" on Windows) is reported as the folder it meant when the call
// held it ("C:\work\notes"). Null where the argument is reported as given.
const char* resolvedFolderName(const SystemFolder& folder) noexcept;
// Whether anything at all is at `name` in the folder: a file, a folder, a
// link (dangling, or looping, too; a link is never followed).
std::error_code probeName(SystemFolder& folder, const std::string& name, bool& taken) noexcept;
// Makes the folder's entries last on the device, among them `textName`,
// just given to `text` (which may be open or closed by now). The flush must
// be one whose failure is seen: a folder that cannot be flushed on its own
// is flushed through something that can, or the call fails.
std::error_code flushFolder(SystemFolder& folder, SystemFile& text,
                            const std::string& textName) noexcept;

// --- Texts ---

// Creates, in the folder, a file open for writing that has no name.
// operation_not_supported (or is_a_directory, or invalid_argument, as
// kernels that predate unnamed files answer) where there are none.
std::error_code createUnnamed(SystemFolder& folder, FileHandle& file) noexcept;
// Creates `name` in the folder as a new file open for writing: file_exists
// if anything is at the name; a link there is never followed.
std::error_code createTemporary(SystemFolder& folder, const std::string& name,
                                FileHandle& file) noexcept;
// Writes all of `size` bytes, however many calls it takes.
std::error_code writeAll(SystemFile& file, const char* bytes, std::size_t size) noexcept;
// Flushes the file's bytes to the device.
std::error_code flushFile(SystemFile& file) noexcept;
// Whether the file is closed before it is named: true where the name is
// given through the temporary name, since close is where a network file
// system reports a write that did not arrive; false for an unnamed file
// (closing it would remove it) and for one named through its own handle.
bool closesBeforeNaming(const SystemFile& file) noexcept;
// Closes the file; it is closed afterwards whatever the outcome.
std::error_code closeFile(SystemFile& file) noexcept;

// Each of the four gives the text `name` in its folder and never replaces
// anything: file_exists if the name is taken, and then nothing changed.
//
// An unnamed file, through its open handle (Linux: AT_EMPTY_PATH). Kernels
// that do not grant that say no_such_file_or_directory or
// operation_not_permitted.
std::error_code linkUnnamed(SystemFile& file, const std::string& name) noexcept;
// An unnamed file, through a path to its open handle (Linux: /proc).
std::error_code linkUnnamedByPath(SystemFile& file, const std::string& name) noexcept;
// A file with the temporary name `temporary`, by a second name: the
// temporary name stays. File systems without hard links (and platforms that
// name the file through its handle) say operation_not_permitted or
// operation_not_supported.
std::error_code linkTemporary(SystemFile& file, const std::string& temporary,
                              const std::string& name) noexcept;
// A file with the temporary name `temporary`, by moving it: the temporary
// name goes.
std::error_code moveTemporary(SystemFile& file, const std::string& temporary,
                              const std::string& name) noexcept;

// Removes the temporary name `temporary` of the file.
std::error_code removeTemporary(SystemFile& file, const std::string& temporary) noexcept;
// Takes back `name`, the final name this call gave the file.
// no_such_file_or_directory if it is gone already.
std::error_code withdrawName(SystemFile& file, const std::string& name) noexcept;

}  // namespace textout::detail
