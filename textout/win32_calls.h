// SPDX-License-Identifier: MIT
// The Win32 entry points through which the writer's Windows layer touches
// the file system and draws random bits, as a table of pointers that the
// layer calls each of them through, in the manner of SQLite's aSyscall[]
// (the Linux layer has the same in posix_calls.h). The table holds the real entry points; a test
// puts a stand-in in place of one to see what the layer asks of Windows and in what order, or to
// change the folder tree at the very moment the layer asks, the way another program could. For the
// Windows layer and its tests only; not installed, and not for use while a call is running on
// another thread.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX  // windows.h must not define min and max as macros
#endif
#include <windows.h>

namespace textout::detail {

struct Win32Calls {
  decltype(&::CreateFileW) createFile;
  decltype(&::CreateDirectoryW) createDirectory;
  decltype(&::WriteFile) writeFile;
  decltype(&::FlushFileBuffers) flushFileBuffers;
  decltype(&::SetFileInformationByHandle) setFileInformationByHandle;
  decltype(&::GetFileInformationByHandle) getFileInformationByHandle;
  decltype(&::GetFileAttributesW) getFileAttributes;
  decltype(&::CloseHandle) closeHandle;
  // RtlGenRandom, the system's random source: fills the bytes, or FALSE.
  BOOLEAN(WINAPI* genRandom)(PVOID bytes, ULONG size);
};

// The table the layer calls through.
extern Win32Calls win32;

}  // namespace textout::detail
