// SPDX-License-Identifier: MIT
// The writer's operations on Linux. The folder is opened once and every
// later step goes through its descriptor (openat, linkat, unlinkat, fsync),
// so no step resolves the folder's name again and none can reach another
// folder. Every call that touches the file system goes through the table
// in posix_calls.h.
//
// A text is written into a file that has no name (O_TMPFILE), where the
// kernel will link it later, or else under a hidden temporary name in the
// same folder. It is named without replacing anything by the first of these
// the kernel and the file system grant:
// - an unnamed file: linked through its descriptor (AT_EMPTY_PATH), else
//   through its path in /proc; where neither is granted (an unprivileged
//   process on a kernel before 6.10 without /proc), the text takes a
//   temporary name instead, decided before a byte is written;
// - a temporary name: hard-linked to the final name and then removed, else
//   moved there by a rename that refuses a taken name (RENAME_NOREPLACE),
//   else, where a file system has neither (FAT and exFAT through FUSE), the
//   final name is created exclusively and the text copied into it from its
//   temporary. Nothing is ever moved onto a name that exists, so whatever
//   another program does with the names meanwhile, no file is replaced;
//   what this last way gives up is that a reader may find the final name
//   before the text is whole in it.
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
#include <sys/sysmacros.h>
#include <unistd.h>

#include "textout/platform.h"
#include "textout/posix_calls.h"

