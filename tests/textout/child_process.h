// SPDX-License-Identifier: MIT
// Runs part of a test in a child process (Linux): for what must not touch
// the test program itself, such as dropping privileges or a mount namespace.
#pragma once

#include <functional>
#include <optional>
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

// A child that lacks a privilege its test needs returns skipBecause(reason)
// in place of its report, and its test skips with skipReason's reason. Any
// other report, a failure ("error ...") above all, gives no reason: the
// test goes on to check it, and fails on it.
std::string skipBecause(const std::string& reason);
std::optional<std::string> skipReason(const std::string& output);

}  // namespace writer_test
