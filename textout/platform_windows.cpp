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
//   as Windows has no files without a name, drawn from the system's random
//   source (RtlGenRandom);
// - write all of it (WriteFile), and when durable flush it
//   (FlushFileBuffers);
// - name it through its own handle (SetFileInformationByHandle,
//   FileRenameInfo, not replacing anything), which moves the temporary
//   name away in the same step;
// - close it. No Win32 call flushes a folder's names, so a durable naming
//   flushes nothing more.
// Names are given by path, so each step that leaves one (the folder made,
// the text named) first checks that the path still leads to the held
// folder. A name is only ever taken back from the file the call wrote,
// never from whatever else may be at the path by then.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "textout/platform.h"
#include "textout/win32_calls.h"
#include "textout/windows_encoding.h"
#include "textout/windows_paths.h"

namespace textout::detail {
namespace {

// RtlGenRandom (advapi32's SystemFunction036), found when first asked for,
// so that the DLL imports from KERNEL32 alone and loads wherever Windows
// does; every Windows has advapi32. FALSE where it cannot be had.
BOOLEAN WINAPI systemRandom(PVOID bytes, ULONG size) {
  using Generate = BOOLEAN(WINAPI*)(PVOID, ULONG);
  static const Generate generate = [] {
    const HMODULE advapi = ::LoadLibraryW(L"advapi32.dll");
    return advapi == nullptr ? nullptr
                             : reinterpret_cast<Generate>(reinterpret_cast<void (*)()>(
                                   ::GetProcAddress(advapi, "SystemFunction036")));
  }();
  return generate != nullptr && generate(bytes, size);
}

}  // namespace

Win32Calls win32 = {::CreateFileW,
                    ::CreateDirectoryW,
                    ::WriteFile,
                    ::FlushFileBuffers,
                    ::SetFileInformationByHandle,
                    ::GetFileInformationByHandle,
                    ::GetFileAttributesW,
                    ::CloseHandle,
                    systemRandom};

namespace {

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
  // No birth time: NTFS's file ID carries a sequence number that changes
  // when a removed file's record is used again, so a folder made again has
  // another ID; and a creation time is not steady everywhere (Wine gives the
  // change time where the file system keeps no birth time).
  out.identity =
      FolderIdentity{info.dwVolumeSerialNumber,
                     static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  out.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {};
}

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
  std::wstring finalPath;  // the last name nameText was asked for
  bool named = false;      // whether it has that name now, no longer the temporary one
};

void release(SystemFolder* folder) noexcept {
  if (folder != nullptr && folder->handle != INVALID_HANDLE_VALUE) {
    win32.closeHandle(folder->handle);
  }
  delete folder;
}

void release(SystemFile* text) noexcept {
  if (text != nullptr && text->handle != INVALID_HANDLE_VALUE) {
    win32.closeHandle(text->handle);
  }
  delete text;
}

namespace {

// Holds the folder at `path`. Reading is asked for, since Windows applies a
// handle's sharing only to handles that may read, write or delete; not
// sharing deletion is what keeps the folder from being moved or removed.
// Throws std::bad_alloc if memory runs out.
std::error_code holdFolderAt(std::wstring path, Held<SystemFolder>& held) {
  Held<SystemFolder> folder(new SystemFolder);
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
std::error_code makeAndHold(std::wstring full, Held<SystemFolder>& held, bool& made) {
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
  Held<SystemFolder> parent;
  if (const std::error_code error = holdFolderAt(std::move(above), parent)) {
    return error;
  }
  if (const std::error_code error = checkReaches(*parent)) {
    return error;
  }
  // ERROR_ALREADY_EXISTS: another program made it meanwhile, or something
  // else is there (holding it then says so).
  made = win32.createDirectory(full.c_str(), nullptr) != FALSE;
  if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) {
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

std::error_code holdFolder(const char* folder, const std::string& /*firstName*/,
                           Held<SystemFolder>& held, HeldFolderFacts& facts) noexcept {
  try {
    WindowsFolderPath where;
    if (const std::error_code error = resolveWindowsFolder(folder, where)) {
      return error;
    }
    // Counted in UTF-16 units, with room for any name the writer gives.
    if (!windowsPathFits(where.system, kNameRoom)) {
      return std::make_error_code(std::errc::filename_too_long);
    }
    facts.prefix = windowsResultPrefix(folder, where);
    facts.made = false;
    std::error_code error = holdFolderAt(where.system, held);
    if (error == std::errc::no_such_file_or_directory) {
      error = makeAndHold(std::move(where.system), held, facts.made);
    }
    if (error) {
      held.reset();
      return error;
    }
    facts.identity = held->identity;
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

// 64 bits for a temporary name, different in every call and process as far
// as the system allows; CREATE_NEW keeps two writers apart anyway.
std::uint64_t randomBits() noexcept {
  std::uint64_t bits = 0;
  if (!win32.genRandom(&bits, sizeof bits)) {
    // The system's source failed; this only makes a clash rarer.
    static LONG counter = 0;
    LARGE_INTEGER ticks{};
    ::QueryPerformanceCounter(&ticks);
    bits = static_cast<std::uint64_t>(ticks.QuadPart) * 0x9E3779B97F4A7C15ULL ^
           static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32 ^
           static_cast<std::uint64_t>(::InterlockedIncrement(&counter));
  }
  return bits;
}

std::error_code createText(SystemFolder& folder, Held<SystemFile>& text,
                           std::string& temporary) noexcept {
  try {
    Held<SystemFile> created(new SystemFile);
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
    text = std::move(created);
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

// Durable or not, the naming flushes nothing more: Win32 has no call that
// flushes a folder's entries. FlushFileBuffers is documented to write one
// file's data and metadata, and the text's were written before it was
// named; flushing it again would only look like a flush of its name.
std::error_code nameText(SystemFile& text, const std::string& name, bool /*durable*/,
                         bool& leftAtName) noexcept {
  // The rename is one step: the text has the name afterwards, or nothing
  // changed.
  leftAtName = false;
  try {
    if (const std::error_code error = pathInFolder(text.folder->path, name, text.finalPath)) {
      return error;
    }
    // Counted in UTF-16 units, as Windows counts.
    if (text.finalPath.size() + 1 > kLongestWindowsPath) {
      return std::make_error_code(std::errc::filename_too_long);
    }
    // FILE_RENAME_INFO ends in the name, of any length.
    const std::size_t nameBytes = text.finalPath.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;  // a taken name fails the call
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, text.finalPath.c_str(), nameBytes + sizeof(wchar_t));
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
        win32.getFileAttributes(text.finalPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return std::make_error_code(std::errc::file_exists);
    }
    return std::error_code(static_cast<int>(why), win32Category());
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code closeText(SystemFile& text) noexcept {
  const BOOL closed = win32.closeHandle(text.handle);
  text.handle = INVALID_HANDLE_VALUE;
  return closed ? std::error_code() : lastError();
}

std::error_code removeName(SystemFile& text, NameRole role) noexcept {
  // The text has one name at a time: its temporary one until the naming,
  // the final one after.
  const bool final = role == NameRole::final;
  const std::wstring& path = final ? text.finalPath : text.temporaryPath;
  if (path.empty() || (!final && text.named)) {
    return std::make_error_code(std::errc::no_such_file_or_directory);  // no such name of its
  }
  // The name the text has now goes through its handle while that is open.
  return removeOwn(text, path, final == text.named);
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
