#include "QtDispatcher.h"

#include <QMetaObject>
#include <chrono>

namespace updater {

namespace {

// Tens of jobs queue thousands of steps a second; served in one go they would hold the main
// thread for hundreds of milliseconds, and the window's 40 ms frames with it.
constexpr std::chrono::milliseconds kServeSlice{10};

}  // namespace

TQtDispatcher::TQtDispatcher() {
  gather_timer_.setSingleShot(true);
  gather_timer_.setInterval(kGatherMs);
  QObject::connect(&gather_timer_, &QTimer::timeout, &context_, [this] { Serve(); });
}

TQtDispatcher::~TQtDispatcher() = default;

void TQtDispatcher::Wake() {
  QMetaObject::invokeMethod(
      &context_, [this] { Serve(); }, Qt::QueuedConnection);
}

void TQtDispatcher::Serve() {
  // An end handler that throws reaches the event loop, which shows it; the dispatcher has
  // already asked for the steps behind it to be served.
  // Not restarted by a synchronous call's wake-up, which would put the others' steps off.
  if (ServeGathering(kServeSlice) > 0 && !gather_timer_.isActive()) {
    gather_timer_.start();
  }
}

}  // namespace updater
