#include "QtDispatcher.h"

#include <QMetaObject>
#include <chrono>

namespace updater {

namespace {

// Tens of jobs queue thousands of steps a second; served in one go they would hold the main
// thread for hundreds of milliseconds, and the window's 40 ms frames with it.
constexpr std::chrono::milliseconds kServeSlice{10};

}  // namespace

TQtDispatcher::TQtDispatcher() = default;
TQtDispatcher::~TQtDispatcher() = default;

void TQtDispatcher::Wake() {
  QMetaObject::invokeMethod(
      &context_, [this] { Serve(); }, Qt::QueuedConnection);
}

void TQtDispatcher::Serve() {
  // An end handler that throws reaches the event loop, which shows it; the dispatcher has
  // already asked for the steps behind it to be served.
  ProcessPending(kServeSlice);
}

}  // namespace updater
