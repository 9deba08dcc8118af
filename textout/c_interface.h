// SPDX-License-Identifier: MIT
// How the exported C interface reads its caller's options and tells the
// writer's errors, for textout/textout_c.cpp and its tests. Not installed.
#pragma once

#include <system_error>

#include "textout/textout.h"
#include "textout/timestamped_text.h"

namespace textout::detail {

// The interface's code for a failure: by the std::errc condition it
// compares equal to, TEXTOUT_ERROR_OTHER for any other.
textout_error errorOf(const std::error_code& error) noexcept;

// Whether a caller's options can be read: NULL, or a size that covers at
// least the size field itself.
bool optionsSizeValid(const textout_options* options) noexcept;

// The caller's options, each field read only where the caller's size covers
// it; the others, and all of them for NULL, are the defaults.
TimestampedTextOptions optionsOf(const textout_options* options) noexcept;

}  // namespace textout::detail
