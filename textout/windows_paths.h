// SPDX-License-Identifier: MIT
// The grammar of Windows's folder paths, as the writer reads them (defined
// in windows_paths.cpp): where a folder argument leads, the path the wide
// Win32 calls are given, the place a drive-relative form ("C:", "C:notes")
// meant when the call resolved it, how the result names the folder, and
// whether a path fits Windows's limit. For the Windows layer and its tests
// only.
#pragma once

#include <cstddef>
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

// How the result names a file of `folder` (as the caller gave it), which
// resolveWindowsFolder resolved into `where`: the prefix the file's name is
// appended to. Absolute forms are reported as given, with the folder's own
// separator ("C:\notes\", "//server/share/notes/", "\notes\"), relative
// ones with "./" ("./notes/"), and a drive-relative form as the folder it
// meant ("C:\work\notes\"). Throws std::bad_alloc if memory runs out.
std::string windowsResultPrefix(const std::string& folder, const WindowsFolderPath& where);

// Windows takes a path of up to 32,767 UTF-16 units given with "\\?\", as
// every path the layer gives is; without it, MAX_PATH (260) would apply.
inline constexpr std::size_t kLongestWindowsPath = 32767;

// Whether a name of `nameUnits` UTF-16 units in the system path `folder`
// makes a path Windows takes, its terminating NUL counted.
bool windowsPathFits(const std::wstring& folder, std::size_t nameUnits) noexcept;

}  // namespace textout::detail
