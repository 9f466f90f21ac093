#pragma once
// The values the session hands its fronts (the window, the station): a listed device as it is
// first shown, what is going on with it, whether it is still there, and how the start-up went.
// Complete values: a front never needs to reach back into the session for more.
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "DeviceFacts.h"
#include "DeviceId.h"
#include "FirmwareBlock.h"
#include "FlashRecord.h"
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

// Where finished jobs' records stand, when a records server is set: the outbox's waiting
// records (of every program of the user), those this program's sender saw the server commit,
// and the trouble that keeps them waiting.
struct TRecordsStatus {
  bool On = false;         // a connection is set and the sender runs (or ran)
  std::string Connection;  // the connection text as people may see it (no password)
  int64_t Waiting = 0;
  int64_t Sent = 0;
  std::string Problem;        // empty while records go through; else the reason, said plainly
  std::string ProblemKind;    // a stable name of the trouble ("bad_credentials", ...); empty: none
  bool OutboxFailed = false;  // a finished job's record could not be put into the outbox

  bool operator==(const TRecordsStatus&) const = default;
};

// One finished job as a records server keeps it (a unit's history).
using THistoryRecord = records::TFlashRecord;

}  // namespace updater
