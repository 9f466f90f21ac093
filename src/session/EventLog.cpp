#include "EventLog.h"

#include <QMetaObject>
#include <QThread>
#include <utility>

namespace updater {

TEventLog::TEventLog(QObject* parent) : QObject(parent) {}

TEventLog::~TEventLog() = default;

bool TEventLog::OnLogThread() const {
  return QThread::currentThread() == thread();
}

void TEventLog::Add(TLogEntry entry) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(entry));
    if (!wake_posted_) {
      wake_posted_ = true;
      wake = true;
    }
  }
  if (OnLogThread()) {
    Flush();
  } else if (wake && wake_) {
    wake_();
  } else if (wake) {
    QMetaObject::invokeMethod(this, &TEventLog::Flush, Qt::QueuedConnection);
  }
}

void TEventLog::Add(int kind, const std::optional<TDeviceId>& device, std::string text) {
  Add(MakeLogEntry(kind, device, std::move(text)));
}

TLogSink TEventLog::Sink() {
  return [this](TLogEntry entry) { Add(std::move(entry)); };
}

std::optional<TLogEntry> TEventLog::TakeNext() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) {
    wake_posted_ = false;
    return std::nullopt;
  }
  TLogEntry next = std::move(pending_.front());
  pending_.pop_front();
  return next;
}

void TEventLog::Flush() {
  if (flushing_) {
    return;  // the loop below takes the new line after the one it is handing over
  }
  flushing_ = true;
  bool handed = false;
  try {
    while (std::optional<TLogEntry> next = TakeNext()) {
      handed = true;
      emit Entry(*next);
    }
  } catch (...) {
    // A consumer threw: the lines behind its line are still handed over, after the event loop
    // has shown the error, and the batch's Handed with them.
    flushing_ = false;
    handed_owed_ = true;
    QMetaObject::invokeMethod(this, &TEventLog::Flush, Qt::QueuedConnection);
    throw;
  }
  flushing_ = false;
  if (handed || std::exchange(handed_owed_, false)) {
    emit Handed();
  }
}

}  // namespace updater
