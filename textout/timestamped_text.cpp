// SPDX-License-Identifier: MIT
// The writer's logic, the same on every platform: the arguments, the clock,
// the name and its suffix, the order of the system's operations, the
// clean-up after a failure, and what the result says. The operations
// themselves, and every way a system has of carrying them out, are in one
// file per platform behind textout/platform.h.
#include "textout/timestamped_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "textout/platform.h"
#include "textout/writer_internals.h"

namespace textout::detail {
namespace {

// The date and time characters in UTF-8, the encoding of file names on Linux
// and of the names handed to the Windows layer.
constexpr const char kYear[] = "\xE5\xB9\xB4";    // 年
constexpr const char kMonth[] = "\xE6\x9C\x88";   // 月
constexpr const char kDay[] = "\xE6\x97\xA5";     // 日
constexpr const char kHour[] = "\xE6\x99\x82";    // 時
constexpr const char kMinute[] = "\xE5\x88\x86";  // 分
constexpr const char kSecond[] = "\xE7\xA7\x92";  // 秒

bool sameSecond(const std::tm& a, const std::tm& b) noexcept {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

struct FolderIdentityHash {
  std::size_t operator()(const FolderIdentity& folder) const noexcept {
    std::uint64_t h = folder.device * 0x9E3779B97F4A7C15ULL;
    h ^= folder.file + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= folder.birth + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// The last suffix this process gave a text in each folder written in the
// current second, so that the next text of that second starts looking just
// past it: one try instead of a search, however many folders, and texts of
// one second sort in the order they were stored. A hash table, so that the
// first call into a folder costs the same beside 100,000 others as beside
// none. A new second forgets the last one's folders; that costs one step
// per folder forgotten, which the calls that wrote them paid for already.
class UsedSuffixes {
 public:
  // The suffix to try first; a folder the call made starts afresh, whatever
  // this process stored in a folder that had its identity before. Also
  // makes the folder's entry, so that remember(), which runs once the text
  // has its name, where nothing may allocate, only updates it. Throws
  // std::bad_alloc if memory runs out.
  std::uint64_t next(const FolderIdentity& folder, const std::tm& second, bool made) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!sameSecond(second_, second)) {
      second_ = second;
      // Free what a burst of many folders took; keep the usual few.
      if (used_.size() > kFoldersKept) {
        Map().swap(used_);
      } else {
        used_.clear();
      }
    }
    std::uint64_t& last = used_[folder];
    if (made) {
      last = 0;
    }
    return last + 1;
  }

  void remember(const FolderIdentity& folder, const std::tm& second,
                std::uint64_t suffix) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!sameSecond(second_, second)) {
      return;  // another call has moved on to a later second
    }
    const auto found = used_.find(folder);
    if (found != used_.end()) {
      // Another thread may have gone further in the same second already.
      found->second = std::max(found->second, suffix);
    }
  }

  void clear() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    used_.clear();
    second_ = std::tm{};
  }

 private:
  using Map = std::unordered_map<FolderIdentity, std::uint64_t, FolderIdentityHash>;
  static constexpr std::size_t kFoldersKept = 64;

  std::mutex mutex_;
  std::tm second_{};
  Map used_;
};

UsedSuffixes& usedSuffixes() {
  static UsedSuffixes suffixes;
  return suffixes;
}

TimestampedTextResult failure(std::error_code error, std::string path = {}) noexcept {
  TimestampedTextResult result;
  result.error = error;
  result.path = std::move(path);
  return result;
}

// One text on its way into the folder, and what the call has made of it.
struct Text {
  Held<SystemFile> file;
  bool open = false;
  std::string temporaryPath;  // its temporary name as reported; empty where it has none
  std::string path;           // the final name being tried, as reported
};

