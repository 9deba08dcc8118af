// The writer's operating-system layer: one folder held open for the whole
// call, and one text that is written before it has a name. The logic above
// it (names, suffixes, results) is shared; each platform implements these
// two classes in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "textout/writer_internals.h"

namespace textout::detail {

// Asks the fault seam about `step`: an error to fail the step with, or none.
std::error_code injectedFault(Step step) noexcept;

// The hidden temporary name made from 64 random bits: ".textout-", 16
// lowercase hexadecimal digits, ".tmp". The leading dot keeps it out of
// ordinary listings on Linux; the fixed prefix and suffix let a cleaner
// recognise one a crash left behind.
std::string temporaryName(std::uint64_t random);

// Whether `folder` is reported as given ("/var/notes", "C:\notes") rather
// than from the working folder, with "./" in front ("./notes").
bool isAbsoluteFolder(const char* folder) noexcept;

// The separator to put between a folder as given and a name in it; none
// when the folder already ends with one.
const char* separatorAfter(const std::string& folder) noexcept;

// Identifies a folder across calls, whatever name it was reached by.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FolderIdentity& other) const noexcept {
    return device == other.device && file == other.file;
  }
  bool operator!=(const FolderIdentity& other) const noexcept { return !(*this == other); }
};

class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Opens the folder at `path`, creating it first if it is missing. Every
  // later step goes through what is opened here, so the name is resolved
  // once.
  std::error_code open(const char* path) noexcept;
  // True when open created the folder.
  bool created() const noexcept { return created_; }
  FolderIdentity identity() const noexcept { return identity_; }
  // Whether `name` is taken in the folder by anything at all.
  std::error_code isTaken(const std::string& name, bool& taken) noexcept;
  // After a failed call: removes the folder if this call created it and it
  // is still empty. Another writer's file in it keeps it, without error.
  std::error_code removeIfCreatedAndEmpty() noexcept;

 private:
  friend class PendingText;
  bool created_ = false;
  FolderIdentity identity_;
#ifdef _WIN32
  std::wstring path_;  // the folder, as an extended-length path
#else
  int fd_ = -1;        // the folder
  int parentFd_ = -1;  // its parent, kept when the folder was created here
  std::string name_;   // the folder's last component, within the parent
  // Opened for reading, so that fsync takes them. A folder that may be
  // written but not read can only be opened as a path.
  bool syncable_ = true;
  bool parentSyncable_ = true;
#endif
};

// A text being stored: written, sealed, then given its final name.
class PendingText {
 public:
  explicit PendingText(Folder& folder) noexcept : folder_(folder) {}
  PendingText(const PendingText&) = delete;
  PendingText& operator=(const PendingText&) = delete;
  ~PendingText();

  // Creates the file that will hold the text, with no final name yet.
  std::error_code create() noexcept;
  // Writes all of `size` bytes.
  std::error_code write(const char* bytes, std::size_t size) noexcept;
  // Makes the file whole: flushed to the device when `durable`; after this
  // only naming remains.
  std::error_code seal(bool durable) noexcept;
  // Gives the text `name` in the folder; file_exists when the name is
  // taken, in which case nothing changed. Never replaces a name.
  std::error_code publish(const std::string& name) noexcept;
  // After publish: lets go of the file and of any temporary name and, when
  // `durable`, flushes the folder so that the name lasts. If any of that
  // fails, the final name is taken away again and the error returned.
  std::error_code finish(bool durable) noexcept;
  // Before publish, on failure: removes the file and any temporary name.
  std::error_code discard() noexcept;
  // What a failed finish or discard could not remove, within the folder;
  // empty if nothing.
  const std::string& leftover() const noexcept { return leftover_; }

 private:
  std::error_code withdraw() noexcept;
  std::error_code syncFolder() noexcept;

  Folder& folder_;
  std::string published_;  // the final name, once given
  std::string leftover_;
#ifdef _WIN32
  void* handle_ = nullptr;
  std::wstring temp_;
#else
  int fd_ = -1;
  std::string temp_;  // the hidden temporary name; empty for an unnamed file
#endif
};

}  // namespace textout::detail
