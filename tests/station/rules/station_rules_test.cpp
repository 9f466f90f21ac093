// The station's rules in this process, driven with made-up session values: which trackers a run
// flashes, when a failed job's result is known, the counts, the summary and the exit code.
// What needs a real process (signals, terminals, locks, files, trackers) is tested in
// station_test.cpp against the built station.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "StationRules.h"

namespace updater {
namespace {

// The session as the rules see it, and a record of what they did. A write request starts the
// job at once; a second signal ends every running job as interrupted, from inside StopWorkers,
// as the session's shutdown does.
class FakeStation final : public TStationWorld, public TStationEffects {
 public:
  // TStationWorld
  bool JobRunning(TDeviceKey key) const override { return running.count(key) != 0; }
  TPresence Presence(TDeviceKey key) const override {
    const auto found = presence.find(key);
    return found == presence.end() ? TPresence::Gone : found->second;
  }
  bool ScanRunning() const override { return scan_running; }
  bool ScanDue() const override { return false; }
  size_t RunningJobs() const override { return running.size(); }
  bool ShuttingDown() const override { return shutting_down; }

  // TStationEffects
  void Found(const TStationUnit& unit) override { Say("found", unit); }
  void ModeChange(const TStationUnit& unit, TDeviceMode) override { Say("mode", unit); }
  void Removed(const TStationUnit& unit) override { Say("removed", unit); }
  void Started(const TStationUnit& unit) override { Say("started", unit); }
  void Progress(const TStationUnit& unit) override { progress.push_back(unit.Percent); }
  void Done(const TStationUnit& unit) override {
    Say(unit.Vanished ? "done-vanished" : "done", unit);
  }
  void ListEntry(const TStationUnit& unit) override { Say("listed", unit); }
  void NoTrackers() override { said.push_back("no trackers"); }
  void Culprit(int32_t, const TScanCulprit&) override {}
  void NotReady(const TDeviceId& id) override { said.push_back("not ready " + Name(id)); }
  void NotNamedNotFound(const std::string& serial) override {
    said.push_back("never seen " + serial);
  }
  void NothingFound() override { said.push_back("nothing found"); }
  void Stopping(int count) override { said.push_back("stopping " + std::to_string(count)); }
  void Summary(const TStationCounts& counts) override { summaries.push_back(counts); }
  bool WriteRow(const TStationUnit& unit, const TJobOutcome& outcome) override {
    rows.push_back(Name(unit.Id) + " " + std::to_string(outcome.ResultCode));
    return unwritable.count(unit.Id.Serial) == 0;
  }
  void Defer(TDeviceKey key) override { deferred.push_back(key); }
  void RequestWrite(TDeviceKey key) override {
    requests.push_back(key);
    running.insert(key);
  }
  void StartScan() override { ++scans_asked; }
  void StopWorkers() override {
    shutting_down = true;
    const std::set<TDeviceKey> ending = running;
    for (TDeviceKey key : ending) {
      running.erase(key);
      TJobOutcome outcome;
      outcome.ResultCode = kWriteInterrupted;
      rules->OnDone(key, outcome);
    }
  }
  void Exit(int code) override { exits.push_back(code); }

  static std::string Name(const TDeviceId& id) {
    return (id.Kind == TDriverKind::Ftdi ? "ftdi:" : "ql:") + id.Serial;
  }
  void Say(const char* what, const TStationUnit& unit) {
    said.push_back(std::string(what) + " " + Name(unit.Id));
  }

  TStationRules* rules = nullptr;
  std::set<TDeviceKey> running;
  std::map<TDeviceKey, TPresence> presence;
  bool scan_running = false;
  bool shutting_down = false;
  std::set<std::string> unwritable;  // serials whose report row cannot be written