// Gives the text a free name of its second. The name is confirmed by the
// exclusive naming itself, so a name taken by another writer between the
// search and the naming only sends the search further. Everything the
// result needs is made before each try, so that nothing is left to
// allocate once the text has its name.
std::error_code nameFreely(const Operations& ops, SystemFolder& folder,
                           const HeldFolderFacts& facts, const std::tm& when, bool durable,
                           Text& text, bool& leftAtName) {
  UsedSuffixes& used = usedSuffixes();
  std::uint64_t suffix = used.next(facts.identity, when, facts.made);
  const SuffixProbe isTaken = [&](std::uint64_t candidate, bool& taken) {
    return ops.isTaken(folder, timestampedFileName(when, candidate), taken);
  };
  for (;;) {
    const std::string name = timestampedFileName(when, suffix);
    text.path = facts.prefix + name;
    const std::error_code error = ops.nameText(*text.file, name, durable, leftAtName);
    if (!error) {
      used.remember(facts.identity, when, suffix);
      return {};
    }
    if (error != std::errc::file_exists || leftAtName) {
      return error;
    }
    // The next one after the taken one: the search starts there.
    if (const std::error_code searchError = findFreeSuffix(suffix + 1, isTaken, suffix)) {
      return searchError;
    }
  }
}

// Whether taking back the name of `role` left it in place. A name that is
// gone already, or leads to another file by now, is not left.
bool stays(const Operations& ops, Text& text, NameRole role) noexcept {
  const std::error_code error = ops.removeName(*text.file, role);
  return error && error != std::errc::no_such_file_or_directory;
}

// The text was not stored: takes back what the call gave it (the final name
// when `leftAtName`, the temporary name) and closes it. The error is the
// one reported; the path names the final name given or being tried, and the
// result says which names could not be taken back.
TimestampedTextResult discard(const Operations& ops, Text& text, std::error_code error,
                              bool leftAtName) noexcept {
  if (!text.file) {
    return failure(error, std::move(text.path));
  }
  const bool nameLeft = leftAtName && stays(ops, text, NameRole::final);
  const bool temporaryLeft = stays(ops, text, NameRole::temporary);
  if (text.open) {
    ops.closeText(*text.file);  // the text is thrown away; only its names matter
  }
  TimestampedTextResult result = failure(error, std::move(text.path));
  result.pathLeft = nameLeft;
  if (temporaryLeft) {
    result.temporaryPath = std::move(text.temporaryPath);
  }
  return result;
}

// After the text has its name: closes it. If that fails, the name is taken
// back. Nothing here allocates.
TimestampedTextResult finish(const Operations& ops, Text& text) noexcept {
  const std::error_code error = ops.closeText(*text.file);
  text.open = false;
  if (!error) {
    TimestampedTextResult result;
    result.ok = true;
    result.path = std::move(text.path);
    return result;
  }
  // The call is about to say the text was not stored: take its name back.
  // Whether that works or not, the path names it.
  const bool nameLeft = stays(ops, text, NameRole::final);
  TimestampedTextResult result = failure(error, std::move(text.path));
  result.pathLeft = nameLeft;
  return result;
}

// Stores the text in the held folder. On failure nothing of the call's
// making is left in the folder but the folder itself, or the result names
// what is.
TimestampedTextResult storeIn(const Operations& ops, SystemFolder& folder,
                              const HeldFolderFacts& facts, const char* bytes, const std::tm& when,
                              const TimestampedTextOptions& options) noexcept {
  Text text;
  std::error_code error;
  bool leftAtName = false;
  try {
    std::string temporary;
    error = ops.createText(folder, text.file, temporary);
    text.open = text.file != nullptr;
    if (!temporary.empty()) {
      text.temporaryPath = facts.prefix + temporary;
    }
    if (!error) {
      error = ops.writeText(*text.file, bytes, std::strlen(bytes));
    }
    if (!error && options.durable) {
      error = ops.flushText(*text.file);
    }
    if (!error) {
      error = nameFreely(ops, folder, facts, when, options.durable, text, leftAtName);
    }
  } catch (const std::bad_alloc&) {
    error = std::make_error_code(std::errc::not_enough_memory);
  }
  if (error) {
    return discard(ops, text, error, leftAtName);
  }
  return finish(ops, text);
}

}  // namespace

std::string timestampedFileName(const std::tm& when, std::uint64_t suffix) {
  // The year in long long: tm_year + 1900 overflows int near INT_MAX.
  std::string name = std::to_string(1900LL + when.tm_year) + kYear +
                     std::to_string(when.tm_mon + 1) + kMonth + std::to_string(when.tm_mday) +
                     kDay + std::to_string(when.tm_hour) + kHour + std::to_string(when.tm_min) +
                     kMinute + std::to_string(when.tm_sec) + kSecond;
  if (suffix > 1) {
    name += "_" + std::to_string(suffix);
  }
  name += ".txt";
  return name;
}

