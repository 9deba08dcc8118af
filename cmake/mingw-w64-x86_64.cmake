# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
#
# The compilers are the "posix" variants. Debian 12's "win32" variants come
# with a C++ library that has no std::thread, std::mutex or std::async, which
# tests of the text writer need to race it against itself; the posix ones
# have them through winpthreads, which the static link below puts into the
# .exe, so the program still needs no DLL of ours.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TEAPOT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TEAPOT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TEAPOT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TEAPOT_MINGW_TRIPLET}-windres)

# Libraries, headers and packages for Windows come from MinGW-w64's tree
# (opengl32, glu32, the Win32 API) and from the prefixes given in
# CMAKE_PREFIX_PATH (an unpacked kit, such as textout's); programs from the
# build machine. Those prefixes are roots of their own, as a path inside a
# root is searched as it is: otherwise find_package would look for them
# under MinGW-w64's tree only.
set(CMAKE_FIND_ROOT_PATH /usr/${TEAPOT_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything of the compiler's own goes into the .exe: libgcc, libstdc++
# and winpthreads would otherwise be DLLs that a Windows machine lacks.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
