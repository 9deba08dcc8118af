// SPDX-License-Identifier: MIT
// Runs part of a test in a child process (Linux): for what must not touch
// the test program itself, such as dropping privileges or a mount namespace.
#pragma once

#include <functional>
#include <string>

namespace writer_test {

// What the child printed to the pipe, or how creating it failed, and its
// wait status.
struct ChildOutcome {
  std::string output;
  int status = 0;
};

// Runs `body` in a child process, which hands back the string it returns.
ChildOutcome runInChild(const std::function<std::string()>& body);

}  // namespace writer_test
