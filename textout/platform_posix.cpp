// SPDX-License-Identifier: MIT
// The writer's operations on Linux. The folder is opened once and every
// later step goes through its descriptor (openat, linkat, unlinkat, fsync),
// so no step resolves the folder's name again and none can reach another
// folder.
//
// A text is written into a file that has no name (O_TMPFILE) or, where the
// file system has no unnamed files, under a hidden temporary name in the
// same folder. It is named without replacing anything by the first of these
// the kernel and the file system grant:
// - an unnamed file: linked through its descriptor (AT_EMPTY_PATH), else
//   through its path in /proc;
// - a temporary name: hard-linked to the final name and then removed, else
//   moved there by a rename that refuses a taken name (RENAME_NOREPLACE),
//   else, where a file system has neither (FAT and exFAT through FUSE), the
//   final name is first reserved by an exclusive create and the text then
//   moved onto its own reservation.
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
  // The folder it was made in, held when this call made it, so that the
  // new folder's own name can be flushed there.
  SystemFolder* parent = nullptr;
};

struct SystemFile {
  int fd = -1;
  const SystemFolder* folder = nullptr;
  std::string temporary;  // its temporary name; empty for an unnamed file
  // Which of the ways of naming it the kernel or file system refused, so
  // that a second try with another name goes straight to the next one.
  bool noEmptyPathLink = false;
  bool noHardLink = false;
  bool noExclusiveRename = false;
  bool closedForNaming = false;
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

void releaseFolder(SystemFolder* folder) noexcept {
  if (folder == nullptr) {
    return;
  }
  if (folder->fd >= 0) {
    ::close(folder->fd);
  }
  releaseFolder(folder->parent);
  delete folder;
}

void releaseText(SystemFile* text) noexcept {
  if (text != nullptr && text->fd >= 0) {
    ::close(text->fd);
  }
  delete text;
}

// Opens the folder at `path` from `at` into a new SystemFolder.
std::error_code openFolder(int at, const char* path, SystemFolder*& folder) noexcept {
  auto* opened = new (std::nothrow) SystemFolder;
  if (opened == nullptr) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  opened->fd =
      retryOnInterrupt([&] { return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (opened->fd < 0 && errno == EACCES) {
    opened->readable = false;
    opened->fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (opened->fd < 0) {
    const std::error_code error = lastError();
    delete opened;
    return error;
  }
  folder = opened;
  return {};
}

std::error_code folderPath(const char* folder, std::string& prefix) noexcept {
  try {
    // A relative folder keeps the "./" the writer has always reported; an
    // absolute one must not get it, or the path would point under the
    // working folder instead.
    prefix = folder[0] == '/' ? "" : "./";
    prefix += folder;
    if (prefix.back() != '/') {
      prefix += '/';
    }
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code holdFolder(const char* path, SystemFolder*& held,
                           FolderIdentity& identity) noexcept {
  std::error_code error = openFolder(AT_FDCWD, path, held);
  if (error == std::errc::no_such_file_or_directory) {
    // Missing: make it from its parent, and open it through the parent, so
    // that what is made is what is opened.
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
      const std::string entry = slash == std::string::npos ? folder : folder.substr(slash + 1);
      SystemFolder* parent = nullptr;
      if ((error = openFolder(AT_FDCWD, above.c_str(), parent))) {
        return error;
      }
      const bool made = ::mkdirat(parent->fd, entry.c_str(), 0777) == 0;
      // EEXIST: another process made it meanwhile, or a dangling link is
      // there (the open below then says so).
      if (!made && errno != EEXIST) {
        error = lastError();
        releaseFolder(parent);
        return error;
      }
      error = openFolder(parent->fd, entry.c_str(), held);
      if (made && !error) {
        held->parent = parent;
      } else {
        releaseFolder(parent);
      }
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
  }
  if (error) {
    return error;
  }
  struct stat st {};
  if (::fstat(held->fd, &st) != 0) {
    error = lastError();
    releaseFolder(held);
    held = nullptr;
    return error;
  }
  identity =
      FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

// 64 bits for a temporary name, different in every call and process as far
// as the system allows; the exclusive create keeps two writers apart anyway.
std::uint64_t randomBits() noexcept {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Early in boot there may be no entropy yet; this only makes a clash
    // rarer.
    static std::atomic<unsigned> counter{0};
    bits = static_cast<std::uint64_t>(::getpid()) << 32 ^
           static_cast<std::uint64_t>(std::time(nullptr)) ^ ++counter;
  }
  return bits;
}

std::error_code createText(SystemFolder& folder, SystemFile*& text,
                           std::string& temporary) noexcept {
  auto* file = new (std::nothrow) SystemFile;
  if (file == nullptr) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  file->folder = &folder;
  file->fd = retryOnInterrupt(
      [&] { return ::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
  // File systems without unnamed files say EOPNOTSUPP; kernels that predate
  // them take O_TMPFILE for O_DIRECTORY and say EISDIR, or EINVAL.
  if (file->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    try {
      // A clash with another writer's temporary name is all but
      // impossible; a few tries settle it.
      constexpr int kTries = 100;
      for (int attempt = 0; attempt < kTries; ++attempt) {
        file->temporary = temporaryName(randomBits());
        file->fd = retryOnInterrupt([&] {
          return ::openat(folder.fd, file->temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        });
        if (file->fd >= 0 || errno != EEXIST) {
          break;
        }
      }
      if (file->fd >= 0) {
        temporary = file->temporary;
      }
    } catch (const std::bad_alloc&) {
      if (file->fd >= 0) {
        ::unlinkat(folder.fd, file->temporary.c_str(), 0);
      }
      releaseText(file);
      return std::make_error_code(std::errc::not_enough_memory);
    }
  }
  if (file->fd < 0) {
    const std::error_code error = lastError();
    releaseText(file);
    return error;
  }
  text = file;
  return {};
}

std::error_code writeText(SystemFile& text, const char* bytes, std::size_t size) noexcept {
  // write may take fewer bytes than asked or be interrupted by a signal;
  // keep going from where it stopped until every byte is in.
  while (size > 0) {
    const ssize_t written = retryOnInterrupt([&] { return ::write(text.fd, bytes, size); });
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

std::error_code flushText(SystemFile& text) noexcept {
  return resultOf(retryOnInterrupt([&] { return ::fsync(text.fd); }));
}

// An unnamed file: through its descriptor, else through /proc, since
// kernels before 6.10 grant AT_EMPTY_PATH only with CAP_DAC_READ_SEARCH
// (they say ENOENT or EPERM), and a path to the open file links it for
// anyone.
int linkUnnamed(SystemFile& text, const char* name) noexcept {
  if (!text.noEmptyPathLink) {
    if (::linkat(text.fd, "", text.folder->fd, name, AT_EMPTY_PATH) == 0) {
      return 0;
    }
    if (errno != ENOENT && errno != EPERM) {
      return -1;
    }
    text.noEmptyPathLink = true;
  }
  std::array<char, 32> procPath{};
  std::snprintf(procPath.data(), procPath.size(), "/proc/self/fd/%d", text.fd);
  return ::linkat(AT_FDCWD, procPath.data(), text.folder->fd, name, AT_SYMLINK_FOLLOW);
}

// Where a file system has neither hard links nor a rename that refuses a
// taken name: the final name is reserved by an exclusive create, and the
// text moved onto its own reservation. Until then a reader may see the
// reserved name empty, and a crash may leave it so.
int moveOntoReservation(SystemFile& text, const char* name, bool& leftAtName) noexcept {
  const int folder = text.folder->fd;
  const int reserved = retryOnInterrupt([&] {
    return ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (reserved < 0) {
    return -1;
  }
  ::close(reserved);  // nothing was written to it, so there is nothing to report
  if (::renameat(folder, text.temporary.c_str(), folder, name) == 0) {
    return 0;
  }
  const int why = errno;
  leftAtName = ::unlinkat(folder, name, 0) != 0;
  errno = why;
  return -1;
}

// A temporary name: a hard link, then the temporary removed; else a move.
int nameTemporary(SystemFile& text, const char* name, bool& leftAtName) noexcept {
  const int folder = text.folder->fd;
  const char* temporary = text.temporary.c_str();
  if (!text.noHardLink) {
    if (::linkat(folder, temporary, folder, name, 0) == 0) {
      if (::unlinkat(folder, temporary, 0) != 0) {
        leftAtName = true;  // named, but with its temporary name still on
        return -1;
      }
      return 0;
    }
    // File systems without hard links (FAT, exFAT) say EPERM or EOPNOTSUPP.
    if (errno != EPERM && errno != EOPNOTSUPP) {
      return -1;
    }
    text.noHardLink = true;
  }
  if (!text.noExclusiveRename) {
    if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) {
      return 0;
    }
    // File systems that cannot refuse a taken name in a rename (FUSE ones
    // without rename2) say EINVAL; kernels without renameat2 say ENOSYS.
    if (errno != EINVAL && errno != ENOSYS) {
      return -1;
    }
    text.noExclusiveRename = true;
  }
  return moveOntoReservation(text, name, leftAtName);
}

std::error_code nameText(SystemFile& text, const std::string& name, bool& leftAtName) noexcept {
  leftAtName = false;
  if (text.temporary.empty()) {
    return resultOf(linkUnnamed(text, name.c_str()));
  }
  // Close is where a network file system reports a write that did not
  // arrive, so the text is closed before any reader can find it by name. A
  // second descriptor stays open: the folder's flush may need the text, and
  // opening it again by name could be refused (a umask of 0466 leaves it
  // unreadable).
  if (!text.closedForNaming) {
    const int kept = ::fcntl(text.fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
      return lastError();
    }
    const int closed = ::close(text.fd);
    text.fd = kept;
    if (closed != 0) {
      return lastError();
    }
    text.closedForNaming = true;
  }
  return resultOf(nameTemporary(text, name.c_str(), leftAtName));
}

// Flushes the names of `folder`. A folder held only as a path cannot be
// flushed on its own: its whole file system is flushed through the text,
// which lies on it too.
std::error_code flushFolder(const SystemFolder& folder, const SystemFile& text) noexcept {
  if (folder.readable) {
    return resultOf(retryOnInterrupt([&] { return ::fsync(folder.fd); }));
  }
  return resultOf(::syncfs(text.fd));
}

std::error_code flushNames(SystemFolder& folder, SystemFile& text) noexcept {
  std::error_code error = flushFolder(folder, text);
  // A folder made by this call is itself a new name, in its parent.
  if (!error && folder.parent != nullptr) {
    error = flushFolder(*folder.parent, text);
  }
  return error;
}

std::error_code closeText(SystemFile& text) noexcept {
  // Not retried on EINTR: Linux has let go of the descriptor by then.
  const int result = ::close(text.fd);
  text.fd = -1;
  return resultOf(result);
}

std::error_code removeName(SystemFile& text, const std::string& name) noexcept {
  return resultOf(::unlinkat(text.folder->fd, name.c_str(), 0));
}

std::error_code isTaken(SystemFolder& folder, const std::string& name, bool& taken) noexcept {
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

std::error_code localTime(std::time_t t, std::tm& out) noexcept {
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

}  // namespace

const Operations& systemOperations() noexcept {
  static const Operations operations = {
      folderPath, holdFolder, createText, writeText,     flushText,   nameText,  flushNames,
      closeText,  removeName, isTaken,    releaseFolder, releaseText, localTime, PATH_MAX};
  return operations;
}

}  // namespace textout::detail
