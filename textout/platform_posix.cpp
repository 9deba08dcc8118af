// The writer's system calls on Linux. The folder is opened once and every
// later step goes through its descriptor (openat, linkat, unlinkat, fsync),
// so no step resolves the folder's name again and none can reach another
// folder. The text is written into a file that has no name (O_TMPFILE) and
// linked under its final name only when whole; where the file system has no
// unnamed files, a hidden temporary name in the same folder stands in.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textout/platform.h"

namespace textout::detail {
namespace {

std::error_code lastError() noexcept { return std::error_code(errno, std::system_category()); }

// Runs a system call again while a signal interrupts it.
template <typename Call>
auto retryOnInterrupt(Call call) noexcept {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

// A folder that may be written but not read (mode 0733, say) can still take
// files; it can only be opened as a path then.
int openDirectory(int at, const char* path, bool& readable) noexcept {
  readable = true;
  int fd = retryOnInterrupt([&] { return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return fd;
}

void closeQuietly(int& fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

FolderIdentity identityOf(const struct stat& st) noexcept {
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

std::error_code syncDescriptor(int fd) noexcept {
  return retryOnInterrupt([&] { return ::fsync(fd); }) == 0 ? std::error_code() : lastError();
}

// 64 random bits for a temporary name.
std::uint64_t randomBits() noexcept {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Early in boot there may be no entropy yet; the exclusive create still
    // keeps two writers apart, this only makes a clash rarer.
    static std::atomic<unsigned> counter{0};
    bits = static_cast<std::uint64_t>(::getpid()) << 32 ^
           static_cast<std::uint64_t>(std::time(nullptr)) ^ ++counter;
  }
  return bits;
}

// Links an unnamed file under `name`. AT_EMPTY_PATH is the direct way, but
// kernels before 6.10 grant it only with CAP_DAC_READ_SEARCH; the
// descriptor's entry under /proc links the same file for anyone, at the cost
// of a path lookup.
int linkUnnamed(int fd, int folderFd, const char* name) noexcept {
  if (const std::error_code error = injectedFault(Step::linkEmptyPath)) {
    errno = error.value();
  } else if (::linkat(fd, "", folderFd, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOENT && errno != EPERM) {
    return -1;
  }
  std::array<char, 32> procPath{};
  std::snprintf(procPath.data(), procPath.size(), "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, procPath.data(), folderFd, name, AT_SYMLINK_FOLLOW);
}

// Gives the temporary file `name` too, without replacing anything; `moved`
// says the temporary name went with it. File systems without hard links
// (FAT, exFAT) refuse the link; there the temporary is moved instead, with
// RENAME_NOREPLACE, which refuses a taken name just as the link does.
std::error_code linkNamed(int folderFd, const char* temp, const char* name, bool& moved) noexcept {
  moved = false;
  std::error_code error = injectedFault(Step::hardLink);
  if (!error) {
    if (::linkat(folderFd, temp, folderFd, name, 0) == 0) {
      return {};
    }
    error = lastError();
  }
  if (error != std::errc::operation_not_permitted && error != std::errc::operation_not_supported) {
    return error;
  }
  if (::renameat2(folderFd, temp, folderFd, name, RENAME_NOREPLACE) != 0) {
    return lastError();
  }
  moved = true;
  return {};
}

}  // namespace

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

bool isAbsoluteFolder(const char* folder) noexcept { return folder[0] == '/'; }

const char* separatorAfter(const std::string& folder) noexcept {
  return !folder.empty() && folder.back() == '/' ? "" : "/";
}

Folder::~Folder() {
  closeQuietly(fd_);
  closeQuietly(parentFd_);
}

std::error_code Folder::open(const char* path) noexcept {
  try {
    std::string folder = path;
    // "notes/" is "notes"; "/" stays itself.
    while (folder.size() > 1 && folder.back() == '/') {
      folder.pop_back();
    }
    if (const std::error_code error = injectedFault(Step::openFolder)) {
      return error;
    }
    fd_ = openDirectory(AT_FDCWD, folder.c_str(), syncable_);
    if (fd_ < 0 && errno == ENOENT) {
      // Missing: create it from its parent, and open it through the parent,
      // so that what is created is what is opened.
      const std::string::size_type slash = folder.rfind('/');
      const std::string parent = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : folder.substr(0, slash);
      name_ = slash == std::string::npos ? folder : folder.substr(slash + 1);
      parentFd_ = openDirectory(AT_FDCWD, parent.c_str(), parentSyncable_);
      if (parentFd_ < 0) {
        return lastError();
      }
      if (const std::error_code error = injectedFault(Step::makeFolder)) {
        return error;
      }
      if (::mkdirat(parentFd_, name_.c_str(), 0777) == 0) {
        created_ = true;
      } else if (errno != EEXIST) {
        // EEXIST: another process made it meanwhile, or a dangling link is
        // there (the open below then says ENOENT).
        return lastError();
      }
      fd_ = openDirectory(parentFd_, name_.c_str(), syncable_);
    }
    if (fd_ < 0) {
      return lastError();
    }
    if (!created_) {
      closeQuietly(parentFd_);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return lastError();
    }
    identity_ = identityOf(st);
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code Folder::isTaken(const std::string& name, bool& taken) noexcept {
  if (const std::error_code error = injectedFault(Step::probeName)) {
    return error;
  }
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    taken = true;
    return {};
  }
  if (errno == ENOENT) {
    taken = false;
    return {};
  }
  return lastError();
}

std::error_code Folder::removeIfCreatedAndEmpty() noexcept {
  if (!created_) {
    return {};
  }
  // Only the folder this call made: if the name now holds another one, it
  // is somebody else's.
  struct stat st {};
  if (::fstatat(parentFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      identityOf(st) != identity_) {
    return {};
  }
  if (const std::error_code error = injectedFault(Step::removeFolder)) {
    return error;
  }
  if (::unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR) == 0 || errno == ENOTEMPTY ||
      errno == EEXIST || errno == ENOENT) {
    return {};
  }
  return lastError();
}

PendingText::~PendingText() {
  // Only after an exception: the normal ends are finish and discard.
  closeQuietly(fd_);
  if (!temp_.empty() && published_.empty()) {
    ::unlinkat(folder_.fd_, temp_.c_str(), 0);
  }
}

std::error_code PendingText::create() noexcept {
  std::error_code unnamedError = injectedFault(Step::createUnnamed);
  if (!unnamedError) {
    fd_ = retryOnInterrupt(
        [&] { return ::openat(folder_.fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
    if (fd_ >= 0) {
      return {};
    }
    unnamedError = lastError();
  }
  // File systems without unnamed files say EOPNOTSUPP; kernels that predate
  // them take O_TMPFILE for O_DIRECTORY and say EISDIR.
  if (unnamedError != std::errc::operation_not_supported &&
      unnamedError != std::errc::is_a_directory && unnamedError != std::errc::invalid_argument) {
    return unnamedError;
  }
  try {
    // A clash with another writer's temporary name is all but impossible;
    // a few tries settle it.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (const std::error_code error = injectedFault(Step::createNamed)) {
        return error;
      }
      temp_ = temporaryName(randomBits());
      fd_ = retryOnInterrupt([&] {
        return ::openat(folder_.fd_, temp_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      });
      if (fd_ >= 0) {
        return {};
      }
      if (errno != EEXIST) {
        const std::error_code error = lastError();
        temp_.clear();
        return error;
      }
    }
    temp_.clear();
    return std::make_error_code(std::errc::file_exists);
  } catch (const std::bad_alloc&) {
    temp_.clear();
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code PendingText::write(const char* bytes, std::size_t size) noexcept {
  if (const std::error_code error = injectedFault(Step::write)) {
    return error;
  }
  // write may take fewer bytes than asked or be interrupted by a signal;
  // keep going until every byte is in.
  while (size > 0) {
    const ssize_t written = retryOnInterrupt([&] { return ::write(fd_, bytes, size); });
    if (written < 0) {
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

std::error_code PendingText::seal(bool durable) noexcept {
  if (durable) {
    if (const std::error_code error = injectedFault(Step::syncText)) {
      return error;
    }
    if (const std::error_code error = syncDescriptor(fd_)) {
      return error;
    }
  }
  if (temp_.empty()) {
    // An unnamed file vanishes when closed; it stays open until named.
    return {};
  }
  // A named temporary is closed before it gets its final name: on network
  // file systems close is where a write that did not reach the server is
  // reported, and the text must be known whole before it is named.
  const std::error_code injected = injectedFault(Step::closeText);
  const int result = ::close(fd_);
  fd_ = -1;
  if (injected) {
    return injected;
  }
  return result == 0 ? std::error_code() : lastError();
}

std::error_code PendingText::publish(const std::string& name) noexcept {
  if (const std::error_code error = injectedFault(Step::link)) {
    return error;
  }
  if (temp_.empty()) {
    if (linkUnnamed(fd_, folder_.fd_, name.c_str()) != 0) {
      return lastError();
    }
  } else {
    bool moved = false;
    if (const std::error_code error = linkNamed(folder_.fd_, temp_.c_str(), name.c_str(), moved)) {
      return error;
    }
    if (moved) {
      temp_.clear();  // no temporary name is left to remove
    }
  }
  try {
    published_ = name;
  } catch (const std::bad_alloc&) {
    ::unlinkat(folder_.fd_, name.c_str(), 0);
    return std::make_error_code(std::errc::not_enough_memory);
  }
  return {};
}

std::error_code PendingText::syncFolder() noexcept {
  if (const std::error_code error = injectedFault(Step::syncFolder)) {
    return error;
  }
  // A folder that could only be opened as a path cannot be flushed on its
  // own; flushing the whole file system through the text's descriptor (or
  // everything, once that is closed) makes the name last all the same.
  auto flush = [&](int folderFd, bool syncable) -> std::error_code {
    if (syncable) {
      return syncDescriptor(folderFd);
    }
    if (fd_ >= 0) {
      return ::syncfs(fd_) == 0 ? std::error_code() : lastError();
    }
    ::sync();
    return {};
  };
  if (const std::error_code error = flush(folder_.fd_, folder_.syncable_)) {
    return error;
  }
  // A folder made by this call is itself a new name, in its parent.
  if (folder_.created_) {
    return flush(folder_.parentFd_, folder_.parentSyncable_);
  }
  return {};
}

std::error_code PendingText::withdraw() noexcept {
  if (::unlinkat(folder_.fd_, published_.c_str(), 0) != 0 && errno != ENOENT) {
    const std::error_code error = lastError();
    leftover_ = published_;
    return error;
  }
  return {};
}

std::error_code PendingText::finish(bool durable) noexcept {
  std::error_code error;
  if (!temp_.empty()) {
    error = injectedFault(Step::removeTemp);
    if (!error && ::unlinkat(folder_.fd_, temp_.c_str(), 0) != 0) {
      error = lastError();
    }
    if (error) {
      // The same text stays under the temporary name; take the final one
      // back, since the call is about to say the text was not stored.
      if (const std::error_code withdrawn = withdraw()) {
        return withdrawn;
      }
      leftover_ = temp_;
      temp_.clear();
      return error;
    }
    temp_.clear();
  }
  if (durable) {
    error = syncFolder();
  }
  if (fd_ >= 0) {
    const std::error_code injected = injectedFault(Step::closeText);
    const int result = ::close(fd_);
    fd_ = -1;
    if (!error) {
      error = injected ? injected : result == 0 ? std::error_code() : lastError();
    }
  }
  if (error) {
    if (const std::error_code withdrawn = withdraw()) {
      return withdrawn;
    }
  }
  return error;
}

std::error_code PendingText::discard() noexcept {
  // Closing an unnamed file is all it takes to remove it.
  closeQuietly(fd_);
  if (temp_.empty()) {
    return {};
  }
  std::error_code error = injectedFault(Step::removeTemp);
  if (!error && ::unlinkat(folder_.fd_, temp_.c_str(), 0) != 0) {
    error = lastError();
  }
  if (error) {
    // Reported as left behind; not tried again on the way out.
    leftover_ = temp_;
    temp_.clear();
    return error;
  }
  temp_.clear();
  return {};
}

}  // namespace textout::detail
