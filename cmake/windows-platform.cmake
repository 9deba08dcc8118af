# SPDX-License-Identifier: MIT
# The Windows build's configuration (with cmake/mingw-w64-x86_64.cmake):
# what it uses in place of Debian's packages, and what it leaves out. What
# its artefacts carry is packaging's (packaging/windows-notices.cmake); how
# its tests run under Wine is the tests' (tests/CMakeLists.txt).

# freeglut: Debian ships it built for Linux only. scripts/windows builds its
# static library from Debian's source package and installs it here; the
# imported target brings FREEGLUT_STATIC, so that the header declares the
# functions for a static link, and opengl32, winmm and gdi32.
set(TEAPOT_FREEGLUT_PREFIX "${PROJECT_BINARY_DIR}/freeglut/install"
  CACHE PATH "Where freeglut built for Windows is installed")
find_package(FreeGLUT CONFIG REQUIRED
  PATHS "${TEAPOT_FREEGLUT_PREFIX}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
add_library(GLUT::GLUT ALIAS FreeGLUT::freeglut_static)

# The program's icon, version and manifest are Windows resources, compiled
# with MinGW-w64's windres (viewer/CMakeLists.txt).
enable_language(RC)

# No X server on Windows: the X harness, the in-process GL tests and the
# benchmarks all drive one. The viewer's end-to-end tests still run against
# the Windows program, from the Linux build, with Wine's windows on Xvfb.
set(TEAPOT_WITH_X11 OFF)
