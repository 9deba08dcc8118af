// SPDX-License-Identifier: MIT
// A child process whose output is captured and whose end can be awaited
// with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xharness {

class ChildProcess {
 public:
  // Starts program with args, environment variables overridden by env.
  // Standard output and error go to temporary files. keepFd, if not -1, is
  // left open in the child under the same number.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}, int keepFd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();

  // The raw wait status once the process has ended, or nothing if it is
  // still running at the deadline.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);

  // Sends SIGKILL and reaps the process.
  void kill();

  // Asks the process to end with SIGTERM, so that it can clean up after
  // itself; sends SIGKILL only if it is still running after grace. Reaps it.
  void stop(std::chrono::milliseconds grace);

  // Asks the process to end with SIGTERM and waits, however long it takes,
  // until it has. Reaps it.
  void terminate();

  std::string standardOutput() const;
  std::string standardError() const;

  // A size field of /proc/PID/status, such as "VmRSS:" or "VmHWM:", in KiB,
  // or -1 once the process is gone.
  long statusKiB(const std::string& field) const;

  // Resident set size in KiB, or -1 once the process is gone.
  long residentKiB() const { return statusKiB("VmRSS:"); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
  std::string errPath_;
};

// Exit code if the process exited normally, otherwise a description.
std::string describeStatus(int status);

}  // namespace xharness
