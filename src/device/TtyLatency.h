#pragma once
// Asking an FTDI chip behind the kernel's driver for its shortest latency timer (1 ms instead
// of 16), so that a short reply leaves the chip at once instead of waiting out the timer.
// Two ways, both tried:
// - the tty's low-latency flag (TIOCSSERIAL with ASYNC_LOW_LATENCY): the driver then runs the
//   chip at 1 ms; anyone who may open the tty may set it;
// - the port's sysfs attribute latency_timer, written "1" when it says otherwise and the user
//   may write it (root, or a udev rule that already set it).
// The chip runs at 1 ms when either took effect. Nothing is put back at close: the short timer
// is what a tracker wants, and the driver resets it when the chip is plugged in again.
//
// Pure calls on a descriptor and a file; the caller's thread.

#include <string>

#include "SystemRoot.h"

namespace updater {

enum class TLatencyState {
  kLeftAlone,  // not asked for (the caller's switch)
  kLowered,    // at least one way took effect
  kRefused,    // neither way took effect: replies wait out the chip's timer
};

struct TLatencyResult {
  TLatencyState State = TLatencyState::kLeftAlone;
  bool TtyFlagSet = false;        // the low-latency flag reads back set
  int TtyFlagErrno = 0;           // why not (ENOTTY: the tty has no such setting)
  bool AttributeLow = false;      // the attribute reads 1 (it did already, or was written)
  bool AttributeWritten = false;  // this call wrote it
  int AttributeErrno = 0;         // why not (ENOENT: no attribute, EACCES: not writable)
  std::string AttributePath;      // empty when the device has none
  std::string AttributeBefore;    // what it said before
};

// Asks for 1 ms through both ways on the open tty fd; latency_timer is the port's attribute
// path (from TUsbSerialFacts), empty when none was found.
TLatencyResult AskForLowLatency(int fd, const std::string& latency_timer);

}  // namespace updater
