// SPDX-License-Identifier: MIT
// Naming the window's class on X11 (see window_class.h).
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "viewer/window_class.h"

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
