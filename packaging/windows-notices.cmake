# SPDX-License-Identifier: MIT
# The notices of others' code that the Windows artefacts carry, in one file
# the viewer and the writer install (TEAPOT_NOTICES). Included by the root
# CMakeLists.txt, before the targets that install it.

# The Windows artefacts carry others' code: freeglut and MinGW-w64's
# winpthreads are linked into the program, and GCC's runtime libraries and
# winpthreads into the writer's DLL. Their licences ask that their notices go with every copy, so
# the program's folder and the kit hold them in one file.
set(TEAPOT_FREEGLUT_NOTICE "${TEAPOT_FREEGLUT_PREFIX}/share/doc/freeglut/COPYING"
  CACHE FILEPATH "freeglut's licence, which goes with the Windows artefacts")
set(TEAPOT_NOTICES "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
file(WRITE "${TEAPOT_NOTICES}"
  "teapot-viewer for Windows contains code from the projects below, under their own licences.\n")
foreach(notice
    "freeglut, linked into teapot-viewer.exe|${TEAPOT_FREEGLUT_NOTICE}"
    "MinGW-w64 (winpthreads and the runtime's start-up code), as Debian packages it|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "GCC's runtime libraries (libstdc++, libgcc), as Debian packages them|/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright")
  string(REPLACE "|" ";" notice "${notice}")
  list(GET notice 0 what)
  list(GET notice 1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "The notice of ${what} is missing: ${path}")
  endif()
  file(READ "${path}" text)
  file(APPEND "${TEAPOT_NOTICES}" "\n==== ${what}\n\n${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endforeach()
