#include "running_viewer.h"

#include <thread>

#ifndef TEAPOT_VIEWER_PATH
#error "TEAPOT_VIEWER_PATH must name the teapot-viewer executable"
#endif

RunningViewer::RunningViewer(const std::vector<std::string>& args)
    : x_(std::make_unique<xharness::XConnection>(server_.display())),
      process_(std::make_unique<xharness::ChildProcess>(
          TEAPOT_VIEWER_PATH, args,
          std::vector<std::pair<std::string, std::string>>{{"DISPLAY", server_.display()}})) {
  window_ = x_->waitForWindow("GLUT test", std::chrono::seconds(20));
  if (window_) {
    x_->focus(*window_);
  }
}

std::vector<std::string> RunningViewer::waitForPicture(
    const std::function<std::vector<std::string>(const xharness::Image&)>& check,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> misses{"no window"};
  if (!window_) {
    return misses;
  }
  do {
    misses = check(x_->grab(*window_));
    if (misses.empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return misses;
}

std::optional<int> RunningViewer::waitForExit(std::chrono::milliseconds timeout) {
  return process_->waitFor(timeout);
}
