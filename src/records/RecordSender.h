#pragma once
// The sender: passes the outbox's records to the server in batches, on a std::thread of its
// own, and removes them from the outbox only after the server committed them. Each batch is one
// statement keyed by the job ids, so a batch sent again (after a lost reply, a kill, another
// program of the same user sending it too) is not doubled. Records put by any program of the
// user are found: Wake() says a record was just put, and an idle sender looks again every
// TSenderOptions::Poll anyway.
//
// Trouble (server down, network gone, refused credentials, missing rights) keeps the records in
// the outbox and is retried with a back-off that doubles up to RetryMax; it is reported, never
// thrown, and never blocks the caller.
//
// Threads and ownership: the owner creates the sender with Start() on its own thread and keeps
// the unique_ptr; Wake() may be called from any thread; Stop() and the destructor on the
// owner's thread, which joins the sender's thread there (the destructor is Stop() with no time
// to drain). The sender's thread alone uses its outbox connection and its server connection.
// The status callback runs on the sender's thread, never under a lock of the sender: the owner
// posts what it needs to its own thread, and must not call Stop() or destroy the sender from it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FlashRecord.h"
#include "RecordsError.h"

namespace updater::records {

struct TSenderOptions {
  std::string Conninfo;    // the site's connection text (no password in it)
  std::string OutboxPath;  // OutboxPathFor(...) in the programs
  std::string Program;     // names the connection on the server
  size_t BatchSize = 200;
  std::chrono::milliseconds RetryMin{500};
  std::chrono::milliseconds RetryMax{30'000};
  std::chrono::milliseconds Poll{2'000};
};

struct TSenderStatus {
  int64_t Waiting = 0;  // records in the outbox when last looked (of every program of the user)
  int64_t Sent = 0;     // records this sender saw committed and took out of the outbox
  // The trouble that keeps records waiting, with the server's reason; none again after the
  // next batch that went through (or when nothing waits to be sent).
  TError Problem;

  bool operator==(const TSenderStatus&) const = default;
};

class TRecordSender {
 public:
  using TStatusCallback = std::function<void(const TSenderStatus&)>;

  // Checks the connection text (a password in it, or a text libpq cannot read, is refused
  // here: null and the error) and starts the thread. on_status gets every change.
  static std::unique_ptr<TRecordSender> Start(TSenderOptions options, TStatusCallback on_status,
                                              TError& error);
  ~TRecordSender();
  TRecordSender(const TRecordSender&) = delete;
  TRecordSender& operator=(const TRecordSender&) = delete;

  // Any thread: a record was put, look now.
  void Wake();

  // Owner's thread, once: waits up to drain for the outbox to become empty (a back-off under
  // way is cut short first), then stops the thread wherever it is (a statement under way is
  // abandoned; its records stay in the outbox) and joins it. The status last seen comes back:
  // Waiting is what the next run finds.
  TSenderStatus Stop(std::chrono::milliseconds drain);

 private:
  TRecordSender(TSenderOptions options, TStatusCallback on_status, int stop_fd);
  void Run();
  // Sender's thread: publishes the status when it changed.
  void Publish(const TSenderStatus& status);
  // Sender's thread: waits for up to the given time, for a wake-up, a drain request or the
  // stop. False once stopping.
  bool Pause(std::chrono::milliseconds time, bool wake_ends_it);
  bool Stopping();

  const TSenderOptions options_;
  const TStatusCallback on_status_;
  // Readable once stopping: ends a connection attempt or a statement under way.
  const int stop_fd_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool woken_ = false;
  bool drain_asked_ = false;     // Stop() began
  bool drain_answered_ = false;  // the sender cut its pause for it
  int64_t counts_ = 0;           // times the sender counted the outbox
  TSenderStatus status_;         // as last published

  std::thread thread_;
  bool stopped_ = false;  // owner's thread only
};

}  // namespace updater::records
