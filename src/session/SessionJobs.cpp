// Write jobs: one per device, started by its write button or by automatic flashing, owned by
// the session from start to join; the end notice shows the result and drops a device that went
// away while it was being written.
//
// Main thread only, except a job's progress notice, which runs on the job's thread and only
// posts.

#include <QSysInfo>
#include <filesystem>

#include "DataFolders.h"
#include "Outbox.h"
#include "StationWords.h"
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
  // step after the job's end, and the job is still in jobs_ when its notice runs. Posting
  // never waits.
  job.Progress = std::make_unique<TJobProgress>([this, key] {
    dispatcher_.Post([this, key] {
      const auto found = jobs_.find(key);
      if (found != jobs_.end()) {
        emit JobProgress(key, found->second.Progress->Take());
      }
    });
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
  // On disk before the job is shown as finished: a program killed after the end shows still
  // has its record for the next run.
  if (records_.On()) {
    records_.Commit(JobRecord(Record(key), outcome), outcome.Device);
  }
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

std::string TUpdaterSession::SetRecords(const std::string& conninfo, const std::string& program,
                                        const std::string& version) {
  host_ = QSysInfo::machineHostName().toStdString();
  if (host_.empty()) {
    // A record needs a host to be stored at all: a machine without a name still keeps its
    // records, under its machine id.
    const QByteArray id = QSysInfo::machineUniqueId();
    host_ = id.isEmpty() ? std::string("unnamed-host") : "machine-" + id.toStdString();
  }
  return records_.Start(conninfo, records::OutboxPathFor(TUserFolders::FromEnvironment()), program,
                        version);
}

records::TFlashRecord TUpdaterSession::JobRecord(const TDeviceRecord* record,
                                                 const TJobOutcome& outcome) const {
  records::TFlashRecord r;
  r.JobId = records::NewJobId();
  r.Finished = records::LocalTimeNow();
  r.Host = host_;
  r.Program = records_.Program();
  r.ProgramVersion = records_.Version();
  r.DeviceKind = words::DriverKey(outcome.Device.Kind);
  r.Serial = outcome.Device.Serial;
  if (record != nullptr) {
    // The facts as the boot loader told them when the job began: the firmware it ran then.
    r.ProcessorId = record->Facts.ProcessorId;
    r.FirmwareBefore = record->Facts.Firmware.VersionText();
    r.BootLoader =
        record->Facts.InBootLoader() ? record->Facts.BootLoader.VersionText() : std::string();
  }
  r.ImageVersion = outcome.Image.Loaded ? outcome.Image.Version.VersionText() : std::string();
  r.ImageSha256 = outcome.Image.Sha256;
  // Its name, not where it lay on this station's disk.
  r.ImageFile = std::filesystem::path(outcome.Image.File).filename().string();
  r.ResultCode = outcome.ResultCode;
  const bool vanished = record == nullptr || record->Removed || record->Unplugged;
  r.ResultText = words::ResultText(outcome, vanished && !outcome.Succeeded());
  r.DurationMs = outcome.Elapsed;
  r.Retries = outcome.Steps.Retries;
  r.SectorsErased = outcome.Steps.SectorsErased;
  r.SectorsWritten = outcome.Steps.SectorsWritten;
  return r;
}

}  // namespace updater
