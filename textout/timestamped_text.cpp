// SPDX-License-Identifier: MIT
// The writer's logic, the same on every platform: the arguments, the clock,
// the name and its suffix, the order of the system steps and the fault seam
// asked before each, the fallbacks where a system lacks a feature, the
// clean-up after a failure, and what the result says. The system calls are
// in one file per platform behind textout/platform.h.
#include "textout/timestamped_text.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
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

FaultInjector& faultInjector() {
  static FaultInjector injector;
  return injector;
}

// Takes one step: asks the fault seam first, and runs the primitive only if
// the seam lets it.
template <typename Primitive>
std::error_code take(Step step, Primitive primitive) {
  const FaultInjector& injector = faultInjector();
  if (injector) {
    if (const std::error_code error = injector(step)) {
      return error;
    }
  }
  return primitive();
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

// A fixed number of slots: remember runs after the text has its name, where
// nothing may allocate.
class UsedSuffixes {
 public:
  std::uint64_t next(const FolderIdentity& folder, const std::tm& second) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (used_[i].folder == folder && sameSecond(used_[i].second, second)) {
        return used_[i].suffix + 1;
      }
    }
    return 1;
  }

  void remember(const FolderIdentity& folder, const std::tm& second,
                std::uint64_t suffix) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      UsedSuffix& used = used_[i];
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
    // ever new folders replaces the one it wrote into longest ago.
    used_[oldest_] = UsedSuffix{folder, second, suffix};
    oldest_ = (oldest_ + 1) % kFoldersKept;
    count_ = count_ < kFoldersKept ? count_ + 1 : count_;
  }

  void clear() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    count_ = 0;
    oldest_ = 0;
  }

 private:
  static constexpr std::size_t kFoldersKept = 64;
  std::mutex mutex_;
  std::array<UsedSuffix, kFoldersKept> used_{};
  std::size_t count_ = 0;
  std::size_t oldest_ = 0;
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

// The folder one call writes into, held for the whole call.
struct HeldFolder {
  FolderHandle folder;
  FolderHandle parent;  // held only when this call made the folder
  FolderIdentity identity;
};

// Holds the folder, creating it first when it is missing. Every later step
// goes through what is held here, so the name is resolved once.
std::error_code holdFolder(const char* path, HeldFolder& held) {
  std::error_code error = take(Step::openFolder, [&] { return openFolder(path, held.folder); });
  if (error == std::errc::no_such_file_or_directory) {
    // Missing: create it from its parent, and open it through the parent, so
    // that what is created is what is opened.
    if ((error = take(Step::openFolder, [&] { return openParentFolder(path, held.parent); }))) {
      return error;
    }
    error = take(Step::makeFolder, [&] { return makeFolder(*held.parent); });
    // file_exists: another process made it meanwhile, or a dangling link is
    // there (the open below then says so).
    if (error && error != std::errc::file_exists) {
      return error;
    }
    const bool made = !error;
    error = take(Step::openMadeFolder, [&] { return openMadeFolder(*held.parent, held.folder); });
    if (!made) {
      held.parent.reset();
    }
  }
  if (error) {
    return error;
  }
  return identityOf(*held.folder, held.identity);
}

// One text on its way into the folder, and what the call has made of it.
struct Text {
  FileHandle file;
  bool open = false;
  std::string temporary;      // its temporary name; empty for an unnamed file
  std::string temporaryPath;  // that name as reported
  std::string name;           // the final name given, or being tried
  std::string path;           // that name as reported
};

// Creates the file the text goes into: a file with no name where the system
// has them, else a new hidden temporary name.
std::error_code createText(SystemFolder& folder, const char* folderName, Text& text) {
  std::error_code error =
      take(Step::createUnnamed, [&] { return createUnnamed(folder, text.file); });
  // File systems without unnamed files say EOPNOTSUPP; kernels that predate
  // them take O_TMPFILE for O_DIRECTORY and say EISDIR, or EINVAL.
  if (error == std::errc::operation_not_supported || error == std::errc::is_a_directory ||
      error == std::errc::invalid_argument) {
    // A clash with another writer's temporary name is all but impossible;
    // a few tries settle it.
    constexpr int kTries = 100;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      std::string name = temporaryName(randomBits());
      error = take(Step::createNamed, [&] { return createTemporary(folder, name, text.file); });
      if (!error) {
        text.temporary = std::move(name);
      }
      if (error != std::errc::file_exists) {
        break;
      }
    }
  }
  if (error) {
    return error;
  }
  text.open = true;
  if (!text.temporary.empty()) {
    text.temporaryPath = filePath(folderName, text.temporary);
  }
  return {};
}

std::error_code closeText(Text& text) {
  text.open = false;
  return take(Step::closeText, [&] { return closeFile(*text.file); });
}

// Gives the text `text.name` without replacing anything: file_exists if the
// name is taken.
std::error_code nameText(Text& text) {
  return take(Step::link, [&] {
    std::error_code error;
    if (text.temporary.empty()) {
      error = take(Step::linkEmptyPath, [&] { return linkUnnamed(*text.file, text.name); });
      // Kernels before 6.10 grant the direct link only with
      // CAP_DAC_READ_SEARCH; a path to the open file links it for anyone.
      if (error == std::errc::no_such_file_or_directory ||
          error == std::errc::operation_not_permitted) {
        error = linkUnnamedByPath(*text.file, text.name);
      }
      return error;
    }
    error =
        take(Step::hardLink, [&] { return linkTemporary(*text.file, text.temporary, text.name); });
    // File systems without hard links (FAT, exFAT): move the temporary
    // instead, which refuses a taken name just as the link does.
    if (error == std::errc::operation_not_permitted ||
        error == std::errc::operation_not_supported) {
      error = moveTemporary(*text.file, text.temporary, text.name);
      if (!error) {
        text.temporary.clear();  // no temporary name is left to remove
      }
    }
    return error;
  });
}

