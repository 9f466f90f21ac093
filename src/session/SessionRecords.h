#pragma once
// The session's flash records: with a connection set, every finished job becomes a record that
// is committed to the user's outbox before the job is shown as finished, and a sender thread
// passes the outbox to the site's server. Without a connection nothing of it runs.
//
// What is said: once when records start to wait for a reason (and once when they are all sent
// again), a server's refusal as one line with its reason, an outbox that cannot be written with
// each record it lost. Jobs never wait for the server: only the outbox's synced commit is in a
// job's end.
//
// Threads: the object, its outbox connection and its signal belong to the main thread (the
// session's). The sender runs a thread of its own; its status reaches the main thread as a
// queued call on this object, which is dropped if the object is gone.
//
// Ownership: the session owns this part; it owns its outbox and its sender, and stops and joins
// the sender in Finish() or, at the latest, in its destructor.

#include <QObject>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "EventLog.h"
#include "Outbox.h"
#include "RecordSender.h"
#include "SessionValues.h"

namespace updater {

class TSessionRecords : public QObject {
  Q_OBJECT

 public:
  // The log the part speaks through; it outlives the part.
  explicit TSessionRecords(TEventLog& log, QObject* parent = nullptr);
  ~TSessionRecords() override;

  // Opens the outbox at outbox_path and starts the sender. An empty text after a refusal, or
  // a connection that is already set, changes nothing. The refusal's reason (a password in the
  // text, a text that cannot be read, an outbox that cannot be opened) comes back and has been
  // logged; empty when the records are on.
  std::string Start(const std::string& conninfo, const std::string& outbox_path,
                    const std::string& program, const std::string& version);
  bool On() const { return sender_ != nullptr; }
  const TRecordsStatus& Status() const { return status_; }

  // A finished job's record: committed to the outbox before this returns. False (and said in
  // the log, on the tracker's line) when it could not be; the job's end shows anyway.
  bool Commit(const records::TFlashRecord& record, const TDeviceId& device);

  // Waits up to drain for the outbox to empty, then stops the sender; the status as it stands
  // then (Waiting: what the next run finds). Later calls return it again.
  TRecordsStatus Finish(std::chrono::milliseconds drain);

  const std::string& Program() const { return program_; }
  const std::string& Version() const { return version_; }

 signals:
  void Changed(const TRecordsStatus& status);

 private:
  void OnSenderStatus(const records::TSenderStatus& status);
  // Takes the sender's status: says what changed, then tells it.
  void Take(const records::TSenderStatus& status);
  void Publish();

  TEventLog& log_;
  std::string program_;
  std::string version_;
  std::unique_ptr<records::TOutbox> outbox_;
  std::unique_ptr<records::TRecordSender> sender_;
  bool finished_ = false;
  TRecordsStatus status_;
  bool waiting_said_ = false;  // "records wait" was said and "all sent" was not yet
  records::TError problem_said_;
};

// Why a unit's history could not be read: a stable name of the trouble and its reason.
struct THistoryProblem {
  std::string Kind;  // empty: none
  std::string Reason;
};
// A unit's records on the server (serial as its library lists it), newest first.
THistoryProblem UnitHistory(const std::string& conninfo, const std::string& program,
                            const std::string& serial, std::vector<THistoryRecord>& records);

}  // namespace updater
