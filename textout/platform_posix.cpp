// SPDX-License-Identifier: MIT
// The writer's system calls on Linux. The folder is opened once and every
// later step goes through its descriptor (openat, linkat, unlinkat, fsync),
// so no step resolves the folder's name again and none can reach another
// folder. A text is written into a file that has no name (O_TMPFILE) or,
// where the file system has no unnamed files, under a hidden temporary name
// in the same folder; the shared code decides which, and in what order the
// calls below are made.
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textout/platform.h"

namespace textout::detail {

struct SystemFolder {
  int fd = -1;
  // Opened for reading, so that fsync takes it. A folder that may be
  // written but not read (mode 0733, say) can only be opened as a path.
  bool readable = true;
  std::string entry;  // in a parent: the name of the folder to make there
};

struct SystemFile {
  int fd = -1;
  const SystemFolder* folder = nullptr;
  bool unnamed = false;  // made with O_TMPFILE, rather than under a temporary name
};

namespace {

std::error_code lastError() noexcept { return std::error_code(errno, std::system_category()); }

std::error_code resultOf(int result) noexcept {
  return result == 0 ? std::error_code() : lastError();
}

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

// Opens the folder at `path` from `at` into a new SystemFolder.
std::error_code openDirectory(int at, const char* path, FolderHandle& folder) noexcept {
  FolderHandle opened(new (std::nothrow) SystemFolder);
  if (!opened) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  opened->fd =
      retryOnInterrupt([&] { return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (opened->fd < 0 && errno == EACCES) {
    opened->readable = false;
    opened->fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (opened->fd < 0) {
    return lastError();
  }
  folder = std::move(opened);
  return {};
}

// Opens a new file with `open` into a new SystemFile. The SystemFile comes
// first: a file made by `open` must never be left without one to say so.
template <typename Open>
std::error_code openFile(const SystemFolder& folder, bool unnamed, Open open,
                         FileHandle& file) noexcept {
  FileHandle opened(new (std::nothrow) SystemFile);
  if (!opened) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  opened->fd = retryOnInterrupt(open);
  if (opened->fd < 0) {
    return lastError();
  }
  opened->folder = &folder;
  opened->unnamed = unnamed;
  file = std::move(opened);
  return {};
}

}  // namespace

void release(SystemFolder* folder) noexcept {
  if (folder != nullptr && folder->fd >= 0) {
    ::close(folder->fd);
  }
  delete folder;
}

void release(SystemFile* file) noexcept {
  if (file != nullptr && file->fd >= 0) {
    ::close(file->fd);
  }
  delete file;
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

bool isAbsoluteFolder(const char* folder) noexcept { return folder[0] == '/'; }

const char* separatorAfter(const std::string& folder) noexcept {
  return !folder.empty() && folder.back() == '/' ? "" : "/";
}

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

std::error_code openFolder(const char* path, FolderHandle& folder) noexcept {
  return openDirectory(AT_FDCWD, path, folder);
}

std::error_code openParentFolder(const char* path, FolderHandle& parent) noexcept {
  try {
    std::string folder = path;
    // "notes/" is "notes"; "/" stays itself.
    while (folder.size() > 1 && folder.back() == '/') {
      folder.pop_back();
    }
    const std::string::size_type slash = folder.rfind('/');
    const std::string above = slash == std::string::npos ? "."
                              : slash == 0               ? "/"
                                                         : folder.substr(0, slash);
    if (const std::error_code error = openDirectory(AT_FDCWD, above.c_str(), parent)) {
      return error;
    }
    parent->entry = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code makeFolder(SystemFolder& parent) noexcept {
  return resultOf(::mkdirat(parent.fd, parent.entry.c_str(), 0777));
}

std::error_code openMadeFolder(SystemFolder& parent, FolderHandle& folder) noexcept {
  return openDirectory(parent.fd, parent.entry.c_str(), folder);
}

const char* resolvedFolderName(const SystemFolder& /*folder*/) noexcept {
  return nullptr;  // a Linux path means the same wherever it is read
}

std::error_code identityOf(SystemFolder& folder, FolderIdentity& identity) noexcept {
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0) {
    return lastError();
  }
  identity =
      FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

std::error_code probeName(SystemFolder& folder, const std::string& name, bool& taken) noexcept {
  struct stat st {};
  if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    taken = true;
    return {};
  }
  if (errno == ENOENT) {
    taken = false;
    return {};
  }
  return lastError();
}

std::error_code flushFolder(SystemFolder& folder, SystemFile& text,
                            const std::string& textName) noexcept {
  if (folder.readable) {
    return resultOf(retryOnInterrupt([&] { return ::fsync(folder.fd); }));
  }
  // A folder held only as a path cannot be flushed on its own: flush its
  // whole file system through the text, which lies on it (a made folder's
  // parent too). Once the text is closed, it is opened again by its name
  // for that.
  int fd = text.fd;
  if (fd < 0) {
    fd = ::openat(text.folder->fd, textName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return lastError();
    }
  }
  std::error_code error = resultOf(::syncfs(fd));
  if (fd != text.fd && ::close(fd) != 0 && !error) {
    error = lastError();
  }
  return error;
}

std::error_code createUnnamed(SystemFolder& folder, FileHandle& file) noexcept {
  return openFile(
      folder, true,
      [&] { return ::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }, file);
}

std::error_code createTemporary(SystemFolder& folder, const std::string& name,
                                FileHandle& file) noexcept {
  return openFile(
      folder, false,
      [&] {
        return ::openat(folder.fd, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      },
      file);
}

std::error_code writeAll(SystemFile& file, const char* bytes, std::size_t size) noexcept {
  // write may take fewer bytes than asked or be interrupted by a signal;
  // keep going from where it stopped until every byte is in.
  while (size > 0) {
    const ssize_t written = retryOnInterrupt([&] { return ::write(file.fd, bytes, size); });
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

std::error_code flushFile(SystemFile& file) noexcept {
  return resultOf(retryOnInterrupt([&] { return ::fsync(file.fd); }));
}

bool closesBeforeNaming(const SystemFile& file) noexcept {
  // An unnamed file is linked through its descriptor, a temporary through
  // its name; the latter is the one that network file systems hold.
  return !file.unnamed;
}

std::error_code closeFile(SystemFile& file) noexcept {
  // Not retried on EINTR: Linux has let go of the descriptor by then.
  const int result = ::close(file.fd);
  file.fd = -1;
  return resultOf(result);
}

std::error_code linkUnnamed(SystemFile& file, const std::string& name) noexcept {
  return resultOf(::linkat(file.fd, "", file.folder->fd, name.c_str(), AT_EMPTY_PATH));
}

std::error_code linkUnnamedByPath(SystemFile& file, const std::string& name) noexcept {
  std::array<char, 32> procPath{};
  std::snprintf(procPath.data(), procPath.size(), "/proc/self/fd/%d", file.fd);
  return resultOf(
      ::linkat(AT_FDCWD, procPath.data(), file.folder->fd, name.c_str(), AT_SYMLINK_FOLLOW));
}

std::error_code linkTemporary(SystemFile& file, const std::string& temporary,
                              const std::string& name) noexcept {
  const int folder = file.folder->fd;
  return resultOf(::linkat(folder, temporary.c_str(), folder, name.c_str(), 0));
}

std::error_code moveTemporary(SystemFile& file, const std::string& temporary,
                              const std::string& name) noexcept {
  const int folder = file.folder->fd;
  return resultOf(::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE));
}

std::error_code removeTemporary(SystemFile& file, const std::string& temporary) noexcept {
  return resultOf(::unlinkat(file.folder->fd, temporary.c_str(), 0));
}

std::error_code withdrawName(SystemFile& file, const std::string& name) noexcept {
  return resultOf(::unlinkat(file.folder->fd, name.c_str(), 0));
}

}  // namespace textout::detail
