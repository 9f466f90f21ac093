#include "PacedWriter.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "IdleProcessors.h"
#include "WakeLateness.h"

namespace updater {

struct TPacedWriter::TMessage {
  TMessage(const TPartWriter& writer, const uint8_t* bytes, uint32_t size, uint32_t sent,
           TClock::time_point next)
      : write_part(writer), data(bytes), length(size), offset(sent), due(next) {}

  const TPartWriter& write_part;
  const uint8_t* data;
  uint32_t length;
  uint32_t offset;
  TClock::time_point due;  // the pacer's alone once queued
  bool slow = false;       // a write took longer than kSlowWrite; the sender finishes

  std::mutex done_mutex;  // guards done and ok
  std::condition_variable done_signal;
  bool done = false;
  bool ok = true;
};

TPacedWriter::TPacedWriter(uint32_t part_size, uint32_t pause_ms, void (*sleep)(uint32_t ms),
                           bool shared)
    : part_size_(std::max<uint32_t>(1, part_size)),
      pause_ms_(pause_ms),
      pause_(std::chrono::milliseconds(pause_ms)),
      sleep_(sleep),
      shared_(shared),
      processors_(std::max(1u, std::thread::hardware_concurrency())) {}

TPacedWriter::~TPacedWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool TPacedWriter::Send(const TPartWriter& write_part, const uint8_t* data, uint32_t length,
                        bool& alone) {
  if (alone || !shared_) {
    return SendAlone(write_part, data, length, 0);
  }
  if (length == 0) {
    return true;
  }
  const uint32_t first = std::min(part_size_, length);
  const TClock::time_point start = TClock::now();
  if (!write_part(data, first)) {
    return false;
  }
  if (first == length) {
    return true;
  }
  const TClock::time_point end = TClock::now();
  if (end - start > kSlowWrite) {
    alone = true;
    return SendAlone(write_part, data, length, first);
  }
  TMessage message(write_part, data, length, first, end + pause_);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // The machine has no thread to spare: this message paces itself, as a lone job would.
        return SendAlone(write_part, data, length, first);
      }
    }
    waiting_.push_back(&message);
    wake = message.due + kGather < sleeping_until_;
  }
  if (wake) {
    wake_.notify_one();
  }
  {
    std::unique_lock lock(message.done_mutex);
    message.done_signal.wait(lock, [&] { return message.done; });
  }
  if (!message.ok) {
    return false;
  }
  if (message.slow) {
    alone = true;
    return SendAlone(write_part, data, length, message.offset);
  }
  return true;
}

bool TPacedWriter::SendAlone(const TPartWriter& write_part, const uint8_t* data, uint32_t length,
                             uint32_t offset) const {
  while (offset < length) {
    if (offset != 0) {
      sleep_(pause_ms_);
    }
    const uint32_t part = std::min(part_size_, length - offset);
    if (!write_part(data + offset, part)) {
      return false;
    }
    offset += part;
  }
  return true;
}

bool TPacedWriter::WriteNext(TMessage& message) {
  const uint32_t part = std::min(part_size_, message.length - message.offset);
  const TClock::time_point start = TClock::now();
  if (!message.write_part(message.data + message.offset, part)) {
    message.ok = false;
    return true;
  }
  message.offset += part;
  const TClock::time_point end = TClock::now();
  // The pause runs from the end of this write, whatever the write itself took.
  message.due = end + pause_;
  message.slow = end - start > kSlowWrite;
  return message.slow || message.offset == message.length;
}

void TPacedWriter::Run() {
  pthread_setname_np(pthread_self(), "device-pacer");
  LowerTimerSlack();
  TWakeLateness lateness;
  TSpareProcessors machine;
  bool machine_idle = false;  // at the last look
  std::vector<TMessage*> due_now;
  std::vector<TMessage*> finished;

  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (waiting_.empty()) {
      sleeping_until_ = TClock::time_point::max();
      wake_.wait(lock);
      sleeping_until_ = TClock::time_point::min();
      continue;
    }
    TClock::time_point earliest = TClock::time_point::max();
    for (const TMessage* message : waiting_) {
      earliest = std::min(earliest, message->due);
    }
    // The latest part due within kGather of the earliest: one wake-up writes them all.
    TClock::time_point target = earliest;
    for (const TMessage* message : waiting_) {
      if (message->due <= earliest + kGather) {
        target = std::max(target, message->due);
      }
    }
    // Spinning takes a processor from nobody while the messages are fewer than the processors
    // or while the machine leaves processor time unused; otherwise the wake-up is the kernel's.
    const bool spare = waiting_.size() < processors_ || machine_idle;
    const TClock::time_point wake_at = spare ? target - lateness.Early() : target;
    if (TClock::now() < wake_at) {
      sleeping_until_ = target;
      const bool timed_out = wake_.wait_until(lock, wake_at) == std::cv_status::timeout;
      sleeping_until_ = TClock::time_point::min();
      if (timed_out) {
        lateness.Saw(TClock::now() - wake_at);
      }
      continue;  // a new message may be due sooner; look again
    }
    if (spare) {
      // Finished on the processor, while there are processors to spare.
      lock.unlock();
      const TClock::time_point spin_from = TClock::now();
      while (TClock::now() < target) {
      }
      machine.Spun(TClock::now() - spin_from);
      lock.lock();
    }
    due_now.clear();
    const TClock::time_point now = TClock::now();
    for (TMessage* message : waiting_) {
      if (message->due <= now) {
        due_now.push_back(message);
      }
    }
    lock.unlock();
    finished.clear();
    for (TMessage* message : due_now) {
      if (WriteNext(*message)) {
        finished.push_back(message);
      }
    }
    // After the parts that were due, which a look at the kernel's count would only delay, and
    // outside the lock, which senders wait on.
    machine_idle = machine.Spare(now);
    lock.lock();
    if (!finished.empty()) {
      std::erase_if(waiting_, [&](TMessage* message) {
        return std::find(finished.begin(), finished.end(), message) != finished.end();
      });
      lock.unlock();
      for (TMessage* message : finished) {
        // Signalled under its own lock: the sender's frame, which holds the message, cannot
        // end before this thread lets go of it.
        std::lock_guard done(message->done_mutex);
        message->done = true;
        message->done_signal.notify_one();
      }
      lock.lock();
    }
  }
}

}  // namespace updater
