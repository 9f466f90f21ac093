#include "StationRules.h"

#include <algorithm>

namespace updater {

bool SerialNames(const std::string& given, const TDeviceId& id) {
  if (given == id.Serial) {
    return true;
  }
  const std::optional<int32_t> a = SerialNumber(given);
  const std::optional<int32_t> b = SerialNumber(id.Serial);
  return a && b && *a == *b;
}

TStationRules::TStationRules(TStationOptions options, bool every_percent,
                             const TStationWorld& world, TStationEffects& effects)
    : options_(std::move(options)),
      every_percent_(every_percent),
      world_(world),
      effects_(effects) {}

TStationUnit& TStationRules::Unit(const TDeviceId& id) {
  TStationUnit& unit = units_[id];
  unit.Id = id;
  return unit;
}

TStationUnit* TStationRules::UnitByKey(TDeviceKey key) {
  if (key == 0) {
    return nullptr;
  }
  for (auto& [id, unit] : units_) {
    if (unit.Key == key) {
      return &unit;
    }
  }
  return nullptr;
}

bool TStationRules::Chosen(const TDeviceId& id) const {
  if (!options_.Serials.empty()) {
    return std::any_of(options_.Serials.begin(), options_.Serials.end(),
                       [&](const std::string& serial) { return SerialNames(serial, id); });
  }
  return options_.Watch || chosen_.count(id) != 0;
}

bool TStationRules::WantsFlash(const TStationUnit& unit) const {
  return !options_.List && signals_ == 0 && unit.Facts.InBootLoader() && Chosen(unit.Id) &&
         (unit.Flashed == 0 || (options_.Watch && options_.Again)) && !world_.JobRunning(unit.Key);
}

bool TStationRules::Gone(TDeviceKey key) const {
  return key == 0 || world_.Presence(key) != TPresence::Listed;
}

void TStationRules::OnAdded(const TDeviceView& device) {
  const bool known = units_.count(device.Id) != 0;
  TStationUnit& unit = Unit(device.Id);
  const TDeviceMode from = unit.Facts.Mode;
  unit.Key = device.Key;
  unit.Facts = device.Facts;
  // What the tracker ran before this run's job: a tracker sent into its boot loader keeps the
  // version its firmware told.
  if (!known || unit.Phase == TStationUnit::TPhase::Done) {
    unit.FirmwareBefore = unit.Facts.Firmware;
  }
  if (!first_scan_settled_ && !options_.Watch && options_.Serials.empty()) {
    chosen_.insert(device.Id);
  }
  if (options_.List) {
    // The list comes whole once the first scan has settled.
  } else if (known && from != unit.Facts.Mode) {
    effects_.ModeChange(unit, from);
  } else {
    effects_.Found(unit);
  }
  if (unit.Facts.WaitsReplug()) {
    if (Chosen(unit.Id) && !options_.List) {
      unit.Phase = TStationUnit::TPhase::Replug;
    }
  } else if (WantsFlash(unit)) {
    unit.Phase = TStationUnit::TPhase::Queued;
    unit.Percent = 0;
    unit.Steps = TJobSteps{};
    effects_.Defer(device.Key);
  } else if (unit.Phase != TStationUnit::TPhase::Done) {
    unit.Phase = TStationUnit::TPhase::Seen;
  }
}

void TStationRules::OnDeferred(TDeviceKey key) {
  TStationUnit* unit = UnitByKey(key);
  if (unit == nullptr || unit->Phase != TStationUnit::TPhase::Queued) {
    return;
  }
  if (signals_ == 0) {
    effects_.RequestWrite(key);
  }
  if (world_.JobRunning(key)) {
    unit->Phase = TStationUnit::TPhase::Flashing;
    effects_.Started(*unit);
  } else if (unit->Phase == TStationUnit::TPhase::Queued) {
    // Refused at once (its job could not start, and its result has been told), or stopping.
    unit->Phase = unit->Flashed > 0 ? TStationUnit::TPhase::Done : TStationUnit::TPhase::Seen;
    CheckFinished();
  }
}

void TStationRules::OnRemoved(TDeviceKey key) {
  TStationUnit* unit = UnitByKey(key);
  if (unit == nullptr) {
    return;
  }
  if (options_.List) {
    // The list tells what the first scan found. A tracker that scan sent into its boot loader
    // leaves at once, and on a slow machine the scan its leaving brings can end before the
    // list is printed: it stays listed, as waiting for its re-plug.
    return;
  }
  if (pending_.count(unit->Id) != 0 && !result_) {
    Settle(*unit, true);
  }
  unit->Key = 0;
  if (unit->Phase == TStationUnit::TPhase::Queued) {
    unit->Phase = TStationUnit::TPhase::Seen;
  }
  if (result_) {
    return;  // the session's own shutdown drops every device: nothing to tell
  }
  effects_.Removed(*unit);
  CheckFinished();
}

void TStationRules::OnProgress(TDeviceKey key, const TJobSteps& steps) {
  TStationUnit* unit = UnitByKey(key);
  if (unit == nullptr || unit->Phase != TStationUnit::TPhase::Flashing) {
    return;
  }
  unit->Steps = steps;
  const int percent = steps.Percent();
  const int shown = unit->Percent;
  unit->Percent = percent;
  if (every_percent_ ? percent != shown : percent / 10 != shown / 10) {
    effects_.Progress(*unit);
  }
}

void TStationRules::OnDone(TDeviceKey key, const TJobOutcome& outcome) {
  TStationUnit* unit = UnitByKey(key);
  if (unit == nullptr) {
    return;
  }
  unit->Steps = outcome.Steps;
  const bool gone = Gone(key);
  if (outcome.Succeeded() || gone || world_.ShuttingDown() ||
      outcome.ResultCode == kWriteNoResources) {
    pending_[unit->Id] = TPending{outcome, 0};
    Settle(*unit, !outcome.Succeeded() && gone && outcome.ResultCode != kWriteNoResources);
    return;
  }
  // A tracker pulled out mid-job fails its requests at once, before the scan that the pull
  // sets off has marked it gone: only a scan that starts after the job's end can tell a
  // vanished tracker from one that refused.
  unit->Phase = TStationUnit::TPhase::Checking;
  pending_[unit->Id] = TPending{outcome, world_.ScanRunning() ? 2 : 1};
  effects_.StartScan();
}

void TStationRules::Settle(TStationUnit& unit, bool vanished) {
  const auto found = pending_.find(unit.Id);
  if (found == pending_.end()) {
    return;
  }
  const TJobOutcome outcome = found->second.Outcome;
  pending_.erase(found);
  unit.Vanished = vanished;
  unit.Last = outcome;
  unit.Phase = TStationUnit::TPhase::Done;
  ++unit.Flashed;
  if (outcome.Succeeded()) {
    ++counts_.Flashed;
  } else {
    ++counts_.Failed;
  }
  // A row that could not be written is its own fault, not a second failed job.
  if (!effects_.WriteRow(unit, outcome)) {
    ++counts_.RowsLost;
  }
  effects_.Done(unit);
  CheckFinished();
}

// What is known now decides: a tracker whose record went or was marked gone vanished.
void TStationRules::SettleAll() {
  while (!pending_.empty()) {
    TStationUnit& unit = Unit(pending_.begin()->first);
    Settle(unit, Gone(unit.Key));
  }
}

void TStationRules::OnScanSpoiled(int32_t code, const TScanCulprit& culprit) {
  effects_.Culprit(code, culprit);
}

void TStationRules::OnScanEnded(int32_t code) {
  if (code == 0) {
    effects_.Culprit(0, TScanCulprit{});
  }
  std::vector<TDeviceId> known;
  for (auto& [id, pending] : pending_) {
    if (--pending.ScansLeft <= 0) {
      known.push_back(id);
    }
  }
  for (const TDeviceId& id : known) {
    TStationUnit& unit = Unit(id);
    Settle(unit, Gone(unit.Key));
  }
  if (first_scan_settled_ || world_.ScanRunning() || world_.ScanDue()) {
    return;
  }
  first_scan_settled_ = true;
  if (options_.List) {
    bool any = false;
    for (const auto& [id, unit] : units_) {
      if (unit.Key != 0) {
        effects_.ListEntry(unit);
        any = true;
      }
    }
    if (!any) {
      effects_.NoTrackers();
    }
    result_ = kStationOk;
    effects_.Exit(kStationOk);
    return;
  }
  CheckFinished();
}

void TStationRules::OnDeadline() {
  deadline_passed_ = true;
  if (!options_.Serials.empty()) {
    for (const std::string& serial : options_.Serials) {
      bool seen = false;
      for (const auto& [id, unit] : units_) {
        if (!SerialNames(serial, id)) {
          continue;
        }
        seen = true;
        if (unit.Phase == TStationUnit::TPhase::Replug ||
            (unit.Phase == TStationUnit::TPhase::Seen && unit.Flashed == 0)) {
          effects_.NotReady(id);
        }
      }
      if (!seen) {
        effects_.NotNamedNotFound(serial);
      }
    }
  } else {
    for (const TDeviceId& id : chosen_) {
      const auto found = units_.find(id);
      if (found == units_.end() || found->second.Phase == TStationUnit::TPhase::Replug ||
          (found->second.Phase == TStationUnit::TPhase::Seen && found->second.Flashed == 0)) {
        effects_.NotReady(id);
      }
    }
  }
  CheckFinished();
}

void TStationRules::OnSignal() {
  ++signals_;
  if (result_) {
    return;
  }
  if (signals_ == 1) {
    effects_.Stopping(1);
    CheckFinished();
    return;
  }
  if (signals_ == 2) {
    effects_.Stopping(2);
    stopping_workers_ = true;
    effects_.StopWorkers();  // the jobs' end notices run inside: their rows are written
    stopping_workers_ = false;
    SettleAll();  // no scan ends any more
    CheckFinished();
  }
}

void TStationRules::CheckFinished() {
  if (result_ || options_.List || stopping_workers_) {
    return;
  }
  bool busy = world_.RunningJobs() > 0 || !pending_.empty();
  for (const auto& [id, unit] : units_) {
    busy = busy || unit.Phase == TStationUnit::TPhase::Queued;
  }
  if (signals_ > 0) {
    if (!busy) {
      Finish();
    }
    return;
  }
  if (options_.Watch || !first_scan_settled_ || busy) {
    return;
  }
  if (MissingCount() == 0 || deadline_passed_) {
    Finish();
  }
}

int TStationRules::MissingCount() const {
  int missing = 0;
  if (!options_.Serials.empty()) {
    for (const std::string& serial : options_.Serials) {
      const bool flashed = std::any_of(units_.begin(), units_.end(), [&](const auto& entry) {
        return SerialNames(serial, entry.first) && entry.second.Flashed > 0;
      });
      missing += flashed ? 0 : 1;
    }
    return missing;
  }
  for (const TDeviceId& id : chosen_) {
    const auto found = units_.find(id);
    missing += found == units_.end() || found->second.Flashed == 0 ? 1 : 0;
  }
  return missing;
}

void TStationRules::Finish() {
  bool none_found = false;
  if (!options_.Watch) {
    counts_.Missing = MissingCount();
    none_found = options_.Serials.empty() && chosen_.empty();
    if (none_found) {
      effects_.NothingFound();
    }
  }
  int code = kStationOk;
  if (counts_.Failed > 0) {
    code = kStationJobFailed;
  } else if (counts_.RowsLost > 0) {
    code = kStationRowsLost;
  } else if (counts_.Missing > 0 || none_found) {
    code = kStationMissing;
  }
  counts_.ExitCode = code;
  effects_.Summary(counts_);
  result_ = code;
  effects_.Exit(code);
}

}  // namespace updater
