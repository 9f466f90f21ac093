#pragma once
// The station's rules as a state machine: which tracker to flash (those the first scan found,
// the serials named, or every one plugged in while it watches), when a failed job's result is
// known (the scan after it tells whether the tracker vanished), when the run is over, its
// counts and its exit code. It takes the session's values and answers through its effects; it
// does no I/O of its own, so tests drive it in-process with made-up values.
//
// Threads: main thread (the session's values arrive there).
// Ownership: the rules own the units; the world and the effects are the caller's and outlive
// the rules.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ScanNotices.h"
#include "SessionValues.h"

namespace updater {

// Exit codes, as the README documents them.
inline constexpr int kStationOk = 0;
inline constexpr int kStationJobFailed = 1;
inline constexpr int kStationUsage = 2;
inline constexpr int kStationBadImage = 3;
inline constexpr int kStationMissing = 4;
inline constexpr int kStationLocked = 5;
inline constexpr int kStationRowsLost = 6;   // every job ended, but a report row was not written
inline constexpr int kStationNoRecords = 7;  // history: the records server could not be asked

enum class TStationCommandKind { List, Flash, History };

struct TStationOptions {
  TStationCommandKind Command = TStationCommandKind::Flash;
  bool List = false;  // the list command
  bool Json = false;
  bool Watch = false;
  bool Again = false;
  std::string Image;                 // empty: the embedded image
  std::vector<std::string> Serials;  // as given; a number matches any spelling of it
  std::string Report;                // empty: none
  int WaitSeconds = 60;              // how long named trackers and re-plugs are waited for
  // The records server's connection text; when --records is not given, the settings file's.
  std::string Records;
  bool RecordsGiven = false;
  std::string HistorySerial;  // history: the serial text asked for
};

// One tracker as the station follows it, by identity across re-plugs.
struct TStationUnit {
  // Checking: its job failed, and the scan that follows tells whether the tracker is still
  // there; its result is told once that scan has ended.
  enum class TPhase { Seen, Replug, Queued, Flashing, Checking, Done };

  TDeviceId Id;
  TDeviceKey Key = 0;  // the session's listing of it now; 0 while none
  TDeviceFacts Facts;
  TFirmwareVersion FirmwareBefore;  // what it ran before this run's job
  TPhase Phase = TPhase::Seen;
  int Percent = 0;
  TJobSteps Steps;
  int Flashed = 0;                  // jobs finished on it in this run
  std::optional<TJobOutcome> Last;  // its last finished job
  bool Vanished = false;            // its last job lost it
};

// The run's counts, for the summary.
struct TStationCounts {
  int Flashed = 0;
  int Failed = 0;
  int Missing = 0;
  int RowsLost = 0;  // jobs whose report row could not be written
  int ExitCode = kStationOk;
};

// What the rules ask of the session.
class TStationWorld {
 public:
  virtual bool JobRunning(TDeviceKey key) const = 0;
  virtual TPresence Presence(TDeviceKey key) const = 0;
  virtual bool ScanRunning() const = 0;
  virtual bool ScanDue() const = 0;
  virtual size_t RunningJobs() const = 0;
  virtual bool ShuttingDown() const = 0;

 protected:
  ~TStationWorld() = default;
};

// What the rules have done: tell the operator, write the report, drive the session, end.
class TStationEffects {
 public:
  virtual void Found(const TStationUnit& unit) = 0;
  virtual void ModeChange(const TStationUnit& unit, TDeviceMode from) = 0;
  virtual void Removed(const TStationUnit& unit) = 0;
  virtual void Started(const TStationUnit& unit) = 0;
  virtual void Progress(const TStationUnit& unit) = 0;
  virtual void Done(const TStationUnit& unit) = 0;
  virtual void ListEntry(const TStationUnit& unit) = 0;
  virtual void NoTrackers() = 0;                                        // a list that found none
  virtual void Culprit(int32_t code, const TScanCulprit& culprit) = 0;  // Found false: cleared
  virtual void NotReady(const TDeviceId& id) = 0;  // a wanted tracker missed the deadline
  virtual void NotNamedNotFound(const std::string& serial) = 0;  // a named serial never seen
  virtual void NothingFound() = 0;
  virtual void Stopping(int signal_count) = 0;
  virtual void Summary(const TStationCounts& counts) = 0;
  // The job's report row; false when it could not be written (the effects told why).
  virtual bool WriteRow(const TStationUnit& unit, const TJobOutcome& outcome) = 0;
  // After the session has told everything of the device it is adding now.
  virtual void Defer(TDeviceKey key) = 0;
  virtual void RequestWrite(TDeviceKey key) = 0;
  virtual void StartScan() = 0;
  virtual void StopWorkers() = 0;
  virtual void Exit(int code) = 0;

 protected:
  ~TStationEffects() = default;
};

class TStationRules {
 public:
  // every_percent: progress is told at every percent (JSON Lines), else at every tenth.
  TStationRules(TStationOptions options, bool every_percent, const TStationWorld& world,
                TStationEffects& effects);

  // The session's values.
  void OnAdded(const TDeviceView& device);
  void OnRemoved(TDeviceKey key);
  void OnProgress(TDeviceKey key, const TJobSteps& steps);
  void OnDone(TDeviceKey key, const TJobOutcome& outcome);
  void OnScanEnded(int32_t code);
  void OnScanSpoiled(int32_t code, const TScanCulprit& culprit);
  // A deferred device's turn (Defer).
  void OnDeferred(TDeviceKey key);
  // The wait for named and re-plugged trackers is over.
  void OnDeadline();
  // SIGINT or SIGTERM: the first lets running jobs finish, the second stops them.
  void OnSignal();

  const std::map<TDeviceId, TStationUnit>& Units() const { return units_; }
  const std::optional<int>& Result() const { return result_; }
  const TStationOptions& Options() const { return options_; }

 private:
  struct TPending {
    TJobOutcome Outcome;
    int ScansLeft = 0;
  };

  TStationUnit& Unit(const TDeviceId& id);
  TStationUnit* UnitByKey(TDeviceKey key);
  bool Chosen(const TDeviceId& id) const;
  bool WantsFlash(const TStationUnit& unit) const;
  // No record, or one marked gone.
  bool Gone(TDeviceKey key) const;
  void Settle(TStationUnit& unit, bool vanished);
  void SettleAll();
  void CheckFinished();
  // Whether every tracker the run wants has been flashed, and how many have not.
  int MissingCount() const;
  void Finish();

  TStationOptions options_;
  bool every_percent_;
  const TStationWorld& world_;
  TStationEffects& effects_;

  std::map<TDeviceId, TStationUnit> units_;
  std::map<TDeviceId, TPending> pending_;  // failed jobs in Checking
  std::set<TDeviceId> chosen_;             // flash without --watch and without serials
  bool first_scan_settled_ = false;
  bool deadline_passed_ = false;
  int signals_ = 0;
  bool stopping_workers_ = false;
  TStationCounts counts_;
  std::optional<int> result_;
};

// Whether a serial given on the command line names this device: the same text, or the same
// number however it is spelt ("42" names "0042").
bool SerialNames(const std::string& given, const TDeviceId& id);

}  // namespace updater
