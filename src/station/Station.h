#pragma once
// The headless flashing station: the updater session driven by the station's rules. It starts
// the run (the report, the session's start-up), hands the session's values to the rules, and
// carries out what the rules decide: output, report rows, write requests, scans, the end.
//
// Threads: main thread; the session's workers reach it only through the session's signals.
// Ownership: the station owns the session, the rules, the output and the report; the session
// goes first (its shutdown ends every job, and their rows are written on the way).

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "StationOutput.h"
#include "StationReport.h"
#include "StationRules.h"
#include "UpdaterSession.h"

namespace updater {

// How long the end of a run waits for the records' outbox to drain.
inline constexpr std::chrono::seconds kRecordsDrain{10};

class TStation : public QObject, private TStationWorld, private TStationEffects {
 public:
  TStation(TStationOptions options, TStationOutput::TStyle style);
  ~TStation() override;

  // Everything up to the first scan: the report, the image, the libraries. An exit code when
  // the run cannot start (its message has been written to stderr).
  std::optional<int> Start();
  // A first SIGINT or SIGTERM lets running jobs finish; a second stops them.
  void Signal() { rules_.OnSignal(); }
  // Set once the run is over; the event loop then ends with it.
  std::optional<int> Result() const { return rules_.Result(); }

 private:
  // TStationWorld
  bool JobRunning(TDeviceKey key) const override { return session_->JobRunning(key); }
  TPresence Presence(TDeviceKey key) const override { return session_->Presence(key); }
  bool ScanRunning() const override { return session_->ScanRunning(); }
  bool ScanDue() const override { return session_->ScanDue(); }
  size_t RunningJobs() const override { return session_->RunningJobs(); }
  bool ShuttingDown() const override { return session_->ShuttingDown(); }

  // TStationEffects
  void Found(const TStationUnit& unit) override { output_.Found(unit); }
  void ModeChange(const TStationUnit& unit, TDeviceMode from) override {
    output_.ModeChange(unit, from);
  }
  void Removed(const TStationUnit& unit) override { output_.Removed(unit); }
  void Started(const TStationUnit& unit) override { output_.Started(unit); }
  void Progress(const TStationUnit& unit) override { output_.Progress(unit); }
  void Done(const TStationUnit& unit) override { output_.Done(unit); }
  void ListEntry(const TStationUnit& unit) override { output_.ListEntry(unit); }
  void NoTrackers() override { output_.NoTrackers(); }
  void Culprit(int32_t code, const TScanCulprit& culprit) override {
    output_.Culprit(code, culprit);
  }
  void NotReady(const TDeviceId& id) override;
  void NotNamedNotFound(const std::string& serial) override;
  void NothingFound() override;
  void Stopping(int signal_count) override;
  void Summary(const TStationCounts& counts) override;
  bool WriteRow(const TStationUnit& unit, const TJobOutcome& outcome) override;
  void Defer(TDeviceKey key) override;
  void RequestWrite(TDeviceKey key) override { session_->RequestWrite(key); }
  void StartScan() override { session_->StartScan(); }
  void StopWorkers() override { session_->StopWorkers(); }
  void Exit(int code) override;

  // The report, when one is asked for: an exit code when it cannot be used.
  std::optional<int> OpenReport();
  // The flash records, when a connection is given: an exit code when it is refused.
  std::optional<int> StartRecords();

  TStationOptions options_;
  TStationOutput output_;
  std::unique_ptr<TStationReport> report_;
  std::unique_ptr<TUpdaterSession> session_;
  TStationRules rules_;
  QTimer deadline_;
  std::string host_;
};

// The history command (StationHistory.cpp): prints the unit's records; the exit code.
int RunHistory(const TStationOptions& options);

}  // namespace updater
