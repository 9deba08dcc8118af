// SPDX-License-Identifier: MIT
// Where a folder argument leads on Windows: the path the wide Win32 calls
// are given, and the place a drive-relative form ("C:", "C:notes") meant
// when the call resolved it. For the Windows layer and its tests only.
#pragma once

#include <string>
#include <system_error>

namespace textout::detail {

struct WindowsFolderPath {
  // Absolute and extended-length, with no separator at the end except after
  // a drive ("\\?\C:\notes", "\\?\E:\", "\\?\UNC\server\share\notes"); a
  // "\\?\" path as given.
  std::wstring system;
  // For a drive-relative form only, the folder it means in UTF-8, as
  // GetFullPathNameW resolved it against that drive's current folder
  // ("C:\work\notes"); empty for every other form, which is reported as
  // given.
  std::string resolved;
};

// Resolves the UTF-8 `folder`. Refuses with invalid_argument a device path
// ("\\.\COM1"), a folder name Windows cannot hold ("CON", "notes.") or text
// that is not UTF-8, and with filename_too_long a name of more than 255
// UTF-16 units. Throws std::bad_alloc if memory runs out.
std::error_code resolveWindowsFolder(const std::string& folder, WindowsFolderPath& out);

// `name` inside the system path `folder`, with exactly one separator between
// them: Windows does not tidy a "\\?\" path, so "\\?\E:\\name" would not
// name the file in the drive's root.
std::wstring windowsPathIn(const std::wstring& folder, const std::wstring& name);

}  // namespace textout::detail
