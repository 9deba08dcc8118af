// SPDX-License-Identifier: MIT
#include "wrapped_operations.h"

#include <utility>

namespace writer_test {
namespace {

using textout::detail::Held;
using textout::detail::HeldFolderFacts;
using textout::detail::NameRole;
using textout::detail::Operations;
using textout::detail::SystemFile;
using textout::detail::SystemFolder;
using textout::detail::systemOperations;

// Every wrapper reads this one hook, from whichever thread calls the writer and without a lock, so
// the WrappedOperations that sets it must be made before those calls start and destroyed after
// they end.
OperationHook hook;

// With no hook set the answer is an empty error, so a table still in use after its
// WrappedOperations has gone passes each call straight on to the system.
std::error_code ask(Operation operation, const std::string& name = {}) {
  return hook ? hook(operation, name) : std::error_code();
}

const Operations& real() { return systemOperations(); }

std::error_code holdFolder(const char* folder, const std::string& firstName,
                           Held<SystemFolder>& held, HeldFolderFacts& facts) noexcept {
  const std::error_code error = ask(Operation::holdFolder);
  return error ? error : real().holdFolder(folder, firstName, held, facts);
}

std::error_code createText(SystemFolder& folder, Held<SystemFile>& text,
                           std::string& temporary) noexcept {
  const std::error_code error = ask(Operation::createText);
  return error ? error : real().createText(folder, text, temporary);
}

std::error_code writeText(SystemFile& text, const char* bytes, std::size_t size) noexcept {
  const std::error_code error = ask(Operation::writeText);
  return error ? error : real().writeText(text, bytes, size);
}

std::error_code flushText(SystemFile& text) noexcept {
  const std::error_code error = ask(Operation::flushText);
  return error ? error : real().flushText(text);
}

// Asks the hook twice, once before the real naming and once after it has succeeded, so a test can
// fail either side of the moment the name appears.
std::error_code nameText(SystemFile& text, const std::string& name, bool durable,
                         bool& leftAtName) noexcept {
  // Cleared first, so that a refusal before the naming cannot leave an old true in the caller's
  // variable.
  leftAtName = false;
  if (const std::error_code error = ask(Operation::nameText, name)) {
    return error;
  }
  if (const std::error_code error = real().nameText(text, name, durable, leftAtName)) {
    return error;
  }
  const std::error_code error = ask(Operation::nameTextAfterNaming, name);
  // Replaces what the real naming reported: true when the hook fails the call here, false when the
  // naming stands.
  leftAtName = static_cast<bool>(error);
  return error;
}

std::error_code closeText(SystemFile& text) noexcept {
  // Closed whatever the outcome, as the real operation promises.
  const std::error_code error = ask(Operation::closeText);
  const std::error_code closed = real().closeText(text);
  // When both fail, the hook's error wins, so a test gets back the one it injected.
  return error ? error : closed;
}

std::error_code removeName(SystemFile& text, NameRole role) noexcept {
  // The caller gives a role and no name here, so the hook gets the role as a word.
  const std::error_code error =
      ask(Operation::removeName, role == NameRole::final ? "final" : "temporary");
  return error ? error : real().removeName(text, role);
}

std::error_code isTaken(SystemFolder& folder, const std::string& name, bool& taken) noexcept {
  const std::error_code error = ask(Operation::isTaken, name);
  return error ? error : real().isTaken(folder, name, taken);
}

}  // namespace

std::string operationName(Operation operation) {
  switch (operation) {
    case Operation::holdFolder:
      return "HoldFolder";
    case Operation::createText:
      return "CreateText";
    case Operation::writeText:
      return "WriteText";
    case Operation::flushText:
      return "FlushText";
    case Operation::nameText:
      return "NameText";
    case Operation::nameTextAfterNaming:
      return "NameTextAfterNaming";
    case Operation::closeText:
      return "CloseText";
    case Operation::removeName:
      return "RemoveName";
    case Operation::isTaken:
      return "IsTaken";
  }
  // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
  // when a new operation has no name here.
  return "?";
}

WrappedOperations::WrappedOperations(OperationHook newHook) { hook = std::move(newHook); }

// Leaves no hook at all and does not bring back an earlier one, so two of these objects cannot be
// nested.
WrappedOperations::~WrappedOperations() { hook = nullptr; }

const Operations& WrappedOperations::table() const {
  // Built once, at the first call, and shared by all later objects. That works because the
  // wrappers look the hook up at each call and the table holds nothing of it.
  static const Operations wrapped = [] {
    Operations table{};
    table.holdFolder = holdFolder;
    table.createText = createText;
    table.writeText = writeText;
    table.flushText = flushText;
    table.nameText = nameText;
    table.closeText = closeText;
    table.removeName = removeName;
    table.isTaken = isTaken;
    // The system's own function, unwrapped: there is no Operation for it, so the hook never hears
    // of the clock.
    table.localTime = real().localTime;
    return table;
  }();
  return wrapped;
}

}  // namespace writer_test
