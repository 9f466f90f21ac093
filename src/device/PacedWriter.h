#pragma once
// The paced writes of every device a channel has open, from one thread.
//
// A message longer than one part goes out in parts with at least a pause between the end of
// one write and the start of the next. One thread per job waking for each of those pauses costs
// the machine a context switch per part: with dozens of trackers at once that, not the bytes,
// is what the processors spend their time on. Here the caller's thread writes the first part
// and then waits; this writer's one thread writes the following parts of every waiting message
// as they fall due, and gathers parts that fall due close together into one wake-up.
//
// Pauses: never shorter than asked; a part may go up to kGather late when others are due just
// after it. The kernel wakes a sleeper some tens of microseconds late, and every part of a
// message inherits the lateness of the one before it. So while this writer has fewer messages
// than there are processors, or while the machine leaves at least half a processor unused
// (IdleProcessors.h), it wakes a little early and finishes each wait on the processor, as a
// lone job's own pause would: one thread spinning then takes a processor from nobody, and a tray
// of trackers keeps nearly the pace of one. On a machine with no processor time to spare it
// sleeps to the due time and takes the kernel's lateness.
//
// A device whose write blocks (its buffers full, a driver waiting out its write time-out) would
// hold every other device's parts back; once one of its writes takes longer than kSlowWrite,
// the rest of its message is handed back to its own thread, and Send() says so, so that its
// owner paces that device's later messages alone.
//
// Threads: Send() from any number of threads at once, each with its own message and device;
// while Send() waits, this writer's thread calls that message's part writer, so a device is
// still used by one thread at a time. The thread starts with the first message that needs it
// and ends with the writer.
//
// Ownership: the owner of the channel owns the writer; it must outlive every Send() in progress.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace updater {

class TPacedWriter {
 public:
  using TClock = std::chrono::steady_clock;
  // Writes one part; true when the device took all of it.
  using TPartWriter = std::function<bool(const uint8_t* data, uint32_t length)>;

  // How late a part may go so that it shares a wake-up with parts due just after it. Longer
  // gathers fewer wake-ups but lengthens every pause; 0 to 200 us gave about the same processor
  // time with 64 trackers, so a short one keeps the pauses close to what the protocol asks.
  static constexpr std::chrono::microseconds kGather{25};
  // A write that takes longer than this is the device's own doing, not this writer's to share.
  static constexpr std::chrono::milliseconds kSlowWrite{5};

  // sleep takes a lone message's pauses. shared: whether messages share this writer's thread;
  // not with a substituted sleep, which records pauses instead of taking them, so that every
  // part is written on the caller's thread through it.
  TPacedWriter(uint32_t part_size, uint32_t pause_ms, void (*sleep)(uint32_t ms), bool shared);
  ~TPacedWriter();
  TPacedWriter(const TPacedWriter&) = delete;
  TPacedWriter& operator=(const TPacedWriter&) = delete;

  // The message in parts of part_size, at least the pause apart; returns when every part was
  // written (true) or one was not taken in full (false, the rest unsent). alone: the caller's
  // thread paces the message itself; set here when a write took longer than kSlowWrite.
  bool Send(const TPartWriter& write_part, const uint8_t* data, uint32_t length, bool& alone);

 private:
  struct TMessage;

  void Run();
  // On the caller's thread, offset bytes sent already.
  bool SendAlone(const TPartWriter& write_part, const uint8_t* data, uint32_t length,
                 uint32_t offset) const;
  // The pacer's thread, without mutex_: writes the next part of the message; true when the
  // message is finished here (all written, a part refused, or the device too slow to share).
  bool WriteNext(TMessage& message);

  const uint32_t part_size_;
  const uint32_t pause_ms_;
  const TClock::duration pause_;
  void (*const sleep_)(uint32_t ms);
  const bool shared_;
  const size_t processors_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;
  std::vector<TMessage*> waiting_;  // messages with parts left, each owned by its Send()
  // The time the pacer sleeps to; a message due well before it wakes the pacer, others wait
  // for that wake-up. The minimum while the pacer is awake.
  TClock::time_point sleeping_until_ = TClock::time_point::min();
  bool stop_ = false;
  std::thread thread_;  // started by the first Send() that needs it
};

}  // namespace updater
