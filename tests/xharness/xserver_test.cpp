// SPDX-License-Identifier: MIT
// The harness ends what it starts and leaves nothing behind: a private Xvfb
// removes its socket and lock file from /tmp when the harness stops it, and a
// child that will not end on SIGTERM is still ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "xharness/xserver.h"

namespace {

namespace fs = std::filesystem;

// The process id a display's lock file names, or -1 without one.
pid_t lockHolder(const fs::path& lock) {
  std::ifstream in(lock);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

bool answers(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) {
    return false;
  }
  XCloseDisplay(connection);
  return true;
}

TEST(PrivateXvfb, LeavesNoSocketOrLockFileOnceStopped) {
  auto server = std::make_unique<xharness::PrivateXvfb>();
  const std::string display = server->display();
  const pid_t pid = server->pid();
  const fs::path socket = "/tmp/.X11-unix/X" + display.substr(1);
  // Xvfb writes a lock file only for a display it was told to take, not for
  // one it picked itself (-displayfd); should it ever write one, it must go
  // too.
  const fs::path lock = "/tmp/.X" + display.substr(1) + "-lock";
  ASSERT_TRUE(fs::exists(socket)) << socket;
  ASSERT_TRUE(answers(display));

  server.reset();

  // The server has ended and been reaped: the process is no child of ours
  // any more, neither running nor a zombie.
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "Xvfb (process " << pid << ") still there";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(lockHolder(lock), pid) << lock << " left behind";
  // Another server may take the number the moment ours is gone; then the
  // socket is its own, and it answers. Ours, its server gone, cannot.
  EXPECT_FALSE(fs::exists(socket) && !answers(display)) << socket << " left behind";
}

// A child that ignores SIGTERM is killed once the grace time is over, and
// reaped; one that ends on SIGTERM gets the chance to.
TEST(ChildProcess, StopEndsAChildWithSigtermAndOnlyThenWithSigkill) {
  struct Row {
    const char* script;
    int signal;
  };
  for (const Row row : {Row{"echo ready; exec sleep 60", SIGTERM},
                        Row{"trap '' TERM; echo ready; exec sleep 60", SIGKILL}}) {
    SCOPED_TRACE(row.script);
    xharness::ChildProcess child("sh", {"-c", row.script});
    // Only once the shell has said so is SIGTERM ignored (the ignoring
    // carries over into sleep).
    while (child.standardOutput().empty() && child.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.stop(std::chrono::milliseconds(500));
    const std::optional<int> status = child.waitFor(std::chrono::milliseconds(0));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status)) << xharness::describeStatus(*status);
    EXPECT_EQ(WTERMSIG(*status), row.signal);
  }
}

// A server on a busy machine may take its time to clean up after SIGTERM;
// it is waited for, never killed, so that it leaves nothing behind.
TEST(ChildProcess, TerminateWaitsForAChildThatEndsSlowlyOnSigterm) {
  xharness::ChildProcess child(
      "sh", {"-c", "trap 'sleep 1; exit 3' TERM; echo ready; while :; do sleep 0.1; done"});
  while (child.standardOutput().empty() && child.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child.terminate();
  const std::optional<int> status = child.waitFor(std::chrono::milliseconds(0));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << xharness::describeStatus(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

}  // namespace
