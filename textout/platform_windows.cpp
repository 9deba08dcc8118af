// SPDX-License-Identifier: MIT
// The writer's operations on Windows, through the wide-character Win32
// interface. Folder names arrive in UTF-8 and are turned into UTF-16, so the
// date characters of the names are right whatever the system's code page
// (the "A" calls would read them in that code page). Paths are made absolute
// and given the extended-length prefix "\\?\", so a long folder name is no
// obstacle. Every Win32 call that touches the file system goes through the
// table in win32_calls.h.
//
// A call's sequence of system calls on Windows:
// - hold the folder: a directory handle (CreateFileW with
//   FILE_FLAG_BACKUP_SEMANTICS) that shares reading and writing but not
//   deletion, so that Windows refuses to move or remove the folder during
//   the call; its identity is the volume serial number and the file ID. A
//   missing folder is made (CreateDirectoryW) in its held parent first;
// - create the text under a hidden temporary name, exclusively (CREATE_NEW),
//   as Windows has no files without a name;
// - write all of it (WriteFile), and when durable flush it
//   (FlushFileBuffers);
// - name it through its own handle (SetFileInformationByHandle,
//   FileRenameInfo, not replacing anything), which moves the temporary
//   name away in the same step;
// - close it.
// Names are given by path, so each step that leaves one (the folder made,
// the text named) first checks that the path still leads to the held
// folder. A name is only ever taken back from the file the call wrote,
// never from whatever else may be at the path by then.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "textout/platform.h"
#include "textout/win32_calls.h"
#include "textout/windows_paths.h"

namespace textout::detail {

Win32Calls win32 = {::CreateFileW,
                    ::CreateDirectoryW,
                    ::WriteFile,
                    ::FlushFileBuffers,
                    ::SetFileInformationByHandle,
                    ::GetFileInformationByHandle,
                    ::GetFileAttributesW,
                    ::CloseHandle};

namespace {

std::string wideToUtf8(const std::wstring& wide) {
  if (wide.empty()) {
    return {};
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

// Win32 error codes, told apart from errno values, and compared with
// std::errc the way the same failure is on Linux.
class Win32Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
      message = wideToUtf8(std::wstring(text, length));
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
      }
    }
    ::LocalFree(text);
    return message.empty() ? "Windows error " + std::to_string(code) : message;
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
        return std::errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::device_or_resource_busy;
      case ERROR_ALREADY_EXISTS:
      case ERROR_FILE_EXISTS:
        return std::errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return std::errc::invalid_argument;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_FILE_TOO_LARGE:
        return std::errc::file_too_large;
      default:
        return std::error_condition(code, *this);
    }
  }
};

const std::error_category& win32Category() noexcept {
  static const Win32Category category;
  return category;
}

std::error_code lastError() noexcept {
  // Read first: the category's first use may go through thread-local
  // storage, and TlsGetValue clears the last error when it succeeds.
  const DWORD code = ::GetLastError();
  return std::error_code(static_cast<int>(code), win32Category());
}

std::error_code utf8ToWide(const std::string& text, std::wstring& wide) {
  if (text.empty()) {
    wide.clear();
    return {};
  }
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) {
    // Not UTF-8: there is no name to give the folder.
    return std::make_error_code(std::errc::invalid_argument);
  }
  wide.resize(static_cast<std::size_t>(size));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return {};
}

constexpr std::size_t kLongestName = 255;

bool isSeparator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// Names Windows cannot give a folder: the device names (CON, NUL, COM1 ...,
// also with an extension, "CON.txt"), names ending in a dot or a space
// (Windows drops those, so another name than asked would be made), and
// characters no file name may hold. "." and ".." are steps, not names.
bool isNameWindowsCannotHold(const std::wstring& name) {
  if (name == L"." || name == L"..") {
    return false;
  }
  if (name.back() == L'.' || name.back() == L' ') {
    return true;
  }
  for (const wchar_t c : name) {
    if (c < 32 || std::wstring(L"<>:\"|?*").find(c) != std::wstring::npos) {
      return true;
    }
  }
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') {
    stem.pop_back();
  }
  for (wchar_t& c : stem) {
    c = static_cast<wchar_t>(std::towupper(c));
  }
  static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : devices) {
    if (stem == device) {
      return true;
    }
  }
  return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

// "\\.\" (or "//./", "\\?/", ...): the Win32 device namespace, which names
// devices and volumes rather than folders. Only "\\?\" itself, with
// backslashes, is a file path that Windows passes on unchanged.
bool isDeviceNamespace(const std::wstring& path) noexcept {
  return path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
         (path[2] == L'.' || path[2] == L'?') && isSeparator(path[3]) &&
         path.compare(0, 4, L"\\\\?\\") != 0;
}

