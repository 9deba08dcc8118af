// The X11 side of start-up (see window_system.h).
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <deque>
#include <string>

#include "viewer/window_system.h"

namespace {

// The rewritten -geometry values: the toolkit keeps pointers into argv.
std::deque<std::string>& rewrittenArguments() {
  static std::deque<std::string> storage;
  return storage;
}

// One offset as XParseGeometry will read it back: the sign says which edge
// it counts from, and a negative offset is stored with its sign turned.
std::string offset(int value, bool fromFarEdge) {
  return fromFarEdge ? "-" + std::to_string(-value) : "+" + std::to_string(value);
}

}  // namespace

std::string geometryWithSize(const std::string& geometry, int width, int height) {
  int x = 0;
  int y = 0;
  unsigned int givenWidth = 0;
  unsigned int givenHeight = 0;
  const int mask = XParseGeometry(geometry.c_str(), &x, &y, &givenWidth, &givenHeight);
  if ((mask & WidthValue) != 0 && (mask & HeightValue) != 0) {
    return geometry;
  }
  // XParseGeometry reads a height such as "x-5" as a huge unsigned value;
  // writing it back as an int gives the toolkit the very same number.
  std::string completed =
      std::to_string((mask & WidthValue) != 0 ? static_cast<int>(givenWidth) : width) + "x" +
      std::to_string((mask & HeightValue) != 0 ? static_cast<int>(givenHeight) : height);
  if ((mask & XValue) != 0) {
    completed += offset(x, (mask & XNegative) != 0);
  }
  if ((mask & YValue) != 0) {
    completed += offset(y, (mask & YNegative) != 0);
  }
  return completed;
}

void completeGeometryOptions(int argc, char** argv, int width, int height) {
  // The toolkit takes the word after -display or -geometry as that option's
  // value whatever it looks like, so these are skipped the same way.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-display") == 0) {
      ++i;
    } else if (std::strcmp(argv[i], "-geometry") == 0) {
      ++i;
      const std::string completed = geometryWithSize(argv[i], width, height);
      if (completed != argv[i]) {
        argv[i] = rewrittenArguments().emplace_back(completed).data();
      }
    }
  }
}

void nameWindowClass() {
  // freeglut makes the new window's context current on the window itself
  // (glXMakeContextCurrent(display, window, window, ...)), and sets no class
  // hint of its own.
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable window = glXGetCurrentDrawable();
  if (display == nullptr || window == None) {
    return;
  }
  XClassHint* hint = XAllocClassHint();
  if (hint == nullptr) {
    return;
  }
  // Xlib's structure takes non-const strings but only reads them.
  std::string name = windowClassName;
  hint->res_name = name.data();
  hint->res_class = name.data();
  XSetClassHint(display, window, hint);
  XFree(hint);
}
