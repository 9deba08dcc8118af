// SPDX-License-Identifier: MIT
// Talking to a program's window through the X server: finding it, reading
// its pixels, and sending it real input through the XTEST extension.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xharness/image.h"
#include "xharness/process.h"

namespace xharness {

// A private Xvfb server, so that windows never appear on a user's desktop
// and nothing depends on the user's screen. Stopped on destruction with
// SIGTERM, on which Xvfb removes its socket (/tmp/.X11-unix/X<n>) and lock
// file (/tmp/.X<n>-lock), and waited for until it is gone, however busy the
// machine: SIGKILL would leave both behind. One that never ends holds its
// test until ctest's timeout, and scripts/test then names it.
class PrivateXvfb {
 public:
  explicit PrivateXvfb(const std::string& screen = "1280x1024x24");
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  const std::string& display() const { return display_; }
  pid_t pid() const { return server_->pid(); }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

struct WindowGeometry {
  int x;  // position of the window's inside on the root window
  int y;
  int width;
  int height;
};

class XConnection {
 public:
  // Opens the named display; throws std::runtime_error if it cannot.
  explicit XConnection(const std::string& display);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* raw() const { return display_; }

  // The first window whose title is title, once one is mapped, or nothing
  // at the deadline.
  std::optional<Window> waitForWindow(const std::string& wanted, std::chrono::milliseconds timeout);

  // The window's title (WM_NAME), empty if it has none.
  std::string title(Window window);
  WindowGeometry geometry(Window window);

  // The images of the window's icon (_NET_WM_ICON), as a taskbar reads
  // them; empty if it has none.
  std::vector<RgbaImage> icons(Window window);

  // The window's pixels as the X server holds them.
  Image grab(Window window);

  // Grabs until the window shows something other than its clear colour,
  // which means a whole frame has been flushed into it.
  std::optional<Image> waitForDrawing(Window window, std::chrono::milliseconds timeout);

  // Gives the window the keyboard focus, so that XTEST keys reach it.
  void focus(Window window);

  // Presses and releases the key with this keysym through XTEST, holding
  // Shift around it if asked.
  void tapKey(unsigned long keysym, bool shift = false);

  // Presses and releases a mouse button at a point of the window.
  void click(Window window, int x, int y, unsigned int button);

  // Asks the window to resize, as a window manager would.
  void resize(Window window, int width, int height);

  // Sends WM_DELETE_WINDOW, the message a window manager sends when the
  // user closes the window.
  void requestClose(Window window);

  // Waits until the server has handled every request sent so far.
  void sync();

 private:
  Display* display_;
};

}  // namespace xharness
