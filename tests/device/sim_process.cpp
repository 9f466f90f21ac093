/*
 * Starts the tracker simulator as a child process, with its stdin and its joined stdout and stderr
 * on pipes, sends it command lines, and gathers what it prints into whole lines. ReadSome is the
 * only reader: it appends bytes to partial_ and moves every finished line into lines_, which
 * TakeLine searches and waits on. The destructor sends "quit" and drains output while the child
 * exits, then kills it if it is still running. If the pipes or the fork fail, the descriptors stay
 * at -1, so Say and TakeLine do nothing.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testing_sim {

TSimProcess::TSimProcess(const std::vector<std::string>& args) {
  int to_child[2];
  int from_child[2];
  // With O_CLOEXEC, the child keeps only the ends that dup2 copies onto its standard descriptors.
  if (::pipe2(to_child, O_CLOEXEC) != 0) {
    return;
  }
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  // argv points into the strings in args, which live until execv runs.
  std::vector<char*> argv{const_cast<char*>(TRACKER_SIM_PATH)};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_ = ::fork();
  // In the child, exit code 127 reports that execv failed.
  if (pid_ == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::dup2(from_child[1], STDERR_FILENO);
    ::execv(TRACKER_SIM_PATH, argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  // If the fork failed, both ends are closed and set to -1, so Say and ReadSome fail at once.
  if (pid_ < 0) {
    ::close(input_);
    ::close(output_);
    input_ = output_ = -1;
  }
}

TSimProcess::~TSimProcess() {
  if (pid_ > 0) {
    Say("quit");
    // The host withdraws its trackers and dumps them; a hung one is not waited for forever.
    int status = 0;
    // Draining output as the child exits keeps it from blocking on a full pipe; this loop runs at
    // most 500 times.
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      ReadSome(10);
    }
    // If the child is still running, it is killed and then reaped.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (input_ >= 0) {
    ::close(input_);
  }
  if (output_ >= 0) {
    ::close(output_);
  }
}

bool TSimProcess::Say(const std::string& command) {
  const std::string line = command + "\n";
  return input_ >= 0 &&
         ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool TSimProcess::ReadSome(int timeout_ms) {
  pollfd p{output_, POLLIN, 0};
  if (output_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) {
    return false;
  }
  char chunk[4096];
  const ssize_t n = ::read(output_, chunk, sizeof chunk);
  if (n <= 0) {
    ::close(output_);
    output_ = -1;
    return false;
  }
  partial_.append(chunk, static_cast<size_t>(n));
  // Only complete lines leave partial_, without their '\n': "ok\nre" yields "ok" and leaves "re".
  for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    lines_.push_back(partial_.substr(0, end));
    partial_.erase(0, end + 1);
  }
  return true;
}

std::string TSimProcess::TakeLine(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto found = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.compare(0, prefix.size(), prefix) == 0;
    });
    if (found != lines_.end()) {
      std::string line = *found;
      lines_.erase(found);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Returns empty at the deadline, or once end of file has closed the output with no matching
    // line.
    if (left.count() <= 0 || output_ < 0) {
      return {};
    }
    ReadSome(static_cast<int>(left.count()));
  }
}

}  // namespace testing_sim
