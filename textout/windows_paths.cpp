// SPDX-License-Identifier: MIT
// The grammar of Windows's folder paths, as the writer reads them: which
// names Windows cannot hold, which forms name devices rather than folders,
// how a folder is made absolute and extended-length, and how the result
// names it.
#include "textout/windows_paths.h"

#ifndef NOMINMAX
#define NOMINMAX  // windows.h must not define min and max as macros
#endif
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "textout/windows_encoding.h"

namespace textout::detail {
namespace {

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

// Whether `folder` is reported as given ("C:\notes", "\\server\share",
// "\notes" on the current drive) rather than from the working folder.
bool isAbsoluteFolder(const std::string& folder) noexcept {
  const bool drive =
      folder.size() >= 2 &&
      ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
      folder[1] == ':';
  return drive || (!folder.empty() && (folder[0] == '\\' || folder[0] == '/'));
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

std::string windowsResultPrefix(const std::string& folder, const WindowsFolderPath& where) {
  // A drive-relative form ("C:notes") is reported as the folder it meant.
  const std::string shown = where.resolved.empty() ? std::string(folder) : where.resolved;
  // A relative folder keeps the "./" the writer has always reported.
  std::string prefix = isAbsoluteFolder(shown) ? "" : "./";
  prefix += shown;
  if (prefix.back() != '/' && prefix.back() != '\\') {
    // Keep to the folder's own style: "C:\notes\name", "./notes/name".
    const bool backslashes =
        shown.find('\\') != std::string::npos && shown.find('/') == std::string::npos;
    prefix += backslashes ? '\\' : '/';
  }
  return prefix;
}

bool windowsPathFits(const std::wstring& folder, std::size_t nameUnits) noexcept {
  return folder.size() + 1 + nameUnits + 1 <= kLongestWindowsPath;
}

}  // namespace textout::detail
