// SPDX-License-Identifier: MIT
// One GoogleTest test for each way such a test can end.
#include <gtest/gtest.h>

TEST(Tiny, Passes) { SUCCEED(); }

TEST(Tiny, Skips) { GTEST_SKIP() << "no CAP_SYS_ADMIN here"; }

// Its message starts as a child's failure report does.
TEST(Tiny, Fails) { ADD_FAILURE() << "error No space left on device"; }
