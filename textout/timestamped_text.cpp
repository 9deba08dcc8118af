#include "textout/timestamped_text.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textout::detail {
namespace {

// The date and time characters in UTF-8, the encoding Linux file names use.
constexpr const char kYear[] = "\xE5\xB9\xB4";    // 年
constexpr const char kMonth[] = "\xE6\x9C\x88";   // 月
constexpr const char kDay[] = "\xE6\x97\xA5";     // 日
constexpr const char kHour[] = "\xE6\x99\x82";    // 時
constexpr const char kMinute[] = "\xE5\x88\x86";  // 分
constexpr const char kSecond[] = "\xE7\xA7\x92";  // 秒

std::error_code lastError() noexcept { return std::error_code(errno, std::system_category()); }

TimestampedTextResult failure(std::error_code error, std::string path = {}) noexcept {
  TimestampedTextResult result;
  result.error = error;
  result.path = std::move(path);
  return result;
}

// mkdir reports EEXIST for anything at the name; only a folder (or a link to
// one) will do, since the file is to go inside it.
std::error_code makeFolder(const char* folder) noexcept {
  if (::mkdir(folder, 0777) == 0) {
    return {};
  }
  if (errno != EEXIST) {
    return lastError();
  }
  struct stat st;
  if (::stat(folder, &st) != 0) {
    return lastError();  // e.g. a dangling link
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

// The file's path as reported to the caller. A relative folder keeps the
// "./" prefix the writer has always reported; an absolute one must not get
// it, or the file would land under the working folder instead.
std::string filePath(const char* folder, const std::string& name) {
  std::string path;
  if (folder[0] != '/') {
    path = "./";
  }
  path += folder;
  if (path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

// Opens a name nobody else has: O_EXCL refuses an existing file (so it is
// never truncated) and a symbolic link (so it is never followed). On success
// `path` is the created file.
std::error_code createFreshFile(const char* folder, const std::tm& when, int& fd,
                                std::string& path) {
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    path = filePath(folder, timestampedFileName(when, attempt));
    for (;;) {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        return {};
      }
      if (errno != EINTR) {
        break;
      }
    }
    if (errno != EEXIST) {
      return lastError();
    }
  }
  return std::make_error_code(std::errc::file_exists);
}

// write may take fewer bytes than asked or be interrupted by a signal; keep
// going until every byte is in.
std::error_code writeAll(int fd, const char* bytes, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return lastError();
    }
    // A regular file never takes nothing without saying why; guard the loop
    // against it anyway.
    if (written == 0) {
      return std::make_error_code(std::errc::io_error);
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

std::string timestampedFileName(const std::tm& when, int attempt) {
  // The year in long long: tm_year + 1900 overflows int near INT_MAX.
  std::string name = std::to_string(1900LL + when.tm_year) + kYear +
                     std::to_string(when.tm_mon + 1) + kMonth + std::to_string(when.tm_mday) +
                     kDay + std::to_string(when.tm_hour) + kHour + std::to_string(when.tm_min) +
                     kMinute + std::to_string(when.tm_sec) + kSecond;
  if (attempt > 1) {
    name += "_" + std::to_string(attempt);
  }
  name += ".txt";
  return name;
}

std::error_code localTimeOf(std::time_t t, std::tm& out) noexcept {
  // localtime_r, unlike localtime, need not look at TZ again; tzset makes a
  // changed TZ count, as it would for localtime.
  ::tzset();
  errno = 0;
  if (::localtime_r(&t, &out) == nullptr) {
    if (errno != 0) {
      return lastError();
    }
    return std::make_error_code(std::errc::value_too_large);
  }
  return {};
}

TimestampedTextResult writeTimestampedTextWith(const LocalClock& clock, const char* folder,
                                               const char* text) noexcept {
  if (folder == nullptr || text == nullptr || folder[0] == '\0') {
    return failure(std::make_error_code(std::errc::invalid_argument));
  }

  std::string path;
  int fd = -1;
  try {
    // The time comes first so that a clock failure leaves no folder behind.
    std::tm when{};
    if (const std::error_code error = clock(when)) {
      return failure(error);
    }
    if (const std::error_code error = makeFolder(folder)) {
      return failure(error);
    }
    if (const std::error_code error = createFreshFile(folder, when, fd, path)) {
      return failure(error, std::move(path));
    }
  } catch (const std::bad_alloc&) {
    // Only possible before the file exists: every allocation is above.
    return failure(std::make_error_code(std::errc::not_enough_memory), std::move(path));
  } catch (...) {
    // Only a supplied clock could throw anything else; the promise is still
    // that nothing escapes.
    return failure(std::make_error_code(std::errc::io_error), std::move(path));
  }

  std::error_code error = writeAll(fd, text, std::strlen(text));
  // A failed close can mean the data never reached the file (e.g. quota on a
  // network file system), so it fails the call too. The descriptor is gone
  // either way, so close is not retried.
  if (::close(fd) != 0 && !error) {
    error = lastError();
  }
  if (error) {
    // Half a text is worse than none: a reader could take it for the whole.
    ::unlink(path.c_str());
    return failure(error, std::move(path));
  }

  TimestampedTextResult result;
  result.ok = true;
  result.path = std::move(path);
  return result;
}

}  // namespace textout::detail

namespace {

std::error_code systemLocalTime(std::tm& out) {
  // time() rather than clock_gettime(CLOCK_REALTIME): glibc serves time()
  // from the coarse clock, which can lag the fine one by a tick, and the name
  // should agree with what the rest of the program sees from time(). Its
  // failure value is also a real second (1969-12-31 23:59:59 UTC), so errno
  // tells the two apart.
  errno = 0;
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1) && errno != 0) {
    return std::error_code(errno, std::system_category());
  }
  return textout::detail::localTimeOf(now, out);
}

}  // namespace

TimestampedTextResult writeTimestampedText(const char* folder, const char* text) noexcept {
  // A std::function holding a plain function pointer does not allocate.
  return textout::detail::writeTimestampedTextWith(systemLocalTime, folder, text);
}
