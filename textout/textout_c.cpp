// SPDX-License-Identifier: MIT
// The exported C interface (textout/textout.h), over the writer's own C++
// one. Nothing of C++ crosses it: the result's strings stay in the C++
// object that holds the result, and its error is told as the interface's
// own enumeration.
#include "textout/textout.h"

#include <cstddef>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "textout/c_interface.h"
#include "textout/timestamped_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A result and the strings its fields point to, in one allocation made
// before the call: once the text has its name, reporting it allocates
// nothing (but for the UTF-16 forms on Windows, which may be left out).
struct HeldResult : textout_result {
  std::string pathText;
  std::string temporaryPathText;
#ifdef _WIN32
  std::wstring widePath;
  std::wstring wideTemporaryPath;
#endif
};

// Handed out, never freed, when there is no memory for a result.
textout_result outOfMemory = {0,
                              TEXTOUT_ERROR_NOT_ENOUGH_MEMORY,
                              0,
                              "",
                              0,
                              nullptr
#ifdef _WIN32
                              ,
                              L"",
                              nullptr
#endif
};

#ifdef _WIN32
// The UTF-16 form of a UTF-8 path the writer made (always valid UTF-8).
bool widen(const std::string& utf8, std::wstring& out) noexcept {
  try {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0 && !utf8.empty()) {
      return false;
    }
    out.assign(static_cast<std::size_t>(units), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                               static_cast<int>(utf8.size()), out.data(), units) == units;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
#endif

}  // namespace

namespace textout::detail {

textout_error errorOf(const std::error_code& error) noexcept {
  if (!error) {
    return TEXTOUT_OK;
  }
  // Compared as conditions, so that Windows's own codes count as the same
  // failures as errno's.
  struct Known {
    std::errc condition;
    textout_error error;
  };
  static constexpr Known known[] = {
      {std::errc::invalid_argument, TEXTOUT_ERROR_INVALID_ARGUMENT},
      {std::errc::no_such_file_or_directory, TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY},
      {std::errc::not_a_directory, TEXTOUT_ERROR_NOT_A_DIRECTORY},
      {std::errc::filename_too_long, TEXTOUT_ERROR_FILENAME_TOO_LONG},
      {std::errc::file_exists, TEXTOUT_ERROR_FILE_EXISTS},
      {std::errc::value_too_large, TEXTOUT_ERROR_VALUE_TOO_LARGE},
      {std::errc::not_enough_memory, TEXTOUT_ERROR_NOT_ENOUGH_MEMORY},
      {std::errc::permission_denied, TEXTOUT_ERROR_PERMISSION_DENIED},
      {std::errc::operation_not_permitted, TEXTOUT_ERROR_PERMISSION_DENIED},
      {std::errc::read_only_file_system, TEXTOUT_ERROR_READ_ONLY_FILE_SYSTEM},
      {std::errc::no_space_on_device, TEXTOUT_ERROR_NO_SPACE_ON_DEVICE},
      {std::errc::file_too_large, TEXTOUT_ERROR_FILE_TOO_LARGE},
      {std::errc::io_error, TEXTOUT_ERROR_IO_ERROR},
      {std::errc::too_many_files_open, TEXTOUT_ERROR_TOO_MANY_FILES_OPEN},
      {std::errc::too_many_files_open_in_system, TEXTOUT_ERROR_TOO_MANY_FILES_OPEN},
  };
  for (const Known& each : known) {
    if (error == each.condition) {
      return each.error;
    }
  }
  return TEXTOUT_ERROR_OTHER;
}

TimestampedTextOptions optionsOf(const textout_options* options) noexcept {
  TimestampedTextOptions read;
  if (options == nullptr) {
    return read;
  }
  // Only the fields the caller's structure holds; later ones keep their
  // defaults.
  if (options->size >= offsetof(textout_options, durable) + sizeof options->durable) {
    read.durable = options->durable != 0;
  }
  return read;
}

bool optionsSizeValid(const textout_options* options) noexcept {
  return options == nullptr || options->size >= sizeof options->size;
}

}  // namespace textout::detail

extern "C" {

textout_result* textout_write(const char* folder, const char* text,
                              const textout_options* options) {
  auto* held = new (std::nothrow) HeldResult();
  if (held == nullptr) {
    return &outOfMemory;
  }
  TimestampedTextResult result;
  if (textout::detail::optionsSizeValid(options)) {
    result = writeTimestampedText(folder, text, textout::detail::optionsOf(options));
  } else {
    result.error = std::make_error_code(std::errc::invalid_argument);
  }
  held->ok = result.ok ? 1 : 0;
  held->error = textout::detail::errorOf(result.error);
  held->system_error = !result.error || result.error.category() == std::generic_category()
                           ? 0
                           : result.error.value();
  held->pathText = std::move(result.path);
  held->temporaryPathText = std::move(result.temporaryPath);
  held->path = held->pathText.c_str();
  held->path_left = result.pathLeft ? 1 : 0;
  const bool temporaryLeft = !held->temporaryPathText.empty();
  held->temporary_path = temporaryLeft ? held->temporaryPathText.c_str() : nullptr;
#ifdef _WIN32
  held->wide_path = widen(held->pathText, held->widePath) ? held->widePath.c_str() : nullptr;
  held->wide_temporary_path =
      temporaryLeft && widen(held->temporaryPathText, held->wideTemporaryPath)
          ? held->wideTemporaryPath.c_str()
          : nullptr;
#endif
  return held;
}

void textout_result_free(textout_result* result) {
  if (result != nullptr && result != &outOfMemory) {
    delete static_cast<HeldResult*>(result);
  }
}

const char* textout_error_message(textout_error error) {
  switch (error) {
    case TEXTOUT_OK:
      return "success";
    case TEXTOUT_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY:
      return "no such file or directory";
    case TEXTOUT_ERROR_NOT_A_DIRECTORY:
      return "not a directory";
    case TEXTOUT_ERROR_FILENAME_TOO_LONG:
      return "file name too long";
    case TEXTOUT_ERROR_FILE_EXISTS:
      return "file exists";
    case TEXTOUT_ERROR_VALUE_TOO_LARGE:
      return "value too large";
    case TEXTOUT_ERROR_NOT_ENOUGH_MEMORY:
      return "not enough memory";
    case TEXTOUT_ERROR_PERMISSION_DENIED:
      return "permission denied";
    case TEXTOUT_ERROR_READ_ONLY_FILE_SYSTEM:
      return "read-only file system";
    case TEXTOUT_ERROR_NO_SPACE_ON_DEVICE:
      return "no space left on device";
    case TEXTOUT_ERROR_FILE_TOO_LARGE:
      return "file too large";
    case TEXTOUT_ERROR_IO_ERROR:
      return "input/output error";
    case TEXTOUT_ERROR_TOO_MANY_FILES_OPEN:
      return "too many open files";
    case TEXTOUT_ERROR_OTHER:
      return "system error";
  }
  return "unknown error";
}

}  // extern "C"
