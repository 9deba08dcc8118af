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
  folderPath,
  holdFolder,
  createText,
  writeText,
  flushText,
  nameText,
  flushNames,
  closeText,
  removeName,
  isTaken,
};

std::string operationName(Operation operation);

// Asked before each operation, with the name it is given (nameText,
// removeName, isTaken; empty for the others). A non-empty answer fails the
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