// Gives the text a free name of its second. The name is confirmed by the
// exclusive naming itself, so a name taken by another writer between the
// search and the naming only sends the search further. Everything the
// result needs is made before each try, so that nothing is left to
// allocate once the text has its name.
std::error_code nameFreely(HeldFolder& held, const char* folderName, const std::tm& when,
                           Text& text) {
  UsedSuffixes& used = usedSuffixes();
  std::uint64_t suffix = used.next(held.identity, when);
  const SuffixProbe isTaken = [&](std::uint64_t candidate, bool& taken) {
    const std::string name = timestampedFileName(when, candidate);
    return take(Step::probeName, [&] { return probeName(*held.folder, name, taken); });
  };
  for (;;) {
    text.name = timestampedFileName(when, suffix);
    text.path = filePath(folderName, text.name);
    const std::error_code error = nameText(text);
    if (!error) {
      used.remember(held.identity, when, suffix);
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

// Before the text has its name, on failure: closes it and removes its
// temporary name. The step's error is the one reported; `path` names the
// temporary if it could not be removed, else the name being tried.
TimestampedTextResult discard(Text& text, std::error_code error) noexcept {
  if (text.open) {
    closeFile(*text.file);  // the text is being thrown away; only its name matters
    text.open = false;
  }
  if (!text.temporary.empty() &&
      take(Step::removeTemp, [&] { return removeTemporary(*text.file, text.temporary); })) {
    return failure(error, std::move(text.temporaryPath));
  }
  return failure(error, std::move(text.path));
}

// After the text has its name: lets go of the temporary name and the file
// and, when durable, makes the name last. If any of that fails, the name is
// taken back. Nothing here allocates.
TimestampedTextResult finish(HeldFolder& held, Text& text, bool durable) noexcept {
  std::error_code error;
  bool temporaryLeft = false;
  if (!text.temporary.empty()) {
    error = take(Step::removeTemp, [&] { return removeTemporary(*text.file, text.temporary); });
    temporaryLeft = static_cast<bool>(error);
  }
  if (!error && durable) {
    error =
        take(Step::syncFolder, [&] { return flushFolder(*held.folder, *text.file, text.name); });
    // A folder made by this call is itself a new name, in its parent.
    if (!error && held.parent) {
      error =
          take(Step::syncParent, [&] { return flushFolder(*held.parent, *text.file, text.name); });
    }
  }
  if (text.open) {
    const std::error_code closed = closeText(text);
    error = error ? error : closed;
  }
  if (!error) {
    TimestampedTextResult result;
    result.ok = true;
    result.path = std::move(text.path);
    return result;
  }
  // The call is about to say the text was not stored: take its name back.
  const std::error_code withdrawn =
      take(Step::removeName, [&] { return withdrawName(*text.file, text.name); });
  if (withdrawn && withdrawn != std::errc::no_such_file_or_directory) {
    return failure(error, std::move(text.path));
  }
  return failure(error, temporaryLeft ? std::move(text.temporaryPath) : std::move(text.path));
}

// Stores the text in the held folder. On failure nothing of the call's
// making is left in the folder but the folder itself, or the result names
// what is.
TimestampedTextResult storeIn(HeldFolder& held, const char* folderName, const char* text,
                              const std::tm& when, const TimestampedTextOptions& options) noexcept {
  Text pending;
  std::error_code error;
  try {
    if ((error = createText(*held.folder, folderName, pending))) {
      return failure(error);
    }
    error = take(Step::write, [&] { return writeAll(*pending.file, text, std::strlen(text)); });
    if (!error && options.durable) {
      error = take(Step::syncText, [&] { return flushFile(*pending.file); });
    }
    if (!error && closesBeforeNaming(*pending.file)) {
      error = closeText(pending);
    }
    if (!error) {
      error = nameFreely(held, folderName, when, pending);
    }
  } catch (const std::bad_alloc&) {
    error = std::make_error_code(std::errc::not_enough_memory);
  }
  if (error) {
    return discard(pending, error);
  }
  return finish(held, pending, options.durable);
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

namespace {

// The temporary name's pattern, made and recognised from the same parts.
constexpr std::string_view kTemporaryPrefix = ".textout-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::size_t kTemporaryDigits = 16;  // 64 bits, four to a digit

}  // namespace

std::string temporaryName(std::uint64_t random) {
  std::string name(kTemporaryPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHexDigits[(random >> shift) & 0xF];
  }
  name += kTemporarySuffix;
  return name;
}

bool isTemporaryName(const std::string& name) noexcept {
  const std::string_view view = name;
  if (view.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
      view.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix ||
      view.substr(kTemporaryPrefix.size() + kTemporaryDigits) != kTemporarySuffix) {
    return false;
  }
  return view.substr(kTemporaryPrefix.size(), kTemporaryDigits).find_first_not_of(kHexDigits) ==
         std::string_view::npos;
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

void setFaultInjector(FaultInjector injector) { faultInjector() = std::move(injector); }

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
    HeldFolder held;
    if (const std::error_code error = holdFolder(folder, held)) {
      return failure(error);
    }
    const char* resolved = resolvedFolderName(*held.folder);
    return storeIn(held, resolved != nullptr ? resolved : folder, text, when, options);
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
