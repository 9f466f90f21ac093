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
  try {
    ProcessPending(kServeSlice);
  } catch (...) {
    // An end handler threw: the event loop shows the error. The steps queued behind it must
    // not wait for the next worker's wake-up.
    Wake();
    throw;
  }
}

}  // namespace updater