// "C:" or "C:notes": a drive letter without a separator after the colon,
// which Windows reads against that drive's own current folder.
bool isDriveRelative(const std::wstring& path) noexcept {
  return path.size() >= 2 && path[1] == L':' && (path.size() == 2 || !isSeparator(path[2]));
}

// Checks every name in `wide` after its drive or share part.
std::error_code checkNames(const std::wstring& wide) {
  std::size_t start = 0;
  if (wide.size() >= 2 && wide[1] == L':') {
    start = 2;  // a drive
  } else if (wide.size() >= 2 && isSeparator(wide[0]) && isSeparator(wide[1])) {
    // A UNC path: the server and share names are the network's to judge.
    start = wide.find_first_of(L"\\/", 2);
    start = start == std::wstring::npos ? wide.size() : wide.find_first_of(L"\\/", start + 1);
    start = start == std::wstring::npos ? wide.size() : start;
  }
  for (std::size_t at = start; at < wide.size();) {
    const std::size_t end = std::min(wide.find_first_of(L"\\/", at), wide.size());
    // NTFS, FAT and exFAT all stop at 255 UTF-16 units a name.
    if (end - at > kLongestName) {
      return std::make_error_code(std::errc::filename_too_long);
    }
    if (end > at && isNameWindowsCannotHold(wide.substr(at, end - at))) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    at = end + 1;
  }
  return {};
}

std::error_code fullPathOf(const std::wstring& path, std::wstring& full) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return lastError();
  }
  full.assign(size, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) {
    return lastError();
  }
  full.resize(written);
  return {};
}

// The full path of the UTF-8 `name` in `folder`.
std::error_code pathInFolder(const std::wstring& folder, const std::string& name,
                             std::wstring& path) {
  std::wstring wide;
  if (const std::error_code error = utf8ToWide(name, wide)) {
    return error;
  }
  path = windowsPathIn(folder, wide);
  return {};
}

// What a handle leads to: the volume and the file on it, and whether it is a
// folder.
struct HandleIdentity {
  FolderIdentity identity;
  bool folder = false;
};

std::error_code identify(HANDLE handle, HandleIdentity& out) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!win32.getFileInformationByHandle(handle, &info)) {
    return lastError();
  }
  out.identity =
      FolderIdentity{info.dwVolumeSerialNumber,
                     static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  out.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {};
}

// Windows takes a path of up to 32,767 UTF-16 units given with "\\?\", as
// every path this layer gives is; without it, MAX_PATH (260) would apply.
constexpr std::size_t kLongestPath = 32767;

// Room for the longest name the writer gives in a folder: a temporary name
// is 29 units; a final one at most 51 (an 11-character year, five fields of
// two digits, six date characters, "_" and a 19-digit suffix, ".txt").
constexpr std::size_t kNameRoom = 64;

}  // namespace

struct SystemFolder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;  // as the calls take it: "\\?\C:\notes"
  FolderIdentity identity;
};

struct SystemFile {
  HANDLE handle = INVALID_HANDLE_VALUE;  // closed by closeText, kept for removeName
  const SystemFolder* folder = nullptr;
  FolderIdentity identity;  // the file's own, to know it again by path
  std::string temporary;    // its temporary name, and its path
  std::wstring temporaryPath;
  std::string tried;  // the last name nameText was asked for, and its path
  std::wstring triedPath;
  bool named = false;  // whether it has that name now, no longer the temporary one
};

