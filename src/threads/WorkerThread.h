#pragma once
// Base of the two worker kinds (the scan and the write jobs), on std::thread.
//
// Life of a worker: its owner creates it on the main thread and Start()s it with an end
// notice. Execute() runs on the worker's own thread and reaches the main thread only through
// Synchronize(), a log sink that never waits, or the dispatcher's posted steps. When Execute()
// returns, the end notice is posted to the main thread; there the owner calls Join() and takes
// the worker's result, and frees the worker when it likes. A worker never frees itself, and no
// worker method is on the stack when its owner frees it. The dispatcher's Shutdown() waits
// until every started worker has been joined, serving the end notices meanwhile.
//
// Ownership: the owner's, always. One that was never started, or whose Start() failed, may be
// freed at any time. Every worker kind joins in its own destructor: by the time this base's
// destructor runs, the thread could no longer run the derived Execute() it may still be in.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "Dispatcher.h"
#include "LogEntry.h"

namespace updater {

class TWorkerThread {
 public:
  explicit TWorkerThread(TDispatcher& dispatcher) : dispatcher_(dispatcher) {}
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Main thread, once. ended is posted to the main thread after Execute() has returned. False,
  // with the system's reason in why, when the machine refused a thread; nothing runs then and
  // ended is never posted.
  bool Start(std::function<void()> ended, std::string* why = nullptr);
  // Main thread, from the end notice (or later): waits for the thread's end and tells the
  // dispatcher that this worker is done.
  void Join();

  // Any thread: asks the body to stop at its next check.
  void Terminate() noexcept { terminated_.store(true); }
  bool Terminated() const noexcept { return terminated_.load(); }

 protected:
  virtual void Execute() = 0;

  // Runs step on the main thread while this thread waits. False when the dispatcher refused
  // it (shutdown has begun); the body should then wind down.
  bool Synchronize(std::function<void()> step) { return dispatcher_.RunSync(std::move(step)); }

  // Hands one log entry to a sink that takes entries from any thread without waiting (the
  // event log keeps their order). False, without handing it over, once shutdown has begun:
  // nothing more of the worker is shown then, and it should wind down.
  bool HandOverLine(const TLogSink& sink, TLogEntry entry) {
    if (dispatcher_.ShuttingDown()) {
      return false;
    }
    if (sink) {
      sink(std::move(entry));
    }
    return true;
  }

  TDispatcher& dispatcher_;

 private:
  std::atomic<bool> terminated_{false};
  std::thread thread_;
  bool registered_ = false;  // main thread
};

}  // namespace updater
