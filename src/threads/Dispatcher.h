#pragma once
// The main thread's end of the worker protocol.
//
// Workers never touch widgets. They hand a step to the main thread and wait for it only where a
// result must come back (RunSync: the image load at the start of a job); their log lines and
// progress go without waiting (the event log, posted steps); after their body they post their
// end handler (Post). The program drives this from Qt's event loop (Wake queues a call of
// ProcessPending); tests drive it with PumpUntil.
//
// Shutdown: a synchronous call into the main thread while the main thread waits for the
// worker would deadlock. So Shutdown() first refuses new synchronous calls (the worker sees
// false and ends its work), asks every worker to stop, keeps serving the calls and end
// handlers already queued, and returns only when every worker has ended and its end handler
// has run.
//
// Ownership: the queue and the worker registry are guarded by mutex_; steps run on the main
// thread only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace updater {

class TWorkerThread;

class TDispatcher {
 public:
  TDispatcher() = default;
  virtual ~TDispatcher() = default;
  TDispatcher(const TDispatcher&) = delete;
  TDispatcher& operator=(const TDispatcher&) = delete;

  // Any thread but the main one: runs step on the main thread and waits for it. Returns false,
  // without running it, once shutdown has begun. An exception thrown by the step is rethrown
  // here, in the caller's thread.
  bool RunSync(std::function<void()> step);

  // Any thread: queues step for the main thread. Never refused.
  void Post(std::function<void()> step);

  // Main thread: runs queued steps until none is left, or, given a slice, until that much time
  // has gone by; a slice that ends with steps left calls Wake() again, so that the event loop
  // runs its timers and paints between slices, and so does a step that throws (the exception
  // escapes to the caller). Returns the number run.
  int ProcessPending(std::chrono::milliseconds slice = std::chrono::milliseconds::zero());

  // Main thread, for an event loop that gathers the workers' steps: ProcessPending(slice), but
  // when it ran a step the wake-up stays due after the queue empties, so that steps queued
  // meanwhile wait without waking the main thread. The caller must serve again soon (a timer of
  // a few milliseconds); a call that runs nothing ends the gathering, and the next step wakes
  // the main thread at once. A synchronous call, whose worker waits, always wakes it.
  int ServeGathering(std::chrono::milliseconds slice);

  // Main thread, before any step is queued: called on the main thread before each step runs, so
  // that what a worker handed over by another route before it queued the step (its log lines,
  // which gather on their own) is taken before the step. An exception from it escapes as a
  // step's would.
  void SetBeforeStep(std::function<void()> before) { before_step_ = std::move(before); }

  // Main thread, for tests and shutdown: serves queued steps until pred() is true or the time
  // runs out, looking at pred() at least every few ms. Returns pred().
  bool PumpUntil(const std::function<bool()>& pred, int timeout_ms);

  // Main thread: stop every worker and wait for all of them, serving their calls meanwhile.
  void Shutdown();
  bool ShuttingDown() const;

  // Number of workers started and not yet finished with their end handler.
  size_t LiveWorkers() const;

 protected:
  // Called (from any thread, without the lock held) when a step was queued and nobody is due
  // to look at the queue: once for a run of steps, not for each. The program overrides it to
  // wake its event loop; the default wakes PumpUntil.
  virtual void Wake() {}

 private:
  friend class TWorkerThread;
  void Register(TWorkerThread* worker);
  void Unregister(TWorkerThread* worker);
  int Serve(std::chrono::milliseconds slice, bool gather);
  // After a step or the hook before it threw: the steps behind it get a wake-up of their own,
  // or the next step queued does.
  void WakeForStepsLeft();

  struct Call {
    std::function<void()> step;
    bool sync = false;
    bool done = false;
    std::exception_ptr error;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a step was queued, a sync call finished, a worker ended
  std::deque<std::shared_ptr<Call>> queue_;
  // Wake() was called and ProcessPending has not yet found the queue empty since: a step queued
  // now will be seen without another wake-up. Tens of jobs post thousands of steps a second;
  // one wake-up each would queue as many calls of ProcessPending behind one another.
  bool wake_due_ = false;
  // wake_due_ is held by ServeGathering, not by a wake-up on its way: a synchronous call must
  // post one.
  bool gathering_ = false;
  std::unordered_set<TWorkerThread*> workers_;
  bool shutting_down_ = false;
  std::function<void()> before_step_;  // main thread
};

}  // namespace updater
