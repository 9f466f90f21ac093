// Write jobs: one per device, started by its write button or by automatic flashing, owned by
// the session from start to join; the end notice shows the result and drops a device that went
// away while it was being written.
//
// Main thread only, except a job's progress notice, which runs on the job's thread and only
// posts.

#include "UpdaterSession.h"
#include "Words.h"

namespace updater {

void TUpdaterSession::RequestWrite(TDeviceKey key) {
  TDeviceRecord* record = Record(key);
  if (record == nullptr) {
    log_.Add(kLogError, std::nullopt, words::DeviceObjectNotFound());
    return;
  }
  // A device running its firmware, or one being written, ignores the click.
  if (record->Facts.InBootLoader() && !JobRunning(key)) {
    StartWrite(*record);
  }
}

void TUpdaterSession::StartWrite(TDeviceRecord& record) {
  const TDeviceKey key = record.Key;
  const TDeviceId id = record.Address.Id;
  if (JobRunning(key)) {
    log_.Add(kLogNormal, id, words::AlreadyFlashing());
    return;
  }
  if (dispatcher_.ShuttingDown()) {
    return;  // closing: no new worker
  }
  record.Unplugged = false;
  TJob job;
  // Through the dispatcher's queue, which the job's end notice follows: a front never sees a
  // step after the job's end. Posting never waits.
  job.Progress = std::make_unique<TJobProgress>([this, key](const TJobSteps& steps) {
    dispatcher_.Post([this, key, steps] { emit JobProgress(key, steps); });
  });
  TWriteHost& host = *this;
  job.Thread = std::make_unique<TWriteThread>(dispatcher_, host, *channel_,
                                              TJobDevice{record.Address, record.Facts}, log_.Sink(),
                                              *job.Progress);
  // The start is shown before anything of the job: its lines follow in the same log.
  SetStatus(record, TDeviceState::Flashing, false);
  log_.Add(kLogNormal, id, words::StartingFlash());
  TWriteThread& thread = *job.Thread;
  jobs_.emplace(key, std::move(job));
  std::string why;
  if (!thread.Start([this, key] { JobEndNotice(key); }, &why)) {
    // The machine refused the job its thread: it fails plainly, and every other job goes on.
    jobs_.erase(key);
    log_.Add(kLogError, id, words::NoResources(why));
    TJobOutcome outcome;
    outcome.Device = id;
    outcome.ResultCode = kWriteNoResources;
    outcome.Phase = TJobPhase::Queued;
    outcome.Reason = why;
    JobEnded(key, outcome);
  }
}

void TUpdaterSession::JobEndNotice(TDeviceKey key) {
  const auto found = jobs_.find(key);
  if (found == jobs_.end()) {
    return;
  }
  // The job leaves the session first; it is freed when this handler returns.
  TJob job = std::move(found->second);
  jobs_.erase(found);
  job.Thread->Join();
  JobEnded(key, job.Thread->TakeOutcome());
}

void TUpdaterSession::JobEnded(TDeviceKey key, const TJobOutcome& outcome) {
  log_.Add(words::OutcomeKind(outcome), outcome.Device, words::OutcomeLine(outcome));
  if (TDeviceRecord* record = Record(key)) {
    record->Status.Outcome = outcome;
    SetStatus(*record, TDeviceState::Finished, true);
  }
  emit JobDone(key, outcome);
  const TDeviceRecord* record = Record(key);
  if (record != nullptr && record->Removed) {
    DropDevice(key);
  }
}

}  // namespace updater
