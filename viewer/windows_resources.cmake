# SPDX-License-Identifier: MIT
# The Windows program's resources (viewer/teapot-viewer.rc.in): its icon, its
# version and its manifest, compiled into teapot-viewer.exe with windres.

# The icon, in the sizes Windows picks from for Explorer, the Start menu, the
# taskbar and the window, rendered from the SVG at build time. The 256 px
# image is kept as PNG inside the .ico, as Windows reads it since Vista;
# uncompressed it alone would weigh 256 KiB.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(ico_sizes 16 24 32 48 64 128)
render_icon(ico_pngs ${ico_sizes} 256)
list(POP_BACK ico_pngs ico_large_png)
set(icon ${CMAKE_CURRENT_BINARY_DIR}/teapot-viewer.ico)
add_custom_command(OUTPUT ${icon}
  COMMAND ${ICOTOOL} --create --output=${icon} ${ico_pngs} --raw=${ico_large_png}
  DEPENDS ${ico_pngs} ${ico_large_png}
  COMMENT "Making teapot-viewer.ico"
  VERBATIM)

# VERSIONINFO and the manifest want four numbers; the project gives two.
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    set(version_${part} 0)
  else()
    set(version_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()
set(version_numbers "${version_MAJOR},${version_MINOR},${version_PATCH},${version_TWEAK}")
set(version_dotted "${version_MAJOR}.${version_MINOR}.${version_PATCH}.${version_TWEAK}")

set(manifest ${CMAKE_CURRENT_BINARY_DIR}/teapot-viewer.manifest)
configure_file(teapot-viewer.manifest.in ${manifest} @ONLY)
set(resources ${CMAKE_CURRENT_BINARY_DIR}/teapot-viewer.rc)
configure_file(teapot-viewer.rc.in ${resources} @ONLY)
# windres reads the icon and the manifest through the script, which CMake
# does not scan: name them, so that a new icon or manifest rebuilds it.
set_property(SOURCE ${resources} APPEND PROPERTY OBJECT_DEPENDS ${icon} ${manifest})
target_sources(teapot-viewer PRIVATE ${resources})
