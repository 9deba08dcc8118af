// Stores a text in a new file named after the local date and time of the
// call, inside a named folder. Each call makes a new file: an existing file
// is never overwritten, and a symbolic link at the chosen name is never
// followed.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <system_error>

#include "textout/textout_export.h"

// What became of one writeTimestampedText call.
struct TimestampedTextResult {
  // True only when the whole text is in the file and the file is closed.
  bool ok = false;
  // On success, the file that holds the text: "./<folder>/<name>" for a
  // relative folder, "<folder>/<name>" for an absolute one. On failure, the
  // file the writer was trying to create when it stopped (the writer left
  // nothing of its own there), or empty if it stopped before choosing one.
  std::string path;
  // Why the call failed; empty on success.
  std::error_code error;

  explicit operator bool() const noexcept { return ok; }
};

// Creates `folder` (its parent must exist; an existing folder is fine) and
// writes the bytes of `text`, up to its terminating NUL, unchanged into a new
// file there named like "2026年3月3日9時5分7秒.txt" after the local time of
// the call. If that name is taken, the next free one of "..._2.txt",
// "..._3.txt", ... is used. Both arguments are NUL-terminated strings; a null
// pointer or an empty folder name is refused with std::errc::invalid_argument.
// Throws nothing and prints nothing: every failure is in the result, and a
// failure leaves no partial file behind.
TEXTOUT_EXPORT TimestampedTextResult writeTimestampedText(const char* folder,
                                                          const char* text) noexcept;

namespace textout::detail {

// How many names ("<time>.txt", "<time>_2.txt", ...) one call tries before it
// gives up with std::errc::file_exists. A thousand texts in the same second
// means something is looping; failing then is better than probing names
// without end.
inline constexpr int kMaxNameAttempts = 1000;

// Supplies the broken-down local time of "now". Production code reads the
// system clock; tests give a fixed time or a failure.
using LocalClock = std::function<std::error_code(std::tm& out)>;

// The file name for attempt 1, 2, 3, ... at the given local time:
// "2026年3月3日9時5分7秒.txt", "2026年3月3日9時5分7秒_2.txt", ...
// Numbers are plain decimal without leading zeros and the year is in full.
// Throws std::bad_alloc if memory runs out.
std::string timestampedFileName(const std::tm& when, int attempt);

// Breaks `t` down into local time under the process's current time-zone
// rules. Fails (EOVERFLOW) when the year does not fit the broken-down form.
std::error_code localTimeOf(std::time_t t, std::tm& out) noexcept;

// writeTimestampedText with the clock supplied by the caller.
TimestampedTextResult writeTimestampedTextWith(const LocalClock& clock, const char* folder,
                                               const char* text) noexcept;

}  // namespace textout::detail
