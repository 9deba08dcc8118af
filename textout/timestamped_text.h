// SPDX-License-Identifier: MIT
// The writer's own C++ interface, below the exported C one
// (textout/textout.h), which is built on it; the tests and the tools in this
// tree call it directly. Not installed.
//
// Stores a text in a new file named after the local date and time of the
// call, inside a named folder. A stored text is whole and lasting: the file
// gets its name only once every byte is in it (and, by default, on the
// storage device), an existing file is never overwritten, and a symbolic link
// at the chosen name is never followed.
#pragma once

#include <string>
#include <system_error>

// What became of one writeTimestampedText call.
struct TimestampedTextResult {
  // True only when the whole text is in the file under its final name (and,
  // for a durable call, on the storage device).
  bool ok = false;
  // On success, the file that holds the text: "./<folder>/<name>" for a
  // relative folder, "<folder>/<name>" for an absolute one; on Windows, a
  // folder relative to a drive's own current folder ("C:notes") is named as
  // the folder it meant ("C:\work\notes\<name>"). On failure, the final
  // name the writer gave the text or was trying to give it when it stopped,
  // or empty if it stopped before choosing one.
  std::string path;
  // On failure, whether something of the call's making is still at `path`
  // (the text, whole or, where it was being copied there, in part) because it could not
  // be removed.
  bool pathLeft = false;
  // On failure, the path of the text's hidden temporary name when it could
  // not be removed (the text is whole there); empty otherwise.
  std::string temporaryPath;
  // Why the call failed, the first failure when more than one step failed;
  // empty on success.
  std::error_code error;

  explicit operator bool() const noexcept { return ok; }
};

// How a text is stored.
struct TimestampedTextOptions {
  // Flush the text to the storage device before it gets its name, and the
  // folder after, so that a text reported stored survives a power cut. Turn
  // it off only for texts that may be lost, when the cost of the flushes
  // (milliseconds on most disks) matters more.
  bool durable = true;
};

// Creates `folder` (its parent must exist; an existing folder is fine) and
// stores the bytes of `text`, up to its terminating NUL, unchanged in a new
// file there named like "2026年3月3日9時5分7秒.txt" after the local time of
// the call. If that name is taken, a free one of "..._2.txt", "..._3.txt",
// ... is used; texts stored by one process within one second get increasing
// numbers. Both arguments are NUL-terminated strings; a null pointer or an
// empty folder name is refused with std::errc::invalid_argument, and a folder
// whose file's path would be longer than the system takes (PATH_MAX on Linux)
// with std::errc::filename_too_long, before anything is made. Throws
// nothing and prints nothing: every failure is in the result, and a failed
// call leaves nothing of its own making behind but the folder, if it created
// it (another writer may be using it by then).
//
// The two-argument form is durable.
TimestampedTextResult writeTimestampedText(const char* folder, const char* text) noexcept;
TimestampedTextResult writeTimestampedText(const char* folder, const char* text,
                                           const TimestampedTextOptions& options) noexcept;