namespace {

void releaseFolder(SystemFolder* folder) noexcept {
  if (folder != nullptr && folder->handle != INVALID_HANDLE_VALUE) {
    win32.closeHandle(folder->handle);
  }
  delete folder;
}

void releaseText(SystemFile* text) noexcept {
  if (text != nullptr && text->handle != INVALID_HANDLE_VALUE) {
    win32.closeHandle(text->handle);
  }
  delete text;
}

struct Release {
  void operator()(SystemFolder* folder) const noexcept { releaseFolder(folder); }
  void operator()(SystemFile* text) const noexcept { releaseText(text); }
};
using FolderHandle = std::unique_ptr<SystemFolder, Release>;
using TextHandle = std::unique_ptr<SystemFile, Release>;

// Holds the folder at `path`. Reading is asked for, since Windows applies a
// handle's sharing only to handles that may read, write or delete; not
// sharing deletion is what keeps the folder from being moved or removed.
// Throws std::bad_alloc if memory runs out.
std::error_code holdFolderAt(std::wstring path, FolderHandle& held) {
  FolderHandle folder(new SystemFolder);
  folder->path = std::move(path);
  folder->handle = win32.createFile(folder->path.c_str(),
                                    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder->handle == INVALID_HANDLE_VALUE) {
    return lastError();
  }
  HandleIdentity what;
  if (const std::error_code error = identify(folder->handle, what)) {
    return error;
  }
  if (!what.folder) {
    return std::make_error_code(std::errc::not_a_directory);
  }
  folder->identity = what.identity;
  held = std::move(folder);
  return {};
}

// Whether the folder's path still leads to the held folder. Windows keeps
// the held folder itself in place, but a folder further up could be moved
// and another put in its place, or a link on the way pointed elsewhere.
// Each step that leaves a name by path (a folder made, a text named) asks
// this first. The others need not: a probe only guides the search, and a
// temporary file made elsewhere is refused here when it is to be named, and
// removed through its handle.
std::error_code checkReaches(const SystemFolder& folder) noexcept {
  const HANDLE handle =
      win32.createFile(folder.path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return lastError();
  }
  HandleIdentity what;
  const std::error_code error = identify(handle, what);
  win32.closeHandle(handle);
  if (error) {
    return error;
  }
  // Another folder at the path: the held one is no longer reached by it.
  return what.identity == folder.identity
             ? std::error_code()
             : std::make_error_code(std::errc::no_such_file_or_directory);
}

// Makes the missing folder `full` ("\\?\C:\notes") in its parent, held
// meanwhile so that what is made is made where the path led when the call
// began, and holds what was made. Throws std::bad_alloc if memory runs out.
std::error_code makeAndHold(std::wstring full, FolderHandle& held) {
  while (full.size() > 1 && full.back() == L'\\') {
    full.pop_back();  // a "\\?\" path as given may end with one
  }
  // "\\?\", the drive or volume ("C:", "Volume{...}"), then the names.
  const std::size_t cut = full.rfind(L'\\');
  // A drive's or a share's root has no parent to make it in: it is missing.
  if (cut == std::wstring::npos || cut < 4 ||
      (full.compare(0, 8, L"\\\\?\\UNC\\") == 0 && full.find(L'\\', 8) == cut)) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  std::wstring above = full.substr(0, cut);
  if (above.find(L'\\', 4) == std::wstring::npos) {
    // "\\?\C:" is the drive itself, a device; the folder in which "notes"
    // of "\\?\C:\notes" lies is its root, "\\?\C:\".
    above += L'\\';
  }
  FolderHandle parent;
  if (const std::error_code error = holdFolderAt(std::move(above), parent)) {
    return error;
  }
  if (const std::error_code error = checkReaches(*parent)) {
    return error;
  }
  // ERROR_ALREADY_EXISTS: another program made it meanwhile, or something
  // else is there (holding it then says so).
  if (!win32.createDirectory(full.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return lastError();
  }
  if (const std::error_code error = checkReaches(*parent)) {
    return error;
  }
  return holdFolderAt(std::move(full), held);
}

// Removes the file `text` wrote, at `path`: through its handle while it is
// open and has that name, else by opening the path and checking that it is
// still that file, so that nothing else put at the path is ever removed.
// Allocates nothing.
std::error_code removeOwn(SystemFile& text, const std::wstring& path, bool hasName) noexcept {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (text.handle != INVALID_HANDLE_VALUE && hasName) {
    // Gone when the handle closes.
    return win32.setFileInformationByHandle(text.handle, FileDispositionInfo, &gone, sizeof gone)
               ? std::error_code()
               : lastError();
  }
  const HANDLE handle = win32.createFile(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return lastError();
  }
  HandleIdentity what;
  std::error_code error = identify(handle, what);
  if (!error && what.identity != text.identity) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);  // ours is gone
  }
  if (!error &&
      !win32.setFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone)) {
    error = lastError();
  }
  win32.closeHandle(handle);
  return error;
}

// Whether `folder` is reported as given ("C:\notes", "\\server\share",
// "\notes" on the current drive) rather than from the working folder.
bool isAbsoluteFolder(const std::string& folder) noexcept {
  const bool drive =
      folder.size() >= 2 &&
      ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
      folder[1] == ':';
  return drive || (!folder.empty() && (folder[0] == '\\' || folder[0] == '/'));
}

