// SPDX-License-Identifier: MIT
// xwin: small window-driving commands for scripts, on the display named by
// DISPLAY.
//
//   xwin ping                  succeed if the display answers
//   xwin shot TITLE FILE.png   wait for the window to show a frame, save it
//   xwin key TITLE KEYSYM      send one key press to the window (XTEST)
//   xwin close TITLE           ask the window to close, as a window manager does
//
// Exits 0 on success, 1 if the display, the window or its drawing is not
// there, 2 on bad usage.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "xharness/xserver.h"

namespace {
constexpr auto windowTimeout = std::chrono::seconds(20);

int usage() {
  std::fputs(
      "usage: xwin ping | xwin shot TITLE FILE.png | xwin key TITLE KEYSYM | xwin close TITLE\n",
      stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const char* display = std::getenv("DISPLAY");
  if (command == "ping" && argc == 2) {
    Display* connection = XOpenDisplay(display);
    if (connection == nullptr) {
      return 1;
    }
    XCloseDisplay(connection);
    return 0;
  }
  const bool closing = command == "close" && argc == 3;
  if (argc != 4 && !closing) {
    return usage();
  }
  try {
    xharness::XConnection x(display != nullptr ? display : "");
    const auto window = x.waitForWindow(argv[2], windowTimeout);
    if (!window) {
      std::fprintf(stderr, "xwin: no window titled \"%s\"\n", argv[2]);
      return 1;
    }
    if (closing) {
      x.requestClose(*window);
      x.sync();
      return 0;
    }
    if (command == "shot") {
      const auto image = x.waitForDrawing(*window, windowTimeout);
      if (!image) {
        std::fprintf(stderr, "xwin: the window never showed a frame\n");
        return 1;
      }
      if (!xharness::savePng(*image, argv[3])) {
        std::fprintf(stderr, "xwin: cannot write %s\n", argv[3]);
        return 1;
      }
      return 0;
    }
    if (command == "key") {
      const KeySym keysym = XStringToKeysym(argv[3]);
      if (keysym == NoSymbol) {
        std::fprintf(stderr, "xwin: unknown keysym %s\n", argv[3]);
        return 2;
      }
      x.focus(*window);
      x.tapKey(keysym);
      x.sync();
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "xwin: %s\n", error.what());
    return 1;
  }
  return usage();
}
