// SPDX-License-Identifier: MIT
// The writer's parts below its public interface, for the writer itself and
// its tests: the name, the clock, the search for a free suffix, and the seam
// through which tests make a system step fail. Not installed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <system_error>

#include "textout/timestamped_text.h"

namespace textout::detail {

// Suffixes run 1 (no suffix), 2, 3, ... A folder fills up long before this;
// the bound only keeps the arithmetic of the search from overflowing.
inline constexpr std::uint64_t kMaxSuffix = std::uint64_t{1} << 62;

// Supplies the broken-down local time of "now". Production code reads the
// system clock; tests give a fixed time or a failure.
using LocalClock = std::function<std::error_code(std::tm& out)>;

// The file name for suffix 1, 2, 3, ... at the given local time:
// "2026年3月3日9時5分7秒.txt", "2026年3月3日9時5分7秒_2.txt", ...
// Numbers are plain decimal without leading zeros and the year is in full.
// `when` must hold fields in range (see checkClockTime). Throws
// std::bad_alloc if memory runs out.
std::string timestampedFileName(const std::tm& when, std::uint64_t suffix);

// Refuses (value_too_large) a broken-down time whose fields are outside the
// ranges a calendar date has, so that no arithmetic on them can overflow and
// no name can carry a month 13 or a negative hour.
std::error_code checkClockTime(const std::tm& when) noexcept;

// Breaks `t` down into local time under the process's current time-zone
// rules. Fails (EOVERFLOW) when the year does not fit the broken-down form.
std::error_code localTimeOf(std::time_t t, std::tm& out) noexcept;

// Answers whether a suffix's name is taken: sets `taken`, or fails.
using SuffixProbe = std::function<std::error_code(std::uint64_t suffix, bool& taken)>;

// Finds a free suffix at or after `from`, in O(log k) probes when the k
// suffixes from `from` on are taken: it gallops over from, from+1, from+2,
// from+4, ... to the first free one, then bisects back to the lowest free
// suffix after the last taken one it saw. Texts are stored in suffix order,
// so the taken suffixes form a run and the result is the run's end + 1; a
// hole left by a removed file may be found instead, which is harmless, since
// the caller confirms the name with an exclusive create anyway.
// Fails with file_exists beyond kMaxSuffix.
std::error_code findFreeSuffix(std::uint64_t from, const SuffixProbe& isTaken,
                               std::uint64_t& suffix);

// The hidden temporary name made from 64 random bits: ".textout-", 16
// lowercase hexadecimal digits, ".tmp". The leading dot keeps it out of
// ordinary listings on Linux; the fixed prefix and suffix let a cleaner
// recognise one a crash left behind. Throws std::bad_alloc if memory runs out.
std::string temporaryName(std::uint64_t random);

// Whether `name` is one temporaryName makes, so that a cleaner or a checker
// can tell a text left unnamed by a crash from a stored one.
bool isTemporaryName(const std::string& name) noexcept;

// writeTimestampedText with the clock supplied by the caller.
TimestampedTextResult writeTimestampedTextWith(const LocalClock& clock, const char* folder,
                                               const char* text,
                                               const TimestampedTextOptions& options = {}) noexcept;

// Forgets the suffixes this process has used, as a new process would.
void forgetUsedSuffixes() noexcept;

// Every step the writer takes through the operating system, each asked of
// the fault seam just before the primitive it names (textout/platform.h).
enum class Step {
  openFolder,      // open the folder (or its parent, to create it)
  makeFolder,      // create the folder
  openMadeFolder,  // open the folder just created, through its parent
  createUnnamed,   // create the text as a file with no name yet (O_TMPFILE)
  createNamed,     // create the text under a hidden temporary name instead
  write,           // write the text
  syncText,        // flush the text to the device
  closeText,       // close the text
  probeName,       // look whether a final name is taken
  link,            // give the text its final name
  linkEmptyPath,   // ... through its open handle (refused: through /proc instead)
  hardLink,        // ... by a hard link to the temporary name (refused: by a move)
  removeTemp,      // remove the hidden temporary name
  syncFolder,      // flush the folder
  syncParent,      // flush the parent of a folder the call created
  removeName,      // take the final name back, when a later step failed
};

// The fault seam, in the manner of a fault-injecting OS layer: while set,
// it is asked before every step and a non-zero answer makes that step fail
// with that error without running it. For tests only; not thread-safe.
using FaultInjector = std::function<std::error_code(Step)>;
void setFaultInjector(FaultInjector injector);

}  // namespace textout::detail
