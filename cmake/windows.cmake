# SPDX-License-Identifier: MIT
# What the Windows build (cmake/mingw-w64-x86_64.cmake, scripts/windows)
# uses in place of Debian's packages, and what it leaves out.

# freeglut: Debian ships it built for Linux only. scripts/windows builds its
# static library from Debian's source package and installs it here; the
# imported target brings FREEGLUT_STATIC, so that the header declares the
# functions for a static link, and opengl32, winmm and gdi32.
set(TEAPOT_FREEGLUT_PREFIX "${PROJECT_BINARY_DIR}/freeglut/install"
  CACHE PATH "Where freeglut built for Windows is installed")
find_package(FreeGLUT CONFIG REQUIRED
  PATHS "${TEAPOT_FREEGLUT_PREFIX}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
add_library(GLUT::GLUT ALIAS FreeGLUT::freeglut_static)

# The Windows artefacts carry others' code: freeglut and MinGW-w64's
# winpthreads are linked into the program, and the writer's kit ships GCC's
# runtime DLLs. Their licences ask that their notices go with every copy, so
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

# The program's icon, version and manifest are Windows resources, compiled
# with MinGW-w64's windres (viewer/CMakeLists.txt).
enable_language(RC)

# No X server on Windows: the X harness, the in-process GL tests and the
# benchmarks all drive one. The viewer's end-to-end tests still run against
# the Windows program, from the Linux build, with Wine's windows on Xvfb.
set(TEAPOT_WITH_X11 OFF)

if(TEAPOT_BUILD_TESTS)
  # GoogleTest from Debian's source package, built with our compilers and
  # only when a test program links it. ctest and gtest_discover_tests run
  # the test programs through Wine.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

# Wine runs this build's programs for ctest and for test discovery, through
# a small wrapper that keeps Wine's prefix inside the build folder and makes
# it quietly on first use: with Mono (mscoree) and Gecko (mshtml) off, no
# installer is offered. WINEDEBUG, unless set, keeps Wine's own messages
# out of the programs' output.
find_program(TEAPOT_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TEAPOT_WINE NAMES wine64)
if(TEAPOT_WINE)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/wine" @ONLY CONTENT [[
#!/bin/sh
# Runs a Windows program of this build under Wine, in the build's own prefix.
WINEPREFIX='@PROJECT_BINARY_DIR@/wine-prefix'
WINEDEBUG=${WINEDEBUG--all}
WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
exec '@TEAPOT_WINE@' "$@"
]])
  file(CHMOD "${PROJECT_BINARY_DIR}/wine"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/wine")
endif()