namespace textout::detail {

PosixCalls posix = {[](int at, const char* path, int flags, mode_t mode) {
                      return ::openat(at, path, flags, mode);
                    },
                    ::mkdirat,
                    ::write,
                    ::pread,
                    ::fsync,
                    ::syncfs,
                    ::close,
                    ::linkat,
                    ::renameat2,
                    ::unlinkat,
                    ::getrandom};

struct SystemFolder {
  int fd = -1;
  // Opened for reading, so that fsync takes it. A folder that may be
  // written but not read (mode 0733, say) can only be opened as a path.
  bool readable = true;
  // The folder it was made in, held when this call made it, so that the
  // new folder's own name can be flushed there.
  SystemFolder* parent = nullptr;
  // The bytes of the prefix the result reports, for the length of a path.
  std::size_t prefixBytes = 0;
};

// A file by its device and number, to know it again at a name.
struct FileIdentity {
  dev_t device = 0;
  ino_t file = 0;
};

struct SystemFile {
  // The text's own descriptor. closeText closes the one the text was
  // written through and keeps another: while it is open, the file's number
  // cannot pass to another file, so a name found with that number is ours.
  int fd = -1;
  FileIdentity identity;
  SystemFolder* folder = nullptr;
  std::string temporary;  // its temporary name; empty for an unnamed file
  std::string final;      // the last name nameText was asked for
  // Where the final name was created anew and the text copied into it:
  // that file, held the same way.
  int copyFd = -1;
  FileIdentity copyIdentity;
  // Which of the ways of naming it the kernel or file system refused, so
  // that a second try with another name goes straight to the next one.
  bool noEmptyPathLink = false;
  bool noHardLink = false;
  bool noExclusiveRename = false;
  bool closedForNaming = false;
};

void release(SystemFolder* folder) noexcept {
  if (folder == nullptr) {
    return;
  }
  if (folder->fd >= 0) {
    posix.close(folder->fd);
  }
  release(folder->parent);
  delete folder;
}

void release(SystemFile* text) noexcept {
  if (text == nullptr) {
    return;
  }
  for (const int fd : {text->fd, text->copyFd}) {
    if (fd >= 0) {
      posix.close(fd);
    }
  }
  delete text;
}

namespace {

std::error_code lastError() noexcept { return std::error_code(errno, std::system_category()); }

std::error_code resultOf(int result) noexcept {
  return result == 0 ? std::error_code() : lastError();
}

std::error_code tooLong() noexcept { return std::make_error_code(std::errc::filename_too_long); }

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

FileIdentity identityOf(const struct stat& st) noexcept { return {st.st_dev, st.st_ino}; }

// Opens the folder at `path` from `at` into a new SystemFolder.
std::error_code openFolder(int at, const char* path, SystemFolder*& folder) noexcept {
  auto* opened = new (std::nothrow) SystemFolder;
  if (opened == nullptr) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  opened->fd = retryOnInterrupt(
      [&] { return posix.openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (opened->fd < 0 && errno == EACCES) {
    opened->readable = false;
    opened->fd = posix.openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  }
  if (opened->fd < 0) {
    const std::error_code error = lastError();
    delete opened;
    return error;
  }
  folder = opened;
  return {};
}

// Opens the missing folder `path` by making it from its parent, and opening
// it through the parent, so that what is made is what is opened. Sets
// `made` when this call made it. Throws std::bad_alloc if memory runs out.
std::error_code makeFolder(const char* path, SystemFolder*& held, bool& made) {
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
  if (const std::error_code error = openFolder(AT_FDCWD, above.c_str(), parent)) {
    return error;
  }
  made = posix.mkdirat(parent->fd, entry.c_str(), 0777) == 0;
  // EEXIST: another process made it meanwhile, or a dangling link is there
  // (the open below then says so).
  if (!made && errno != EEXIST) {
    const std::error_code error = lastError();
    release(parent);
    return error;
  }
  const std::error_code error = openFolder(parent->fd, entry.c_str(), held);
  if (made && !error) {
    held->parent = parent;
  } else {
    release(parent);
  }
  return error;
}

std::error_code holdFolder(const char* path, const std::string& firstName, Held<SystemFolder>& held,
                           HeldFolderFacts& facts) noexcept {
  try {
    // A relative folder keeps the "./" the writer has always reported; an
    // absolute one must not get it, or the path would point under the
    // working folder instead.
    facts.prefix = path[0] == '/' ? "" : "./";
    facts.prefix += path;
    if (facts.prefix.back() != '/') {
      facts.prefix += '/';
    }
    // A path no one could open is refused before anything is made; a
    // suffix makes it longer still, which nameText checks.
    if (facts.prefix.size() + firstName.size() + 1 > PATH_MAX) {
      return tooLong();
    }
    SystemFolder* folder = nullptr;
    facts.made = false;
    std::error_code error = openFolder(AT_FDCWD, path, folder);
    if (error == std::errc::no_such_file_or_directory) {
      error = makeFolder(path, folder, facts.made);
    }
    held.reset(folder);
    if (error) {
      return error;
    }
    folder->prefixBytes = facts.prefix.size();
    // The folder's birth time, where the file system keeps one, tells a
    // folder made again from one removed that had its number.
    struct statx st {};
    if (::statx(folder->fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) {
      error = lastError();
      held.reset();
      return error;
    }
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    facts.identity = FolderIdentity{
        static_cast<std::uint64_t>(::makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino,
        born ? static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000U + st.stx_btime.tv_nsec
             : 0};
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

// 64 bits for a temporary name, different in every call and process as far
// as the system allows; the exclusive create keeps two writers apart anyway.
std::uint64_t randomBits() noexcept {
  std::uint64_t bits = 0;
  if (posix.getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Early in boot there may be no entropy yet; this only makes a clash
    // rarer.
    static std::atomic<unsigned> counter{0};
    bits = static_cast<std::uint64_t>(::getpid()) << 32 ^
           static_cast<std::uint64_t>(std::time(nullptr)) ^ ++counter;
  }
  return bits;
}

std::array<char, 32> procPathOf(int fd) noexcept {
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  return path;
}

// Whether the unnamed file `file` can be given a name later, asked before a
// byte is written into it. Linking it to "." asks without making anything:
// the kernel answers EEXIST once it would link it, and ENOENT or EPERM where
// it will not (kernels before 6.10 grant AT_EMPTY_PATH only with
// CAP_DAC_READ_SEARCH; without /proc there is no path to link through).
// Any other answer is left for the naming itself to meet and report.
bool canBeNamed(SystemFile& file) noexcept {
  const int folder = file.folder->fd;
  if (posix.linkat(file.fd, "", folder, ".", AT_EMPTY_PATH) == 0 ||
      (errno != ENOENT && errno != EPERM)) {
    return true;
  }
  file.noEmptyPathLink = true;
  const std::array<char, 32> procPath = procPathOf(file.fd);
  return posix.linkat(AT_FDCWD, procPath.data(), folder, ".", AT_SYMLINK_FOLLOW) == 0 ||
         (errno != ENOENT && errno != EPERM);
}

// Creates the text under a hidden temporary name. Readable, so that the
// last way of naming can copy it; its mode limits later opens only. Throws
// std::bad_alloc if memory runs out.
void createTemporary(SystemFile& file) {
  // A clash with another writer's temporary name is all but impossible; a
  // few tries settle it.
  constexpr int kTries = 100;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    file.temporary = temporaryName(randomBits());
    file.fd = retryOnInterrupt([&] {
      return posix.openat(file.folder->fd, file.temporary.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (file.fd >= 0 || errno != EEXIST) {
      break;
    }
  }
}

std::error_code createText(SystemFolder& folder, Held<SystemFile>& text,
                           std::string& temporary) noexcept {
  auto* file = new (std::nothrow) SystemFile;
  if (file == nullptr) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  text.reset(file);
  file->folder = &folder;
  file->fd = retryOnInterrupt(
      [&] { return posix.openat(folder.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
  // File systems without unnamed files say EOPNOTSUPP; kernels that predate
  // them take O_TMPFILE for O_DIRECTORY and say EISDIR, or EINVAL.
  bool named = file->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  if (file->fd >= 0 && !canBeNamed(*file)) {
    posix.close(file->fd);
    file->fd = -1;
    named = true;
  }
  if (named) {
    try {
      createTemporary(*file);
      if (file->fd >= 0) {
        temporary = file->temporary;
      }
    } catch (const std::bad_alloc&) {
      if (file->fd >= 0) {
        posix.unlinkat(folder.fd, file->temporary.c_str(), 0);
      }
      text.reset();
      return std::make_error_code(std::errc::not_enough_memory);
    }
  }
  if (file->fd < 0) {
    const std::error_code error = lastError();
    text.reset();
    return error;
  }
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) {
    return lastError();  // the text is handed back for the caller to take away
  }
  file->identity = identityOf(st);
  return {};
}

std::error_code writeAll(int fd, const char* bytes, std::size_t size) noexcept {
  // write may take fewer bytes than asked or be interrupted by a signal;
  // keep going from where it stopped until every byte is in.
  while (size > 0) {
    const ssize_t written = retryOnInterrupt([&] { return posix.write(fd, bytes, size); });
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

std::error_code writeText(SystemFile& text, const char* bytes, std::size_t size) noexcept {
  return writeAll(text.fd, bytes, size);
}

std::error_code flushText(SystemFile& text) noexcept {
  return resultOf(retryOnInterrupt([&] { return posix.fsync(text.fd); }));
}

// Flushes the names of `folder`. A folder held only as a path cannot be
// flushed on its own: its whole file system is flushed through the text,
// which lies on it too.
std::error_code flushFolder(const SystemFolder& folder, const SystemFile& text) noexcept {
  if (folder.readable) {
    return resultOf(retryOnInterrupt([&] { return posix.fsync(folder.fd); }));
  }
  return resultOf(posix.syncfs(text.fd));
}

// Makes the text's new name last, and the folder's own name in its parent
// when this call made the folder.
std::error_code flushNames(const SystemFile& text) noexcept {
  std::error_code error = flushFolder(*text.folder, text);
  if (!error && text.folder->parent != nullptr) {
    error = flushFolder(*text.folder->parent, text);
  }
  return error;
}

// An unnamed file: through its descriptor, else through /proc, which
// createText found would serve.
int linkUnnamed(SystemFile& text, const char* name) noexcept {
  if (!text.noEmptyPathLink) {
    if (posix.linkat(text.fd, "", text.folder->fd, name, AT_EMPTY_PATH) == 0) {
      return 0;
    }
    if (errno != ENOENT && errno != EPERM) {
      return -1;
    }
    text.noEmptyPathLink = true;
  }
  const std::array<char, 32> procPath = procPathOf(text.fd);
  return posix.linkat(AT_FDCWD, procPath.data(), text.folder->fd, name, AT_SYMLINK_FOLLOW);
}

// Where a file system has neither hard links nor a rename that refuses a
// taken name: the final name is created exclusively and the text copied
// into it from its temporary, then flushed, before the temporary goes. A
// reader may find the final name before the text is whole in it, and a
// crash may leave it cut short, with the whole text still under the
// temporary name.
int copyToNewName(SystemFile& text, const char* name, bool durable, bool& leftAtName) noexcept {
  const int folder = text.folder->fd;
  const int copy = retryOnInterrupt([&] {
    return posix.openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (copy < 0) {
    return -1;
  }
  text.copyFd = copy;
  struct stat st {};
  if (::fstat(copy, &st) != 0) {
    posix.close(copy);  // not known: removing the name could remove another's
    text.copyFd = -1;
    return -1;
  }
  text.copyIdentity = identityOf(st);
  leftAtName = true;  // until the text is whole under the name
  std::array<char, 16384> buffer{};
  for (off_t at = 0;;) {
    const ssize_t read =
        retryOnInterrupt([&] { return posix.pread(text.fd, buffer.data(), buffer.size(), at); });
    if (read < 0) {
      return -1;
    }
    if (read == 0) {
      break;
    }
    if (const std::error_code error =
            writeAll(copy, buffer.data(), static_cast<std::size_t>(read))) {
      errno = error.value();
      return -1;
    }
    at += read;
  }
  // The new name must last before the only other whole copy goes.
  if (durable && (retryOnInterrupt([&] { return posix.fsync(copy); }) != 0 ||
                  flushFolder(*text.folder, text))) {
    return -1;
  }
  // Another program that renamed a file of its own onto the name meanwhile
  // has replaced the copy: the name is theirs, and the text, whole under its
  // temporary name still, moves on to the next one. A name moved away (a
  // consumer taking each new file) keeps the copy wherever it went.
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      (now.st_dev != text.copyIdentity.device || now.st_ino != text.copyIdentity.file)) {
    posix.close(copy);
    text.copyFd = -1;
    leftAtName = false;
    errno = EEXIST;
    return -1;
  }
  if (posix.unlinkat(folder, text.temporary.c_str(), 0) != 0) {
    return -1;  // named, but with its temporary name still on
  }
  leftAtName = false;
  return 0;
}

// A temporary name: a hard link, then the temporary removed; else a move
// that refuses a taken name; else a copy.
int nameTemporary(SystemFile& text, const char* name, bool durable, bool& leftAtName) noexcept {
  const int folder = text.folder->fd;
  const char* temporary = text.temporary.c_str();
  if (!text.noHardLink) {
    if (posix.linkat(folder, temporary, folder, name, 0) == 0) {
      if (posix.unlinkat(folder, temporary, 0) != 0) {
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
    if (posix.renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) {
      return 0;
    }
    // File systems that cannot refuse a taken name in a rename (FUSE ones
    // without rename2) say EINVAL; kernels without renameat2 say ENOSYS.
    if (errno != EINVAL && errno != ENOSYS) {
      return -1;
    }
    text.noExclusiveRename = true;
  }
  return copyToNewName(text, name, durable, leftAtName);
}

// Closes `fd` with what the system says on closing, keeping a duplicate
// open in its place (-1 when none could be had).
int closeKeeping(int& fd) noexcept {
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Not retried on EINTR: Linux has let go of the descriptor by then.
  const int closed = posix.close(fd);
  fd = kept;
  return closed;
}

std::error_code nameText(SystemFile& text, const std::string& name, bool durable,
                         bool& leftAtName) noexcept {
  leftAtName = false;
  // A path no one could open is refused, counted in bytes as Linux counts.
  if (text.folder->prefixBytes + name.size() + 1 > PATH_MAX) {
    return tooLong();
  }
  try {
    text.final = name;
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  int named = 0;
  if (text.temporary.empty()) {
    named = linkUnnamed(text, name.c_str());
  } else {
    // Close is where a network file system reports a write that did not
    // arrive, so the text is closed before any reader can find it by name.
    // A second descriptor stays open: the folder's flush may need the text,
    // and opening it again by name could be refused (a umask of 0466 leaves
    // it unreadable).
    if (!text.closedForNaming) {
      if (closeKeeping(text.fd) != 0 || text.fd < 0) {
        return lastError();
      }
      text.closedForNaming = true;
    }
    named = nameTemporary(text, name.c_str(), durable, leftAtName);
  }
  if (named != 0) {
    return lastError();
  }
  if (durable) {
    if (const std::error_code error = flushNames(text)) {
      leftAtName = true;
      return error;
    }
  }
  return {};
}

std::error_code closeText(SystemFile& text) noexcept {
  std::error_code error;
  for (int* fd : {&text.copyFd, &text.fd}) {
    if (*fd >= 0 && closeKeeping(*fd) != 0 && !error) {
      error = lastError();
    }
  }
  return error;
}

std::error_code removeName(SystemFile& text, NameRole role) noexcept {
  const bool final = role == NameRole::final;
  const std::string& name = final ? text.final : text.temporary;
  const FileIdentity own = final && text.copyFd >= 0 ? text.copyIdentity : text.identity;
  if (name.empty()) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  // Linux removes by name only. The name is checked against the call's own
  // file, which is still open, so that its number cannot have passed to
  // another: a name moved away and taken by another writer meanwhile is
  // theirs. What remains is the moment between the check and the removal.
  struct stat st {};
  if (::fstatat(text.folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  if (st.st_dev != own.device || st.st_ino != own.file) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return resultOf(posix.unlinkat(text.folder->fd, name.c_str(), 0));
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
  static const Operations operations = [] {
    Operations table{};
    table.holdFolder = holdFolder;
    table.createText = createText;
    table.writeText = writeText;
    table.flushText = flushText;
    table.nameText = nameText;
    table.closeText = closeText;
    table.removeName = removeName;
    table.isTaken = isTaken;
    table.localTime = localTime;
    return table;
  }();
  return operations;
}

}  // namespace textout::detail
