// The writer's system calls on Windows, through the wide-character Win32
// interface. Folder names arrive in UTF-8 and are converted to UTF-16, so the
// date characters of the names are right whatever the system's code page
// (the "A" calls would read them in that code page). Paths are made absolute
// and given the extended-length prefix, so a long folder name is no obstacle.
//
// Windows has no unnamed files: the text is written under a temporary name
// in the folder, flushed, closed, and moved to its final name with
// MoveFileExW, which refuses to replace an existing name.
#ifndef NOMINMAX
#define NOMINMAX  // windows.h must not define min and max as macros
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <cwctype>
#include <new>
#include <string>

#include "textout/platform.h"
#include "textout/windows_paths.h"

namespace textout::detail {
namespace {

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
      const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
      message.resize(static_cast<std::size_t>(size));
      ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size,
                            nullptr, nullptr);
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
  return std::error_code(static_cast<int>(::GetLastError()), win32Category());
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

// 64 bits that differ between processes and calls, for a temporary name;
// CREATE_NEW keeps two writers apart whatever they are.
std::uint64_t randomBits() noexcept {
  static LONG counter = 0;
  LARGE_INTEGER ticks{};
  ::QueryPerformanceCounter(&ticks);
  return static_cast<std::uint64_t>(ticks.QuadPart) * 0x9E3779B97F4A7C15ULL ^
         static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32 ^
         static_cast<std::uint64_t>(::InterlockedIncrement(&counter));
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

std::error_code localTimeOf(std::time_t t, std::tm& out) noexcept {
  // _tzset makes a TZ changed since the last call count.
  ::_tzset();
  if (::localtime_s(&out, &t) != 0) {
    return std::make_error_code(std::errc::value_too_large);
  }
  return {};
}

bool isAbsoluteFolder(const char* folder) noexcept {
  // "C:\notes", "C:/notes", "\\server\share", and "\notes" on the current
  // drive: none of them lies under the working folder.
  const bool drive =
      ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
      folder[1] == ':';
  return drive || folder[0] == '\\' || folder[0] == '/';
}

const char* separatorAfter(const std::string& folder) noexcept {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
    return "";
  }
  // Keep to the folder's own style: "C:\notes\name", "./notes/name".
  return folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos ? "\\"
                                                                                         : "/";
}

Folder::~Folder() = default;

std::error_code Folder::open(const char* path) noexcept {
  try {
    WindowsFolderPath where;
    if (const std::error_code error = resolveWindowsFolder(path, where)) {
      return error;
    }
    path_ = where.system;
    if (const std::error_code error = injectedFault(Step::openFolder)) {
      return error;
    }
    const DWORD attributes = ::GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD why = ::GetLastError();
      if (why != ERROR_FILE_NOT_FOUND) {
        return std::error_code(static_cast<int>(why), win32Category());
      }
      if (const std::error_code error = injectedFault(Step::makeFolder)) {
        return error;
      }
      if (::CreateDirectoryW(path_.c_str(), nullptr)) {
        created_ = true;
      } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return lastError();
      }
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::make_error_code(std::errc::not_a_directory);
    }
    // The folder's identity, for the memory of suffixes used in it.
    const HANDLE handle = ::CreateFileW(
        path_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return lastError();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!known) {
      return lastError();
    }
    identity_ =
        FolderIdentity{info.dwVolumeSerialNumber,
                       static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code Folder::isTaken(const std::string& name, bool& taken) noexcept {
  if (const std::error_code error = injectedFault(Step::probeName)) {
    return error;
  }
  try {
    std::wstring path;
    if (const std::error_code error = pathInFolder(path_, name, path)) {
      return error;
    }
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      taken = true;
      return {};
    }
    const DWORD why = ::GetLastError();
    if (why == ERROR_FILE_NOT_FOUND) {
      taken = false;
      return {};
    }
    // A name held open without sharing still exists.
    if (why == ERROR_SHARING_VIOLATION || why == ERROR_ACCESS_DENIED) {
      taken = true;
      return {};
    }
    return std::error_code(static_cast<int>(why), win32Category());
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code Folder::removeIfCreatedAndEmpty() noexcept {
  if (!created_) {
    return {};
  }
  if (const std::error_code error = injectedFault(Step::removeFolder)) {
    return error;
  }
  if (::RemoveDirectoryW(path_.c_str()) || ::GetLastError() == ERROR_DIR_NOT_EMPTY ||
      ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    return {};
  }
  return lastError();
}

PendingText::~PendingText() {
  // Only after an exception: the normal ends are finish and discard.
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
  }
  if (!temp_.empty() && published_.empty()) {
    ::DeleteFileW(temp_.c_str());
  }
}

std::error_code PendingText::create() noexcept {
  try {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (const std::error_code error = injectedFault(Step::createNamed)) {
        return error;
      }
      if (const std::error_code error =
              pathInFolder(folder_.path_, temporaryName(randomBits()), temp_)) {
        return error;
      }
      // No sharing while it is written: no one reads a text being written.
      const HANDLE handle = ::CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        return {};
      }
      const DWORD why = ::GetLastError();
      if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) {
        temp_.clear();
        return std::error_code(static_cast<int>(why), win32Category());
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
  while (size > 0) {
    const DWORD chunk = size > (1U << 30) ? (1U << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes, chunk, &written, nullptr)) {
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

std::error_code PendingText::seal(bool durable) noexcept {
  if (durable) {
    if (const std::error_code error = injectedFault(Step::syncText)) {
      return error;
    }
    if (!::FlushFileBuffers(handle_)) {
      return lastError();
    }
  }
  // Closed before it is named: a handle still open would keep the move from
  // taking it, and CloseHandle is where a network share reports a write
  // that did not arrive.
  const std::error_code injected = injectedFault(Step::closeText);
  const BOOL closed = ::CloseHandle(handle_);
  handle_ = nullptr;
  if (injected) {
    return injected;
  }
  return closed ? std::error_code() : lastError();
}

std::error_code PendingText::publish(const std::string& name) noexcept {
  if (const std::error_code error = injectedFault(Step::link)) {
    return error;
  }
  try {
    std::wstring target;
    if (const std::error_code error = pathInFolder(folder_.path_, name, target)) {
      return error;
    }
    // Never MOVEFILE_REPLACE_EXISTING: a taken name fails the move.
    if (!::MoveFileExW(temp_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD why = ::GetLastError();
      // A folder at the name answers "access denied" rather than "exists".
      if (why == ERROR_ACCESS_DENIED &&
          ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return std::make_error_code(std::errc::file_exists);
      }
      return std::error_code(static_cast<int>(why), win32Category());
    }
    published_ = name;
    temp_.clear();
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code PendingText::syncFolder() noexcept {
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk; a
  // folder's own entries cannot be flushed through Win32.
  return {};
}

std::error_code PendingText::withdraw() noexcept {
  try {
    std::wstring path;
    pathInFolder(folder_.path_, published_, path);  // it was named from this UTF-8 once
    if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      const std::error_code error = lastError();
      leftover_ = published_;
      return error;
    }
    return {};
  } catch (const std::bad_alloc&) {
    leftover_ = published_;
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code PendingText::finish(bool /*durable*/) noexcept {
  // The move took the temporary name away, and the text was closed before
  // it; nothing is left to let go of.
  return {};
}

std::error_code PendingText::discard() noexcept {
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
    handle_ = nullptr;
  }
  if (temp_.empty()) {
    return {};
  }
  std::error_code error = injectedFault(Step::removeTemp);
  if (!error && !::DeleteFileW(temp_.c_str())) {
    error = lastError();
  }
  if (error) {
    // Reported as left behind, by its name within the folder.
    const std::size_t slash = temp_.rfind(L'\\');
    const std::wstring name = temp_.substr(slash + 1);
    leftover_.assign(name.begin(), name.end());  // ASCII: ".textout-<hex>.tmp"
    temp_.clear();
    return error;
  }
  temp_.clear();
  return {};
}

}  // namespace textout::detail
