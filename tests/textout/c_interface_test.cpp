// SPDX-License-Identifier: MIT
// The exported C interface and the C++ layer over it, as their callers meet
// them: every field of a result, the options a caller of an older or newer
// version hands in, and each error told the same way in C and in C++.
#include "textout/textout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "failing_allocation.h"
#include "textout/c_interface.h"
#include "textout/textout.hpp"
#include "writer_fixture.h"

namespace {

using namespace writer_test;

#ifdef _WIN32
// Reads a file through its UTF-16 path, as a Windows program opens it.
std::string readWide(const wchar_t* path) {
  std::string bytes;
  FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) {
    return "(not opened)";
  }
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, got);
  }
  std::fclose(file);
  return bytes;
}
#endif

bool isTimestampedPathIn(const std::string& path, const std::string& folder) {
  const std::string end = "\xE7\xA7\x92.txt";  // 秒.txt
  return path.rfind(folder, 0) == 0 && path.size() > folder.size() + end.size() &&
         path.compare(path.size() - end.size(), end.size(), end) == 0;
}

// A stored text: every field says so, and the path opens as given (and, on
// Windows, in its UTF-16 form).
TEST_F(TempFolderTest, TheCInterfaceReportsAStoredText) {
  textout_result* result = textout_write("notes", "hello", nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ok, 1);
  EXPECT_EQ(result->error, TEXTOUT_OK);
  EXPECT_EQ(result->system_error, 0);
  ASSERT_NE(result->path, nullptr);
  EXPECT_TRUE(isTimestampedPathIn(result->path, "./notes/")) << result->path;
  EXPECT_EQ(result->path_left, 0);
  EXPECT_EQ(result->temporary_path, nullptr);
  EXPECT_EQ(readFile(result->path), "hello");
#ifdef _WIN32
  ASSERT_NE(result->wide_path, nullptr);
  EXPECT_EQ(readWide(result->wide_path), "hello");
  EXPECT_EQ(result->wide_temporary_path, nullptr);
#endif
  textout_result_free(result);
}

