// SPDX-License-Identifier: MIT
// What a test makes of its child's report: only a child that said it must
// skip makes the test skip. Were a failure read as a skip, a failing test
// would skip and the suite would pass.
#include "child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>
#include <string>

namespace {

using writer_test::runInChild;
using writer_test::skipBecause;
using writer_test::skipReason;

TEST(ChildReports, OnlyASkipMakesTheTestSkip) {
  struct Row {
    std::string report;
    std::optional<std::string> reason;
  };
  const Row rows[] = {
      {skipBecause("root cannot drop its privileges here: Operation not permitted"),
       "root cannot drop its privileges here: Operation not permitted"},
      {"error No space left on device\nnew (folder)\n", std::nullopt},
      {"error skip: a failure that quotes the mark\n", std::nullopt},
      {"ok ./mine/2026-12-15_18-30-00.txt\n", std::nullopt},
      {"still privileged", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.report);
    // Through a real child, as the tests get their reports.
    const writer_test::ChildOutcome child = runInChild([&] { return row.report; });
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_EQ(skipReason(child.output), row.reason);
  }
}

}  // namespace
