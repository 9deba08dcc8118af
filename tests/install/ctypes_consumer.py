#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Uses the installed writer from Python through ctypes, with no compiler:
stores a text and reads it back through the result's path, then stores into
a folder whose parent is missing, checking every field of both results.

    ctypes_consumer.py LIBRARY
"""
import ctypes
import errno
import os
import sys


class Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("durable", ctypes.c_int)]


class Result(ctypes.Structure):
    _fields_ = [
        ("ok", ctypes.c_int),
        ("error", ctypes.c_int),
        ("system_error", ctypes.c_int),
        ("path", ctypes.c_char_p),
        ("path_left", ctypes.c_int),
        ("temporary_path", ctypes.c_char_p),
    ]


TEXTOUT_OK = 0
TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY = 2


def main():
    lib = ctypes.CDLL(sys.argv[1])
    lib.textout_write.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(Options)]
    lib.textout_write.restype = ctypes.POINTER(Result)
    lib.textout_result_free.argtypes = [ctypes.POINTER(Result)]
    lib.textout_result_free.restype = None
    lib.textout_error_message.argtypes = [ctypes.c_int]
    lib.textout_error_message.restype = ctypes.c_char_p

    failures = []

    def expect(what, got, wanted):
        if got != wanted:
            failures.append(f"{what}: {got!r}, expected {wanted!r}")

    text = "stored from Python through ctypes, 年月日".encode()
    options = Options(ctypes.sizeof(Options), 1)
    pointer = lib.textout_write(b"notes", text, ctypes.byref(options))
    result = pointer.contents
    expect("ok", result.ok, 1)
    expect("error", result.error, TEXTOUT_OK)
    expect("system_error", result.system_error, 0)
    expect("path_left", result.path_left, 0)
    expect("temporary_path", result.temporary_path, None)
    path = result.path
    if not (path.startswith(b"./notes/") and path.endswith("秒.txt".encode())):
        failures.append(f"path: {path!r}")
    else:
        with open(path, "rb") as stored:
            expect("the stored text", stored.read(), text)
    lib.textout_result_free(pointer)

    pointer = lib.textout_write(b"missing/notes", text, None)
    result = pointer.contents
    expect("ok", result.ok, 0)
    expect("error", result.error, TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY)
    expect("message", lib.textout_error_message(result.error), b"no such file or directory")
    expect("system_error", result.system_error, errno.ENOENT)
    expect("path", result.path, b"")
    expect("path_left", result.path_left, 0)
    expect("temporary_path", result.temporary_path, None)
    lib.textout_result_free(pointer)
    expect("what is in the folder", sorted(os.listdir(".")), ["notes"])

    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"stored in {path.decode()}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
