// SPDX-License-Identifier: MIT
// The system calls through which the writer's Linux layer touches the file
// system, as a table of pointers that the layer calls each of them through,
// in the manner of SQLite's aSyscall[]. The table holds the C library's
// functions; a test puts a stand-in in place of one to see what the layer
// asks of the kernel and in what order, to refuse a feature the way a
// kernel or file system without it does, or to change the folder at the
// very moment the layer asks, the way another program could. For the Linux
// layer and its tests only; not installed, and not to be changed while a
// call is running on another thread.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace textout::detail {

struct PosixCalls {
  int (*openat)(int at, const char* path, int flags, mode_t mode);
  int (*mkdirat)(int at, const char* path, mode_t mode);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  ssize_t (*pread)(int fd, void* bytes, std::size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
  int (*close)(int fd);
  int (*linkat)(int fromAt, const char* from, int toAt, const char* to, int flags);
  int (*renameat2)(int fromAt, const char* from, int toAt, const char* to, unsigned flags);
  int (*unlinkat)(int at, const char* name, int flags);
  ssize_t (*getrandom)(void* bytes, std::size_t size, unsigned flags);
};

// The table the layer calls through.
extern PosixCalls posix;

}  // namespace textout::detail
