// SPDX-License-Identifier: MIT
// The writer for C++: a header-only layer over the C interface
// (textout/textout.h), whose comments say what a call does. Nothing of it is
// compiled into the library, so it works with any C++17 compiler and
// standard library, whichever built the library.
//
//   if (const textout::Result result = textout::write("notes", "hello")) {
//     std::cout << result.path() << '\n';
//   } else if (result.error() == std::errc::no_such_file_or_directory) {
//     ...
//   }
#ifndef TEXTOUT_TEXTOUT_HPP
#define TEXTOUT_TEXTOUT_HPP

#include <memory>
#include <string>
#include <system_error>

#include "textout/textout.h"

namespace textout {

// The library's errors as std::error_code values. Each compares equal to
// the std::errc condition of the same name (TEXTOUT_ERROR_OTHER to none),
// so callers can test `error == std::errc::permission_denied`.
class ErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "textout"; }
  std::string message(int value) const override {
    return textout_error_message(static_cast<textout_error>(value));
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<textout_error>(value)) {
      case TEXTOUT_OK:
        return {};
      case TEXTOUT_ERROR_INVALID_ARGUMENT:
        return std::errc::invalid_argument;
      case TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY:
        return std::errc::no_such_file_or_directory;
      case TEXTOUT_ERROR_NOT_A_DIRECTORY:
        return std::errc::not_a_directory;
      case TEXTOUT_ERROR_FILENAME_TOO_LONG:
        return std::errc::filename_too_long;
      case TEXTOUT_ERROR_FILE_EXISTS:
        return std::errc::file_exists;
      case TEXTOUT_ERROR_VALUE_TOO_LARGE:
        return std::errc::value_too_large;
      case TEXTOUT_ERROR_NOT_ENOUGH_MEMORY:
        return std::errc::not_enough_memory;
      case TEXTOUT_ERROR_PERMISSION_DENIED:
        return std::errc::permission_denied;
      case TEXTOUT_ERROR_READ_ONLY_FILE_SYSTEM:
        return std::errc::read_only_file_system;
      case TEXTOUT_ERROR_NO_SPACE_ON_DEVICE:
        return std::errc::no_space_on_device;
      case TEXTOUT_ERROR_FILE_TOO_LARGE:
        return std::errc::file_too_large;
      case TEXTOUT_ERROR_IO_ERROR:
        return std::errc::io_error;
      case TEXTOUT_ERROR_TOO_MANY_FILES_OPEN:
        return std::errc::too_many_files_open;
      case TEXTOUT_ERROR_OTHER:
        break;
    }
    return {value, *this};
  }
};

// The one category object of the program (an inline function's static is
// one object across the program's translation units).
inline const std::error_category& errorCategory() noexcept {
  static const ErrorCategory category;
  return category;
}

inline std::error_code make_error_code(textout_error error) noexcept {
  return {static_cast<int>(error), errorCategory()};
}

// How a text is stored; textout_options with C++ defaults.
struct Options {
  // See textout_options::durable.
  bool durable = true;
};

// What became of one call: owns the C result and reads it. Move-only; every
// pointer it gives lives as long as the Result.
class Result {
 public:
  explicit Result(textout_result* result) noexcept : result_(result) {}

  // True only when the whole text is stored under its final name.
  bool ok() const noexcept { return result_->ok != 0; }
  explicit operator bool() const noexcept { return ok(); }
  // Why the call failed; empty on success.
  std::error_code error() const noexcept { return make_error_code(result_->error); }
  // The operating system's own code for it (errno, GetLastError), or 0.
  int systemError() const noexcept { return result_->system_error; }
  // The final name's path, UTF-8; "" when the call stopped before choosing
  // one. On success, the file that holds the text.
  const char* path() const noexcept { return result_->path; }
  // On failure, whether something of the call's making is still at path().
  bool pathLeft() const noexcept { return result_->path_left != 0; }
  // On failure, the hidden temporary name the text was left under; nullptr
  // when none was left.
  const char* temporaryPath() const noexcept { return result_->temporary_path; }
#ifdef _WIN32
  // The same paths in UTF-16, as _wfopen, CreateFileW and
  // std::filesystem::path take them (see textout_result).
  const wchar_t* widePath() const noexcept { return result_->wide_path; }
  const wchar_t* wideTemporaryPath() const noexcept { return result_->wide_temporary_path; }
#endif
  // The C result itself.
  const textout_result& c() const noexcept { return *result_; }

 private:
  struct Free {
    void operator()(textout_result* result) const noexcept { textout_result_free(result); }
  };
  std::unique_ptr<textout_result, Free> result_;
};

// Stores `text` in `folder`; see textout_write. Throws nothing.
inline Result write(const char* folder, const char* text, const Options& options = {}) noexcept {
  textout_options c = TEXTOUT_OPTIONS_INIT;
  c.durable = options.durable ? 1 : 0;
  return Result(textout_write(folder, text, &c));
}

}  // namespace textout

#endif
