// SPDX-License-Identifier: MIT
#include "running_viewer.h"

#include <sys/wait.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <thread>

#ifndef TEAPOT_VIEWER_PATH
#error "TEAPOT_VIEWER_PATH must name the teapot-viewer executable"
#endif

namespace {

// How long a program, under Wine too, is given to start and show itself on
// a loaded machine.
constexpr std::chrono::seconds startUnderWine(20);

// Splits at any run of whitespace and knows no quotes, so a path with a space in it would come out
// as two words.
std::vector<std::string> wordsOf(const std::string& command) {
  std::istringstream words(command);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

}  // namespace

std::vector<std::string> viewerCommand() {
  const char* command = std::getenv("TEAPOT_VIEWER_COMMAND");
  // A variable set to nothing counts as unset. The built-in path is returned as a single word
  // without going through wordsOf, so spaces in it do no harm.
  if (command == nullptr || *command == '\0') {
    return {TEAPOT_VIEWER_PATH};
  }
  return wordsOf(command);
}

bool testsWindowsBuild() {
  // The last word is the one judged, since with Wine the first is the launcher: "wine
  // teapot-viewer.exe" gives "teapot-viewer.exe".
  const std::string program = viewerCommand().back();
  const std::string suffix = ".exe";
  // The length is tested first because the subtraction is unsigned: for a name of under four
  // characters it would wrap and compare would throw.
  return program.size() >= suffix.size() &&
         program.compare(program.size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace {

// The test's arguments go after the command's own words. The last word here may therefore be an
// argument, which is why testsWindowsBuild looks at viewerCommand instead.
std::vector<std::string> commandWith(const std::vector<std::string>& args) {
  std::vector<std::string> command = viewerCommand();
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace

// Members are built in the order the class declares them, and this depends on it: server_ must be
// up before x_ and the child can use its display, and command_ must be filled before process_
// splits it into program and arguments. Destruction runs the other way, so process_ goes before
// the server it draws on.
RunningViewer::RunningViewer(const std::vector<std::string>& args)
    : x_(std::make_unique<xharness::XConnection>(server_.display())),
      command_(commandWith(args)),
      process_(std::make_unique<xharness::ChildProcess>(
          command_.front(), std::vector<std::string>(command_.begin() + 1, command_.end()),
          std::vector<std::pair<std::string, std::string>>{{"DISPLAY", server_.display()}})) {
  // The window is found by its title. If none turns up in time the constructor still succeeds and
  // window_ stays empty, so a test must check window() before using it.
  window_ = x_->waitForWindow("GLUT test", startUnderWine);
  if (window_) {
    x_->focus(*window_);
  }
}

std::vector<std::string> RunningViewer::waitForPicture(
    const std::function<std::vector<std::string>(const xharness::Image&)>& check,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // An empty list means success, so a missing window has to be reported as a miss of its own.
  std::vector<std::string> misses{"no window"};
  if (!window_) {
    return misses;
  }
  // The deadline is tested after the check, so at least one frame is looked at even with a timeout
  // of zero, and the call can overrun by one check and one pause.
  do {
    misses = check(x_->grab(*window_));
    if (misses.empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return misses;
}

std::string RunningViewer::standardError() const {
  std::string text = process_->standardError();
  if (!testsWindowsBuild()) {
    return text;
  }
  // freeglut's Windows code takes the DISPLAY variable as the name of a
  // Windows display and warns when it cannot open it. Windows sets no such
  // variable; Wine hands Linux's on to the program, because its own X11
  // driver needs it. So this warning, and only it, says nothing about the
  // viewer.
  const std::string warning =
      "): fgPlatformInitialize: CreateDC failed, Screen size info may be incorrect\r\n"
      "This is quite likely caused by a bad '-display' parameter\r\n";
  const std::size_t at = text.find(warning);
  if (at != std::string::npos) {
    // The match starts in the middle of a line, so the cut reaches back to that line's start. With
    // the match at 20 and the last newline before it at 9, erasing starts at 10 and takes in the
    // ten characters ahead of the match. Only the first occurrence goes; a second would still
    // show.
    const std::size_t lineStart = text.rfind('\n', at);
    const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    text.erase(from, at + warning.size() - from);
  }
  return text;
}

std::optional<int> RunningViewer::waitForExit(std::chrono::milliseconds timeout) {
  return process_->waitFor(timeout);
}

std::optional<WindowWidthMetrics> RunningViewer::windowWidthMetrics(std::string& why) {
  const char* command = std::getenv("TEAPOT_WINDOW_METRICS_COMMAND");
  if (command == nullptr || *command == '\0') {
    why = "TEAPOT_WINDOW_METRICS_COMMAND names no command to read them with";
    return std::nullopt;
  }
  const std::vector<std::string> words = wordsOf(command);
  xharness::ChildProcess metrics(words.front(), {words.begin() + 1, words.end()},
                                 {{"DISPLAY", server_.display()}});
  const std::optional<int> status = metrics.waitFor(startUnderWine);
  // The order matters: the status is read only if there is one, and its exit code means something
  // only after a normal exit.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    why = std::string(command) + ": " +
          (status ? xharness::describeStatus(*status) : "still running") + ", " +
          metrics.standardError();
    if (!status) {
      metrics.kill();
    }
    return std::nullopt;
  }
  // "name value" pairs, one a line.
  std::optional<int> minimum;
  std::optional<int> minimumTrack;
  std::optional<int> frame;
  std::istringstream lines(metrics.standardOutput());
  std::string name;
  int value = 0;
  // Reading stops at the first pair that does not parse. Unknown names are skipped, and a repeated
  // name keeps its last value.
  while (lines >> name >> value) {
    if (name == "minimum") {
      minimum = value;
    } else if (name == "minimum-track") {
      minimumTrack = value;
    } else if (name == "frame") {
      frame = value;
    }
  }
  if (!minimum || !minimumTrack || !frame) {
    why = std::string(command) + " printed '" + metrics.standardOutput() + "'";
    return std::nullopt;
  }
  return WindowWidthMetrics{*minimum, *minimumTrack, *frame};
}
