#pragma once
// What a thread that must wake on time needs from the kernel, for the channel's own pauses and
// for the paced writer: a timer slack of 1 us instead of the default 50 us (which would
// lengthen every pause by about that), and an estimate of how late its wake-ups still come, so
// that a wait can end that much early and be finished on the processor.
//
// Threads: a TWakeLateness belongs to the one thread whose wake-ups it follows.

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>

namespace updater {

// Per thread; a refusal only leaves the default slack.
inline void LowerTimerSlack() {
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

class TWakeLateness {
 public:
  using TDuration = std::chrono::steady_clock::duration;

  // How early to end a sleep: the lateness seen, bounded so that a busy moment never turns into
  // a long spin.
  TDuration Early() const { return std::min(average_, TDuration(kMostEarly)); }
  // One wake-up this late (negative counts as on time). A moving average over about eight
  // wake-ups follows a machine that gets busier or quieter.
  void Saw(TDuration late) { average_ += (std::max(late, TDuration::zero()) - average_) / 8; }

 private:
  static constexpr std::chrono::microseconds kMostEarly{200};
  TDuration average_ = std::chrono::microseconds(50);
};

}  // namespace updater
