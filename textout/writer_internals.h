// SPDX-License-Identifier: MIT
// The writer's parts below its public interface, for the writer itself and
// its tests: the name, the clock, the search for a free suffix, and the
// entry point that takes the table of system operations, through which
// tests put a table of their own in front of the real one. Not installed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <system_error>

#include "textout/platform.h"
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

// Answers whether a suffix's name is taken: sets `taken`, or fails.
using SuffixProbe = std::function<std::error_code(std::uint64_t suffix, bool& taken)>;

// Finds a free suffix at or after `from`, in O(log k) probes when the k
// suffixes from `from` on are taken: it gallops over from, from+1, from+2,
// from+4, ... to the first free one, then bisects back to the lowest free
// suffix after the last taken one it saw. Texts are stored in suffix order,
// so the taken suffixes form a run and the result is the run's end + 1; a
// hole left by a removed file may be found instead, which is harmless, since
// the caller confirms the name with an exclusive naming anyway.
// Fails with file_exists beyond kMaxSuffix.
std::error_code findFreeSuffix(std::uint64_t from, const SuffixProbe& isTaken,
                               std::uint64_t& suffix);

// writeTimestampedText with the clock and the system's operations supplied
// by the caller.
TimestampedTextResult writeTimestampedTextWith(const LocalClock& clock,
                                               const Operations& operations, const char* folder,
                                               const char* text,
                                               const TimestampedTextOptions& options = {}) noexcept;
// ... with the running system's operations.
inline TimestampedTextResult writeTimestampedTextWith(
    const LocalClock& clock, const char* folder, const char* text,
    const TimestampedTextOptions& options = {}) noexcept {
  return writeTimestampedTextWith(clock, systemOperations(), folder, text, options);
}

// Forgets the suffixes this process has used, as a new process would.
void forgetUsedSuffixes() noexcept;

}  // namespace textout::detail
