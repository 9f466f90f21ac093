#pragma once
// The values the session hands its fronts (the window, the station): a listed device as it is
// first shown, what is going on with it, whether it is still there, and how the start-up went.
// Complete values: a front never needs to reach back into the session for more.
//
// Plain values; any thread.

#include <cstdint>
#include <optional>

#include "DeviceFacts.h"
#include "DeviceId.h"
#include "FirmwareBlock.h"
#include "JobOutcome.h"

namespace updater {

// The session's handle of one listing of a device: a tracker plugged in again is listed anew
// under a new key.
using TDeviceKey = uint64_t;

struct TDeviceView {
  TDeviceKey Key = 0;
  TDeviceId Id;
  TDeviceFacts Facts;
  int Position = 0;  // devices listed with it, itself included
};

struct TDeviceStatus {
  TDeviceState State = TDeviceState::Connected;
  std::optional<TJobOutcome> Outcome;  // the last job's, once one has ended
  bool CanWrite = false;               // it runs its boot loader and no job runs on it
};

enum class TPresence : uint8_t {
  Listed,   // the last scan listed it
  Missing,  // the last scan did not; it stays listed while its job ends
  Gone,     // no longer listed
};

// How the start-up went: the image's check (when one was asked) and the libraries found.
struct TStartUp {
  TImageError Image = TImageError::None;
  TImageInfo ImageInfo;
  bool Ftdi = false;        // the chip vendor's library
  bool FtdiKernel = false;  // the kernel's own FTDI serial driver
  bool Ql = false;          // the maker's library

  // FTDI trackers can be reached one way or another.
  bool AnyFtdi() const { return Ftdi || FtdiKernel; }
  // Some tracker can be reached at all.
  bool AnyWay() const { return AnyFtdi() || Ql; }
};

}  // namespace updater
