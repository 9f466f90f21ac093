/*
 * Turns a records connection into an outbox and a sender thread, commits each finished job's
 * record to that outbox, and turns the sender's status reports into log lines and a published
 * TRecordsStatus. Records do anything only after Start succeeds. Sender reports reach the main
 * thread as queued calls to OnSenderStatus, which feeds Take. Finish stops the sender, sets
 * finished_ so that reports still queued are ignored, and takes the sender's last status itself.
 */
#include "SessionRecords.h"

#include <QMetaObject>

#include "Connection.h"
#include "ServerRecords.h"
#include "Words.h"

namespace updater {

namespace {

using records::TFault;

// Both outbox faults share one trouble. kNone, kServerError and any value the switch does not name
// fall through to ServerError.
words::TRecordsTrouble TroubleOf(TFault fault) {
  switch (fault) {
    case TFault::kUnreachable:
      return words::TRecordsTrouble::Unreachable;
    case TFault::kBadCredentials:
      return words::TRecordsTrouble::BadCredentials;
    case TFault::kRefused:
      return words::TRecordsTrouble::Refused;
    case TFault::kNoRights:
      return words::TRecordsTrouble::NoRights;
    case TFault::kBadRecord:
      return words::TRecordsTrouble::BadRecord;
    case TFault::kOutboxBusy:
    case TFault::kOutboxFailed:
      return words::TRecordsTrouble::Outbox;
    case TFault::kBadConnection:
      return words::TRecordsTrouble::BadConnection;
    case TFault::kPasswordInConnection:
      return words::TRecordsTrouble::PasswordInConnection;
    case TFault::kNone:
    case TFault::kServerError:
      break;
  }
  return words::TRecordsTrouble::ServerError;
}

std::string TroubleText(const records::TError& error) {
  return words::RecordsTroubleText(TroubleOf(error.Fault), error.Reason);
}

// Troubles that a retry will not mend by itself: somebody has to change the server's rules.
bool IsRefusal(TFault fault) {
  return fault == TFault::kBadCredentials || fault == TFault::kRefused ||
         fault == TFault::kNoRights;
}

}  // namespace

TSessionRecords::TSessionRecords(TEventLog& log, QObject* parent) : QObject(parent), log_(log) {}

TSessionRecords::~TSessionRecords() {
  // The sender's thread calls back into this object: it is joined before anything else goes.
  sender_.reset();
}

std::string TSessionRecords::Start(const std::string& conninfo, const std::string& outbox_path,
                                   const std::string& program, const std::string& version) {
  // A failed Start leaves sender_ null and finished_ false, so a later call may try again. Once
  // records run or have finished, further calls return empty and change nothing.
  if (conninfo.empty() || sender_ != nullptr || finished_) {
    return {};
  }
  program_ = program;
  version_ = version;
  // Each later step runs only while error is still empty, so the first fault found is the one
  // reported and logged.
  records::TError error = records::CheckConnection(conninfo);
  if (!error && outbox_path.empty()) {
    error = {TFault::kOutboxFailed, "no state folder (no home folder)"};
  }
  if (!error) {
    outbox_ = records::TOutbox::Open(outbox_path, error);
  }
  if (!error) {
    records::TSenderOptions options;
    options.Conninfo = conninfo;
    options.OutboxPath = outbox_path;
    options.Program = program;
    // The status is taken on the main thread; a call queued after this object is gone is
    // dropped by Qt with it.
    sender_ = records::TRecordSender::Start(
        std::move(options),
        [this](const records::TSenderStatus& status) {
          QMetaObject::invokeMethod(
              this, [this, status] { OnSenderStatus(status); }, Qt::QueuedConnection);
        },
        error);
  }
  // The outbox is dropped on any failure, including a sender that would not start, so Commit
  // returns false instead of filling an outbox that nothing drains.
  if (error) {
    outbox_.reset();
    const std::string text = TroubleText(error);
    log_.Add(kLogError, std::nullopt, words::RecordsSettingRefused(text));
    return text;
  }
  status_.On = true;
  status_.Connection = records::ConnectionForDisplay(conninfo);
  log_.Add(kLogNormal, std::nullopt, words::RecordsOn(status_.Connection));
  Publish();
  return {};
}

bool TSessionRecords::Commit(const records::TFlashRecord& record, const TDeviceId& device) {
  // Without a successful Start there is no outbox, and the record is refused without a log line.
  if (!outbox_) {
    return false;
  }
  const records::TError error = outbox_->Put(record);
  if (error) {
    // The job's end shows anyway; what was lost is said on the tracker's line.
    log_.Add(kLogError, device, words::RecordNotStored(TroubleText(error)));
    // Take rewrites only Waiting, Sent, Problem and ProblemKind, so this flag stays set once a
    // record has been lost.
    status_.OutboxFailed = true;
    Publish();
    return false;
  }
  if (sender_) {
    // Wakes the sender at once rather than waiting for its own schedule.
    sender_->Wake();
  }
  return true;
}

void TSessionRecords::OnSenderStatus(const records::TSenderStatus& status) {
  if (finished_) {
    return;  // Finish() took the last word; this one was queued before it
  }
  Take(status);
}

void TSessionRecords::Take(const records::TSenderStatus& status) {
  status_.Waiting = status.Waiting;
  status_.Sent = status.Sent;
  status_.Problem = status.Problem ? TroubleText(status.Problem) : std::string();
  status_.ProblemKind = status.Problem ? records::FaultName(status.Problem.Fault) : "";

  // Example: BadCredentials with 5 records waiting logs one refusal line and marks waiting as
  // said. The same error in a later report logs nothing. When Waiting reaches 0, one "all sent"
  // line follows.
  if (status.Problem && IsRefusal(status.Problem.Fault) && status.Problem != problem_said_) {
    log_.Add(kLogError, std::nullopt, words::RecordsRefused(status.Waiting, status_.Problem));
    problem_said_ = status.Problem;
    waiting_said_ = status.Waiting > 0;
  } else if (status.Problem && status.Waiting > 0 && !waiting_said_) {
    log_.Add(kLogError, std::nullopt, words::RecordsWaiting(status.Waiting, status_.Problem));
    waiting_said_ = true;
  } else if (status.Waiting == 0 && waiting_said_) {
    log_.Add(kLogSuccess, std::nullopt, words::RecordsAllSent());
    waiting_said_ = false;
  }
  if (!status.Problem) {
    // After a report with no problem, the same refusal is logged again if it comes back.
    problem_said_ = {};
  }
  Publish();
}

TRecordsStatus TSessionRecords::Finish(std::chrono::milliseconds drain) {
  // Never started, failed to start, or already finished: the current status comes back unchanged.
  if (finished_ || !sender_) {
    return status_;
  }
  // Stop may block for up to drain. The returned status is taken directly, because queued reports
  // are ignored once finished_ is set.
  const records::TSenderStatus last = sender_->Stop(drain);
  sender_.reset();
  finished_ = true;
  // Said now if the run ended before the sender's news of it came.
  Take(last);
  return status_;
}

void TSessionRecords::Publish() {
  emit Changed(status_);
}

THistoryProblem UnitHistory(const std::string& conninfo, const std::string& program,
                            const std::string& serial, std::vector<THistoryRecord>& records) {
  const records::TError error = records::History(conninfo, program, /*kind=*/"", serial, records);
  // An empty Kind in the result means the history was read.
  if (!error) {
    return {};
  }
  return {records::FaultName(error.Fault), error.Reason};
}

}  // namespace updater
