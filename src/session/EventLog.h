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
// are being handed over (a consumer's own line) follows the line being handed over. After each
// hand-over that gave lines, Handed tells the consumers that write in batches.
//
// A worker's wake-up is a queued call of Flush, or what the owner sets instead: the session
// routes it through its dispatcher, which gathers the wake-ups of tens of jobs into one look
// every few milliseconds.
//
// Ownership: the session owns the log. Workers must not outlive it: the session stops them
// first. A wake-up still queued when the log goes is dropped with it.

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "LogEntry.h"

namespace updater {

class TEventLog : public QObject {
  Q_OBJECT

 public:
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
  // Main thread, before any worker adds a line: how a worker's line asks the main thread for a
  // Flush (called on the worker's thread, once for a run of lines); empty: a queued call.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

 signals:
  // Main thread, one per entry, in order.
  void Entry(const TLogEntry& entry);
  // Main thread, after the Entry signals of one hand-over (not from inside them).
  void Handed();

 private:
  bool OnLogThread() const;
  // The next entry; none when nothing is pending, and then the next worker's line posts a
  // wake-up.
  std::optional<TLogEntry> TakeNext();

  std::mutex mutex_;
  std::deque<TLogEntry> pending_;  // guarded by mutex_
  bool wake_posted_ = false;       // guarded by mutex_
  bool flushing_ = false;          // main thread
  bool handed_owed_ = false;       // main thread: a consumer threw before the batch's Handed
  std::function<void()> wake_;     // set before any worker adds
};

}  // namespace updater
