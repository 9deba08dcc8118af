// SPDX-License-Identifier: MIT
// How Windows's answers and names meet the writer's: Win32 error codes as
// std::error_code values that compare with std::errc the way the same
// failure does on Linux, and the turning of UTF-8 into UTF-16 and back. For
// the Windows layer and its tests only.
#pragma once

#include <string>
#include <system_error>

namespace textout::detail {

// The "win32" category of Win32 error codes.
const std::error_category& win32Category() noexcept;

// The calling thread's last Win32 error, in that category.
std::error_code lastError() noexcept;

// UTF-8 to UTF-16: invalid_argument for bytes that are not UTF-8, since
// there is then no name to give. Throws std::bad_alloc if memory runs out.
std::error_code utf8ToWide(const std::string& text, std::wstring& wide);

// UTF-16 to UTF-8. Throws std::bad_alloc if memory runs out.
std::string wideToUtf8(const std::wstring& wide);

}  // namespace textout::detail
