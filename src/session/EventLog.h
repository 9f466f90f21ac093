#pragma once
// The event log: one ordered stream of entries (time, kind, device, message) that any thread
// adds to without waiting, handed to its consumers (the window's view, the daily file, a
// headless program's output, the crash report's ring) on the main thread, in the order they
// were added. The words module turns an entry into each consumer's line.
//
// Threads: Add and Sink() from any thread; they take a short lock and, from a worker, post one
// wake-up to the main thread while none is pending. Flush, the Line signal and everything its
// consumers do run on the main thread (the thread the log lives in). A line added on the main
// thread is handed over at once, after every line added before it; one added while the lines
// are being handed over (a consumer's own line) follows the line being handed over. While
// workers' lines keep coming the log gathers them: after handing some over it looks again
// kGatherMs later instead of being woken for each (tens of jobs add a line for nearly every
// request); the first line after a quiet spell wakes the main thread at once. After each
// hand-over that gave lines, Handed tells the consumers that write in batches.
//
// Ownership: the session owns the log. Workers must not outlive it: the session stops them
// first. A wake-up still queued when the log goes is dropped with it.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "LogEntry.h"

namespace updater {

class TEventLog : public QObject {
  Q_OBJECT

 public:
  static constexpr int kGatherMs = 5;

  explicit TEventLog(QObject* parent = nullptr);
  ~TEventLog() override;

  // Any thread.
  void Add(TLogEntry entry);
  // An entry stamped now. kind as in TLogKind; no device: the line is about none.
  void Add(int kind, const std::optional<TDeviceId>& device, std::string text);
  // A sink for core code that adds to this log; valid while the log lives.
  TLogSink Sink();

  // Main thread: hands every entry added so far to the consumers.
  void Flush();

 signals:
  // Main thread, one per entry, in order.
  void Entry(const TLogEntry& entry);
  // Main thread, after the Entry signals of one hand-over (not from inside them).
  void Handed();

 private:
  bool OnLogThread() const;
  // The next entry; none when nothing is pending, and then the wake-up stays held (gather) or
  // the next worker's line posts one.
  std::optional<TLogEntry> TakeNext(bool gather);

  std::mutex mutex_;
  std::deque<TLogEntry> pending_;  // guarded by mutex_
  bool wake_posted_ = false;       // guarded by mutex_; also held while gathering
  bool flushing_ = false;          // main thread
  bool handed_owed_ = false;       // main thread: a consumer threw before the batch's Handed
  QTimer gather_timer_;            // main thread; single shot: the next look while gathering
};

}  // namespace updater
