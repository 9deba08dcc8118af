// SPDX-License-Identifier: MIT
#include "win32_stand_ins.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace win32_stand_ins {

Settings current;

namespace {

// The entry points the stand-ins pass each call on to.
textout::detail::Win32Calls real{};

// Records `call` once the real one is done, and runs the test's `after`,
// keeping the real call's last error for the layer to read.
void recordAfter(Call call, bool ok) {
  // Read first, because growing the vector or running `after` may itself change the thread's last
  // error.
  const DWORD error = ::GetLastError();
  call.ok = ok;
  current.calls.push_back(call);
  if (current.after) {
    current.after(call);
  }
  ::SetLastError(error);
}

void runBefore(const Call& call) {
  if (current.before) {
    current.before(call);
  }
}

// Whether the test has the call fail with an error of its choosing instead:
// if so, the call is recorded as failed and the error is the last one.
bool refused(const Call& call) {
  // With no `refuse` set, or when it returns 0, the call goes ahead.
  const DWORD error = current.refuse ? current.refuse(call) : 0;
  if (error != 0) {
    ::SetLastError(error);
    // The error is set before this, so `recordAfter` saves it and puts it back after the hook.
    recordAfter(call, false);
  }
  return error != 0;
}

HANDLE WINAPI createFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  Call call{"CreateFileW", INVALID_HANDLE_VALUE, path, disposition, false};
  runBefore(call);
  if (refused(call)) {
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle =
      real.createFile(path, access, share, security, disposition, flags, templateFile);
  // The handle exists only now: `before` and `refuse` see INVALID_HANDLE_VALUE, while the log and
  // `after` see the real result.
  call.handle = handle;
  recordAfter(std::move(call), handle != INVALID_HANDLE_VALUE);
  return handle;
}

BOOL WINAPI createDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  Call call{"CreateDirectoryW", INVALID_HANDLE_VALUE, path, 0, false};
  runBefore(call);
  if (refused(call)) {
    return FALSE;
  }
  const BOOL ok = real.createDirectory(path, security);
  recordAfter(std::move(call), ok != FALSE);
  return ok;
}

BOOL WINAPI writeFile(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  // `detail` holds the size asked for, not the number of bytes written.
  Call call{"WriteFile", handle, {}, size, false};
  runBefore(call);
  if (refused(call)) {
    return FALSE;
  }
  BOOL ok = TRUE;
  // Reports success with zero bytes written and skips the real call. This takes priority over
  // `writeCap`, and a refused write does not use up the count.
  if (current.writesOfNothing > 0) {
    --current.writesOfNothing;
    *written = 0;
  } else {
    // A cap of 0 means no cap. With a cap of 4, a 10-byte request passes 4 bytes on, so the caller
    // sees a short write and has 6 left.
    ok = real.writeFile(handle, bytes,
                        current.writeCap > 0 ? std::min(size, current.writeCap) : size, written,
                        overlapped);
  }
  recordAfter(std::move(call), ok != FALSE);
  return ok;
}

BOOL WINAPI flushFileBuffers(HANDLE handle) {
  Call call{"FlushFileBuffers", handle, {}, 0, false};
  runBefore(call);
  if (refused(call)) {
    return FALSE;
  }
  const BOOL ok = real.flushFileBuffers(handle);
  recordAfter(std::move(call), ok != FALSE);
  return ok;
}

BOOL WINAPI setFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                       DWORD size) {
  Call call{"SetFileInformationByHandle", handle, {}, 0, false};
  // Renames and deletes get their own names before the hooks run, so `before` and `refuse` can
  // tell them apart; other kinds keep the API name.
  if (kind == FileRenameInfo) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    call.name = "rename";
    // `FileNameLength` counts bytes, not characters: with 2-byte `wchar_t`, "a.txt" has length 10
    // and gives 5 characters. Using the length means no terminator is needed.
    call.path.assign(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    call.detail = rename->ReplaceIfExists ? 1 : 0;
  } else if (kind == FileDispositionInfo) {
    call.name = "delete";
  }
  runBefore(call);
  if (refused(call)) {
    return FALSE;
  }
  const BOOL ok = real.setFileInformationByHandle(handle, kind, info, size);
  recordAfter(std::move(call), ok != FALSE);
  return ok;
}

BOOL WINAPI getFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  Call call{"GetFileInformationByHandle", handle, {}, 0, false};
  runBefore(call);
  if (refused(call)) {
    return FALSE;
  }
  const BOOL ok = real.getFileInformationByHandle(handle, info);
  recordAfter(std::move(call), ok != FALSE);
  return ok;
}

DWORD WINAPI getFileAttributes(LPCWSTR path) {
  Call call{"GetFileAttributesW", INVALID_HANDLE_VALUE, path, 0, false};
  runBefore(call);
  if (refused(call)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = real.getFileAttributes(path);
  recordAfter(std::move(call), attributes != INVALID_FILE_ATTRIBUTES);
  return attributes;
}

BOOL WINAPI closeHandle(HANDLE handle) {
  Call call{"CloseHandle", handle, {}, 0, false};
  runBefore(call);
  // A refused close leaves the handle open, since the real call is skipped.
  if (refused(call)) {
    return FALSE;
  }
  const BOOL ok = real.closeHandle(handle);
  recordAfter(std::move(call), ok != FALSE);
  return ok;
}

BOOLEAN WINAPI genRandom(PVOID bytes, ULONG size) {
  Call call{"RtlGenRandom", INVALID_HANDLE_VALUE, {}, size, false};
  runBefore(call);
  // A nonzero pinned value answers one request of exactly its size, then resets to 0, so later
  // requests get real random bytes. `before` has already run and may set it for this very call.
  // `refuse` is not consulted here.
  if (current.pinnedRandom != 0 && size == sizeof current.pinnedRandom) {
    std::memcpy(bytes, &current.pinnedRandom, size);
    current.pinnedRandom = 0;
    recordAfter(std::move(call), true);
    return TRUE;
  }
  const BOOLEAN ok = real.genRandom(bytes, size);
  recordAfter(std::move(call), ok != FALSE);
  return ok;
}

}  // namespace

Installed::Installed(Settings settings) : saved_(textout::detail::win32) {
  real = saved_;
  current = std::move(settings);
  textout::detail::win32 = {createFile,
                            createDirectory,
                            writeFile,
                            flushFileBuffers,
                            setFileInformationByHandle,
                            getFileInformationByHandle,
                            getFileAttributes,
                            closeHandle,
                            genRandom};
}

// Restores the table and drops both hooks, which may refer to the test's locals. `current.calls`
// is kept, so the log can still be read afterwards.
Installed::~Installed() {
  textout::detail::win32 = saved_;
  current.before = nullptr;
  current.after = nullptr;
}

}  // namespace win32_stand_ins
