#pragma once
// How much of the machine's processor time went unused, from the kernel's own count
// (/proc/stat): the paced writer finishes its waits on the processor only while that does not
// take the processor from anyone, and the number of its messages alone cannot tell, because
// other programs and the trackers' own work share the processors too.
//
// Threads: one object belongs to the one thread that samples it. Ownership: a plain value.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace updater {

class TIdleProcessors {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TIdleProcessors(std::string stat_path = "/proc/stat");

  // The processors' worth of idle time since the previous sample (1.0: one processor idle
  // throughout, 2.0: two). None for the first sample, and when the count cannot be read or
  // makes no sense (a count that went backwards, no time gone by); the next sample then starts
  // afresh.
  std::optional<double> Sample(TClock::time_point now);

  // The idle and waiting ticks of the "cpu" line of a /proc/stat text; none when it has none
  // or is not the kernel's format.
  static std::optional<uint64_t> IdleTicks(std::string_view stat);

 private:
  std::string path_;
  std::optional<uint64_t> ticks_;  // at the previous sample
  TClock::time_point at_;
};

// Whether finishing waits on the processor would take it from anyone: at least kSpare of a
// processor went unused, looked at every kLookEvery. The time its owner spun counts as unused,
// since it would have been, so that its own spinning does not turn the answer around.
class TSpareProcessors {
 public:
  using TClock = TIdleProcessors::TClock;

  static constexpr double kSpare = 0.5;
  static constexpr std::chrono::milliseconds kLookEvery{100};

  explicit TSpareProcessors(TIdleProcessors idle = TIdleProcessors()) : idle_(std::move(idle)) {}

  // The answer of the last look, looking again when one is due; no until the first two looks
  // have been made, and whenever the count cannot be read.
  bool Spare(TClock::time_point now);
  // The owner spun this long since the last look.
  void Spun(TClock::duration spun) { spun_ += spun; }

 private:
  TIdleProcessors idle_;
  TClock::time_point looked_{};
  TClock::duration spun_{};
  bool spare_ = false;
};

}  // namespace updater
