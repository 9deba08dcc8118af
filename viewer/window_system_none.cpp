// Window systems other than X11 have no WM_CLASS, and the -geometry mend
// reads the option with Xlib's own parser, so here these change nothing
// (see window_system.h).
#include "viewer/window_system.h"

std::string geometryWithSize(const std::string& geometry, int /*width*/, int /*height*/) {
  return geometry;
}

void completeGeometryOptions(int /*argc*/, char** /*argv*/, int /*width*/, int /*height*/) {}

void nameWindowClass() {}
