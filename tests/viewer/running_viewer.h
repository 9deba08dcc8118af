// SPDX-License-Identifier: MIT
// The real teapot-viewer executable on a private X server of its own, and
// the means to look at and type into its window.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xharness/image.h"
#include "xharness/process.h"
#include "xharness/xserver.h"

// The viewer program the end-to-end tests run: the one this build made, or
// the command in TEAPOT_VIEWER_COMMAND (words separated by spaces), such as
// Wine and the Windows build's teapot-viewer.exe.
std::vector<std::string> viewerCommand();

// Whether that program is a Windows one (.exe), which runs under Wine here.
bool testsWindowsBuild();

// What the Windows system says about the width of a window framed as the
// viewer's is (window-metrics.exe, tests/windows/window_metrics.cpp).
struct WindowWidthMetrics {
  int minimum = 0;       // GetSystemMetrics(SM_CXMIN): no window is narrower
  int minimumTrack = 0;  // SM_CXMINTRACK: how narrow a framed window is made
  int frame = 0;         // what the frame adds to the width of the inside
};

class RunningViewer {
 public:
  explicit RunningViewer(const std::vector<std::string>& args = {});

  xharness::XConnection& x() { return *x_; }
  xharness::ChildProcess& process() { return *process_; }
  // The viewer's window, once it is mapped; nothing if it never appeared.
  std::optional<Window> window() const { return window_; }

  // Grabs frames until check returns no misses or the timeout passes, and
  // returns the misses of the last frame looked at. Keys are delivered and
  // drawn asynchronously, so a test waits for the picture it expects.
  std::vector<std::string> waitForPicture(
      const std::function<std::vector<std::string>(const xharness::Image&)>& check,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The exit status once the process has ended, or nothing at the timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // What the viewer wrote to standard error, less the one warning that only
  // Wine makes it give (see running_viewer.cpp).
  std::string standardError() const;

  // The window width metrics of the Windows system the viewer runs on, read
  // on the viewer's display while it runs by the command in
  // TEAPOT_WINDOW_METRICS_COMMAND (words separated by spaces: Wine and the
  // Windows build's window-metrics.exe, under the viewer's Wine prefix).
  // Nothing, with the reason in why, if there is no such command or it
  // failed.
  std::optional<WindowWidthMetrics> windowWidthMetrics(std::string& why);

 private:
  xharness::PrivateXvfb server_;
  std::unique_ptr<xharness::XConnection> x_;
  std::vector<std::string> command_;
  std::unique_ptr<xharness::ChildProcess> process_;
  std::optional<Window> window_;
};