std::error_code folderPath(const char* folder, std::string& prefix) noexcept {
  try {
    WindowsFolderPath where;
    if (const std::error_code error = resolveWindowsFolder(folder, where)) {
      return error;
    }
    if (where.system.size() + 1 + kNameRoom + 1 > kLongestPath) {
      return std::make_error_code(std::errc::filename_too_long);
    }
    // A drive-relative form ("C:notes") is reported as the folder it meant.
    const std::string shown = where.resolved.empty() ? std::string(folder) : where.resolved;
    // A relative folder keeps the "./" the writer has always reported.
    prefix = isAbsoluteFolder(shown) ? "" : "./";
    prefix += shown;
    if (prefix.back() != '/' && prefix.back() != '\\') {
      // Keep to the folder's own style: "C:\notes\name", "./notes/name".
      const bool backslashes =
          shown.find('\\') != std::string::npos && shown.find('/') == std::string::npos;
      prefix += backslashes ? '\\' : '/';
    }
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code holdFolder(const char* folder, SystemFolder*& held,
                           FolderIdentity& identity) noexcept {
  try {
    WindowsFolderPath where;
    if (const std::error_code error = resolveWindowsFolder(folder, where)) {
      return error;
    }
    FolderHandle hold;
    std::error_code error = holdFolderAt(where.system, hold);
    if (error == std::errc::no_such_file_or_directory) {
      error = makeAndHold(std::move(where.system), hold);
    }
    if (error) {
      return error;
    }
    identity = hold->identity;
    held = hold.release();
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

// 64 bits for a temporary name, different in every call and process as far
// as the system allows; CREATE_NEW keeps two writers apart anyway.
std::uint64_t randomBits() noexcept {
  static LONG counter = 0;
  LARGE_INTEGER ticks{};
  ::QueryPerformanceCounter(&ticks);
  return static_cast<std::uint64_t>(ticks.QuadPart) * 0x9E3779B97F4A7C15ULL ^
         static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32 ^
         static_cast<std::uint64_t>(::InterlockedIncrement(&counter));
}

std::error_code createText(SystemFolder& folder, SystemFile*& text,
                           std::string& temporary) noexcept {
  try {
    TextHandle created(new SystemFile);
    created->folder = &folder;
    // A clash with another writer's temporary name is all but impossible;
    // a few tries settle it.
    constexpr int kTries = 100;
    for (int attempt = 0; attempt < kTries && created->handle == INVALID_HANDLE_VALUE; ++attempt) {
      // Everything is made before the file is, so that nothing can fail
      // once it exists but the caller's knowing of it.
      created->temporary = temporaryName(randomBits());
      temporary = created->temporary;
      if (const std::error_code error =
              pathInFolder(folder.path, created->temporary, created->temporaryPath)) {
        temporary.clear();
        return error;
      }
      // No sharing while it is written: no one reads a text being written.
      // DELETE, so that the same handle can name it and take it away again.
      created->handle = win32.createFile(created->temporaryPath.c_str(), GENERIC_WRITE | DELETE, 0,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created->handle == INVALID_HANDLE_VALUE) {
        temporary.clear();
        if (::GetLastError() != ERROR_FILE_EXISTS) {
          return lastError();
        }
      }
    }
    if (created->handle == INVALID_HANDLE_VALUE) {
      return std::make_error_code(std::errc::file_exists);
    }
    text = created.release();
    HandleIdentity what;
    if (const std::error_code error = identify(text->handle, what)) {
      return error;  // the text is handed back for the caller to take away
    }
    text->identity = what.identity;
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code writeText(SystemFile& text, const char* bytes, std::size_t size) noexcept {
  while (size > 0) {
    const DWORD chunk = size > (1U << 30) ? (1U << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!win32.writeFile(text.handle, bytes, chunk, &written, nullptr)) {
      return lastError();
    }
    if (written == 0) {
      return std::make_error_code(std::errc::io_error);
    }
    bytes += written;
    size -= written;
  }
  return {};
}

std::error_code flushText(SystemFile& text) noexcept {
  return win32.flushFileBuffers(text.handle) ? std::error_code() : lastError();
}

std::error_code nameText(SystemFile& text, const std::string& name, bool& leftAtName) noexcept {
  // The rename is one step: the text has the name afterwards, or nothing
  // changed.
  leftAtName = false;
  try {
    text.tried = name;
    if (const std::error_code error = pathInFolder(text.folder->path, name, text.triedPath)) {
      return error;
    }
    // FILE_RENAME_INFO ends in the name, of any length.
    const std::size_t nameBytes = text.triedPath.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;  // a taken name fails the call
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, text.triedPath.c_str(), nameBytes + sizeof(wchar_t));
    if (const std::error_code error = checkReaches(*text.folder)) {
      return error;
    }
    if (win32.setFileInformationByHandle(text.handle, FileRenameInfo, rename,
                                         static_cast<DWORD>(buffer.size()))) {
      text.named = true;
      return {};
    }
    const DWORD why = ::GetLastError();
    // A folder at the name answers "access denied" rather than "exists".
    if (why == ERROR_ACCESS_DENIED &&
        win32.getFileAttributes(text.triedPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return std::make_error_code(std::errc::file_exists);
    }
    return std::error_code(static_cast<int>(why), win32Category());
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code flushNames(SystemFolder& /*folder*/, SystemFile& /*text*/) noexcept {
  // Nothing to call. Win32 has no call that flushes a folder's entries:
  // FlushFileBuffers is documented to write one file's data and metadata,
  // and the text's were written before it was named. Flushing the text
  // again here would only look like a flush of its name.
  return {};
}

std::error_code closeText(SystemFile& text) noexcept {
  const BOOL closed = win32.closeHandle(text.handle);
  text.handle = INVALID_HANDLE_VALUE;
  return closed ? std::error_code() : lastError();
}

std::error_code removeName(SystemFile& text, const std::string& name) noexcept {
  const bool tried = name == text.tried;
  if (!tried && name != text.temporary) {
    return std::make_error_code(std::errc::no_such_file_or_directory);  // no name of this call's
  }
  // The name the text has now goes through its handle while that is open.
  return removeOwn(text, tried ? text.triedPath : text.temporaryPath, tried == text.named);
}

std::error_code isTaken(SystemFolder& folder, const std::string& name, bool& taken) noexcept {
  try {
    std::wstring path;
    if (const std::error_code error = pathInFolder(folder.path, name, path)) {
      return error;
    }
    // The attributes of a link itself: it is not followed.
    if (win32.getFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      taken = true;
      return {};
    }
    const DWORD why = ::GetLastError();
    // A name whose attributes Windows will not give still exists.
    taken = why == ERROR_SHARING_VIOLATION || why == ERROR_ACCESS_DENIED;
    return taken || why == ERROR_FILE_NOT_FOUND
               ? std::error_code()
               : std::error_code(static_cast<int>(why), win32Category());
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code localTime(std::time_t t, std::tm& out) noexcept {
  // _tzset makes a TZ changed since the last call count.
  ::_tzset();
  if (::localtime_s(&out, &t) != 0) {
    return std::make_error_code(std::errc::value_too_large);
  }
  return {};
}

}  // namespace

std::error_code resolveWindowsFolder(const std::string& folder, WindowsFolderPath& out) {
  std::wstring wide;
  if (const std::error_code error = utf8ToWide(folder, wide)) {
    return error;
  }
  out.resolved.clear();
  if (wide.compare(0, 4, L"\\\\?\\") == 0) {
    // Already what the calls take; Windows itself changes nothing in it.
    out.system = wide;
    return {};
  }
  if (isDeviceNamespace(wide)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (const std::error_code error = checkNames(wide)) {
    return error;
  }
  std::wstring full;
  if (const std::error_code error = fullPathOf(wide, full)) {
    return error;
  }
  // A drive's root keeps its separator ("E:\"); every other folder loses
  // its last one, so that one is put back between it and a name.
  while (full.size() > 3 && isSeparator(full.back())) {
    full.pop_back();
  }
  if (isDriveRelative(wide)) {
    out.resolved = wideToUtf8(full);
  }
  if (full.compare(0, 2, L"\\\\") == 0) {
    out.system = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    out.system = L"\\\\?\\" + full;
  }
  return {};
}

std::wstring windowsPathIn(const std::wstring& folder, const std::wstring& name) {
  return !folder.empty() && isSeparator(folder.back()) ? folder + name : folder + L"\\" + name;
}

const Operations& systemOperations() noexcept {
  // The shared code counts a result path's bytes in UTF-8, which Windows's
  // limit in UTF-16 units does not map onto: a unit takes up to three
  // bytes, so no longer path can fit; folderPath checks the units
  // themselves, on the full path.
  static const Operations operations = {
      folderPath,    holdFolder,  createText, writeText,           flushText,
      nameText,      flushNames,  closeText,  removeName,          isTaken,
      releaseFolder, releaseText, localTime,  3 * kLongestPath + 1};
  return operations;
}

}  // namespace textout::detail
