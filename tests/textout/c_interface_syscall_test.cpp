// SPDX-License-Identifier: MIT
// The exported C interface over the writer's real system calls, through the
// stand-ins (system_call_stand_ins.h): what its result says when removals
// fail, and that an older caller's options keep the flushes on.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "system_call_stand_ins.h"
#include "textout/textout.h"
#include "textout/textout.hpp"
#include "writer_fixture.h"

namespace {

using namespace writer_test;

using stand_ins::Armed;
using stand_ins::FailingUnlinks;
using stand_ins::Settings;

// What a failed naming leaves, as the C result tells it: both names, the
// temporary one, or none, each in its own field, each path opening where
// its file is.
TEST_F(TempFolderTest, TheCResultNamesEachNameLeftInItsOwnField) {
  struct Row {
    std::string name;
    StorePath storePath;
    FailingUnlinks failingUnlinks;
    int failingFsync;  // the Nth flush fails; 0 for none
    textout_error error;
    bool finalLeft;
    bool temporaryLeft;
  };
  const std::vector<Row> rows = {
      {"BothNamesStay", StorePath::temporaryName, FailingUnlinks::all, 0,
       TEXTOUT_ERROR_PERMISSION_DENIED, true, true},
      {"TheTemporaryStays", StorePath::temporaryName, FailingUnlinks::temporaryNames, 0,
       TEXTOUT_ERROR_PERMISSION_DENIED, false, true},
      // Copied: the copy's flush (the second, after the text's) fails.
      {"TheFinalNameStays", StorePath::temporaryNameCopied, FailingUnlinks::otherNames, 2,
       TEXTOUT_ERROR_IO_ERROR, true, false},
      {"NothingStays", StorePath::temporaryNameCopied, FailingUnlinks::none, 2,
       TEXTOUT_ERROR_IO_ERROR, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove_all("out", ignored);
    textout::detail::forgetUsedSuffixes();
    const ScopedStorePath path(row.storePath);
    Settings settings;
    settings.failingUnlinks = row.failingUnlinks;
    settings.failingFsync = row.failingFsync;
    textout_result* result = nullptr;
    {
      const Armed armed(settings);
      result = textout_write("out", "text", nullptr);
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ok, 0);
    EXPECT_EQ(result->error, row.error) << textout_error_message(result->error);
    EXPECT_NE(result->system_error, 0);
    // The final name is named whether or not it stays.
    const std::string final = result->path;
    EXPECT_EQ(final.rfind("./out/", 0), 0u) << final;
    EXPECT_FALSE(isTemporaryName(fs::path(final).filename().string())) << final;
    EXPECT_EQ(result->path_left != 0, row.finalLeft);
    EXPECT_EQ(fs::exists(u8(final)), row.finalLeft);
    if (row.finalLeft) {
      EXPECT_EQ(readFile(final), "text");
    }
    EXPECT_EQ(result->temporary_path != nullptr, row.temporaryLeft);
    if (result->temporary_path != nullptr) {
      const std::string temporary = result->temporary_path;
      EXPECT_EQ(temporary.rfind("./out/", 0), 0u) << temporary;
      EXPECT_TRUE(isTemporaryName(fs::path(temporary).filename().string())) << temporary;
      EXPECT_EQ(readFile(temporary), "text");
    }
    // Nothing else of the call's making is in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("out")) {
      ++entries;
    }
    EXPECT_EQ(entries, (row.finalLeft ? 1u : 0u) + (row.temporaryLeft ? 1u : 0u));
    textout_result_free(result);
  }
}

// The flushes follow the options as far as the caller's structure holds
// them: one of an older, smaller size keeps the default, durable.
TEST_F(TempFolderTest, AnOlderCallersOptionsKeepTheCallDurable) {
  struct Row {
    std::string name;
    std::size_t size;
    int durable;
    bool flushes;
  };
  const std::vector<Row> rows = {
      {"NoOptions", 0, 0, true},
      {"OlderWithoutDurable", sizeof(std::size_t), 0, true},
      {"CurrentNotDurable", sizeof(textout_options), 0, false},
      {"CurrentDurable", sizeof(textout_options), 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    textout_options options = TEXTOUT_OPTIONS_INIT;
    options.size = row.size;
    options.durable = row.durable;
    textout_result* result = nullptr;
    std::size_t flushes = 0;
    {
      const Armed armed{Settings{}};
      result = textout_write("out", "text", row.size == 0 ? nullptr : &options);
      for (const stand_ins::Event& event : stand_ins::current.events) {
        flushes += event.call == "fsync" ? 1 : 0;
      }
    }
    EXPECT_EQ(result->ok, 1) << textout_error_message(result->error);
    EXPECT_EQ(flushes > 0, row.flushes) << flushes << " flushes";
    textout_result_free(result);
  }
}

}  // namespace
