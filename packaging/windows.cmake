# SPDX-License-Identifier: MIT
# What Windows users get, made by CPack from the Windows build
# (scripts/package, and scripts/windows which tests them):
#   teapot-viewer-<version>-win64-setup.exe  a 64-bit setup program (NSIS)
#   teapot-viewer-<version>-win64.zip        the program, its README and licence
#   textout-<writer's version>-win64.zip     the writer for Windows developers, in
#                                            a folder of the same name
# The setup program holds the viewer's files alone; the zips are one for the
# viewer and one for the writer's runtime and development files.

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME teapot-viewer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${TEAPOT_VENDOR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TEAPOT_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY teapot-viewer)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY teapot-viewer)
set(CPACK_PACKAGE_FILE_NAME teapot-viewer-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)

# The setup program comes from our own NSIS script (nsis/NSIS.template.in):
# CPack's own is a 32-bit one, and installs per user or per machine
# depending on who runs it.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/nsis)
set(CPACK_NSIS_PACKAGE_NAME teapot-viewer)
set(CPACK_NSIS_DISPLAY_NAME "teapot-viewer ${PROJECT_VERSION}")
set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/viewer/teapot-viewer.ico)
set(CPACK_NSIS_COPYRIGHT ${TEAPOT_COPYRIGHT})
set(CPACK_TEAPOT_NSIS_FILE_LISTS ${CMAKE_CURRENT_SOURCE_DIR}/nsis/file_lists.sh)

set(CPACK_COMPONENTS_ALL viewer runtime development)
set(CPACK_COMPONENT_RUNTIME_GROUP kit)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP kit)
set(CPACK_ARCHIVE_VIEWER_FILE_NAME teapot-viewer-${PROJECT_VERSION}-win64)
# The kit's files lie in a folder of the same name (textout/CMakeLists.txt).
set(CPACK_ARCHIVE_KIT_FILE_NAME ${TEXTOUT_KIT_NAME})

# What each generator packs, read by cpack as it runs each one.
configure_file(windows_generators.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/windows_generators.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/windows_generators.cmake)

include(CPack)
