#pragma once
// How far a write job has come and how it ended, as values: the result codes, the phase it was
// in, the counts of what it sent, and which image it flashed. The job fills them, the session
// hands them to every front, and the words module tells them.
//
// Plain values; any thread.

#include <cstdint>
#include <string>

#include "DeviceId.h"
#include "FirmwareVersion.h"

namespace updater {

// Result codes of a write job.
inline constexpr int32_t kWriteSucceeded = 0;
inline constexpr int32_t kWriteLoadFailed = 1;    // the image could not be loaded
inline constexpr int32_t kWriteNoSectorMap = 2;   // the sector map is unusable
inline constexpr int32_t kWriteBlockOutside = 3;  // an image block ends beyond the flash image
inline constexpr int32_t kWriteNoData = 4;        // every writable sector would stay erased
inline constexpr int32_t kWriteEraseFailed = 5;   // an erase request failed
inline constexpr int32_t kWriteWriteFailed = 6;   // a write request failed
inline constexpr int32_t kWriteIncompatible = 9;  // the image does not suit the device
// The job stopped before every sector was handled: the device vanished between sectors or the
// program is shutting down.
inline constexpr int32_t kWriteInterrupted = 10;
// The device could not be opened for writing (gone, or held by another program); nothing was
// sent to it.
inline constexpr int32_t kWriteOpenFailed = 11;
// The machine refused the job a resource it needs (a thread, a file descriptor, memory).
inline constexpr int32_t kWriteNoResources = 12;

// Where a job was when it ended (or is now).
enum class TJobPhase : uint8_t {
  Queued,     // not started yet
  Loading,    // loading its copy of the image
  Checking,   // laying the image out and checking that it suits the device
  Opening,    // opening the device
  Erasing,    // erasing a sector
  Writing,    // writing a sector's parts
  Finishing,  // telling the boot loader that writing is over
  Ended,
};

// How far a job has come, counted in what it sends: a headless front shows rates and the time
// left from it, a report keeps the totals. Sectors and parts to write count only the sectors
// that hold data (empty ones are skipped without a request).
struct TJobSteps {
  int32_t TotalParts = 0;      // 512-byte parts from the first to the last sector, empty ones too
  int32_t PartsDone = 0;       // parts written or skipped
  int32_t SectorsToWrite = 0;  // sectors that hold data
  int32_t PartsToWrite = 0;    // their parts
  int32_t SectorsErased = 0;
  int32_t SectorsWritten = 0;
  int32_t PartsWritten = 0;
  int32_t Retries = 0;    // requests sent again after a failed send or a missing reply
  int32_t FlashMs = 0;    // since the first erase request; 0 before it
  int32_t ElapsedMs = 0;  // since the job began (its image load included)
  TJobPhase Phase = TJobPhase::Queued;

  // The progress bar's position, 0 to 100: the parts done over the parts to do, taken in
  // extended precision and truncated, so that 100 comes only when every part is done.
  int Percent() const;
};

// The time the rest of the job will take at the rate measured so far in it, in ms: every erase
// and every part is one request and one reply, so the requests left at the requests' own pace.
// -1 while nothing has been measured.
int64_t EstimateMsLeft(const TJobSteps& steps);

// The image a job loaded for itself: what it flashed (or would have).
struct TImageInfo {
  bool Loaded = false;
  TFirmwareVersion Version;
  std::string Sha256;  // hex digest of the image's bytes as they were read
  std::string File;    // the file's name as given; empty for the embedded image
};

struct TJobOutcome {
  TDeviceId Device;
  int32_t ResultCode = kWriteSucceeded;
  int32_t LastReply = 0;  // the last code the boot loader gave an erase or write; 0: none
  int32_t Elapsed = 0;    // ms, the whole job
  TJobPhase Phase = TJobPhase::Ended;  // where it was when it ended
  int32_t FirstSector = -1;            // the sectors it handled; -1 before they were chosen
  int32_t LastSector = -1;
  TJobSteps Steps;  // its final counts
  TImageInfo Image;
  std::string Reason;  // what the machine refused (kWriteNoResources), for the log

  bool Succeeded() const { return ResultCode == kWriteSucceeded; }
};

}  // namespace updater