  std::vector<std::string> said;
  std::vector<int> progress;
  std::vector<std::string> rows;
  std::vector<TDeviceKey> deferred;
  std::vector<TDeviceKey> requests;
  std::vector<TStationCounts> summaries;
  std::vector<int> exits;
  int scans_asked = 0;
};

// One run's rules and the station they act on.
class RulesRig {
 public:
  explicit RulesRig(TStationOptions options, bool every_percent = false)
      : rules_(std::move(options), every_percent, station_, station_) {
    station_.rules = &rules_;
  }

  // The session lists a tracker; the deferred turn comes once it has told everything of it.
  TDeviceKey Plug(TDriverKind kind, const std::string& serial, TDeviceMode mode,
                  bool boot_started = false) {
    TDeviceView view;
    view.Key = ++last_key_;
    view.Id = TDeviceId{kind, serial};
    view.Facts.Mode = mode;
    view.Facts.BootStarted = boot_started;
    station_.presence[view.Key] = TPresence::Listed;
    rules_.OnAdded(view);
    const std::vector<TDeviceKey> turns = std::exchange(station_.deferred, {});
    for (TDeviceKey key : turns) {
      rules_.OnDeferred(key);
    }
    return view.Key;
  }
  TDeviceKey Boot(const std::string& serial, TDriverKind kind = TDriverKind::Ql) {
    return Plug(kind, serial, TDeviceMode::BootLoader);
  }

  void Unplug(TDeviceKey key) {
    station_.presence.erase(key);
    station_.running.erase(key);
    rules_.OnRemoved(key);
  }

  void End(TDeviceKey key, int32_t code) {
    station_.running.erase(key);
    TJobOutcome outcome;
    outcome.ResultCode = code;
    rules_.OnDone(key, outcome);
  }

  void ScanEnds() { rules_.OnScanEnded(0); }

  TStationRules& Rules() { return rules_; }
  FakeStation& Station() { return station_; }

  // The one summary's counts, or a failure when the run has not ended exactly once.
  TStationCounts Summary() const {
    EXPECT_EQ(station_.summaries.size(), 1u);
    EXPECT_EQ(station_.exits.size(), 1u);
    return station_.summaries.empty() ? TStationCounts{.ExitCode = -1} : station_.summaries[0];
  }
  bool Ended() const { return !station_.exits.empty(); }
  bool Said(const std::string& line) const {
    return std::find(station_.said.begin(), station_.said.end(), line) != station_.said.end();
  }

