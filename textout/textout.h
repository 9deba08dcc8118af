/* SPDX-License-Identifier: MIT */
/*
 * textout: stores a text in a new file named after the local date and time
 * of the call, inside a named folder. A stored text is whole and lasting:
 * the file gets its name only once every byte is in it (and, by default, on
 * the storage device), an existing file is never overwritten, and a
 * symbolic link at the chosen name is never followed.
 *
 * This is the library's whole interface, in C, so that any language that
 * can call C can use it. Every name starts with textout_ or TEXTOUT_.
 * <textout/textout.hpp> wraps it for C++. The manual page textout_write(3)
 * says the same with an example.
 *
 * Threads: textout_write may be called from any number of threads at once,
 * also for one folder; each result belongs to the caller that got it.
 */
#ifndef TEXTOUT_TEXTOUT_H
#define TEXTOUT_TEXTOUT_H

#include <stddef.h>

#include "textout/textout_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Why a call failed. The values are fixed: new ones may be added, none is
 * ever renumbered. textout_error_message gives each one's text.
 */
typedef enum textout_error {
  TEXTOUT_OK = 0,
  /* folder or text is a null pointer, folder is empty, or the options'
     size is too small; on Windows also a folder name Windows cannot hold
     (CON, "notes.", "a?b") or a device path (\\.\COM1). */
  TEXTOUT_ERROR_INVALID_ARGUMENT = 1,
  /* A parent of the folder is missing, or the folder is a dangling link. */
  TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY = 2,
  /* The folder names something that is not a folder; it is left as is. */
  TEXTOUT_ERROR_NOT_A_DIRECTORY = 3,
  /* The file's path would be longer than the system takes (refused before
     anything is made), or the file system refuses the name as too long. */
  TEXTOUT_ERROR_FILENAME_TOO_LONG = 4,
  /* Every number for this second is taken (beyond 2^62, so never). */
  TEXTOUT_ERROR_FILE_EXISTS = 5,
  /* The clock's time cannot be broken down into a date. */
  TEXTOUT_ERROR_VALUE_TOO_LARGE = 6,
  /* Memory ran out before the text had its name. */
  TEXTOUT_ERROR_NOT_ENOUGH_MEMORY = 7,
  /* The system refused access to the folder or the file. */
  TEXTOUT_ERROR_PERMISSION_DENIED = 8,
  /* The folder is on a file system mounted read-only. */
  TEXTOUT_ERROR_READ_ONLY_FILE_SYSTEM = 9,
  /* The device is full. */
  TEXTOUT_ERROR_NO_SPACE_ON_DEVICE = 10,
  /* The text is larger than the file system or a limit of the process
     (RLIMIT_FSIZE, with SIGXFSZ ignored) takes. */
  TEXTOUT_ERROR_FILE_TOO_LARGE = 11,
  /* The device failed to read or write. */
  TEXTOUT_ERROR_IO_ERROR = 12,
  /* The process or the system has too many files open. */
  TEXTOUT_ERROR_TOO_MANY_FILES_OPEN = 13,
  /* Another failure of the system; system_error says which. */
  TEXTOUT_ERROR_OTHER = 14
} textout_error;

/*
 * How a text is stored. Set `size` to sizeof(textout_options), which
 * TEXTOUT_OPTIONS_INIT does: later versions of the library may add fields at
 * the end, and read only those that a caller's size covers, taking the
 * default for the others, so a program built against this header keeps
 * working with them.
 */
typedef struct textout_options {
  size_t size;
  /* Non-zero (the default): flush the text to the storage device before it
     gets its name, and the folder after, so that a text reported stored
     survives a power cut. Zero only for texts that may be lost, when the
     flushes (milliseconds on most disks) cost more than they are worth. */
  int durable;
} textout_options;

/* The default options: { sizeof(textout_options), 1 }. */
#define TEXTOUT_OPTIONS_INIT \
  { sizeof(textout_options), 1 }

/*
 * What became of one call. The library allocates it; the caller reads it and
 * hands it back with textout_result_free, which releases every string it
 * points to. Nothing in it changes until then. Every path is UTF-8 and
 * NUL-terminated, and names one file alone.
 */
typedef struct textout_result {
  /* 1 only when the whole text is in the file under its final name (and,
     for a durable call, on the storage device); 0 otherwise. */
  int ok;
  /* TEXTOUT_OK on success, else why the call failed (the first failure
     when more than one step failed). */
  textout_error error;
  /* The operating system's own code for that failure: errno on Linux,
     GetLastError's on Windows; 0 on success and for a failure the writer
     found itself (an invalid argument, an impossible clock). */
  int system_error;
  /* Never NULL. On success, the file that holds the text:
     "./<folder>/<name>" for a relative folder, "<folder>/<name>" for an
     absolute one; on Windows a drive-relative folder ("C:notes") is named
     as the folder it meant ("C:\work\notes\<name>"). On failure, the final
     name the call gave the text or was trying to give it, or "" if it
     stopped before choosing one. */
  const char* path;
  /* On failure, 1 when something of the call's making is still at `path`
     (the text, whole or, on the last way of storing, what was copied of
     it) because the call could not remove it; 0 otherwise. */
  int path_left;
  /* On failure, the path of the hidden temporary name the text could not
     be taken back from (the text is whole there); NULL otherwise. */
  const char* temporary_path;
#ifdef _WIN32
  /* `path` and `temporary_path` in UTF-16, as _wfopen and CreateFileW take
     them (the narrow forms open only where the process's code page is
     UTF-8). NULL where the narrow one is NULL, and, after a call that
     stored its text, also if memory ran out for them: `path` then still
     names the file. */
  const wchar_t* wide_path;
  const wchar_t* wide_temporary_path;
#endif
} textout_result;

/*
 * Creates `folder` (its parent must exist; an existing folder is fine) and
 * stores the bytes of `text`, up to its terminating NUL, unchanged in a new
 * file there named like "2026年3月3日9時5分7秒.txt" after the local time of
 * the call. If that name is taken, a free one of "..._2.txt", "..._3.txt",
 * ... is used; texts stored by one process within one second get increasing
 * numbers. `folder` is UTF-8. `options` may be NULL for the defaults.
 *
 * Never NULL: when memory for the result itself runs out, the result says
 * TEXTOUT_ERROR_NOT_ENOUGH_MEMORY and nothing was made. Prints nothing. A
 * failed call leaves nothing of its own making behind but the folder, if it
 * created it, unless the result says what it could not remove.
 */
TEXTOUT_EXPORT textout_result* textout_write(const char* folder, const char* text,
                                             const textout_options* options);

/* Releases a result and every string it points to. NULL is ignored. */
TEXTOUT_EXPORT void textout_result_free(textout_result* result);

/* The English text for an error, such as "no such file or directory"; a
   static string, never NULL (for an unknown value, "unknown error"). */
TEXTOUT_EXPORT const char* textout_error_message(textout_error error);

#ifdef __cplusplus
}
#endif

#endif
