// The writer's logic, the same on every platform: the arguments, the clock,
// the name and its suffix, and what the result says. The system calls are in
// one file per platform behind textout/platform.h.
#include "textout/timestamped_text.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

FaultInjector& faultInjector() {
  static FaultInjector injector;
  return injector;
}

// The last suffix this process gave a text, per folder and second, so that
// the next text of that second starts looking just past it: one try instead
// of a search, and texts of one second sort in the order they were stored.
struct UsedSuffix {
  FolderIdentity folder;
  std::tm second{};
  std::uint64_t suffix = 0;
};

bool sameSecond(const std::tm& a, const std::tm& b) noexcept {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

class UsedSuffixes {
 public:
  std::uint64_t next(const FolderIdentity& folder, const std::tm& second) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const UsedSuffix& used : used_) {
      if (used.folder == folder && sameSecond(used.second, second)) {
        return used.suffix + 1;
      }
    }
    return 1;
  }

  void remember(const FolderIdentity& folder, const std::tm& second, std::uint64_t suffix) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (UsedSuffix& used : used_) {
      if (used.folder == folder) {
        // Another thread may have gone further in the same second already.
        if (!sameSecond(used.second, second) || used.suffix < suffix) {
          used.second = second;
          used.suffix = suffix;
        }
        return;
      }
    }
    // Only the folders written lately matter; a process that writes into
    // ever new folders must not grow this without end.
    if (used_.size() >= kFoldersKept) {
      used_.erase(used_.begin());
    }
    used_.push_back(UsedSuffix{folder, second, suffix});
  }

  void clear() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    used_.clear();
  }

 private:
  static constexpr std::size_t kFoldersKept = 64;
  std::mutex mutex_;
  std::vector<UsedSuffix> used_;
};

UsedSuffixes& usedSuffixes() {
  static UsedSuffixes suffixes;
  return suffixes;
}

// The file's path as reported to the caller. A relative folder keeps the
// "./" prefix the writer has always reported; an absolute one must not get
// it, or the path would point under the working folder instead.
std::string filePath(const char* folder, const std::string& name) {
  std::string path;
  if (!isAbsoluteFolder(folder)) {
    path = "./";
  }
  path += folder;
  path += separatorAfter(path);
  path += name;
  return path;
}

TimestampedTextResult failure(std::error_code error, std::string path = {}) noexcept {
  TimestampedTextResult result;
  result.error = error;
  result.path = std::move(path);
  return result;
}

// Gives the sealed text a free name of its second and returns it. The name
// is confirmed by the exclusive link itself, so a name taken by another
// writer between the search and the link only sends the search further.
std::error_code publishUnderFreeName(PendingText& text, Folder& folder, const std::tm& when,
                                     std::string& name) {
  UsedSuffixes& used = usedSuffixes();
  std::uint64_t suffix = used.next(folder.identity(), when);
  const SuffixProbe isTaken = [&](std::uint64_t candidate, bool& taken) {
    return folder.isTaken(timestampedFileName(when, candidate), taken);
  };
  for (;;) {
    name = timestampedFileName(when, suffix);
    const std::error_code error = text.publish(name);
    if (!error) {
      used.remember(folder.identity(), when, suffix);
      return {};
    }
    if (error != std::errc::file_exists) {
      return error;
    }
    if (const std::error_code searchError = findFreeSuffix(suffix + 1, isTaken, suffix)) {
      return searchError;
    }
  }
}

// Stores the text in the opened folder. On failure nothing of the call's
// making is left in the folder, or the result names what is.
TimestampedTextResult storeIn(Folder& folder, const char* folderName, const char* text,
                              const std::tm& when, const TimestampedTextOptions& options) {
  PendingText pending(folder);
  std::string name;
  auto failed = [&](std::error_code error) {
    if (const std::error_code cleanup = pending.discard()) {
      return failure(cleanup, filePath(folderName, pending.leftover()));
    }
    return failure(error, name.empty() ? std::string() : filePath(folderName, name));
  };

  if (const std::error_code error = pending.create()) {
    return failure(error);
  }
  if (const std::error_code error = pending.write(text, std::strlen(text))) {
    return failed(error);
  }
  if (const std::error_code error = pending.seal(options.durable)) {
    return failed(error);
  }
  if (const std::error_code error = publishUnderFreeName(pending, folder, when, name)) {
    return failed(error);
  }
  if (const std::error_code error = pending.finish(options.durable)) {
    const std::string& left = pending.leftover();
    return failure(error, filePath(folderName, left.empty() ? name : left));
  }
  TimestampedTextResult result;
  result.ok = true;
  result.path = filePath(folderName, name);
  return result;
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

std::string temporaryName(std::uint64_t random) {
  constexpr const char digits[] = "0123456789abcdef";
  std::string name = ".textout-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += digits[(random >> shift) & 0xF];
  }
  return name + ".tmp";
}

std::error_code findFreeSuffix(std::uint64_t from, const SuffixProbe& isTaken,
                               std::uint64_t& suffix) {
  // Gallop: from, from+1, from+2, from+4, ... until a free one.
  std::uint64_t lastTaken = from - 1;  // from >= 1: suffixes start at 1
  std::uint64_t step = 0;
  std::uint64_t candidate = from;
  for (;;) {
    if (candidate > kMaxSuffix) {
      return std::make_error_code(std::errc::file_exists);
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

void setFaultInjector(FaultInjector injector) { faultInjector() = std::move(injector); }

std::error_code injectedFault(Step step) noexcept {
  const FaultInjector& injector = faultInjector();
  return injector ? injector(step) : std::error_code();
}

TimestampedTextResult writeTimestampedTextWith(const LocalClock& clock, const char* folder,
                                               const char* text,
                                               const TimestampedTextOptions& options) noexcept {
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
    Folder opened;
    if (const std::error_code error = opened.open(folder)) {
      return failure(error);
    }
    TimestampedTextResult result;
    try {
      result = storeIn(opened, folder, text, when, options);
    } catch (const std::bad_alloc&) {
      // The pending text is discarded by its destructor.
      result = failure(std::make_error_code(std::errc::not_enough_memory));
    }
    if (!result.ok) {
      if (const std::error_code cleanup = opened.removeIfCreatedAndEmpty()) {
        result = failure(cleanup, filePath(folder, ""));
      }
    }
    return result;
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
  return textout::detail::localTimeOf(now, out);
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