// A failure before anything is made: the error, the system's own code where
// the system failed, and no path.
TEST_F(TempFolderTest, TheCInterfaceReportsEachFailure) {
  struct Row {
    const char* name;
    const char* folder;
    const char* text;
    textout_error error;
    bool bySystem;  // the system's call failed, so system_error is its code
  };
  const std::vector<Row> rows = {
      {"MissingParent", "missing/notes", "text", TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY, true},
      {"NullFolder", nullptr, "text", TEXTOUT_ERROR_INVALID_ARGUMENT, false},
      {"NullText", "notes", nullptr, TEXTOUT_ERROR_INVALID_ARGUMENT, false},
      {"EmptyFolder", "", "text", TEXTOUT_ERROR_INVALID_ARGUMENT, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    textout_result* result = textout_write(row.folder, row.text, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ok, 0);
    EXPECT_EQ(result->error, row.error) << textout_error_message(result->error);
    if (row.bySystem) {
#ifdef _WIN32
      // ERROR_PATH_NOT_FOUND, as Windows documents it for a missing parent,
      // or ERROR_FILE_NOT_FOUND, as Wine gives it.
      EXPECT_TRUE(result->system_error == 3 || result->system_error == 2) << result->system_error;
#else
      EXPECT_EQ(result->system_error, ENOENT);
#endif
    } else {
      EXPECT_EQ(result->system_error, 0);
    }
    ASSERT_NE(result->path, nullptr);
    EXPECT_STREQ(result->path, "");
    EXPECT_EQ(result->path_left, 0);
    EXPECT_EQ(result->temporary_path, nullptr);
    textout_result_free(result);
  }
  EXPECT_EQ(tree(), Tree{});
}

// The options a caller hands in are read as far as its size says: an older
// caller's smaller structure leaves the later fields at their defaults, a
// newer caller's larger one is read as far as this version knows, and a
// size that does not even cover itself is refused before anything is made.
TEST_F(TempFolderTest, OptionsAreReadAsFarAsTheCallersSizeSays) {
  // A caller's structure, with room behind the fields this version knows.
  struct Larger {
    textout_options known;
    int later;
  };
  struct Row {
    const char* name;
    std::size_t size;
    int durable;
    bool expectedDurable;
  };
  const std::vector<Row> rows = {
      {"Current", sizeof(textout_options), 0, false},
      {"CurrentDurable", sizeof(textout_options), 1, true},
      // Before `durable` existed: the zero behind the size is not read.
      {"OlderWithoutDurable", sizeof(std::size_t), 0, true},
      {"Newer", sizeof(Larger), 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Larger options{};
    options.known.size = row.size;
    options.known.durable = row.durable;
    ASSERT_TRUE(textout::detail::optionsSizeValid(&options.known));
    EXPECT_EQ(textout::detail::optionsOf(&options.known).durable, row.expectedDurable);
  }
  EXPECT_TRUE(textout::detail::optionsSizeValid(nullptr));
  EXPECT_TRUE(textout::detail::optionsOf(nullptr).durable);

  textout_options tooSmall = TEXTOUT_OPTIONS_INIT;
  tooSmall.size = sizeof(std::size_t) - 1;
  textout_result* result = textout_write("notes", "text", &tooSmall);
  EXPECT_EQ(result->error, TEXTOUT_ERROR_INVALID_ARGUMENT);
  textout_result_free(result);
  EXPECT_EQ(tree(), Tree{});

  // A current structure, not durable, stores its text all the same.
  textout_options quickly = TEXTOUT_OPTIONS_INIT;
  quickly.durable = 0;
  result = textout_write("notes", "text", &quickly);
  EXPECT_EQ(result->ok, 1);
  EXPECT_EQ(readFile(result->path), "text");
  textout_result_free(result);
}

// Every failure the writer meets is told as the interface's code, by the
// std::errc condition it compares equal to; through the C++ layer each code
// compares equal to that condition again, with the C function's message.
TEST(CInterfaceErrors, EachErrorIsToldTheSameWayInCAndCpp) {
  struct Row {
    std::error_code error;
    textout_error code;
    std::errc condition;
  };
  const std::vector<Row> rows = {
      {errorOf(std::errc::invalid_argument), TEXTOUT_ERROR_INVALID_ARGUMENT,
       std::errc::invalid_argument},
      {errorOf(std::errc::no_such_file_or_directory), TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY,
       std::errc::no_such_file_or_directory},
      {errorOf(std::errc::not_a_directory), TEXTOUT_ERROR_NOT_A_DIRECTORY,
       std::errc::not_a_directory},
      {errorOf(std::errc::filename_too_long), TEXTOUT_ERROR_FILENAME_TOO_LONG,
       std::errc::filename_too_long},
      {errorOf(std::errc::file_exists), TEXTOUT_ERROR_FILE_EXISTS, std::errc::file_exists},
      {std::make_error_code(std::errc::value_too_large), TEXTOUT_ERROR_VALUE_TOO_LARGE,
       std::errc::value_too_large},
      {std::make_error_code(std::errc::not_enough_memory), TEXTOUT_ERROR_NOT_ENOUGH_MEMORY,
       std::errc::not_enough_memory},
      {errorOf(std::errc::permission_denied), TEXTOUT_ERROR_PERMISSION_DENIED,
       std::errc::permission_denied},
      {errorOf(std::errc::read_only_file_system), TEXTOUT_ERROR_READ_ONLY_FILE_SYSTEM,
       std::errc::read_only_file_system},
      {errorOf(std::errc::no_space_on_device), TEXTOUT_ERROR_NO_SPACE_ON_DEVICE,
       std::errc::no_space_on_device},
      {errorOf(std::errc::file_too_large), TEXTOUT_ERROR_FILE_TOO_LARGE, std::errc::file_too_large},
      {errorOf(std::errc::io_error), TEXTOUT_ERROR_IO_ERROR, std::errc::io_error},
      {errorOf(std::errc::too_many_files_open), TEXTOUT_ERROR_TOO_MANY_FILES_OPEN,
       std::errc::too_many_files_open},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error.message());
    EXPECT_EQ(textout::detail::errorOf(row.error), row.code);
    const std::error_code told = textout::make_error_code(row.code);
    EXPECT_EQ(told, row.condition);
    EXPECT_EQ(told.message(), textout_error_message(row.code));
    EXPECT_STRNE(textout_error_message(row.code), "unknown error");
  }
  // The system's own code is kept, and its condition, where none is named.
  const std::error_code busy = errorOf(std::errc::device_or_resource_busy);
  EXPECT_EQ(textout::detail::errorOf(busy), TEXTOUT_ERROR_OTHER);
  const std::error_code other = textout::make_error_code(TEXTOUT_ERROR_OTHER);
  EXPECT_NE(other, std::errc::device_or_resource_busy);
  EXPECT_EQ(other.category().name(), std::string("textout"));
  EXPECT_EQ(textout::detail::errorOf({}), TEXTOUT_OK);
  EXPECT_FALSE(textout::make_error_code(TEXTOUT_OK));
  EXPECT_STREQ(textout_error_message(static_cast<textout_error>(1000)), "unknown error");
}

// The Nth allocation of one call fails, for N = 1, 2, ... until the call
// succeeds, the first being the result's own: every call either stores the
// text and says where, or says it ran out of memory and leaves nothing; the
// result is always there to read and to free.
TEST_F(TempFolderTest, EveryCResultIsThereWhenMemoryRunsOut) {
  fs::create_directory("out");
  constexpr long kEnough = 1000;  // far more than one call allocates
  for (long nth = 1; nth < kEnough; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    textout_result* result = nullptr;
    bool reached = false;
    {
      const FailingAllocation failing(nth);
      result = textout_write("out", "text", nullptr);
      reached = failing.reached();
    }
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->path, nullptr);
    if (result->ok != 0) {
      EXPECT_EQ(readFile(result->path), "text");
      EXPECT_EQ(tree().size(), 2u);  // the folder and the one text
#ifdef _WIN32
      // Only the UTF-16 forms, made after the text has its name, may be
      // missing, and only when memory ran out.
      EXPECT_TRUE(result->wide_path != nullptr || reached);
#else
      EXPECT_FALSE(reached) << "the call says ok after an allocation failed";
#endif
      textout_result_free(result);
      return;
    }
    EXPECT_TRUE(reached) << textout_error_message(result->error);
    EXPECT_EQ(result->error, TEXTOUT_ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(result->temporary_path, nullptr);
    textout_result_free(result);
    ASSERT_EQ(tree(), (Tree{{"out", "folder"}}));
  }
  ADD_FAILURE() << "no call succeeded";
}

// The C++ layer: a result owns the C one, moves, and tells its error as a
// std::error_code that compares equal to std::errc.
TEST_F(TempFolderTest, TheCppLayerReadsTheResult) {
  textout::Result stored = textout::write("notes", "hello");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_FALSE(stored.error());
  EXPECT_EQ(readFile(stored.path()), "hello");
  const textout::Result moved = std::move(stored);
  EXPECT_TRUE(moved.ok());
  EXPECT_EQ(readFile(moved.path()), "hello");
  EXPECT_EQ(moved.temporaryPath(), nullptr);

  textout::Options options;
  options.durable = false;
  const textout::Result failed = textout::write("missing/notes", "hello", options);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(failed.error().message(), "no such file or directory");
  EXPECT_NE(failed.systemError(), 0);
  EXPECT_STREQ(failed.path(), "");
  EXPECT_FALSE(failed.pathLeft());
}

}  // namespace
