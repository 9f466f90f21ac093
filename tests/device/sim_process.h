#pragma once
// A tracker-sim process started by a test: its command line, its stdin to give commands, and
// its stdout read line by line. Ended by "quit" (and a kill should it not end) when destroyed.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_sim {

class TSimProcess {
 public:
  explicit TSimProcess(const std::vector<std::string>& args);
  ~TSimProcess();
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  bool Running() const { return pid_ > 0; }
  // One command line (without its line end).
  bool Say(const std::string& command);
  // The first line not taken yet that starts with prefix, waiting for it up to timeout; empty
  // when none came. Lines before it stay for later calls.
  std::string TakeLine(const std::string& prefix,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace testing_sim
