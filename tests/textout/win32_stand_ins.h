// SPDX-License-Identifier: MIT
// Stand-ins for the Win32 calls the writer's Windows layer makes through its
// table (textout/win32_calls.h). While installed, each passes the call on to
// the real entry point and records it as Windows got it; a test may run code
// of its own just before or just after a call, to change the folder tree at
// that moment as another program could, may answer a call as Windows does
// where Wine answers otherwise, and may make writes come out short.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "textout/win32_calls.h"

namespace win32_stand_ins {

// One call, as Windows got it.
struct Call {
  // "CreateFileW", "CreateDirectoryW", "WriteFile", "FlushFileBuffers",
  // "GetFileInformationByHandle", "GetFileAttributesW", "CloseHandle",
  // "RtlGenRandom", and
  // SetFileInformationByHandle as what it asks: "rename", "delete", or
  // "SetFileInformationByHandle" for anything else.
  std::string name;
  HANDLE handle = INVALID_HANDLE_VALUE;  // the handle given, or the one CreateFileW made
  std::wstring path;                     // the path given; for "rename", the new name
  // CreateFileW: the creation disposition (CREATE_NEW ...); "rename":
  // ReplaceIfExists; WriteFile: the bytes asked to be written.
  DWORD detail = 0;
  bool ok = false;  // how the real call went; false in `before`
};

// What the stand-ins do while installed, and what they saw.
struct Settings {
  std::vector<Call> calls;
  std::function<void(const Call&)> before;  // just before each call is passed on
  std::function<void(const Call&)> after;   // just after, with the call's outcome
  // Non-zero: the call is not passed on but fails with this Win32 error.
  std::function<DWORD(const Call&)> refuse;
  DWORD writeCap = 0;       // no WriteFile writes more than this many bytes (0: no cap)
  int writesOfNothing = 0;  // this many WriteFiles first succeed having written nothing
  // Non-zero: the first draw of 8 random bytes gives these bits.
  unsigned long long pinnedRandom = 0;
};

// The stand-ins' state; one thread at a time.
extern Settings current;

// Puts the stand-ins in the layer's table with `settings` for one scope, and
// the entry points that were there back afterwards.
class Installed {
 public:
  explicit Installed(Settings settings);
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  textout::detail::Win32Calls saved_;
};

}  // namespace win32_stand_ins
