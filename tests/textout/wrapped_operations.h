// SPDX-License-Identifier: MIT
// A table of the writer's operations that stands in front of the system's
// own, in the manner of SQLite's test VFS: before each operation it asks a
// hook, which may record it, hold it back (to order two calls), or fail it
// with an error instead of running it.
#pragma once

#include <functional>
#include <string>
#include <system_error>

#include "textout/platform.h"

namespace writer_test {

enum class Operation {
  holdFolder,
  createText,
  writeText,
  flushText,
  nameText,
  // The naming failing after it gave the name, as a durable naming does
  // whose flush of the names fails: the real naming runs, and the failure
  // is then reported with the name left for the caller to take back.
  nameTextAfterNaming,
  closeText,
  removeName,
  isTaken,
};

std::string operationName(Operation operation);

// Asked before each operation, with the name it is given (nameText,
// isTaken; "temporary" or "final" for removeName; empty for the others), and
// for nameTextAfterNaming after the real naming succeeded. A non-empty answer fails the
// operation with it, without running it. Called from every thread that
// calls the writer.
using OperationHook = std::function<std::error_code(Operation, const std::string& name)>;

// While one lives, table() runs every operation past `hook`. One at a time.
class WrappedOperations {
 public:
  explicit WrappedOperations(OperationHook hook);
  ~WrappedOperations();
  WrappedOperations(const WrappedOperations&) = delete;
  WrappedOperations& operator=(const WrappedOperations&) = delete;

  const textout::detail::Operations& table() const;
};

}  // namespace writer_test