std::error_code checkClockTime(const std::tm& when) noexcept {
  // 60 seconds: localtime reports a leap second that way.
  const bool inRange = when.tm_mon >= 0 && when.tm_mon <= 11 && when.tm_mday >= 1 &&
                       when.tm_mday <= 31 && when.tm_hour >= 0 && when.tm_hour <= 23 &&
                       when.tm_min >= 0 && when.tm_min <= 59 && when.tm_sec >= 0 &&
                       when.tm_sec <= 60;
  return inRange ? std::error_code() : std::make_error_code(std::errc::value_too_large);
}

std::error_code findFreeSuffix(std::uint64_t from, const SuffixProbe& isTaken,
                               std::uint64_t& suffix) {
  // Gallop: from, from+1, from+2, from+4, ... until a free one.
  std::uint64_t lastTaken = from - 1;  // from >= 1: suffixes start at 1
  std::uint64_t step = 0;
  std::uint64_t candidate = from;
  for (;;) {
    if (candidate > kMaxSuffix) {
      // The gallop overshot the range: kMaxSuffix itself is the last to try.
      if (lastTaken >= kMaxSuffix) {
        return std::make_error_code(std::errc::file_exists);
      }
      candidate = kMaxSuffix;
    }
    bool taken = false;
    if (const std::error_code error = isTaken(candidate, taken)) {
      return error;
    }
    if (!taken) {
      break;
    }
    lastTaken = candidate;
    step = step == 0 ? 1 : step * 2;
    candidate = from + step;
  }
  // Bisect between the last taken and the first free one seen.
  std::uint64_t firstFree = candidate;
  while (firstFree - lastTaken > 1) {
    const std::uint64_t middle = lastTaken + (firstFree - lastTaken) / 2;
    bool taken = false;
    if (const std::error_code error = isTaken(middle, taken)) {
      return error;
    }
    (taken ? lastTaken : firstFree) = middle;
  }
  suffix = firstFree;
  return {};
}

void forgetUsedSuffixes() noexcept { usedSuffixes().clear(); }

TimestampedTextResult writeTimestampedTextWith(const LocalClock& clock,
                                               const Operations& operations, const char* folder,
                                               const char* text,
                                               const TimestampedTextOptions& options) noexcept {
  const Operations& ops = operations;
  if (folder == nullptr || text == nullptr || folder[0] == '\0') {
    return failure(std::make_error_code(std::errc::invalid_argument));
  }
  try {
    // The time comes first so that a clock failure leaves no folder behind.
    std::tm when{};
    if (const std::error_code error = clock(when)) {
      return failure(error);
    }
    if (const std::error_code error = checkClockTime(when)) {
      return failure(error);
    }
    Held<SystemFolder> held;
    HeldFolderFacts facts;
    if (const std::error_code error =
            ops.holdFolder(folder, timestampedFileName(when, 1), held, facts)) {
      return failure(error);
    }
    return storeIn(ops, *held, facts, text, when, options);
  } catch (const std::bad_alloc&) {
    return failure(std::make_error_code(std::errc::not_enough_memory));
  } catch (...) {
    // Only a supplied clock could throw anything else; the promise is still
    // that nothing escapes.
    return failure(std::make_error_code(std::errc::io_error));
  }
}

}  // namespace textout::detail

namespace {

std::error_code systemLocalTime(std::tm& out) {
  // time() rather than clock_gettime(CLOCK_REALTIME): the kernel stamps a
  // file's modification time from the coarse clock that time() reads, which
  // can lag the fine one by a tick; from time() the name agrees with the
  // file's own time. Its failure value is also a real second (1969-12-31
  // 23:59:59 UTC), so errno tells the two apart.
  errno = 0;
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1) && errno != 0) {
    return std::error_code(errno, std::system_category());
  }
  return textout::detail::systemOperations().localTime(now, out);
}

}  // namespace

TimestampedTextResult writeTimestampedText(const char* folder, const char* text) noexcept {
  return writeTimestampedText(folder, text, TimestampedTextOptions{});
}

TimestampedTextResult writeTimestampedText(const char* folder, const char* text,
                                           const TimestampedTextOptions& options) noexcept {
  // A std::function holding a plain function pointer does not allocate.
  return textout::detail::writeTimestampedTextWith(systemLocalTime, folder, text, options);
}