 private:
  FakeStation station_;
  TStationRules rules_;
  TDeviceKey last_key_ = 0;
};

TStationOptions Flash(std::vector<std::string> serials = {}) {
  TStationOptions options;
  options.Serials = std::move(serials);
  return options;
}

TStationOptions Watch(bool again = false) {
  TStationOptions options;
  options.Watch = true;
  options.Again = again;
  return options;
}

void ExpectCounts(const TStationCounts& counts, int flashed, int failed, int missing, int rows_lost,
                  int exit_code) {
  EXPECT_EQ(counts.Flashed, flashed);
  EXPECT_EQ(counts.Failed, failed);
  EXPECT_EQ(counts.Missing, missing);
  EXPECT_EQ(counts.RowsLost, rows_lost);
  EXPECT_EQ(counts.ExitCode, exit_code);
}

// Two trackers in their boot loaders, found by the first scan; how their jobs end decides the
// counts and the exit code. A failed job's result waits for the scan after it, which tells
// whether the tracker vanished; a row that could not be written is no second failed job.
TEST(StationRules, HowTwoJobsEndDecidesCountsAndExitCode) {
  struct Case {
    const char* name;
    int32_t second_code;
    bool second_pulled;  // its tracker is gone before the scan after its job ends
    bool second_row_unwritten;
    int flashed, failed, rows_lost, exit_code;
    const char* second_done;
  };
  const Case cases[] = {
      {"both flashed", kWriteSucceeded, false, false, 2, 0, 0, kStationOk, "done ql:2"},
      {"refused, still there", kWriteEraseFailed, false, false, 1, 1, 0, kStationJobFailed,
       "done ql:2"},
      {"pulled mid-job", kWriteInterrupted, true, false, 1, 1, 0, kStationJobFailed,
       "done-vanished ql:2"},
      {"held by another program", kWriteOpenFailed, false, false, 1, 1, 0, kStationJobFailed,
       "done ql:2"},
      {"flashed, row lost", kWriteSucceeded, false, true, 2, 0, 1, kStationRowsLost, "done ql:2"},
      {"failed and row lost", kWriteWriteFailed, false, true, 1, 1, 1, kStationJobFailed,
       "done ql:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RulesRig run(Flash());
    if (c.second_row_unwritten) {
      run.Station().unwritable.insert("2");
    }
    const TDeviceKey first = run.Boot("1");
    const TDeviceKey second = run.Boot("2");
    run.ScanEnds();
    EXPECT_EQ(run.Station().requests, (std::vector<TDeviceKey>{first, second}));

    run.End(first, kWriteSucceeded);
    run.End(second, c.second_code);
    if (c.second_code != kWriteSucceeded) {
      // Not known yet: a scan must tell whether the tracker is still there.
      EXPECT_FALSE(run.Ended());
      EXPECT_EQ(run.Station().scans_asked, 1);
      if (c.second_pulled) {
        run.Unplug(second);
      } else {
        run.ScanEnds();
      }
    }
    ASSERT_TRUE(run.Ended());
    EXPECT_TRUE(run.Said(c.second_done));
    EXPECT_EQ(run.Station().rows.size(), 2u);
    ExpectCounts(run.Summary(), c.flashed, c.failed, 0, c.rows_lost, c.exit_code);
  }
}

// The machine refusing a job a resource is known at once: no scan is waited for, and the
// tracker is not said to have vanished.
TEST(StationRules, ANoResourcesJobIsSettledAtOnceAndNotVanished) {
  RulesRig run(Flash());
  const TDeviceKey key = run.Boot("7");
  run.ScanEnds();
  run.End(key, kWriteNoResources);
  EXPECT_EQ(run.Station().scans_asked, 0);
  EXPECT_TRUE(run.Said("done ql:7"));
  ExpectCounts(run.Summary(), 0, 1, 0, 0, kStationJobFailed);
}

// A failed job ending while a scan runs waits for the scan after that one: the running scan
// may have listed the tracker before it was pulled.
TEST(StationRules, AFailureDuringAScanWaitsForTheNextScan) {
  RulesRig run(Flash());
  const TDeviceKey key = run.Boot("8");
  run.ScanEnds();
  run.Station().scan_running = true;
  run.End(key, kWriteInterrupted);
  run.Station().scan_running = false;
  run.ScanEnds();
  EXPECT_FALSE(run.Ended());
  run.Station().presence[key] = TPresence::Gone;
  run.ScanEnds();
  EXPECT_TRUE(run.Said("done-vanished ql:8"));
  ExpectCounts(run.Summary(), 0, 1, 0, 0, kStationJobFailed);
}

// Trackers whose serials share a number, or do not fit one, are four units and four jobs.
TEST(StationRules, TrackersThatShareANumberAreFourUnitsAndFourJobs) {
  RulesRig run(Flash());
  const std::vector<TDeviceKey> keys = {run.Boot("3000000001"), run.Boot("3000000002"),
                                        run.Boot("0001234"), run.Boot("1234", TDriverKind::Ftdi)};
  run.ScanEnds();
  EXPECT_EQ(run.Rules().Units().size(), 4u);
  EXPECT_EQ(run.Station().requests, keys);
  for (TDeviceKey key : keys) {
    run.End(key, kWriteSucceeded);
  }
  EXPECT_EQ(run.Station().rows, (std::vector<std::string>{"ql:3000000001 0", "ql:3000000002 0",
                                                          "ql:0001234 0", "ftdi:1234 0"}));
  ExpectCounts(run.Summary(), 4, 0, 0, 0, kStationOk);
}

// Which trackers a run takes, and what it counts as missing: a run that found none says so and
// counts none missing; a named serial matches any spelling of its number, and one never seen is
// named and counted.
TEST(StationRules, WhichTrackersARunTakesAndWhatItCountsMissing) {
  {
    SCOPED_TRACE("nothing plugged in");
    RulesRig run(Flash());
    run.ScanEnds();
    EXPECT_TRUE(run.Said("nothing found"));
    ExpectCounts(run.Summary(), 0, 0, 0, 0, kStationMissing);
  }
  {
    SCOPED_TRACE("named by number, another left alone");
    RulesRig run(Flash({"42"}));
    const TDeviceKey named = run.Boot("0042");
    run.Boot("43");
    run.ScanEnds();
    EXPECT_EQ(run.Station().requests, std::vector<TDeviceKey>{named});
    run.End(named, kWriteSucceeded);
    ExpectCounts(run.Summary(), 1, 0, 0, 0, kStationOk);
  }
  {
    SCOPED_TRACE("named and never seen");
    RulesRig run(Flash({"6001", "6999"}));
    const TDeviceKey key = run.Boot("6001");
    run.ScanEnds();
    run.End(key, kWriteSucceeded);
    EXPECT_FALSE(run.Ended());  // 6999 may still be plugged in
    run.Rules().OnDeadline();
    EXPECT_TRUE(run.Said("never seen 6999"));
    ExpectCounts(run.Summary(), 1, 0, 1, 0, kStationMissing);
  }
  {
    SCOPED_TRACE("a tracker plugged in after the first scan is not the run's");
    RulesRig run(Flash());
    const TDeviceKey first = run.Boot("1");
    run.ScanEnds();
    run.Boot("2");
    EXPECT_EQ(run.Station().requests, std::vector<TDeviceKey>{first});
    run.End(first, kWriteSucceeded);
    ExpectCounts(run.Summary(), 1, 0, 0, 0, kStationOk);
  }
}

// A running tracker that took the command to start its boot loader is flashed once it comes
// back; one that never comes back is named when the wait is over and counted missing.
TEST(StationRules, ATrackerSentIntoItsBootLoaderIsFlashedWhenItComesBack) {
  RulesRig run(Flash());
  const TDeviceKey back = run.Plug(TDriverKind::Ql, "11", TDeviceMode::Firmware, true);
  run.Plug(TDriverKind::Ql, "12", TDeviceMode::Firmware, true);
  run.ScanEnds();
  EXPECT_TRUE(run.Station().requests.empty());
  run.Unplug(back);
  const TDeviceKey again = run.Boot("11");
  EXPECT_TRUE(run.Said("mode ql:11"));
  EXPECT_EQ(run.Station().requests, std::vector<TDeviceKey>{again});
  run.End(again, kWriteSucceeded);
  EXPECT_FALSE(run.Ended());
  run.Rules().OnDeadline();
  EXPECT_TRUE(run.Said("not ready ql:12"));
  ExpectCounts(run.Summary(), 1, 0, 1, 0, kStationMissing);
}

// Watching, each tracker is flashed once however often it is plugged in, or at every plug with
// --again; the run ends only on a signal, and then counts nothing missing.
TEST(StationRules, WatchFlashesOnceOrAgainAndEndsOnASignal) {
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "again" : "once");
    RulesRig run(Watch(again));
    run.ScanEnds();
    const TDeviceKey first = run.Boot("21");
    run.End(first, kWriteSucceeded);
    run.Unplug(first);
    const TDeviceKey second = run.Boot("21");
    EXPECT_EQ(run.Station().requests.size(), again ? 2u : 1u);
    if (again) {
      run.End(second, kWriteSucceeded);
    }
    EXPECT_FALSE(run.Ended());
    run.Rules().OnSignal();
    EXPECT_TRUE(run.Said("stopping 1"));
    ExpectCounts(run.Summary(), again ? 2 : 1, 0, 0, 0, kStationOk);
  }
}

// A first signal lets running jobs finish and starts no new one; a second stops them, and their
// rows are written before the summary.
TEST(StationRules, AFirstSignalLetsJobsFinishASecondStopsThem) {
  {
    SCOPED_TRACE("one signal");
    RulesRig run(Watch());
    const TDeviceKey key = run.Boot("31");
    run.Rules().OnSignal();
    EXPECT_FALSE(run.Ended());
    run.Boot("32");
    EXPECT_EQ(run.Station().requests.size(), 1u);
    run.End(key, kWriteSucceeded);
    ExpectCounts(run.Summary(), 1, 0, 0, 0, kStationOk);
  }
  {
    SCOPED_TRACE("two signals");
    RulesRig run(Watch());
    run.Boot("33");
    run.Boot("34");
    run.Rules().OnSignal();
    run.Rules().OnSignal();
    EXPECT_TRUE(run.Said("stopping 2"));
    EXPECT_EQ(run.Station().rows.size(), 2u);
    ExpectCounts(run.Summary(), 0, 2, 0, 0, kStationJobFailed);
    run.Rules().OnSignal();  // a third changes nothing
    EXPECT_EQ(run.Station().exits.size(), 1u);
  }
}

// The list comes whole after the first scan, with trackers that left during it, and never
// starts a job; a list of none says so.
TEST(StationRules, TheListComesWholeAfterTheFirstScan) {
  TStationOptions options;
  options.Command = TStationCommandKind::List;
  options.List = true;
  {
    RulesRig run(options);
    const TDeviceKey leaving = run.Plug(TDriverKind::Ql, "41", TDeviceMode::Firmware, true);
    run.Boot("42");
    run.Unplug(leaving);
    EXPECT_TRUE(run.Station().said.empty());
    run.ScanEnds();
    EXPECT_EQ(run.Station().said, (std::vector<std::string>{"listed ql:41", "listed ql:42"}));
    EXPECT_TRUE(run.Station().requests.empty());
    EXPECT_EQ(run.Station().exits, std::vector<int>{kStationOk});
  }
  {
    RulesRig run(options);
    run.ScanEnds();
    EXPECT_EQ(run.Station().said, std::vector<std::string>{"no trackers"});
    EXPECT_EQ(run.Station().exits, std::vector<int>{kStationOk});
  }
}

// Progress is told at each tenth in lines for people, at each percent in JSON Lines.
TEST(StationRules, ProgressIsToldAtEachTenthOrEachPercent) {
  for (const bool every_percent : {false, true}) {
    RulesRig run(Flash(), every_percent);
    const TDeviceKey key = run.Boot("51");
    for (const int done : {5, 9, 10, 15, 15, 20, 100}) {
      TJobSteps steps;
      steps.TotalParts = 100;
      steps.PartsDone = done;
      run.Rules().OnProgress(key, steps);
    }
    const std::vector<int> expected =
        every_percent ? std::vector<int>{5, 9, 10, 15, 20, 100} : std::vector<int>{10, 20, 100};
    EXPECT_EQ(run.Station().progress, expected);
  }
}

TEST(StationRules, ASerialNamesItsOwnTextOrTheSameNumber) {
  struct Case {
    const char* given;
    const char* listed;
    bool names;
  };
  const Case cases[] = {
      {"42", "0042", true},
      {"0042", "42", true},
      {"A42", "A42", true},
      {"A42", "42", false},
      {"3000000001", "3000000001", true},
      {"3000000001", "3000000002", false},  // past the 32-bit range: the text alone decides
      {"", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " / " + c.listed);
    EXPECT_EQ(SerialNames(c.given, TDeviceId{TDriverKind::Ql, c.listed}), c.names);
  }
}

}  // namespace
}  // namespace updater
