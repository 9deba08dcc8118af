// SPDX-License-Identifier: MIT
#include "xharness/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace xharness {
namespace {

// mkstemp fills in the X's in place and creates the file, which reserves the name. The constructor
// opens it again by path.
std::string makeTempFile(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  close(fd);
  return pattern;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env, int keepFd)
    : outPath_(makeTempFile("child-out")), errPath_(makeTempFile("child-err")) {
  // Everything the child needs is prepared before fork, so that the child
  // only calls async-signal-safe functions.
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item(*entry);
    bool overridden = false;
    for (const auto& [name, value] : env) {
      // The "=" is part of the comparison, so overriding HOME drops "HOME=/root" but keeps
      // "HOMEPAGE=x".
      overridden = overridden || item.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!overridden) {
      envText.push_back(item);
    }
  }
  for (const auto& [name, value] : env) {
    envText.push_back(name + "=" + value);
  }
  // These pointers refer to the strings in envText, which must not grow or change from here until
  // exec.
  std::vector<char*> envp;
  for (auto& item : envText) {
    envp.push_back(item.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& item : argText) {
    argv.push_back(item.data());
  }
  argv.push_back(nullptr);

  // The child's copies made by dup2 lack the close-on-exec flag, so streams 0 to 2 survive exec
  // while these originals close.
  const int outFd = open(outPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int errFd = open(errPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(nullFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    if (keepFd >= 0) {
      // Clearing the flags after fork changes only the child's descriptor; the parent's stays as
      // it was.
      fcntl(keepFd, F_SETFD, 0);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve failed: this second attempt looks a bare program name up in PATH.
    execvpe(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit would
    // run and flush a second time.
    _exit(127);
  }
  close(outFd);
  close(errFd);
  close(nullFd);
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
}

ChildProcess::~ChildProcess() {
  kill();
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

bool ChildProcess::running() { return !waitFor(std::chrono::milliseconds(0)).has_value(); }

// A process can be reaped only once, so its status is kept in status_ and later calls return it at
// once. A timeout of 0 polls exactly once, which is how running() uses it.
std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ChildProcess::kill() {
  // Once the child is reaped, the system may give its pid to another process, so no signal is sent
  // after status_ is set.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGTERM);
    waitFor(grace);
  }
  // Does nothing if waitFor has already recorded the end.
  kill();
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply resumed.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
}

std::string ChildProcess::standardOutput() const { return readWhole(outPath_); }
std::string ChildProcess::standardError() const { return readWhole(errPath_); }

long ChildProcess::statusKiB(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field must start the line. strtol skips the blanks after it and stops at the unit, so
    // "VmRSS:   1234 kB" gives 1234.
    if (line.rfind(field, 0) == 0) {
      return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
  }
  return -1;
}

// Takes the raw value from waitFor, not an exit code: on Linux, exit code 3 arrives as 768 and
// gives "exit status 3".
std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  }
  return "wait status " + std::to_string(status);
}

}  // namespace xharness
