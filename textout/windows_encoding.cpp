// SPDX-License-Identifier: MIT
#include "textout/windows_encoding.h"

#ifndef NOMINMAX
#define NOMINMAX  // windows.h must not define min and max as macros
#endif
#include <windows.h>

namespace textout::detail {
namespace {

// Win32 error codes, told apart from errno values, and compared with
// std::errc the way the same failure is on Linux.
class Win32Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes Windows allocate the text and store its address here,
    // hence the cast of a pointer to this pointer below and the LocalFree at the end. If the call
    // fails, this stays null, which LocalFree accepts.
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
      message = wideToUtf8(std::wstring(text, length));
      // System messages usually end in "\r\n"; taking both characters off lets the message stand
      // inside a longer line.
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
      }
    }
    ::LocalFree(text);
    // A code the system has no text for still gives something to report: 12345 becomes "Windows
    // error 12345".
    return message.empty() ? "Windows error " + std::to_string(code) : message;
  }

  // Comparing an error_code with a std::errc value comes through here, so ERROR_FILE_EXISTS (80)
  // and ERROR_ALREADY_EXISTS (183) both equal std::errc::file_exists, while value() keeps the
  // exact code.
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
        // An unlisted code stays in this category and so equals no std::errc value.
        return std::error_condition(code, *this);
    }
  }
};

}  // namespace

const std::error_category& win32Category() noexcept {
  // Error categories are compared by address, so every code must refer to this one object.
  static const Win32Category category;
  return category;
}

std::error_code lastError() noexcept {
  // Read first: the category's first use may go through thread-local
  // storage, and TlsGetValue clears the last error when it succeeds.
  const DWORD code = ::GetLastError();
  // Code 0 gives an error_code that tests false, as success does.
  return std::error_code(static_cast<int>(code), win32Category());
}

std::error_code utf8ToWide(const std::string& text, std::wstring& wide) {
  // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
  if (text.empty()) {
    wide.clear();
    return {};
  }
  // With no output buffer the call only measures: the three bytes of "年" count as one unit. The
  // explicit length keeps a terminating NUL out of the count. `wide` is untouched if this fails.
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

std::string wideToUtf8(const std::wstring& wide) {
  if (wide.empty()) {
    return {};
  }
  // With flags 0 an unpaired surrogate becomes U+FFFD instead of failing the call. CP_UTF8
  // requires the last two arguments to be null.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

}  // namespace textout::detail
