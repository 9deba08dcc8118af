// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace writer_test {

ChildOutcome runInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    // A status of -1 is not 0, so a test that asserts a clean exit fails here and shows this text.
    return {std::string("pipe: ") + std::strerror(errno), -1};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string output = body();
    const char* bytes = output.data();
    std::size_t left = output.size();
    // One write may take only part of the report, so each round moves on by what was taken.
    while (left > 0) {
      const ssize_t n = ::write(pipeFds[1], bytes, left);
      if (n <= 0) {
        break;
      }
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  ssize_t n = 0;
  // Reads to end of file before waiting: a child whose report overfills the pipe blocks in write,
  // and waitpid would never return.
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  ::waitpid(pid, &outcome.status, 0);
  return outcome;
}

namespace {
constexpr const char* kSkipMark = "skip: ";
}  // namespace

std::string skipBecause(const std::string& reason) { return kSkipMark + reason; }

std::optional<std::string> skipReason(const std::string& output) {
  // Matches at position 0 only, so "error skip: ..." gives no reason.
  if (output.rfind(kSkipMark, 0) != 0) {
    return std::nullopt;
  }
  return output.substr(std::strlen(kSkipMark));
}

}  // namespace writer_test
