/*
 * Drains the outbox to the server on the sender's own thread: each round opens the outbox if
 * needed, counts it, reads the oldest batch, sends it over a server link (bringing the schema up
 * to date first) and then removes the sent job ids. A failure drops the outbox or link that failed
 * and backs off before the next round. The owner and the thread share stop_, woken_, the drain
 * flags, counts_ and status_ under mutex_, with changed_ as their one signal. Writing to stop_fd_
 * interrupts a connect or statement under way.
 */
#include "RecordSender.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Connection.h"
#include "Outbox.h"
#include "ServerRecords.h"

namespace updater::records {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::unique_ptr<TRecordSender> TRecordSender::Start(TSenderOptions options,
                                                    TStatusCallback on_status, TError& error) {
  error = CheckConnection(options.Conninfo);
  if (error) {
    return nullptr;
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    error = {TFault::kOutboxFailed, std::string("eventfd: ") + std::strerror(errno)};
    return nullptr;
  }
  // A batch size of 0 becomes 1 and 5000 becomes 2000, so every batch reads at least one record.
  options.BatchSize = std::clamp<size_t>(options.BatchSize, 1, 2000);
  std::unique_ptr<TRecordSender> sender(
      new TRecordSender(std::move(options), std::move(on_status), stop_fd));
  // The thread holds a raw pointer; this is sound because the destructor's Stop() joins the thread
  // before any member goes away.
  sender->thread_ = std::thread([s = sender.get()] { s->Run(); });
  return sender;
}

TRecordSender::TRecordSender(TSenderOptions options, TStatusCallback on_status, int stop_fd)
    : options_(std::move(options)), on_status_(std::move(on_status)), stop_fd_(stop_fd) {}

TRecordSender::~TRecordSender() {
  // With a zero drain, the wait_for checks its predicate once and returns. After an earlier Stop()
  // this returns at once without joining again.
  Stop(milliseconds(0));
  ::close(stop_fd_);
}

void TRecordSender::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

TSenderStatus TRecordSender::Stop(milliseconds drain) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    return status_;
  }
  drain_asked_ = true;
  changed_.notify_all();
  const int64_t counted = counts_;
  // Drained: the sender counted the outbox after this call began and found it empty.
  changed_.wait_for(lock, drain, [&] { return counts_ > counted && status_.Waiting == 0; });
  stop_ = true;
  changed_.notify_all();
  lock.unlock();
  const uint64_t one = 1;
  // Makes the eventfd readable so a connect or statement blocked on the server returns. The
  // write's result is deliberately ignored.
  [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  lock.lock();
  stopped_ = true;
  return status_;
}

bool TRecordSender::Stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool TRecordSender::Pause(milliseconds time, bool wake_ends_it) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, time, [&] {
    // A drain request ends only the first pause after Stop() began. Once drain_answered_ is set,
    // pauses run their full time again.
    return stop_ || (wake_ends_it && woken_) || (drain_asked_ && !drain_answered_);
  });
  // Cleared on every return, so a Wake() that came before this pause cannot end the next one.
  woken_ = false;
  if (drain_asked_) {
    drain_answered_ = true;
  }
  return !stop_;
}

void TRecordSender::Publish(const TSenderStatus& status) {
  {
    std::lock_guard lock(mutex_);
    ++counts_;
    // An unchanged status still bumps counts_ and notifies a draining Stop(), but the callback is
    // skipped. The callback runs after the lock is released.
    const bool same = status == status_;
    status_ = status;
    changed_.notify_all();
    if (same) {
      return;
    }
  }
  if (on_status_) {
    on_status_(status);
  }
}

void TRecordSender::Run() {
  TSenderStatus status;
  std::unique_ptr<TOutbox> outbox;
  std::unique_ptr<TServerLink> link;
  bool schema_current = false;
  milliseconds retry = options_.RetryMin;
  // Publishes the trouble and waits before the next try, each time twice as long.
  const auto trouble = [&](const TError& error) {
    status.Problem = error;
    Publish(status);
    const milliseconds pause = retry;
    // The pause uses the value from before the doubling. With the defaults, pauses go 500, 1000,
    // 2000 … ms and stay at 30000.
    retry = std::min(retry * 2, options_.RetryMax);
    return Pause(pause, false);
  };
  std::vector<TFlashRecord> batch;
  std::vector<std::string> ids;
  while (!Stopping()) {
    TError error;
    if (!outbox) {
      // Its own short busy wait: a stop must not wait long behind another program's write.
      outbox = TOutbox::Open(options_.OutboxPath, error, milliseconds(2'000));
      if (!outbox && !trouble(error)) {
        break;
      }
      continue;
    }
    if ((error = outbox->Count(status.Waiting))) {
      outbox.reset();
      if (!trouble(error)) {
        break;
      }
      continue;
    }
    if (status.Waiting == 0) {
      status.Problem = {};
      retry = options_.RetryMin;
      Publish(status);
      if (!Pause(options_.Poll, true)) {
        break;
      }
      continue;
    }
    Publish(status);
    if ((error = outbox->Oldest(options_.BatchSize, batch))) {
      outbox.reset();
      if (!trouble(error)) {
        break;
      }
      continue;
    }
    // A link that served before may have died while idle (a server restart): one fresh
    // connection is tried at once before that counts as trouble.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool fresh = !link;
      if (!link) {
        link = TServerLink::Connect(options_.Conninfo, options_.Program, stop_fd_, error);
        schema_current = false;
        if (!link) {
          break;
        }
      }
      if (!schema_current) {
        error = MigrateSchema(*link, stop_fd_);
        schema_current = !error;
      }
      if (!error) {
        error = InsertRecords(*link, batch, stop_fd_);
      }
      if (error && link->Broken()) {
        link.reset();
      } else if (error) {
        // The server may have lost or changed the tables: look at the schema again next time.
        schema_current = false;
      }
      if (!error || fresh || link || Stopping()) {
        break;
      }
    }
    if (error) {
      if (!trouble(error)) {
        break;
      }
      continue;
    }
    ids.clear();
    for (const TFlashRecord& record : batch) {
      ids.push_back(record.JobId);
    }
    int64_t removed = 0;
    if ((error = outbox->Remove(ids, removed))) {
      // The server has them; sending them again later is harmless.
      outbox.reset();
      if (!trouble(error)) {
        break;
      }
      continue;
    }
    status.Sent += removed;
    // This is lowered locally instead of recounted. It is clamped at zero because another program
    // may have removed records as well.
    status.Waiting = std::max<int64_t>(0, status.Waiting - removed);
    status.Problem = {};
    retry = options_.RetryMin;
  }
  // What the next run will find.
  if (outbox && !outbox->Count(status.Waiting)) {
    Publish(status);
  }
}

}  // namespace updater::records
