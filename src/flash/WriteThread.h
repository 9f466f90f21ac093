#pragma once
// One write job: loads its own copy of the image through the main thread, lays it out as the
// device's flash, checks that it suits the device, then erases and writes the non-empty
// sectors one after the other and ends with its outcome as a value (JobOutcome.h).
//
// Threads: the owner constructs the job on the main thread and starts it; from then on the
// job's working state is its thread's alone. It reaches the main thread through the host's
// image load (a synchronous call, the job waits), its log sink and its progress (both take
// values without waiting). Terminate() from any thread, or Unplugged() when the device has
// gone, stop it between sectors. The owner reads the outcome after Join().
//
// Ownership: the owner creates, starts, joins and frees the job; the host, the channel, the
// progress and the dispatcher outlive it. The job opens its device itself and closes it
// before its body ends, whatever happens.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceChannel.h"
#include "DeviceFacts.h"
#include "FirmwareBlock.h"
#include "FlashRequests.h"
#include "JobOutcome.h"
#include "LogEntry.h"
#include "SectorMap.h"
#include "WorkerThread.h"

namespace updater {

// What a job knows of its device: where it is, and what it reported when it was identified.
struct TJobDevice {
  TDeviceAddress Address;
  TDeviceFacts Facts;
};

// What a job needs from its owner.
class TWriteHost {
 public:
  virtual ~TWriteHost() = default;

  // Main thread, inside the job's synchronous call while the job waits: loads the image of
  // the current source into the job's own block list, logging and showing it as any load
  // does, and tells what was loaded. An error when the image could not be taken.
  virtual TImageError LoadImage(TFirmwareBlockList& blocks, TImageInfo& image) = 0;
};

// A job's progress, handed into it: the job sets the steps, the one it notifies takes them.
// Only the latest steps matter to whoever shows them, so a change calls notify (on the job's
// thread, which must not wait for the main thread) only when the one before it has been taken:
// tens of jobs then queue a notice each, not thousands a second, however late the main thread
// takes them.
class TJobProgress {
 public:
  explicit TJobProgress(std::function<void()> notify = {}) : notify_(std::move(notify)) {}

  // Job thread.
  void Update(const TJobSteps& steps);
  // Any thread: the latest steps; the next change notifies again.
  TJobSteps Take();

 private:
  std::mutex mutex_;
  TJobSteps steps_;    // guarded by mutex_
  bool taken_ = true;  // guarded by mutex_: no notice is out that has not been taken
  std::function<void()> notify_;
};

class TWriteThread : public TWorkerThread, private TFlashJobHooks {
 public:
  TWriteThread(TDispatcher& dispatcher, TWriteHost& host, const TDeviceChannel& channel,
               TJobDevice device, TLogSink sink, TJobProgress& progress);
  ~TWriteThread() override;

  // Any thread: the device has gone (the scan no longer lists it); the job stops at its next
  // sector, even if the device comes back meanwhile (it has started afresh).
  void Unplugged() noexcept { unplugged_.store(true); }

  // After Join(): how the job ended. Once.
  TJobOutcome TakeOutcome() { return std::move(outcome_); }

 protected:
  void Execute() override;

 private:
  enum class TLoad { Loaded, Failed, Refused };

  TLoad LoadImage();
  void SelectSectorMap();
  // Lays the blocks out in the flash image; the result code of the layout (0 when there is
  // something to write).
  int32_t BuildImage();
  bool SectorEmpty(int32_t sector) const;
  int32_t SectorParts(int32_t sector) const;
  void RunSectors();
  void RunSectorLoop(TOpenDevice& device);

  void Log(int level, std::string text);
  void EnterPhase(TJobPhase phase);
  // Brings the steps up to date and hands them to the progress.
  void ShowSteps();
  int32_t ElapsedMs() const;
  // Asked to stop, or the device was unplugged during the job.
  bool Stopped() const { return Terminated() || unplugged_.load(); }
  // Shutdown has begun: nothing more is shown of the job, and it stops.
  void Abandon();

  // TFlashJobHooks
  void FlashLog(int level, std::string text) override { Log(level, std::move(text)); }
  void PartWritten() override;
  bool Abandoned() const override { return abandoned_; }

  TWriteHost& host_;
  const TDeviceChannel& channel_;
  const TJobDevice device_;
  TLogSink sink_;
  TJobProgress& progress_;
  std::atomic<bool> unplugged_{false};

  // Working state; the job's thread only.
  TFirmwareBlockList blocks_;
  std::vector<uint8_t> image_;  // the device's flash up to the end of the last sector with data
  const TSectorMap* map_ = nullptr;
  int32_t first_sector_ = -1;
  int32_t last_sector_ = -1;
  uint32_t start_tick_ = 0;
  uint32_t flash_start_tick_ = 0;  // the first erase request; 0 before it
  bool abandoned_ = false;
  const TFlashRequests* requests_ = nullptr;  // while the sectors run
  TJobOutcome outcome_;                       // Steps are the job's counts as they grow
};

}  // namespace updater
