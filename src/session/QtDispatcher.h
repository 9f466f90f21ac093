#pragma once
// The worker dispatcher on Qt's event loop: queued steps wake the main thread with a queued
// call of ProcessPending, so end handlers and synchronous calls of the workers run between
// ordinary events. It serves them in slices of a few milliseconds, so that a flood of steps
// does not hold back the window's timers and paints. While steps keep coming it gathers them:
// after serving some it looks again kGatherMs later instead of being woken for each (tens of
// jobs post a step for nearly every request, and each wake-up of the main thread costs the
// processor more than the step); the first step after a quiet spell wakes it at once.
//
// Threads: constructed on the main thread, whose event loop then serves it; Wake may be
// called from any thread.

#include <QObject>
#include <QTimer>

#include "Dispatcher.h"

namespace updater {

class TQtDispatcher : public TDispatcher {
 public:
  static constexpr int kGatherMs = 5;

  TQtDispatcher();
  ~TQtDispatcher() override;

 protected:
  void Wake() override;

 private:
  void Serve();

  // Receiver of the queued calls; lives in the main thread. Calls still queued when it is
  // destroyed are dropped with it.
  QObject context_;
  QTimer gather_timer_;  // single shot: the next look while gathering
};

}  // namespace updater
