// SPDX-License-Identifier: MIT
#include "wrapped_operations.h"

#include <utility>

namespace writer_test {
namespace {

using textout::detail::FolderIdentity;
using textout::detail::Operations;
using textout::detail::SystemFile;
using textout::detail::SystemFolder;
using textout::detail::systemOperations;

OperationHook hook;

std::error_code ask(Operation operation, const std::string& name = {}) {
  return hook ? hook(operation, name) : std::error_code();
}

const Operations& real() { return systemOperations(); }

std::error_code folderPath(const char* folder, std::string& prefix) noexcept {
  const std::error_code error = ask(Operation::folderPath);
  return error ? error : real().folderPath(folder, prefix);
}

std::error_code holdFolder(const char* folder, SystemFolder*& held,
                           FolderIdentity& identity) noexcept {
  const std::error_code error = ask(Operation::holdFolder);
  return error ? error : real().holdFolder(folder, held, identity);
}

std::error_code createText(SystemFolder& folder, SystemFile*& text,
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

std::error_code nameText(SystemFile& text, const std::string& name, bool& leftAtName) noexcept {
  leftAtName = false;
  const std::error_code error = ask(Operation::nameText, name);
  return error ? error : real().nameText(text, name, leftAtName);
}

std::error_code flushNames(SystemFolder& folder, SystemFile& text) noexcept {
  const std::error_code error = ask(Operation::flushNames);
  return error ? error : real().flushNames(folder, text);
}

std::error_code closeText(SystemFile& text) noexcept {
  // Closed whatever the outcome, as the real operation promises.
  const std::error_code error = ask(Operation::closeText);
  const std::error_code closed = real().closeText(text);
  return error ? error : closed;
}

std::error_code removeName(SystemFile& text, const std::string& name) noexcept {
  const std::error_code error = ask(Operation::removeName, name);
  return error ? error : real().removeName(text, name);
}

std::error_code isTaken(SystemFolder& folder, const std::string& name, bool& taken) noexcept {
  const std::error_code error = ask(Operation::isTaken, name);
  return error ? error : real().isTaken(folder, name, taken);
}

void releaseFolder(SystemFolder* folder) noexcept { real().releaseFolder(folder); }
void releaseText(SystemFile* text) noexcept { real().releaseText(text); }
std::error_code localTime(std::time_t t, std::tm& out) noexcept { return real().localTime(t, out); }

}  // namespace

std::string operationName(Operation operation) {
  switch (operation) {
    case Operation::folderPath:
      return "FolderPath";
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
    case Operation::flushNames:
      return "FlushNames";
    case Operation::closeText:
      return "CloseText";
    case Operation::removeName:
      return "RemoveName";
    case Operation::isTaken:
      return "IsTaken";
  }
  return "?";
}

WrappedOperations::WrappedOperations(OperationHook newHook) { hook = std::move(newHook); }

WrappedOperations::~WrappedOperations() { hook = nullptr; }

const Operations& WrappedOperations::table() const {
  static const Operations wrapped = {
      folderPath, holdFolder, createText, writeText,     flushText,   nameText,  flushNames,
      closeText,  removeName, isTaken,    releaseFolder, releaseText, localTime, real().pathLimit};
  return wrapped;
}

}  // namespace writer_test
